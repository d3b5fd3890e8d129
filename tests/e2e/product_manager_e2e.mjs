// The manager walked as a colourist walks it, through the UI only (clicks,
// right-clicks, typing, a dragged row): two add-ons installed from their
// market cards are looked after in the Manager tab, beside a PowerGrade the
// colourist keeps in Resolve's folder. Each screen's screenshot is taken once
// its own content is found. Screenshots go to tests/e2e/artifacts/.
// Usage: node product_manager_e2e.mjs CASE
//   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN, IVRA_FUSCRIPT,
//   IVRA_FILE_MANAGER_PROGRAM)
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import {
  WEB_ELEMENT,
  centreOf,
  check,
  clickButton,
  clickElement,
  findElement,
  resolveFolders,
  runCase,
  sleep,
  startFileManager,
  visibleWindow,
  waitFor,
  xdo,
} from "./harness.mjs";
import {
  cardButtons,
  filesUnder,
  installFromCard,
  openTab,
  screenshot,
  signInThroughDialog,
  surface,
  waitForTexts,
  withProgram,
} from "./product_walk.mjs";

// Disabled add-ons wait in the manager's folder inside the program's data folder.
const disabledFolder = (home) => join(home, ".local/share/com.ivra.plugin-manager/IVRA Manager/ivraworks/disabled");
const MANAGER = surface("installed");

// ---- the page ----

// The pointer of the display, on the program's main window (raised first).
function mainWindow(env) {
  const window = visibleWindow(env).split("\n")[0];
  check(window, "the main window on the display");
  xdo(env, "windowactivate", "--sync", window);
  return window;
}

const text = (session, selector) =>
  session.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", [selector]);
const nodeSelector = (id) => `${MANAGER} .manager-sidebar [data-node-id="${id.replace(/["\\]/g, "\\$&")}"]`;
const rowSelector = (name) => `${MANAGER} .manager-row[aria-label="${name}"]`;
const rowNames = (session) =>
  session.execute("return Array.from(document.querySelectorAll(arguments[0]), (r) => r.getAttribute('aria-label'));", [`${MANAGER} .manager-row`]);
const toasts = (session) => session.execute("return Array.from(document.querySelectorAll('.toast-item'), (t) => t.textContent);");

const waitForToast = (session, part) =>
  waitFor(`the toast "${part}"`, async () => (await toasts(session)).find((t) => t.includes(part)));

const elementAt = (session, what, selector) =>
  findElement(session, what, "return document.querySelector(arguments[0]);", [selector]);

const clickSelector = async (session, what, selector) => clickElement(session, await elementAt(session, what, selector));

const waitForNodeText = (session, id, expected) =>
  waitFor(`the sidebar's ${id} to read "${expected}"`, async () => ((await text(session, nodeSelector(id))) ?? "").includes(expected));

// A real right-click at the element's centre, then the menu item chosen.
async function menuOn(session, env, what, selector, item) {
  const window = mainWindow(env);
  const [x, y] = await centreOf(session, selector);
  xdo(env, "mousemove", "--window", window, x, y);
  xdo(env, "click", "3");
  const entry = await findElement(
    session,
    `the menu item "${item}" of ${what}`,
    "return [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.trim() === arguments[0]) || null;",
    [item],
  );
  await clickElement(session, entry);
}

// Keys sent to a field that already has the focus; the field must then hold
// what was meant, before Enter commits it.
async function typeAndCommit(session, field, keys, expected) {
  for (const part of keys) await session.req("POST", `/element/${field}/value`, { text: part });
  const value = await session.execute("return arguments[0].value;", [{ [WEB_ELEMENT]: field }]);
  check(value === expected, `the field holds ${JSON.stringify(value)}, meant ${JSON.stringify(expected)}`);
  await session.req("POST", `/element/${field}/value`, { text: "\uE007" });
}

async function showListOf(session, node, names) {
  await clickSelector(session, `the sidebar's ${node}`, nodeSelector(node));
  const toList = `${MANAGER} .manager-strip [title='Switch to list view']`;
  if (await session.execute("return !!document.querySelector(arguments[0]);", [toList])) await clickSelector(session, "the list view button", toList);
  await waitFor(`the rows ${JSON.stringify(names)}`, async () => JSON.stringify((await rowNames(session)).sort()) === JSON.stringify([...names].sort()));
}

// A row dragged with the real pointer onto a sidebar entry.
async function dragOnto(session, env, from, to) {
  const window = mainWindow(env);
  const [fromX, fromY] = await centreOf(session, from);
  const [toX, toY] = await centreOf(session, to);
  xdo(env, "mousemove", "--window", window, fromX, fromY);
  xdo(env, "mousedown", "1");
  for (let step = 1; step <= 8; step++) {
    xdo(env, "mousemove", "--window", window, Math.round(fromX + ((toX - fromX) * step) / 8), Math.round(fromY + ((toY - fromY) * step) / 8));
    await sleep(60);
  }
  // Released once the page marks the entry as the drop target: a busy page
  // may start the drag late, and the pointer keeps moving over it until then.
  let nudge = 0;
  await waitFor(`${to} marked as the drop target`, async () => {
    xdo(env, "mousemove", "--window", window, toX + (nudge++ % 2), toY);
    return session.execute("return !!document.querySelector(arguments[0])?.classList.contains('is-drop-target');", [to]);
  });
  xdo(env, "mouseup", "1");
}

// ---- the disk and the stand-ins ----

const manifestOf = (home) => JSON.parse(readFileSync(join(home, ".local/share/com.ivra.plugin-manager/IVRA Manager/manifest.json"), "utf8"));

// The home's freedesktop Trash: each trashed entry with the original path its
// .trashinfo names.
function trashed(home) {
  const trash = join(home, ".local/share/Trash");
  const info = join(trash, "info");
  if (!existsSync(info)) return [];
  return readdirSync(info)
    .filter((name) => name.endsWith(".trashinfo"))
    .map((name) => ({
      file: join(trash, "files", name.slice(0, -".trashinfo".length)),
      origin: decodeURIComponent(/^Path=(.*)$/m.exec(readFileSync(join(info, name), "utf8"))?.[1] ?? ""),
    }));
}

await runCase({
  // Signed in, two add-ons installed from their cards; in the Manager tab
  // one is disabled and enabled again (its folder moves aside and back), the
  // other renamed; a new folder made from the sidebar takes the colourist's
  // own PowerGrade by a dragged row; reveals reach the file manager; the LUT
  // add-on goes to the Trash, and its card offers to install it again.
  look_after_installed_add_ons: () =>
    withProgram({ service: true }, async ({ session, home, env }) => {
      const { lut, powergrade } = resolveFolders(home);
      const teal = `${lut}/ivraworks_Teal Orange LUT`;
      const portrait = `${powergrade}/ivraworks_Portrait PowerGrade`;
      // A PowerGrade the colourist keeps in Resolve's folder, put there
      // while the program runs; the manager's refresh finds it.
      writeFileSync(`${powergrade}/Skin Tones.drx`, "<drx/>");
      const files = await startFileManager(home);
      try {
        await signInThroughDialog(session, "user@ivra.example", "User-pass-1");
        await openTab(session, "market");
        await waitForTexts(session, "market", ["Teal Orange LUT", "Portrait PowerGrade"]);
        for (const id of ["teal-orange", "portrait-powergrade"]) await installFromCard(session, id);
        check(existsSync(`${teal}/TealOrange.cube`) && existsSync(`${portrait}/Portrait.drx`), "both add-ons in Resolve's folders");

        // The manager: the add-ons among the application's own, the
        // PowerGrade found by a refresh in the PowerGrades folder's tree.
        await openTab(session, "installed");
        await waitForNodeText(session, "ivra", "2");
        await clickSelector(session, "the refresh button", `${MANAGER} .manager-strip [title='Refresh installed plugins']`);
        await waitForNodeText(session, `dir:powergrade:${powergrade}`, "1");
        await showListOf(session, "ivra", ["Teal Orange LUT", "Portrait PowerGrade"]);
        check((await text(session, rowSelector("Teal Orange LUT"))).includes("Enabled"), "the LUT add-on reads Enabled");
        await screenshot(session, "manager-installed");

        // Disabled: the add-on's folder lies in the disabled folder; enabled:
        // it is back in Resolve's, byte for byte the same file.
        const cube = readFileSync(`${teal}/TealOrange.cube`);
        await menuOn(session, env, "the LUT add-on's row", rowSelector("Teal Orange LUT"), "Disable");
        await waitForToast(session, "Teal Orange LUT disabled");
        await waitFor("the add-on's folder moved aside", () => !existsSync(teal) && existsSync(`${disabledFolder(home)}/ivraworks_Teal Orange LUT/TealOrange.cube`));
        await waitFor("the row reading Disabled", async () => ((await text(session, rowSelector("Teal Orange LUT"))) ?? "").includes("Disabled"));
        await screenshot(session, "manager-disabled");
        await menuOn(session, env, "the LUT add-on's row", rowSelector("Teal Orange LUT"), "Enable");
        await waitForToast(session, "Teal Orange LUT enabled");
        await waitFor("the add-on's folder back", () => existsSync(`${teal}/TealOrange.cube`) && !existsSync(`${disabledFolder(home)}/ivraworks_Teal Orange LUT`));
        check(readFileSync(`${teal}/TealOrange.cube`).equals(cube), "the LUT comes back unchanged");
        await waitFor("the row reading Enabled", async () => ((await text(session, rowSelector("Teal Orange LUT"))) ?? "").includes("Enabled"));

        // A new name for the PowerGrade, typed into the row: the manager
        // shows and keeps it; the add-on's files stay where Resolve finds them.
        await menuOn(session, env, "the PowerGrade's row", rowSelector("Portrait PowerGrade"), "Rename");
        const field = await elementAt(session, "the row's name field", `${MANAGER} .manager-row-rename`);
        await typeAndCommit(session, field, ["\uE003".repeat("Portrait PowerGrade".length), "Portrait Night"], "Portrait Night");
        await waitForToast(session, 'Renamed to "Portrait Night"');
        await waitFor("the renamed row", async () => (await rowNames(session)).includes("Portrait Night"));
        await waitFor("the new name kept", () => manifestOf(home).installations.find((r) => r.pluginId === "portrait-powergrade")?.pluginName === "Portrait Night");
        check(existsSync(`${portrait}/Portrait.drx`), "the PowerGrade stays in its folder");
        await screenshot(session, "manager-renamed");

        // A new folder in the PowerGrades folder, from the sidebar, and the
        // older PowerGrade's row dragged onto it.
        await menuOn(session, env, "the PowerGrade header", nodeSelector("type:powergrade"), "New Folder");
        const folderField = await elementAt(session, "the new folder's name field", `${MANAGER} .manager-sidebar input[placeholder="New folder name"]`);
        await typeAndCommit(session, folderField, ["Client Looks"], "Client Looks");
        await waitForToast(session, 'Created folder "Client Looks"');
        check(existsSync(`${powergrade}/Client Looks`), "the new folder on disk");
        const clientLooks = `dir:powergrade:${powergrade}/Client Looks`;
        // The PowerGrades folder, chosen, opens onto its new empty sub-folder.
        await showListOf(session, `dir:powergrade:${powergrade}`, ["Skin Tones"]);
        await waitForNodeText(session, clientLooks, "0");
        await dragOnto(session, env, `${rowSelector("Skin Tones")} .manager-row-name`, nodeSelector(clientLooks));
        const moved = `${powergrade}/Client Looks/Skin Tones.drx`;
        await waitFor("the PowerGrade moved into the new folder", () => existsSync(moved) && !existsSync(`${powergrade}/Skin Tones.drx`));
        await waitForToast(session, 'Moved file to "Client Looks"');
        await waitForNodeText(session, clientLooks, "1");
        await showListOf(session, clientLooks, ["Skin Tones"]);
        await screenshot(session, "manager-moved");

        // Reveal: the moved file from its row; the two add-ons' folders
        // together from a selection, one call per parent folder.
        await menuOn(session, env, "the moved PowerGrade's row", rowSelector("Skin Tones"), "Show in File Manager");
        const uri = (path) => pathToFileURL(path).href;
        await waitFor("the file manager showing the moved PowerGrade", () => files.calls().length >= 1);
        check(JSON.stringify(files.calls()) === JSON.stringify([`ShowItems\t${uri(moved)}`]), `the file manager's calls: ${JSON.stringify(files.calls())}`);
        await showListOf(session, "ivra", ["Teal Orange LUT", "Portrait Night"]);
        await menuOn(session, env, "the LUT add-on's row", rowSelector("Teal Orange LUT"), "多選");
        await clickSelector(session, "Select all", `${MANAGER} .manager-strip [title='Select all']`);
        await waitFor("both add-ons selected", async () => (await text(session, `${MANAGER} .manager-selection-count`)) === "☑ 2");
        await clickSelector(session, "Show in File Manager", `${MANAGER} .manager-strip [title='Show in File Manager']`);
        const expected = [`ShowItems\t${uri(teal)}`, `ShowItems\t${uri(portrait)}`].sort();
        await waitFor("the file manager showing both add-ons", () => files.calls().length >= 3);
        check(JSON.stringify(files.calls().slice(1).sort()) === JSON.stringify(expected), `the file manager's calls: ${JSON.stringify(files.calls())}`);
        await clickSelector(session, "Clear selection", `${MANAGER} .manager-strip [title='Clear selection']`);
        await waitFor("the strip out of selection mode", async () => !(await text(session, `${MANAGER} .manager-selection-count`)));

        // To the Trash: the LUT add-on leaves Resolve's folder for the home's
        // Trash, each entry with the place it came from.
        await menuOn(session, env, "the LUT add-on's row", rowSelector("Teal Orange LUT"), "Move to Trash");
        await clickButton(session, "Move to Trash", "[role=alertdialog]");
        await waitForToast(session, "Teal Orange LUT moved to Trash");
        await waitFor("the add-on gone from Resolve's folder", () => !existsSync(teal));
        const inTrash = trashed(home);
        for (const origin of [`${teal}/TealOrange.cube`, `${teal}/ivra-installation.json`]) {
          const entry = inTrash.find((e) => e.origin === origin);
          check(entry && existsSync(entry.file), `${origin} in the Trash: ${JSON.stringify(inTrash)}`);
        }
        check(readFileSync(inTrash.find((e) => e.origin === `${teal}/TealOrange.cube`).file).equals(cube), "the Trash holds the LUT as it was");
        check(!filesUnder(lut).some((path) => path.includes("Teal")), `nothing of the add-on left in the LUT folder: ${JSON.stringify(filesUnder(lut))}`);
        await waitFor("the row gone", async () => JSON.stringify(await rowNames(session)) === '["Portrait Night"]');
        await screenshot(session, "manager-trashed");

        await openTab(session, "market");
        // A removed add-on's card installs it again under the name Reinstall.
        await waitFor("the LUT's card offering to install again", async () => JSON.stringify(await cardButtons(session, "teal-orange")) === '["View","Reinstall"]');
        check((await cardButtons(session, "portrait-powergrade")).includes("Remove"), "the PowerGrade's card still offers Remove");
        await screenshot(session, "market-install-again");
      } finally {
        files.child.kill("SIGTERM");
      }
    }),

  // Two windows, each changing a different add-on: the main window disables
  // one while an add-on's detail window, opened before, installs another.
  // Neither write undoes the other, and a restart finds both.
  two_windows_keep_both_changes: () =>
    withProgram({ service: true }, async ({ session, env, home, restart }) => {
      const record = (id) => manifestOf(home).installations.find((r) => r.pluginId === id);
      await signInThroughDialog(session, "user@ivra.example", "User-pass-1");
      await openTab(session, "market");
      await waitForTexts(session, "market", ["Teal Orange LUT", "Portrait PowerGrade"]);
      await installFromCard(session, "teal-orange");

      const main = await session.handle();
      await clickButton(session, "View", `${surface("market")} .market-card[data-plugin-id="portrait-powergrade"]`);
      const popout = await waitFor("the detail window", async () => (await session.handles()).find((h) => h !== main));
      await session.switchTo(popout);
      await session.waitForBridge();
      await waitFor("the detail of Portrait PowerGrade", () =>
        session.execute("return document.querySelector('.market-detail-title')?.textContent === 'Portrait PowerGrade';"));

      await session.switchTo(main);
      await openTab(session, "installed");
      await showListOf(session, "ivra", ["Teal Orange LUT"]);
      await menuOn(session, env, "the LUT add-on's row", rowSelector("Teal Orange LUT"), "Disable");
      await waitForToast(session, "Teal Orange LUT disabled");

      await session.switchTo(popout);
      await clickButton(session, "Install", ".market-detail-actions");
      await waitFor("the PowerGrade installed", () => record("portrait-powergrade")?.status === "installed");
      check(record("teal-orange")?.status === "disabled", `the disable stays: ${JSON.stringify(record("teal-orange"))}`);
      await screenshot(session, "two-windows-detail-installed");

      const { session: again } = await restart();
      await openTab(again, "installed");
      await showListOf(again, "ivra", ["Teal Orange LUT", "Portrait PowerGrade"]);
      await waitFor("the LUT add-on still reading Disabled", async () => ((await text(again, rowSelector("Teal Orange LUT"))) ?? "").includes("Disabled"));
      check(record("teal-orange")?.status === "disabled" && record("portrait-powergrade")?.status === "installed", "both in the manifest");
      await screenshot(again, "two-windows-restarted");
    }),
});

// Whole-program tests of the manager tab: the program of a test build
// against the maker's-service stand-in, under WebKit's WebDriver, signed in,
// with files placed in the private root's Resolve folders before it starts.
// Runs inside private_root.sh, so Resolve's folders are the run's own. Screenshots
// go to tests/e2e/artifacts/.
// Usage: node manager_e2e.mjs CASE
//   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN, IVRA_FILE_MANAGER_PROGRAM)
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import {
  ARTIFACTS,
  bridgeValue,
  centreOf,
  check,
  clickButton,
  clickElement,
  findElement,
  homeBesideResolve,
  localServiceOrigin,
  programUnderTest,
  publishPackageVersion,
  requirePrivateRoot,
  resolveFolders,
  runCase,
  saveScreenshot,
  signInWithServiceSession,
  sleep,
  startFileManager,
  startProgram,
  startServiceOn,
  stopProgram,
  waitAttempt,
  waitFor,
  waitForShell,
  xdo,
} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = ARTIFACTS;
const program = programUnderTest();
requirePrivateRoot();
const { origin, port } = localServiceOrigin();

// One case a process: its home, on the mount of Resolve's folders so that
// its Trash takes their files by a rename, holds the PowerGrades folder.
const HOME = homeBesideResolve("ivra-e2e-home-");
const { lut: LUT, powergrade: PG } = resolveFolders(HOME);
// Disabled add-ons wait in the manager's folder inside the program's data
// folder, which the user can always write.
const DISABLED = join(HOME, ".local/share/com.ivra.plugin-manager/IVRA Manager/ivraworks/disabled");

const screenshot = (session, name) => saveScreenshot(session, join(artifacts, `manager-${name}.png`));

function place(files) {
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, text);
  }
}

function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

// Where the home's freedesktop Trash says its files came from.
function trashOrigins(home) {
  return filesUnder(join(home, ".local/share/Trash/info"))
    .filter((path) => path.endsWith(".trashinfo"))
    .map((path) => decodeURIComponent(/^Path=(.*)$/m.exec(readFileSync(path, "utf8"))?.[1] ?? ""));
}

// ---- the page ----

const text = (session, selector) =>
  session.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", [selector]);
const nodeSelector = (id) => `.manager-sidebar [data-node-id="${id.replace(/["\\]/g, "\\$&")}"]`;
const rowNames = (session) => session.execute("return Array.from(document.querySelectorAll('.manager-row'), (r) => r.getAttribute('aria-label'));");
const cardNames = (session) =>
  session.execute("return Array.from(document.querySelectorAll('.manager-content .market-card'), (c) => c.getAttribute('aria-label'));");
const toasts = (session) => session.execute("return Array.from(document.querySelectorAll('.toast-item'), (t) => t.textContent);");

async function waitForToast(session, part) {
  return waitFor(`the toast "${part}"`, async () => (await toasts(session)).find((t) => t.includes(part)));
}

async function clickSelector(session, what, selector) {
  await clickElement(session, await findElement(session, what, "return document.querySelector(arguments[0]);", [selector]));
}

const clickNode = (session, id) => clickSelector(session, `the sidebar entry ${id}`, nodeSelector(id));

async function waitForNodeText(session, id, expected) {
  return waitFor(`${id} to read ${expected}`, async () => ((await text(session, nodeSelector(id))) ?? "").includes(expected) && true);
}

// Right-clicks an element the way the page hears it, then picks a menu item.
async function menuOn(session, selector, item) {
  const opened = await session.execute(
    `const e = document.querySelector(arguments[0]);
     if (!e) return false;
     const r = e.getBoundingClientRect();
     e.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 20, clientY: r.top + r.height / 2 }));
     return true;`,
    [selector],
  );
  check(opened, `${selector} to right-click`);
  const id = await findElement(
    session,
    `the menu item ${item}`,
    "return [...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.trim() === arguments[0]) || null;",
    [item],
  );
  await clickElement(session, id);
}

const rowSelector = (name) => `.manager-row[aria-label="${name}"]`;

async function openManager(session) {
  await clickSelector(session, "the manager tab", "[data-tab=installed]");
  await waitFor("the manager's screen", () => session.execute("return !!document.querySelector('[data-surface=installed] .manager-view, [data-surface=installed] .ivra-panel, [data-surface=installed] .ivra-empty-state');"));
}

async function setViewMode(session, mode) {
  const title = mode === "list" ? "Switch to list view" : "Switch to grid view";
  const present = await session.execute("return !!document.querySelector(arguments[0]);", [`.manager-strip [title='${title}']`]);
  if (present) await clickSelector(session, `the ${mode} button`, `.manager-strip [title='${title}']`);
  await waitFor(`the ${mode} view`, () => session.execute(`return !!document.querySelector('.manager-content .manager-${mode}');`));
}

// The main window for xdotool, and a point of the page in it.
function mainWindow(env) {
  return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^ivraworks$"], { env }).toString().trim().split("\n")[0];
}

// ---- running a case ----

function withProgram(files, body, { signIn = true } = {}) {
  return async () => {
    place(files);
    const service = await startServiceOn(port);
    const home = HOME;
    const run = await startProgram(program, { home });
    const { session } = run;
    try {
      await waitForShell(session);
      if (signIn) await signInWithServiceSession(session, origin, "user@ivra.example");
      await waitFor("the boot overlay to finish", () => session.execute("return !document.querySelector('.ivra-boot-overlay');"));
      await openManager(session);
      await body({ ...run, home });
    } finally {
      await stopProgram(run);
      service.kill("SIGTERM");
    }
  };
}

// Warm Look in the list, disabled (its file moves to the disabled folder)
// and enabled again (back in the LUT folder); whileDisabled runs between.
async function disableAndEnableWarmLook(session, whileDisabled = async () => {}) {
  await waitForNodeText(session, "all", "5");
  await clickNode(session, "all");
  await setViewMode(session, "list");
  await waitFor("the rows", async () => (await rowNames(session)).includes("Warm Look"));
  await menuOn(session, rowSelector("Warm Look"), "Disable");
  await waitForToast(session, "Warm Look disabled");
  await waitFor("the file in the disabled folder", () => existsSync(`${DISABLED}/Warm Look.cube`) && !existsSync(`${LUT}/Warm Look.cube`));
  await whileDisabled();
  await menuOn(session, rowSelector("Warm Look"), "Enable");
  await waitForToast(session, "Warm Look enabled");
  await waitFor("the file back in the LUT folder", () => existsSync(`${LUT}/Warm Look.cube`) && !existsSync(`${DISABLED}/Warm Look.cube`));
}

const BULK = Object.fromEntries(Array.from({ length: 420 }, (_, i) => [`${LUT}/Bulk/Shot ${String(i).padStart(3, "0")}.cube`, "LUT_3D_SIZE 2\n"]));
const LOOKS = {
  [`${LUT}/Film/Kodak/Kodak 2383.cube`]: "LUT_3D_SIZE 2\n",
  [`${LUT}/Film/Fuji 3513.cube`]: "LUT_3D_SIZE 2\n",
  [`${LUT}/Warm Look.cube`]: "LUT_3D_SIZE 2\n",
  [`${LUT}/DCTL/Grain.dctl`]: "// grain\n",
  [`${PG}/Looks/Portrait.drx`]: "<drx/>",
};

await runCase({
  // With nothing known the manager keeps Refresh: a file copied into
  // Resolve's folders while the program runs is found by looking again.
  empty_manager_refresh: withProgram({}, async ({ session }) => {
    await waitFor("the empty manager", () => session.execute("return !!document.querySelector('[data-surface=installed] .ivra-empty-state button');"));
    await screenshot(session, "empty");
    place({ [`${LUT}/Copied In.cube`]: "LUT_3D_SIZE 2\n" });
    await clickSelector(session, "the empty manager's Refresh", "[data-surface=installed] .ivra-empty-state button");
    await waitForNodeText(session, "all", "1");
  }),

  // The start-up scan finds the placed files; the tree, its counts, a
  // folder, list and grid, a search and the pages.
  scan_and_browse: withProgram({ ...LOOKS, ...BULK }, async ({ session }) => {
    await waitForNodeText(session, "all", "425");
    check((await text(session, nodeSelector("type:lut"))).includes("423"), `ALL LUT: ${await text(session, nodeSelector("type:lut"))}`);
    await waitForNodeText(session, `dir:lut:${LUT}`, "LUT folder");
    await waitForNodeText(session, `dir:powergrade:${PG}`, "1");
    check(!!(await text(session, ".manager-tips")), "a tip is shown");
    // The rotating tips differ in length: the longest one is cut short, and
    // none of them widens the sidebar and moves the files beside it.
    const widths = await session.execute(`const left = document.querySelector('.manager-left');
      const tip = document.querySelector('.manager-tips');
      const before = left.getBoundingClientRect().width;
      const probe = tip.cloneNode();
      probe.textContent = tip.textContent.repeat(6);
      tip.after(probe);
      const after = left.getBoundingClientRect().width;
      probe.remove();
      return [before, after];`);
    check(widths[0] === widths[1], `the sidebar keeps its width under a long tip: ${JSON.stringify(widths)}`);
    await screenshot(session, "sidebar");

    // Refresh says what it found: every file once, none new since the start.
    await clickSelector(session, "the Refresh button", ".manager-strip [title='Refresh installed plugins']");
    await waitForToast(session, "Found 425 file(s) in install roots, none new.");

    await clickNode(session, `dir:lut:${LUT}`);
    await waitForNodeText(session, `dir:lut:${LUT}/Film`, "2");
    // A folder made in the LUT tree shows at once under the folder it was
    // made in, chosen, though DCTL's files live under the same root.
    await menuOn(session, nodeSelector(`dir:lut:${LUT}/Film`), "New Folder");
    const field = await findElement(session, "the new folder's name", "return document.querySelector('.manager-tree-field-row input');");
    await session.req("POST", `/element/${field}/value`, { text: "Night\uE007" });
    await waitForToast(session, 'Created folder "Night"');
    await waitFor("the new folder under Film, chosen", () =>
      session.execute("const e = document.querySelector(arguments[0]); return !!e && e.getAttribute('aria-selected') === 'true';", [
        nodeSelector(`dir:lut:${LUT}/Film/Night`),
      ]),
    );
    check(existsSync(`${LUT}/Film/Night`), "the new folder on disk");
    check(!(await session.execute("return !!document.querySelector(arguments[0]);", [nodeSelector(`dir:dctl:${LUT}/Film/Night`)])), "not in the DCTL tree");
    await screenshot(session, "new-lut-folder");
    await clickNode(session, `dir:lut:${LUT}/Film`);
    await setViewMode(session, "list");
    await waitFor("the Film rows", async () => JSON.stringify(await rowNames(session)) === '["Fuji 3513","Kodak 2383"]');
    check(JSON.stringify(await session.execute("return Array.from(document.querySelectorAll('.manager-group-head .manager-group-label'), (h) => h.textContent);")) === '["本層檔案","子資料夾檔案"]', "the groups of the Film folder");
    check((await text(session, rowSelector("Kodak 2383"))).includes("LUT"), "the row's capsule");
    await screenshot(session, "list");

    await setViewMode(session, "grid");
    await waitFor("the Film cards", async () => (await cardNames(session)).length === 2);
    await screenshot(session, "grid");

    await clickNode(session, "all");
    await waitFor("the pages of all files", async () => (await text(session, ".manager-page-text")) === "1/3");
    // The scrollbar is drawn over the list: the cards of the right column keep clear of it.
    const edges = await session.execute(`const s = document.querySelector('.manager-content');
      const cards = [...s.querySelectorAll('.market-card')].map((c) => c.getBoundingClientRect().right);
      return { right: s.getBoundingClientRect().right, cards: Math.max(...cards), scrolls: s.scrollHeight > s.clientHeight };`);
    check(edges.scrolls && edges.right - edges.cards >= 12, `a gutter for the scrollbar: ${JSON.stringify(edges)}`);
    await session.execute("document.querySelector('.manager-content').scrollTop = 200;");
    await screenshot(session, "grid-right-column");
    await session.execute("document.querySelector('.manager-content').scrollTop = 0;");
    const rendered = await session.execute("return document.querySelectorAll('.manager-content .market-card').length;");
    check(rendered > 0 && rendered < 200, `only the cards near the viewport are in the page: ${rendered}`);
    await clickSelector(session, "the last page", ".manager-pagination [aria-label='Page 3']");
    await waitFor("page 3", async () => (await text(session, ".manager-page-text")) === "3/3");
    await setViewMode(session, "list");
    await waitFor("the continued group", async () => ((await text(session, ".manager-group-head")) ?? "").includes("(續)"));
    await screenshot(session, "paged");

    const search = await findElement(session, "the search field", "return document.querySelector('.manager-search-input');");
    await session.req("POST", `/element/${search}/value`, { text: "kodak" });
    await waitFor("the search result", async () => JSON.stringify(await rowNames(session)) === '["Kodak 2383"]');
    await waitFor("the tree filtered", async () => (await text(session, nodeSelector("all"))).includes("1"));
    check(!(await text(session, ".manager-sidebar")).includes("ALL PowerGrade"), "the PowerGrade group is filtered out");
    await screenshot(session, "search");
  }),

  // Disabling moves a PowerGrade and a LUT into the manager's own folder;
  // after a rescan the tree still shows each where it was found, and no
  // folder outside Resolve's folders: not the data folder, nor the folders
  // that hold Resolve's.
  sidebar_after_disable: withProgram(LOOKS, async ({ session }) => {
    await waitForNodeText(session, "all", "5");
    await clickNode(session, "all");
    await setViewMode(session, "list");
    for (const name of ["Portrait", "Warm Look"]) {
      await waitFor(`the row ${name}`, async () => (await rowNames(session)).includes(name));
      await menuOn(session, rowSelector(name), "Disable");
      await waitForToast(session, `${name} disabled`);
    }
    await waitFor("the files in the disabled folder", () => existsSync(`${DISABLED}/Portrait.drx`) && existsSync(`${DISABLED}/Warm Look.cube`));
    const rescan = await session.executeAsync(
      "const done = arguments[arguments.length - 1]; window.__ivraTest.installStore.getState().scanInstallRoots().then(() => done(true), (e) => done(String(e)));",
    );
    check(rescan === true, `the rescan: ${rescan}`);
    await waitForNodeText(session, `dir:powergrade:${PG}`, "1");
    await clickNode(session, `dir:powergrade:${PG}`);
    await waitForNodeText(session, `dir:powergrade:${PG}/Looks`, "1");
    const folders = await session.execute(
      "return Array.from(document.querySelectorAll('.manager-sidebar [data-node-id^=\"dir:\"]'), (e) => e.dataset.nodeId.split(':').slice(2).join(':'));",
    );
    const outside = folders.filter((path) => ![LUT, PG].some((root) => path === root || path.startsWith(`${root}/`)));
    check(outside.length === 0, `folders outside Resolve's folders: ${JSON.stringify(outside)}`);
    check(!(await text(session, ".manager-tree")).includes("disabled"), "no node for the disabled folder");
    const lutFolder = await text(session, nodeSelector(`dir:lut:${LUT}`));
    check(lutFolder.endsWith("3"), `the LUT folder counts the disabled look: ${lutFolder}`);
    await screenshot(session, "sidebar-disabled");
  }),

  // Resolve's installation folder as a normal install leaves it: not
  // writable (here a read-only mount, which even root cannot write), with
  // only its LUT folder made writable as the README says, and on another
  // mount than the home. Disable and enable still succeed and leave nothing
  // in "/opt/resolve"; the file crosses the mounts by copy and removal.
  disable_with_resolve_read_only: () => {
    place(LOOKS);
    const writableLut = mkdtempSync(join(tmpdir(), "ivra-writable-lut-"));
    execFileSync("mount", ["--bind", LUT, writableLut]);
    execFileSync("mount", ["--bind", "/opt/resolve", "/opt/resolve"]);
    execFileSync("mount", ["-o", "remount,bind,ro", "/opt/resolve"]);
    execFileSync("mount", ["--bind", writableLut, LUT]);
    let writable = true;
    try {
      writeFileSync("/opt/resolve/probe", "");
    } catch {
      writable = false;
    }
    check(!writable, "/opt/resolve is not writable");
    const before = readdirSync("/opt/resolve").sort();
    return withProgram({}, async ({ session }) => {
      await disableAndEnableWarmLook(session);
      check(readFileSync(`${LUT}/Warm Look.cube`, "utf8") === "LUT_3D_SIZE 2\n", "the file is whole after the two moves");
      check(JSON.stringify(readdirSync("/opt/resolve").sort()) === JSON.stringify(before), `nothing new in /opt/resolve: ${readdirSync("/opt/resolve")}`);
    })();
  },

  // Disable and enable move the file aside and back, a rename, the Trash,
  // and the batch reveal reaching the file manager in one call.
  row_actions: withProgram(LOOKS, async ({ session, home }) => {
    const files = await startFileManager(home);
    try {
      await disableAndEnableWarmLook(session, async () => {
        await screenshot(session, "row-disabled");
        // A scan while it is disabled finds it in the disabled folder as the
        // record it is, so Enable still knows where it came from.
        const rescan = await session.executeAsync(
          "const done = arguments[arguments.length - 1]; window.__ivraTest.installStore.getState().scanInstallRoots().then(() => done(true), (e) => done(String(e)));",
        );
        check(rescan === true, `the rescan: ${rescan}`);
      });

      await menuOn(session, rowSelector("Fuji 3513"), "Rename");
      await findElement(session, "the name field", "return document.querySelector('.manager-row-rename');");
      // The field takes the name on Enter; set as typing sets it.
      await session.execute(
        `const field = document.querySelector('.manager-row-rename');
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[0]);
         field.dispatchEvent(new Event('input', { bubbles: true }));
         field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
         return true;`,
        ["Fuji Print"],
      );
      await waitFor("the renamed row", async () => (await rowNames(session)).includes("Fuji Print"));
      check(existsSync(`${LUT}/Film/Fuji 3513.cube`), "a rename leaves the file where it is");

      await menuOn(session, rowSelector("Warm Look"), "Move to Trash");
      await clickButton(session, "Move to Trash", "[role=alertdialog]");
      await waitFor("the file in the Trash", () => !existsSync(`${LUT}/Warm Look.cube`) && trashOrigins(home).includes(`${LUT}/Warm Look.cube`));
      await waitFor("the row gone", async () => !(await rowNames(session)).includes("Warm Look"));

      await menuOn(session, rowSelector("Fuji Print"), "多選");
      await clickSelector(session, "Select All", ".manager-strip [title='Select all']");
      await waitFor("four selected", async () => (await text(session, ".manager-selection-count")) === "☑ 4");
      await screenshot(session, "selection");
      await clickSelector(session, "Show in File Manager", ".manager-strip [title='Show in File Manager']");
      // The back-end selects the files folder by folder: one call each.
      const expected = [`${LUT}/Film/Fuji 3513.cube`, `${LUT}/Film/Kodak/Kodak 2383.cube`, `${LUT}/DCTL/Grain.dctl`, `${PG}/Looks/Portrait.drx`]
        .map((path) => pathToFileURL(path).href)
        .sort();
      const revealed = () => files.calls().flatMap((line) => line.split("\t").slice(1));
      await waitFor("the file manager's calls", () => revealed().length >= expected.length);
      check(files.calls().every((line) => line.startsWith("ShowItems\t")), `the calls: ${JSON.stringify(files.calls())}`);
      check(JSON.stringify(revealed().sort()) === JSON.stringify(expected), `the revealed files: ${JSON.stringify(files.calls())}`);
    } finally {
      files.child.kill("SIGTERM");
    }
  }),

  // Files dropped from the desktop land in the LUT and PowerGrades folders;
  // the same drop again is reported as skipped.
  drop_in: withProgram(LOOKS, async ({ session, home, env }) => {
    const desk = join(home, "Desktop");
    place({ [`${desk}/Night.cube`]: "LUT_3D_SIZE 2\n", [`${desk}/Grades/One.drx`]: "<drx/>", [`${desk}/Grades/Sub/Two.drx`]: "<drx/>" });
    await waitForNodeText(session, "all", "5");
    await clickNode(session, "all");
    await setViewMode(session, "list");
    const id = mainWindow(env);
    xdo(env, "windowactivate", "--sync", id);
    const drop = async (paths) => {
      const [x, y] = await centreOf(session, ".manager-content");
      xdo(env, "mousemove", "--window", id, x - 200, y - 100);
      xdo(env, "mousedown", "1");
      const started = await session.bridge(`window.__IVRA__.call('drag:start-drag', { items: ${JSON.stringify(paths)} })`);
      check(started.ok, `drag started: ${JSON.stringify(started)}`);
      for (const step of [0.25, 0.5, 0.75, 1]) {
        xdo(env, "mousemove", "--window", id, Math.round(x - 200 + 200 * step), Math.round(y - 100 + 100 * step));
        await sleep(120);
      }
      const overlay = await text(session, ".manager-drop-overlay");
      xdo(env, "mouseup", "1");
      return overlay;
    };

    const overlay = await drop([`${desk}/Night.cube`, `${desk}/Grades`]);
    check(overlay === null || overlay.includes("松开以安装"), `the drop overlay: ${overlay}`);
    await waitFor("the copies", () => existsSync(`${LUT}/Night.cube`) && existsSync(`${PG}/Grades/One.drx`) && existsSync(`${PG}/Grades/Sub/Two.drx`));
    await waitForToast(session, "已复制 Night.cube, Grades 到达芬奇目录");
    await waitFor("the new files listed", async () => (await rowNames(session)).includes("Night"));
    await screenshot(session, "dropped");

    // Dropped again, everything is skipped. On a loaded machine the native
    // drag sometimes ends before the page saw it enter, so a drop the page
    // never heard of is made once more.
    let skippedToast = null;
    for (let attempt = 0; attempt < 3 && !skippedToast; attempt++) {
      await sleep(600);
      await drop([`${desk}/Night.cube`, `${desk}/Grades`]);
      skippedToast = await waitAttempt(
        `the toast "文件已存在，跳过 3 个（未覆盖）"`,
        async () => (await toasts(session)).find((t) => t.includes("文件已存在，跳过 3 个（未覆盖）")),
        30000,
      );
    }
    check(skippedToast, 'the second drop is skipped: "文件已存在，跳过 3 个（未覆盖）"');
    await screenshot(session, "dropped-again");
  }),

  // A row dragged onto a sidebar folder moves its file; a held drag of a
  // PowerGrade writes its preview picture and drags its .drx out.
  drag: withProgram(LOOKS, async ({ session, home, env }) => {
    await waitForNodeText(session, "all", "5");
    await clickNode(session, `dir:lut:${LUT}`);
    await setViewMode(session, "list");
    await waitFor("the LUT rows", async () => (await rowNames(session)).includes("Warm Look"));
    const id = mainWindow(env);
    xdo(env, "windowactivate", "--sync", id);

    const [fromX, fromY] = await centreOf(session, `${rowSelector("Warm Look")} .manager-row-name`);
    const [toX, toY] = await centreOf(session, nodeSelector(`dir:lut:${LUT}/Film`));
    xdo(env, "mousemove", "--window", id, fromX, fromY);
    xdo(env, "mousedown", "1");
    for (let step = 1; step <= 8; step++) {
      xdo(env, "mousemove", "--window", id, Math.round(fromX + ((toX - fromX) * step) / 8), Math.round(fromY + ((toY - fromY) * step) / 8));
      await sleep(60);
    }
    await sleep(200);
    xdo(env, "mouseup", "1");
    await waitFor("the file moved into Film", () => existsSync(`${LUT}/Film/Warm Look.cube`) && !existsSync(`${LUT}/Warm Look.cube`));
    await waitForToast(session, 'Moved file to "Film"');
    await waitForNodeText(session, `dir:lut:${LUT}/Film`, "3");
    await screenshot(session, "moved");

    // The drag out: held past the arming time, then moved; the native drag
    // carries the .drx, and dropping it back on the sidebar shows its paths.
    const listening = await session.bridge(`(() => {
      window.__drops = [];
      return window.__IVRA__.listen('ivra://drag-drop', (e) => window.__drops.push(e.payload.paths));
    })()`);
    check(listening.ok, `listening: ${JSON.stringify(listening)}`);
    await clickNode(session, `dir:powergrade:${PG}/Looks`);
    await waitFor("the PowerGrade row", async () => JSON.stringify(await rowNames(session)) === '["Portrait"]');
    // The row's classes as they change: the drag-out marks the start of the
    // native drag for a moment only.
    await session.execute(`window.__classes = []; const row = document.querySelector(arguments[0]);
      new MutationObserver(() => window.__classes.push(row.className)).observe(row, { attributes: true, attributeFilter: ['class'] });
      return true;`, [rowSelector("Portrait")]);
    // Pressed and held until the row arms; a busy page that moved the row
    // under the pointer gets another press.
    let px = 0;
    let py = 0;
    const isArmed = () => session.execute("return document.querySelector(arguments[0]).classList.contains('m10-drag-armed');", [rowSelector("Portrait")]);
    for (let attempt = 1; ; attempt++) {
      [px, py] = await centreOf(session, `${rowSelector("Portrait")} .manager-row-name`);
      xdo(env, "mousemove", "--window", id, px, py);
      xdo(env, "mousedown", "1");
      const armed = await waitAttempt("the armed row", isArmed, 10000);
      if (armed) break;
      xdo(env, "mouseup", "1");
      check(attempt < 3, "the PowerGrade row arms when held");
    }
    const [sx, sy] = await centreOf(session, ".manager-tips");
    for (let step = 1; step <= 10; step++) {
      xdo(env, "mousemove", "--window", id, Math.round(px + ((sx - px) * step) / 10), Math.round(py + ((sy - py) * step) / 10));
      await sleep(80);
    }

    const preview = await waitFor(
      "the drag preview picture",
      () => filesUnder(home).find((path) => path.endsWith("/drag-preview.png") && statSync(path).size > 0),
    );
    check(readFileSync(preview).subarray(1, 4).toString() === "PNG", "the preview is a PNG");
    // The native drag starts once the picture is saved; it needs the pointer
    // to move on under it before the release drops it.
    await waitFor("the native drag to start", () => session.execute("return window.__classes.some((c) => c.includes('m10-drag-picking'));"));
    for (const dx of [6, 12, 18, 24]) {
      xdo(env, "mousemove", "--window", id, sx + dx, sy);
      await sleep(120);
    }
    xdo(env, "mouseup", "1");
    const drops = await waitFor("the native drag's drop", async () => {
      const seen = await session.execute("return window.__drops;");
      return seen.length > 0 ? seen : null;
    });
    check(JSON.stringify(drops[0]) === JSON.stringify([`${PG}/Looks/Portrait.drx`]), `the dragged files: ${JSON.stringify(drops)}`);
    check(existsSync(`${PG}/Looks/Portrait.drx`), "the PowerGrade stays where it is");
    await screenshot(session, "dragged-out");
  }),

  // An older teal-orange installed, a newer one published by staff, and the
  // update started from the sidebar's list.
  update: withProgram({}, async ({ session }) => {
    await waitFor("the page's test hook", () => session.execute("return !!window.__ivraTest;"));
    const wire = (await (await fetch(`${origin}/api/v1/plugins`)).json()).items.find((item) => item.slug === "teal-orange");
    check(wire, "teal-orange in the catalogue");
    const older = wire.latestVersion;
    await session.execute(
      `window.__installRun = null;
       window.__ivraTest.installStore.getState().installCatalogPlugin(arguments[0]).then(
         (value) => { window.__installRun = { ok: true, value }; },
         (error) => { window.__installRun = { ok: false, error: String(error && error.message) }; });
       return true;`,
      [
        {
          id: wire.slug,
          name: wire.name,
          type: wire.type,
          latestVersion: wire.latestVersion,
          latestPackageId: wire.latestPackageId,
          latestPackageSha256: wire.latestPackageSha256,
          latestPackageFileName: wire.latestPackageFileName,
          languageFiles: wire.languageFiles ?? [],
          languages: [],
        },
      ],
    );
    const installed = await waitFor("the older version installed", () => session.execute("return window.__installRun;"));
    check(installed.ok && installed.value === true, `the install: ${JSON.stringify(installed)}`);

    const newer = "9.1.0";
    await publishPackageVersion(origin, "plg-teal-orange", newer, { "TealOrange.cube": 'TITLE "Teal Orange 9.1.0"\nLUT_3D_SIZE 2\n' });
    await session.execute("location.reload(); return true;");
    await session.waitForBridge();
    await waitForShell(session);
    await openManager(session);
    await waitForNodeText(session, "ivra", "1");
    const header = await findElement(session, "the updates list", "return document.querySelector('.manager-updates-header');");
    check((await text(session, ".manager-updates-header")).includes("1"), "one update");
    await clickElement(session, header);
    await waitFor("the update entry", async () => ((await text(session, ".manager-update")) ?? "").includes(`${older} → ${newer}`));
    await screenshot(session, "updates");
    await clickButton(session, "Update", ".manager-update");
    await waitForToast(session, `Update started for ${wire.name}`);
    const manifestPath = await bridgeValue(session, "window.__IVRA__.invoke('get_manifest_path', {})");
    await waitFor("the newer version in the manifest", () => {
      const record = JSON.parse(readFileSync(manifestPath, "utf8")).installations.find((r) => r.pluginId === "teal-orange");
      return record && record.version === newer && record.status === "installed";
    });
    await waitFor("the update gone from the list", async () => !(await session.execute("return !!document.querySelector('.manager-updates');")));
    await clickNode(session, "ivra");
    await waitFor("the add-on's card", async () => (await cardNames(session)).length === 1);
    await screenshot(session, "updated");
  }),
});

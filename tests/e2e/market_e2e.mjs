// Whole-program tests of the market: the program of a test build against the
// maker's-service stand-in on the build's local port, under WebKit's
// WebDriver, signed in as the stand-in's plain user, with the account item in
// a private Secret Service. Runs inside private_root.sh, so Resolve's folders
// under "/opt/resolve" are the run's own. Screenshots go to tests/e2e/artifacts/.
// Usage: node market_e2e.mjs CASE   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN)
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS,
  check,
  clickButton,
  clickElement,
  findElement,
  localServiceOrigin,
  makerServiceRequests,
  programUnderTest,
  requirePrivateRoot,
  resolveFolders,
  runCase,
  saveScreenshot,
  serviceControl,
  signInWithServiceSession,
  startProgram,
  startServiceOn,
  stopProgram,
  tempDir,
  waitFor,
  waitForShell,
  waitForSurfaceShown,
} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = ARTIFACTS;
const program = programUnderTest();
requirePrivateRoot();
const { origin, port } = localServiceOrigin();

const LUT_ROOT = resolveFolders("/").lut;
const PUBLISHED = ["film-emulation", "lens-blur", "portrait-powergrade", "teal-orange"];

const control = (method, path, body) => serviceControl(origin, method, path, body);

// A stand-in of the desktop's URL opener on the program's PATH: it writes
// each address it is given to a file in the home.
function recordingOpener(home) {
  const bin = join(home, "bin");
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(home, "opened.txt")}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { PATH: `${bin}:${process.env.PATH}` };
}
const openedAddresses = (home) => (existsSync(join(home, "opened.txt")) ? readFileSync(join(home, "opened.txt"), "utf8").split("\n").filter(Boolean) : []);

// Every file below a folder, as paths.
function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

// Installed files only: a package being installed is unpacked into a hidden
// staging folder inside the root first.
const cubesInLutRoot = () =>
  filesUnder(LUT_ROOT).filter((path) => path.endsWith("TealOrange.cube") && !path.slice(LUT_ROOT.length).includes("/."));

// The program's Trash: the freedesktop Trash of its home, a file per entry
// under "files" and a record of where it came from under "info".
function trashed(home, name) {
  const trash = join(home, ".local/share/Trash");
  const files = filesUnder(join(trash, "files")).filter((path) => path.endsWith(`/${name}`));
  const origins = filesUnder(join(trash, "info"))
    .filter((path) => path.endsWith(".trashinfo"))
    .map((path) => decodeURIComponent(/^Path=(.*)$/m.exec(readFileSync(path, "utf8"))?.[1] ?? ""));
  return { files, origins };
}

const screenshot = (session, name) => saveScreenshot(session, join(artifacts, `${name}.png`));

const windows = async (session) => (await session.bridge("window.__IVRA__.call('window:get-all-windows')")).value;

const MARKET = ".shell-surface[data-surface=market]";
const cardIds = (session) =>
  session.execute(`return Array.from(document.querySelectorAll('${MARKET} .market-card[data-plugin-id]'), (c) => c.dataset.pluginId);`);
const cardButtons = (session, id) =>
  session.execute(
    `return Array.from(document.querySelectorAll('${MARKET} .market-card[data-plugin-id="' + arguments[0] + '"] .market-card-actions button'),
       (b) => (b.disabled ? '(disabled) ' : '') + b.textContent.trim());`,
    [id],
  );

async function waitForCardButton(session, id, text) {
  await waitFor(`the ${id} card to offer ${text}`, async () => (await cardButtons(session, id)).includes(text));
}

const clickCardButton = (session, id, text) => clickButton(session, text, `${MARKET} .market-card[data-plugin-id="${id}"]`);

// The confirmation dialog's title, or null while none is open.
const dialogTitle = (session) =>
  session.execute("const h = document.querySelector('[role=alertdialog] .confirm-dialog-title'); return h ? h.textContent : null;");

async function waitForDialog(session, title) {
  await waitFor(`the dialog "${title}"`, async () => (await dialogTitle(session)) === title);
}

async function sortedCardIds(session) {
  return [...(await cardIds(session))].sort();
}

// Runs a case: the stand-in, a display, a home of its own, the program signed in as user@ivra.example
// (unless told otherwise) and showing the market's four published add-ons.
// The home lies on the same mount as Resolve's folders (the private root's
// own "/opt"), as on a machine with one file system: the Trash of the home
// then takes files from those folders by a rename. With homeBase elsewhere,
// Resolve's folders are on a tmpfs of their own.
// env, given the home, names more of the program's environment.
function withProgram(body, { signedIn = true, homeBase = "/opt", env = () => ({}) } = {}) {
  return async () => {
    const service = await startServiceOn(port);
    const home = tempDir("ivra-e2e-home-", homeBase);
    const run = await startProgram(program, { home, env: env(home) });
    const { session } = run;
    try {
      await waitForShell(session);
      if (signedIn) await signInWithServiceSession(session, origin, "user@ivra.example");
      await waitFor("the boot overlay to finish", () => session.execute("return !document.querySelector('.ivra-boot-overlay');"));
      await clickElement(session, await findElement(session, "the market tab", "return document.querySelector('[data-tab=market]');"));
      await waitFor("the market's cards", async () => (await cardIds(session)).length >= PUBLISHED.length);
      await waitForSurfaceShown(session, "market");
      const shown = await sortedCardIds(session);
      check(JSON.stringify(shown) === JSON.stringify(PUBLISHED), `the published add-ons, not the draft: ${JSON.stringify(shown)}`);
      await body({ session, home });
    } finally {
      await stopProgram(run);
      service.kill("SIGTERM");
    }
  };
}

async function chooseOption(session, picker, option) {
  await clickElement(session, await findElement(session, `the ${picker} picker`, `return document.querySelector('${MARKET} .market-toolbar [aria-label="${picker}"]');`));
  const item = await findElement(
    session,
    `the option ${option}`,
    `return [...document.querySelectorAll('.ivra-option-menu [role=menuitemradio]')].find((b) => b.textContent === arguments[0]) || null;`,
    [option],
  );
  await clickElement(session, item);
  await waitFor("the option menu to close", () => session.execute("return !document.querySelector('.ivra-option-menu');"));
}

// Waits for the removed files to leave Resolve's folder; an error toast ends
// the wait at once, with the program's reason.
async function waitForRemoval(session, paths) {
  const removal = await waitFor(
    "the LUT gone from the LUT folder",
    async () => {
      const failure = await session.execute("const t = document.querySelector('.toast-item.toast-error'); return t ? t.textContent : null;");
      if (failure) return { failure };
      return paths.every((path) => !existsSync(path)) ? { failure: null } : null;
    },
  );
  check(removal.failure === null, `the removal failed: ${removal.failure}`);
}

const detailTitle = (session) =>
  session.execute("const h = document.querySelector('.market-detail-title'); return h ? h.textContent : null;");

// Keys pressed and released in order on whatever holds the focus, as a
// person at the keyboard would.
const KEY = { Enter: "\uE007", Escape: "\uE00C", Space: " ", Tab: "\uE004", Shift: "\uE008", ArrowUp: "\uE013", ArrowDown: "\uE015", Home: "\uE011", End: "\uE010" };
async function press(session, ...names) {
  const actions = [];
  for (const name of names) {
    const chord = name.split("+").map((part) => KEY[part]);
    for (const value of chord) actions.push({ type: "keyDown", value });
    for (const value of [...chord].reverse()) actions.push({ type: "keyUp", value });
  }
  await session.req("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await session.req("DELETE", "/actions");
}

// What holds the focus: its accessible name or text, its role, and whether
// an option menu is open.
const focusState = (session) =>
  session.execute(`const a = document.activeElement;
    return { label: a?.getAttribute('aria-label') ?? a?.textContent ?? null, role: a?.getAttribute('role') ?? a?.tagName.toLowerCase(),
             menu: !!document.querySelector('.ivra-option-menu') };`);

async function waitForFocus(session, want) {
  return waitFor(`the focus on ${JSON.stringify(want)}`, async () => {
    const have = await focusState(session);
    return Object.entries(want).every(([key, value]) => have[key] === value) ? have : null;
  });
}

const cases = {
  // The market lists the published add-ons and filters by type; View opens
  // one detail window, which a second View retargets; Install there puts the
  // LUT into Resolve's LUT folder and the card then offers Remove, which
  // moves it to the Trash.
  browse_and_install: withProgram(async ({ session, home }) => {
    await screenshot(session, "market-grid");

    await chooseOption(session, "Type", "PowerGrade");
    await waitFor("only the PowerGrade", async () => JSON.stringify(await cardIds(session)) === '["portrait-powergrade"]');
    await screenshot(session, "market-powergrade");
    await chooseOption(session, "Type", "全部");
    await waitFor("all cards again", async () => (await cardIds(session)).length === PUBLISHED.length);

    const main = await session.handle();
    await clickCardButton(session, "film-emulation", "View");
    const popout = await waitFor("the detail window in the session", async () => (await session.handles()).find((h) => h !== main));
    await session.switchTo(popout);
    await session.waitForBridge();
    await waitFor("the film detail", async () => (await detailTitle(session)) === "Film Emulation");
    await screenshot(session, "market-detail-film");

    await session.switchTo(main);
    await clickCardButton(session, "teal-orange", "View");
    await session.switchTo(popout);
    await waitFor("the detail window retargeted", async () => (await detailTitle(session)) === "Teal Orange LUT");
    const open = await windows(session);
    check(JSON.stringify(open) === '["ivra-popout-plugin-detail","main"]', `one detail window: ${JSON.stringify(open)}`);
    check((await session.handles()).length === 2, "two windows in the session");

    check(cubesInLutRoot().length === 0, "no LUT before the install");
    await clickButton(session, "Install", ".market-detail-actions");
    const cubes = await waitFor("the .cube in the LUT folder", () => (cubesInLutRoot().length > 0 ? cubesInLutRoot() : null));
    await waitFor("the detail to offer Remove", () =>
      session.execute(
        "return [...document.querySelectorAll('.market-detail-actions button')].some((b) => b.textContent === 'Remove' && !b.disabled);",
      ));
    await screenshot(session, "market-detail-installed");

    await session.switchTo(main);
    await waitForCardButton(session, "teal-orange", "Remove");
    await screenshot(session, "market-installed");

    await clickCardButton(session, "teal-orange", "Remove");
    await waitForDialog(session, 'Move "Teal Orange LUT" to Trash?');
    await screenshot(session, "market-remove-confirm");
    await clickButton(session, "Move to Trash", "[role=alertdialog]");
    await waitForRemoval(session, cubes);
    const inTrash = await waitFor("the LUT in the Trash", () => {
      const found = trashed(home, "TealOrange.cube");
      return found.files.length > 0 ? found : null;
    });
    check(
      inTrash.origins.some((path) => path.startsWith(LUT_ROOT)),
      `the Trash records where it came from: ${JSON.stringify(inTrash.origins)}`,
    );
    await waitForCardButton(session, "teal-orange", "Reinstall");
  }),

  // Signed out, Install on a card opens the sign-in dialog and says nothing
  // about installing while it waits; closing the dialog ends the attempt
  // without a word.
  // The main window's page reloads while the detail window installs: the
  // install goes on, ends recorded as installed, and the reload's start of
  // its page records nothing of its own about it.
  reload_while_detail_installs: withProgram(async ({ session }) => {
    const main = await session.handle();
    await clickCardButton(session, "teal-orange", "View");
    const popout = await waitFor("the detail window in the session", async () => (await session.handles()).find((h) => h !== main));
    await session.switchTo(popout);
    await session.waitForBridge();
    await waitFor("the teal detail", async () => (await detailTitle(session)) === "Teal Orange LUT");

    const catalogue = await (await fetch(`${origin}/api/v1/plugins`)).json();
    const packageId = catalogue.items.find((item) => item.slug === "teal-orange").latestPackageId;
    const download = `/api/v1/packages/${encodeURIComponent(packageId)}/download`;
    // The package answers late, so that the reload falls inside the install.
    await control("POST", "faults", { path: download, method: "GET", delayMs: 8000 });
    await clickButton(session, "Install", ".market-detail-actions");
    await waitFor("the package download to begin", async () => (await makerServiceRequests(origin, download)).length > 0);

    await session.switchTo(main);
    await session.execute("location.reload(); return true;");
    await waitForShell(session);
    await session.waitForBridge();
    await waitFor("the reloaded page's manifest", () =>
      session.execute("const s = window.__ivraTest?.installStore.getState(); return !!s && s.manifestLoaded && s.manifestError === null;"),
    );

    await session.switchTo(popout);
    await waitFor("the detail to offer Remove", () =>
      session.execute(
        "return [...document.querySelectorAll('.market-detail-actions button')].some((b) => b.textContent === 'Remove' && !b.disabled);",
      ),
    );
    check(cubesInLutRoot().length > 0, "the LUT in Resolve's LUT folder");
    const manifestPath = (await session.bridge("window.__IVRA__.invoke('get_manifest_path', {})")).value;
    const manifest = JSON.parse(readFileSync(manifestPath, "utf8"));
    const record = manifest.installations.find((r) => r.pluginId === "teal-orange");
    check(record?.status === "installed", `recorded as installed: ${JSON.stringify(record)}`);
    const entries = manifest.activity.filter((a) => a.pluginId === "teal-orange").map((a) => a.type);
    check(JSON.stringify(entries) === '["install_succeeded","install_started"]', `the install's own entries only: ${JSON.stringify(entries)}`);
    const leftovers = readdirSync(join(dirname(manifestPath), "install-journal"));
    check(leftovers.length === 0, `no journal left: ${JSON.stringify(leftovers)}`);
  }),

  install_signed_out: withProgram(
    async ({ session }) => {
      const toasts = () => session.execute("return [...document.querySelectorAll('.toast-item')].map((t) => t.textContent.trim());");
      // A toast of the start (the first scan's) must not be taken for one of the install.
      await waitFor("the start's toasts to go", async () => (await toasts()).length === 0);
      await clickCardButton(session, "teal-orange", "Install");
      await waitFor("the sign-in dialog", () => session.execute("return !!document.querySelector('.auth-dialog');"));
      await new Promise((resolve) => setTimeout(resolve, 500));
      const waiting = await toasts();
      check(waiting.length === 0, `no toast while the sign-in dialog waits: ${JSON.stringify(waiting)}`);
      await screenshot(session, "market-install-signed-out");
      await clickElement(
        session,
        await findElement(session, "the dialog's close button", "return document.querySelector('[aria-label=\"Close auth modal\"]');"),
      );
      await waitFor("the dialog to close", () => session.execute("return !document.querySelector('.auth-dialog');"));
      await new Promise((resolve) => setTimeout(resolve, 500));
      const after = await toasts();
      check(after.length === 0, `no toast after the dialog closed: ${JSON.stringify(after)}`);
      await waitForCardButton(session, "teal-orange", "Install");
      check(cubesInLutRoot().length === 0, "nothing installed");
    },
    { signedIn: false },
  ),

  // Resolve's folders on a tmpfs of their own, the home on another file
  // system (a separate /home): the platform's trash refuses such files, and
  // Remove still moves the LUT into the home Trash, recording where it was.
  remove_across_file_systems: withProgram(
    async ({ session, home }) => {
      await clickCardButton(session, "teal-orange", "Install");
      const cubes = await waitFor("the .cube in the LUT folder", () => (cubesInLutRoot().length > 0 ? cubesInLutRoot() : null));
      await waitForCardButton(session, "teal-orange", "Remove");
      await clickCardButton(session, "teal-orange", "Remove");
      await waitForDialog(session, 'Move "Teal Orange LUT" to Trash?');
      await clickButton(session, "Move to Trash", "[role=alertdialog]");
      await waitForRemoval(session, cubes);
      const inTrash = trashed(home, "TealOrange.cube");
      check(inTrash.files.length === 1, `the LUT is in the home Trash: ${JSON.stringify(inTrash.files)}`);
      check(readFileSync(inTrash.files[0], "utf8").length > 0, "the Trash holds the LUT's bytes");
      check(
        inTrash.origins.some((path) => cubes.includes(path)),
        `the Trash records where it came from: ${JSON.stringify(inTrash.origins)}`,
      );
      await waitForCardButton(session, "teal-orange", "Reinstall");
      await screenshot(session, "market-removed-across-file-systems");
    },
    { homeBase: tmpdir() },
  ),

  // A link to the video player's origin, which only frames may show, clicked
  // in the detail window: the browser is asked to open it and the window
  // keeps its own page.
  player_link_keeps_the_window: withProgram(
    async ({ session, home }) => {
      const main = await session.handle();
      await clickCardButton(session, "teal-orange", "View");
      const popout = await waitFor("the detail window in the session", async () => (await session.handles()).find((h) => h !== main));
      await session.switchTo(popout);
      await session.waitForBridge();
      await waitFor("the detail", async () => (await detailTitle(session)) === "Teal Orange LUT");
      const player = `${process.env.IVRA_VIDEO_PLAYER_ORIGIN}/player.html?bvid=BV1xx411c7mD`;
      await session.execute(
        "const a = document.createElement('a'); a.id = 'e2e-player-link'; a.href = arguments[0]; a.textContent = 'Watch'; document.querySelector('.market-detail-title').after(a); return true;",
        [player],
      );
      await clickElement(session, await findElement(session, "the player link", "return document.getElementById('e2e-player-link');"));
      await waitFor("the browser asked to open the player", () => openedAddresses(home).includes(player));
      const page = await session.execute("return location.protocol + '//' + location.host;");
      check(page === "ivra://localhost", `the window keeps its page: ${page}`);
      check((await detailTitle(session)) === "Teal Orange LUT", "the detail is still shown");
      await screenshot(session, "market-detail-after-player-link");
    },
    { env: recordingOpener },
  ),

  // The package's size is over 100 MiB: Install on the card asks first;
  // Cancel leaves the card as it was without downloading, "Download anyway"
  // installs.
  // The Type, Status and Sort pickers by keys alone: each opens on its
  // current option, the arrows move, Enter chooses, Escape closes, and the
  // focus comes back to the picker; every ring is the app's own colour.
  pickers_by_keyboard: withProgram(async ({ session }) => {
    await session.execute(`document.querySelector('${MARKET} .market-toolbar [aria-label="Type"]').focus();`);
    await waitForFocus(session, { label: "Type", menu: false });

    await press(session, "Enter");
    await waitForFocus(session, { label: "全部", role: "menuitemradio", menu: true });
    await press(session, "ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown");
    await waitForFocus(session, { label: "PowerGrade", role: "menuitemradio" });
    await screenshot(session, "market-picker-keyboard");
    await press(session, "Enter");
    await waitForFocus(session, { label: "Type", menu: false });
    // Back on the button by keyboard, it shows the app's own ring.
    const ring = await session.execute(
      "const s = getComputedStyle(document.activeElement); return [s.outlineStyle, s.outlineColor];",
    );
    check(ring[0] === "solid" && ring[1] === "rgb(167, 196, 207)", `the picker's ring is the app's own: ${JSON.stringify(ring)}`);
    await waitFor("only the PowerGrade", async () => JSON.stringify(await cardIds(session)) === '["portrait-powergrade"]');

    await press(session, "Tab");
    await waitForFocus(session, { label: "Status", menu: false });
    await press(session, "Space");
    await waitForFocus(session, { label: "全部", role: "menuitemradio", menu: true });
    await press(session, "ArrowDown", "Escape");
    await waitForFocus(session, { label: "Status", menu: false });

    await press(session, "Tab", "ArrowDown");
    await waitForFocus(session, { label: "推荐排序", role: "menuitemradio", menu: true });
    await press(session, "End", "Enter");
    await waitForFocus(session, { label: "Sort", menu: false });

    await press(session, "Shift+Tab", "Shift+Tab", "ArrowUp");
    await waitForFocus(session, { label: "3rd Party", role: "menuitemradio", menu: true });
    await press(session, "Home", "Space");
    await waitForFocus(session, { label: "Type", menu: false });
    await waitFor("all cards again", async () => (await cardIds(session)).length === PUBLISHED.length);

    // The search field after the pickers: its frame shows the ring.
    await press(session, "Tab", "Tab", "Tab");
    await waitForFocus(session, { label: "Search plugins" });
    const search = await session.execute(
      `const s = getComputedStyle(document.querySelector('${MARKET} .market-search')); return [s.outlineStyle, s.outlineColor];`,
    );
    check(search[0] === "solid" && search[1] === "rgb(167, 196, 207)", `the search field's ring: ${JSON.stringify(search)}`);
  }),

  large_download_from_card: withProgram(async ({ session }) => {
    await control("POST", "faults", {
      path: "/api/v1/packages/*",
      method: "HEAD",
      headers: { "Content-Length": String(200 * 1024 * 1024) },
      times: 0,
    });
    const downloads = async () =>
      (await makerServiceRequests(origin, "/api/v1/packages/")).filter((r) => r.method === "GET").length;

    await clickCardButton(session, "teal-orange", "Install");
    await waitForDialog(session, "Large download");
    const message = await session.execute("return document.querySelector('[role=alertdialog] .confirm-dialog-message').textContent;");
    check(message === "This package is about 200 MB. Downloading it uses bandwidth — continue?", `the dialog's message: ${message}`);
    await screenshot(session, "market-large-download");
    await clickButton(session, "Cancel", "[role=alertdialog]");
    await waitFor("the dialog to close", async () => (await dialogTitle(session)) === null);
    await waitForCardButton(session, "teal-orange", "Install");
    check((await downloads()) === 0, "nothing was downloaded after Cancel");
    check(cubesInLutRoot().length === 0, "nothing installed after Cancel");

    await clickCardButton(session, "teal-orange", "Install");
    await waitForDialog(session, "Large download");
    await clickButton(session, "Download anyway", "[role=alertdialog]");
    await waitFor("the .cube in the LUT folder", () => cubesInLutRoot().length > 0);
    await waitForCardButton(session, "teal-orange", "Remove");
    check((await downloads()) >= 1, "the package was downloaded");
    await screenshot(session, "market-large-installed");
  }),

  // With the catalogue failing, Refresh says so and the cards stay.
  refresh_fallback: withProgram(async ({ session }) => {
    const before = await sortedCardIds(session);
    await control("POST", "faults", { path: "/api/v1/plugins", status: 503, message: "Catalogue offline", times: 0 });
    const failedBefore = (await makerServiceRequests(origin, "/api/v1/plugins")).length;
    await clickElement(session, await findElement(session, "the refresh button", `return document.querySelector('${MARKET} [aria-label="Refresh catalog"]');`));
    const toast = await waitFor(
      "the refresh failure toast",
      () =>
        session.execute(
          "const t = [...document.querySelectorAll('.toast-item')].find((e) => e.textContent.includes('Catalog refresh failed')); return t ? t.className + ' | ' + t.textContent : null;",
        ),
    );
    check(toast.includes("toast-error"), `an error toast: ${toast}`);
    const attempts = (await makerServiceRequests(origin, "/api/v1/plugins")).length - failedBefore;
    check(attempts >= 2, `two attempts at the catalogue (${attempts})`);
    const after = await sortedCardIds(session);
    check(JSON.stringify(after) === JSON.stringify(before), `the cached cards stay: ${JSON.stringify(after)}`);
    await screenshot(session, "market-refresh-failed");
  }),
};

await runCase(cases);

// Whole-program tests of the market: the program of a test build against the
// maker's-service stand-in on the build's local port, under WebKit's
// WebDriver, signed in as the stand-in's plain user, with the account item in
// a private Secret Service. Runs inside private_root.sh, so Resolve's folders
// under "/opt/resolve" are the run's own. Screenshots go to tests/e2e/artifacts/.
// Usage: node market_e2e.mjs CASE   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN)
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  check,
  clickButton,
  clickElement,
  findElement,
  homeBesideResolve,
  localServiceOrigin,
  makerServiceRequests,
  resolveFolders,
  runCase,
  saveScreenshot,
  serviceControl,
  signInWithServiceSession,
  startProgram,
  startServiceOn,
  stopProgram,
  waitFor,
  waitForShell,
} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = join(here, "artifacts");
const program = process.env.IVRA_PROGRAM;
if (!program) {
  console.error("IVRA_PROGRAM must name the program under test");
  process.exit(2);
}
if (process.env.IVRA_PRIVATE_ROOT !== "1") {
  console.error("these cases install into /opt/resolve and must run inside private_root.sh");
  process.exit(2);
}
const { origin, port } = localServiceOrigin();

const LUT_ROOT = resolveFolders("/").lut;
const PUBLISHED = ["film-emulation", "lens-blur", "portrait-powergrade", "teal-orange"];
const SCREEN_MS = 60000;

const control = (method, path, body) => serviceControl(origin, method, path, body);

// Every file below a folder, as paths.
function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

const cubesInLutRoot = () => filesUnder(LUT_ROOT).filter((path) => path.endsWith("TealOrange.cube"));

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
  await waitFor(`the ${id} card to offer ${text}`, async () => (await cardButtons(session, id)).includes(text), SCREEN_MS);
}

const clickCardButton = (session, id, text) => clickButton(session, text, `${MARKET} .market-card[data-plugin-id="${id}"]`);

// The confirmation dialog's title, or null while none is open.
const dialogTitle = (session) =>
  session.execute("const h = document.querySelector('[role=alertdialog] .confirm-dialog-title'); return h ? h.textContent : null;");

async function waitForDialog(session, title) {
  await waitFor(`the dialog "${title}"`, async () => (await dialogTitle(session)) === title, SCREEN_MS);
}

async function sortedCardIds(session) {
  return [...(await cardIds(session))].sort();
}

// Runs a case: the stand-in, a display, a home of its own, the program signed in as user@ivra.example
// (unless told otherwise) and showing the market's four published add-ons.
function withProgram(body, { signedIn = true } = {}) {
  return async () => {
    const service = await startServiceOn(port);
    const home = homeBesideResolve("ivra-e2e-home-");
    const run = await startProgram(program, { home });
    const { session } = run;
    try {
      await waitForShell(session, SCREEN_MS);
      if (signedIn) await signInWithServiceSession(session, origin, "user@ivra.example");
      await waitFor("the boot overlay to finish", () => session.execute("return !document.querySelector('.ivra-boot-overlay');"), SCREEN_MS);
      await clickElement(session, await findElement(session, "the market tab", "return document.querySelector('[data-tab=market]');"));
      await waitFor("the market's cards", async () => (await cardIds(session)).length >= PUBLISHED.length, SCREEN_MS);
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

const detailTitle = (session) =>
  session.execute("const h = document.querySelector('.market-detail-title'); return h ? h.textContent : null;");

const cases = {
  // The market lists the published add-ons and filters by type; View opens
  // one detail window, which a second View retargets; Install there puts the
  // LUT into Resolve's LUT folder and the card then offers Remove, which
  // moves it to the Trash.
  browse_and_install: withProgram(async ({ session, home }) => {
    await screenshot(session, "market-grid");

    await chooseOption(session, "Type", "PowerGrade");
    await waitFor("only the PowerGrade", async () => JSON.stringify(await cardIds(session)) === '["portrait-powergrade"]', SCREEN_MS);
    await screenshot(session, "market-powergrade");
    await chooseOption(session, "Type", "全部");
    await waitFor("all cards again", async () => (await cardIds(session)).length === PUBLISHED.length, SCREEN_MS);

    const main = await session.handle();
    await clickCardButton(session, "film-emulation", "View");
    const popout = await waitFor("the detail window in the session", async () => (await session.handles()).find((h) => h !== main), SCREEN_MS);
    await session.switchTo(popout);
    await session.waitForBridge();
    await waitFor("the film detail", async () => (await detailTitle(session)) === "Film Emulation", SCREEN_MS);
    await screenshot(session, "market-detail-film");

    await session.switchTo(main);
    await clickCardButton(session, "teal-orange", "View");
    await session.switchTo(popout);
    await waitFor("the detail window retargeted", async () => (await detailTitle(session)) === "Teal Orange LUT", SCREEN_MS);
    const open = await windows(session);
    check(JSON.stringify(open) === '["ivra-popout-plugin-detail","main"]', `one detail window: ${JSON.stringify(open)}`);
    check((await session.handles()).length === 2, "two windows in the session");

    check(cubesInLutRoot().length === 0, "no LUT before the install");
    await clickButton(session, "Install", ".market-detail-actions");
    const cubes = await waitFor("the .cube in the LUT folder", () => (cubesInLutRoot().length > 0 ? cubesInLutRoot() : null), SCREEN_MS);
    await waitFor("the detail to offer Remove", () =>
      session.execute(
        "return [...document.querySelectorAll('.market-detail-actions button')].some((b) => b.textContent === 'Remove' && !b.disabled);",
      ),
    SCREEN_MS);
    await screenshot(session, "market-detail-installed");

    await session.switchTo(main);
    await waitForCardButton(session, "teal-orange", "Remove");
    await screenshot(session, "market-installed");

    await clickCardButton(session, "teal-orange", "Remove");
    await waitForDialog(session, 'Move "Teal Orange LUT" to Trash?');
    await screenshot(session, "market-remove-confirm");
    await clickButton(session, "Move to Trash", "[role=alertdialog]");
    // An error toast ends the wait at once, with the program's reason.
    const removal = await waitFor(
      "the LUT gone from the LUT folder",
      async () => {
        const failure = await session.execute("const t = document.querySelector('.toast-item.toast-error'); return t ? t.textContent : null;");
        if (failure) return { failure };
        return cubes.every((path) => !existsSync(path)) ? { failure: null } : null;
      },
      SCREEN_MS,
    );
    check(removal.failure === null, `the removal failed: ${removal.failure}`);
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
  install_signed_out: withProgram(
    async ({ session }) => {
      const toasts = () => session.execute("return [...document.querySelectorAll('.toast-item')].map((t) => t.textContent.trim());");
      await clickCardButton(session, "teal-orange", "Install");
      await waitFor("the sign-in dialog", () => session.execute("return !!document.querySelector('.auth-dialog');"), SCREEN_MS);
      await new Promise((resolve) => setTimeout(resolve, 500));
      const waiting = await toasts();
      check(waiting.length === 0, `no toast while the sign-in dialog waits: ${JSON.stringify(waiting)}`);
      await screenshot(session, "market-install-signed-out");
      await clickElement(
        session,
        await findElement(session, "the dialog's close button", "return document.querySelector('[aria-label=\"Close auth modal\"]');"),
      );
      await waitFor("the dialog to close", () => session.execute("return !document.querySelector('.auth-dialog');"), SCREEN_MS);
      await new Promise((resolve) => setTimeout(resolve, 500));
      const after = await toasts();
      check(after.length === 0, `no toast after the dialog closed: ${JSON.stringify(after)}`);
      await waitForCardButton(session, "teal-orange", "Install");
      check(cubesInLutRoot().length === 0, "nothing installed");
    },
    { signedIn: false },
  ),

  // The package's size is over 100 MiB: Install on the card asks first;
  // Cancel leaves the card as it was without downloading, "Download anyway"
  // installs.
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
    await waitFor("the dialog to close", async () => (await dialogTitle(session)) === null, SCREEN_MS);
    await waitForCardButton(session, "teal-orange", "Install");
    check((await downloads()) === 0, "nothing was downloaded after Cancel");
    check(cubesInLutRoot().length === 0, "nothing installed after Cancel");

    await clickCardButton(session, "teal-orange", "Install");
    await waitForDialog(session, "Large download");
    await clickButton(session, "Download anyway", "[role=alertdialog]");
    await waitFor("the .cube in the LUT folder", () => cubesInLutRoot().length > 0, SCREEN_MS);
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
      SCREEN_MS,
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

// Updating an add-on, walked as staff walk it, through the UI only: an add-on
// installed from its market card, a newer version published with its
// package through the Admin Console, and the update taken from the card.
// An update that fails (the connection cut half-way through the download,
// or the copy into Resolve's folder failing) leaves the installed version
// exactly as it was and says so on the card. Each screen's screenshot is
// taken once its own content is found. Screenshots go to tests/e2e/artifacts/.
// Usage: node product_update_e2e.mjs CASE
//   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN, IVRA_FUSCRIPT name the program,
//   the stand-in's origin and the built script-host stand-in)
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import {
  WEB_ELEMENT,
  check,
  clickButton,
  clickElement,
  findElement,
  localServiceOrigin,
  resolveFolders,
  runCase,
  serviceControl,
  typeText,
  visibleWindow,
  waitFor,
} from "./harness.mjs";
import {
  cardButtons,
  fixtures,
  filesUnder,
  installFromCard,
  openTab,
  screenshot,
  sha256,
  signInThroughDialog,
  surface,
  waitForTexts,
  withProgram,
} from "./product_walk.mjs";

const { origin } = localServiceOrigin();
const { buildZip } = await import("../../stand-ins/maker-service/index.mjs");

const ID = "teal-orange";
const NAME = "Teal Orange LUT";
const CARD = `${surface("market")} .market-card[data-plugin-id="${ID}"]`;
const FOLDER = `${resolveFolders("/").lut}/ivraworks_${NAME}`;
const MARKER = `${FOLDER}/ivra-installation.json`;
const OLD_VERSION = "2.0.1";
const NEW_VERSION = "2.1.0";

// A 17-point 3D LUT as a grading tool writes it: large enough (about 130 kB,
// stored uncompressed) that a download cut half-way has really begun.
function cube(title, size = 17) {
  const lines = [`TITLE "${title}"`, `LUT_3D_SIZE ${size}`];
  for (let b = 0; b < size; b++) {
    for (let g = 0; g < size; g++) {
      for (let r = 0; r < size; r++) {
        const v = (x) => (x / (size - 1)).toFixed(6);
        lines.push(`${v(r)} ${v(g)} ${v(b * 0.97)}`);
      }
    }
  }
  return Buffer.from(lines.join("\n") + "\n");
}

// The newer version: the LUT both versions have changes, and a second LUT
// arrives that the fixture's version lacked.
const NEW_FILES = {
  "TealOrange.cube": cube(`Teal Orange ${NEW_VERSION}`),
  "TealOrange_Day.cube": Buffer.from('TITLE "Teal Orange Day"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n'),
};
const OLD_FILES = { "TealOrange.cube": readFileSync(join(fixtures, "packages/teal-orange/TealOrange.cube")) };

function writePackage(home) {
  const path = join(home, `teal-orange-${NEW_VERSION}.zip`);
  writeFileSync(path, buildZip(Object.entries(NEW_FILES).map(([name, data]) => ({ name, data, store: true }))));
  return path;
}

const manifestPath = (home) => join(home, ".local/share/com.ivra.plugin-manager/IVRA Manager/manifest.json");
const manifestOf = (home) => JSON.parse(readFileSync(manifestPath(home), "utf8"));
const recordOf = (home) => manifestOf(home).installations.find((record) => record.pluginId === ID);
const backupsLeft = (home) => {
  const folder = join(dirname(manifestPath(home)), "update-backups");
  return existsSync(folder) ? readdirSync(folder) : [];
};

// The add-on's folder in Resolve holds exactly these files (and the
// marker), each byte-equal to the given bytes.
function checkInstalledFiles(files, what) {
  const present = filesUnder(FOLDER);
  const wanted = [...Object.keys(files).map((name) => `${FOLDER}/${name}`), MARKER].sort();
  check(JSON.stringify(present) === JSON.stringify(wanted), `${what}: the files in ${FOLDER}: ${JSON.stringify(present)}`);
  for (const [name, bytes] of Object.entries(files)) {
    check(readFileSync(`${FOLDER}/${name}`).equals(bytes), `${what}: ${name} is byte-equal to the package's`);
  }
}

// The add-on's record and marker name the version.
function checkVersion(home, version, files) {
  const marker = JSON.parse(readFileSync(MARKER, "utf8"));
  check(marker.plugin_id === ID && marker.version === version, `the marker says ${ID} ${version}: ${JSON.stringify(marker)}`);
  const record = recordOf(home);
  const installed = Object.keys(files).map((name) => `${FOLDER}/${name}`).sort();
  check(
    record?.status === "installed" && record.version === version && JSON.stringify([...record.installedFiles].sort()) === JSON.stringify(installed),
    `the manifest says ${ID} ${version} with its files: ${JSON.stringify(record)}`,
  );
}

// Everything a failed update must leave alone: every file's digest, the
// marker's among them, and the add-on's record in the manifest. A map
// with nothing in it reads as absent, as the manifest's reader takes it.
const installedState = (home) => ({
  digests: Object.fromEntries(filesUnder(FOLDER).map((path) => [path, sha256(path)])),
  record: Object.fromEntries(
    Object.entries(recordOf(home) ?? {}).filter(([, value]) => !(value && typeof value === "object" && !Array.isArray(value) && Object.keys(value).length === 0)),
  ),
});

// ---- the Admin Console ----

// The console's popout, opened from the account menu; answers its handle.
async function openAdminConsole(session) {
  const before = await session.handles();
  await clickElement(session, await findElement(session, "the account button", "return document.querySelector('.shell-account-main');"));
  await clickElement(
    session,
    await findElement(session, "the Admin Console row", "return document.querySelector('.shell-account-menu .shell-account-row[data-row=admin]');"),
  );
  const popout = await waitFor("the console's window", async () => (await session.handles()).find((h) => !before.includes(h)));
  await session.switchTo(popout);
  await session.waitForBridge();
  // A window not yet shown paints nothing: clicks miss and pictures go stale.
  await waitFor("the console shown", async () => (await session.bridge("window.__IVRA__.call('window:is-visible')")).value === true);
  return popout;
}

const pageText = (session) => session.execute("return document.body ? document.body.innerText : '';");
async function waitForPage(session, what, texts) {
  await waitFor(what, async () => {
    const shown = (await pageText(session)).toLowerCase();
    return texts.every((text) => shown.includes(text.toLowerCase()));
  });
}

// Publishes the newer version in the console: the add-on's editor, the
// plug-in version, the package uploaded through the file chooser, saved.
async function publishThroughConsole(session, packagePath, shots) {
  await clickButton(session, "Plugins", ".admin-sidebar");
  await waitForPage(session, "the add-on list", ["Plugins", "New Plugin", NAME]);
  await screenshot(session, `${shots}-admin-plugins`);
  const edit = await findElement(
    session,
    `the Edit button of ${ID}`,
    `const row = [...document.querySelectorAll('.admin-table tbody tr')].find((r) => r.querySelector('.admin-row-meta')?.textContent === arguments[0]);
     return row ? [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Edit') || null : null;`,
    [ID],
  );
  await clickElement(session, edit);
  await waitFor("the add-on's editor", () =>
    session.execute("const h = document.querySelector('[aria-label=\"Plugin editor\"] .admin-editor-title'); return !!h && h.textContent === arguments[0];", [`Edit — ${NAME}`]));

  const version = await findElement(
    session,
    "the plug-in version field",
    "return [...document.querySelectorAll('label.admin-field')].find((l) => l.querySelector('span')?.textContent.startsWith('Plugin version'))?.querySelector('input') || null;",
  );
  await session.execute("arguments[0].scrollIntoView({ block: 'center' }); arguments[0].focus();", [{ [WEB_ELEMENT]: version }]);
  // Select all, erase, then the new version, as a user replaces a field.
  await typeText(session, version, `\uE009a\uE009\uE003${NEW_VERSION}`, NEW_VERSION);

  const chooser = await findElement(session, "the package chooser", "return document.querySelector(\"input[aria-label='Package file']\");");
  await session.req("POST", `/element/${chooser}/value`, { text: packagePath });
  await clickButton(session, "Upload Package", ".admin-package-card");
  const uploaded = new RegExp(`teal-orange-${NEW_VERSION.replace(/\./g, "\\.")}\\.zip · \\d+ bytes · SHA-256 [0-9a-f]{12}…`);
  await waitFor("the package uploaded", async () => uploaded.test(await pageText(session)));
  await screenshot(session, `${shots}-admin-package-uploaded`);

  await clickButton(session, "Save changes", ".admin-editor-foot");
  await waitForPage(session, "the add-on saved", [`Plugin "${NAME}" updated.`]);
  await clickButton(session, "Cancel", ".admin-editor-foot");
  await waitFor("the editor closed", () => session.execute("return !document.querySelector('[aria-label=\"Plugin editor\"]');"));
}

// ---- the market card ----

// Refreshes the catalogue until the card offers the update of the version.
async function refreshUntilUpdateOffered(session, version) {
  await openTab(session, "market");
  const refresh = await findElement(session, "the refresh button", `return document.querySelector('${surface("market")} [aria-label="Refresh catalog"]');`);
  await clickElement(session, refresh);
  await waitFor(`the card offering ${version}`, async () => {
    const shown = await session.execute(
      "const c = document.querySelector(arguments[0]); return c ? c.querySelector('.market-card-version')?.textContent ?? '' : '';",
      [CARD],
    );
    return shown === `v${version}` && (await cardButtons(session, ID)).includes("Update");
  });
  const title = await session.execute(
    "return [...document.querySelectorAll(arguments[0] + ' .market-card-actions button')].find((b) => b.textContent.trim() === 'Update')?.title ?? '';",
    [CARD],
  );
  check(title === "A new version is available", `the Update button's title: ${JSON.stringify(title)}`);
}

// Each error toast's title, which names what failed (the message below it
// says why), or its message when it has no title.
const errorToasts = (session) =>
  session.execute(
    "return [...document.querySelectorAll('.toast-container .toast-error')].map((t) => t.querySelector('.toast-title')?.textContent || t.querySelector('.toast-message')?.textContent);",
  );

// Clicks the card's Update and waits until the update has ended: the card
// offers Remove (updated) or Update again with an error toast (failed).
// Answers "updated" or the error toast's text.
// The toast's words while it runs are put into `said`, when given.
async function updateFromCard(session, said = null) {
  await clickButton(session, "Update", CARD);
  return waitFor(`the update of ${ID} to end`, async () => {
    if (said) {
      const loading = await session.execute("const m = document.querySelector('.toast-container .toast-loading .toast-message'); return m ? m.textContent : null;");
      if (loading && loading !== said.at(-1)) said.push(loading);
    }
    const buttons = await cardButtons(session, ID);
    if (buttons.includes("Remove")) return "updated";
    const errors = await errorToasts(session);
    return buttons.includes("Update") && errors.length > 0 ? errors.join(" | ") : null;
  });
}

// Closes the error toasts, as a user clears a report once read.
async function dismissErrorToasts(session) {
  const closes = await session.execute("return [...document.querySelectorAll('.toast-container .toast-error .toast-close')];");
  for (const close of closes) await clickElement(session, close[WEB_ELEMENT]);
  await waitFor("the error toasts to go", async () => (await errorToasts(session)).length === 0);
}

// Signs in as staff through the dialog and installs the fixture's version
// from its card.
async function signInAndInstall(session, home, shots) {
  await signInThroughDialog(session, "staff@ivra.example", "Staff-pass-1");
  await waitFor("signed in as staff", async () =>
    ((await session.execute("return document.querySelector('.shell-account-main')?.textContent ?? '';")) ?? "").includes("Admin"));
  await openTab(session, "market");
  await waitForTexts(session, "market", [NAME, `v${OLD_VERSION}`]);
  await installFromCard(session, ID);
  await screenshot(session, `${shots}-market-installed`);
  checkInstalledFiles(OLD_FILES, "the fixture's version");
  checkVersion(home, OLD_VERSION, OLD_FILES);
}

// Publishes the newer version from the console and comes back to the
// main window's market, where the card offers it.
async function publishNewerVersion({ session, home, env }, shots) {
  const main = await session.handle();
  await openAdminConsole(session);
  await publishThroughConsole(session, writePackage(home), shots);
  // Back to the main window, raised over the console as a click on it
  // raises it: a window under another may not paint its changes.
  await session.switchTo(main);
  const mainWindow = await waitFor("the main window on the display", () => visibleWindow(env));
  execFileSync("xdotool", ["windowactivate", "--sync", mainWindow], { env });
  await waitFor("the main window focused", () => session.execute("return document.hasFocus();"));
  await refreshUntilUpdateOffered(session, NEW_VERSION);
  await screenshot(session, `${shots}-card-offers-update`);
}

// The faults the update meets, one attempt each: set up, then the Update
// clicked. Each answers what the manifest's activity says failed.
const FAULTS = [
  {
    name: "the download cut half-way",
    shot: "failed-download",
    arm: async (session) => {
      const plugins = (await (await fetch(`${origin}/api/v1/plugins`)).json()).items;
      const packageId = plugins.find((item) => item.slug === ID)?.latestPackageId;
      check(!!packageId, `the published package of ${ID}`);
      await serviceControl(origin, "POST", "faults", { path: `/api/v1/packages/${packageId}/download`, method: "GET", truncate: true });
    },
    fired: async () => (await serviceControl(origin, "GET", "faults")).items.length === 0,
    activity: `Download/verify failed for ${NAME}: Download failed: `,
  },
  {
    name: "the copy failing after it ran",
    shot: "failed-copy",
    arm: (session) =>
      session.execute(
        "window.__ivraTest.commandFaults.clear(); window.__ivraTest.commandFaults.arm(arguments[0]); return true;",
        [{ command: "copy_package_files", when: "after", message: "the disk went away" }],
      ),
    fired: async (session) => (await session.execute("return window.__ivraTest.commandFaults.fired().length;")) === 1,
    activity: `Install failed for ${NAME}: Failed to copy package files: the disk went away`,
  },
];

const cases = {
  // Install from the card, publish a newer version with its package in the
  // Admin Console, update from the card: the new files in Resolve's folder
  // byte-equal to the package, the marker and the manifest at the new version.
  update_from_card: () =>
    withProgram({ service: true }, async (run) => {
      const { session, home } = run;
      await signInAndInstall(session, home, "update");
      await publishNewerVersion(run, "update");

      const said = [];
      const outcome = await updateFromCard(session, said);
      check(outcome === "updated", `the update from the card: ${outcome}`);
      check(said.some((text) => text === `Updating ${NAME}...`), `the toast says it updates: ${JSON.stringify(said)}`);
      await waitFor("the success toast", async () =>
        (await session.execute("return [...document.querySelectorAll('.toast-container .toast-success .toast-message')].map((m) => m.textContent);"))
          .includes(`${NAME} updated to ${NEW_VERSION}`));
      await screenshot(session, "update-toast-updated");
      await waitFor("the card at the new version without an update", async () => !(await cardButtons(session, ID)).includes("Update"));
      await screenshot(session, "update-market-updated");
      checkInstalledFiles(NEW_FILES, "after the update");
      checkVersion(home, NEW_VERSION, NEW_FILES);
      check(backupsLeft(home).length === 0, `no update backup is left: ${JSON.stringify(backupsLeft(home))}`);
    }),

  // The same update failing, once with the connection cut half-way through
  // the download and once at the copy into Resolve's folder: each time the
  // old files keep their bytes, the manifest keeps the old version and the
  // card says the update failed. Then it goes through.
  failed_updates_keep_the_old_version: () =>
    withProgram({ service: true }, async (run) => {
      const { session, home } = run;
      await signInAndInstall(session, home, "failed-update");
      await publishNewerVersion(run, "failed-update");
      const before = installedState(home);

      const failuresOf = () => manifestOf(home).activity.filter((entry) => entry.type === "install_failed").map((entry) => entry.message);
      for (const fault of FAULTS) {
        const earlier = failuresOf();
        await fault.arm(session);
        const outcome = await updateFromCard(session);
        check(outcome === `Failed to install ${NAME}`, `${fault.name}: the card's report: ${outcome}`);
        check(await fault.fired(session), `${fault.name}: the fault was met`);
        await screenshot(session, `failed-update-${fault.shot}`);

        const after = installedState(home);
        check(JSON.stringify(after.digests) === JSON.stringify(before.digests),
          `${fault.name}: the old files keep their bytes (${JSON.stringify(before.digests)} → ${JSON.stringify(after.digests)})`);
        check(JSON.stringify(after.record) === JSON.stringify(before.record),
          `${fault.name}: the manifest keeps the old record (${JSON.stringify(before.record)} → ${JSON.stringify(after.record)})`);
        const added = failuresOf().filter((message) => !earlier.includes(message));
        check(added.length === 1 && added[0].startsWith(fault.activity), `${fault.name}: the activity says what failed: ${JSON.stringify(added)}`);
        check(backupsLeft(home).length === 0, `${fault.name}: no update backup is left: ${JSON.stringify(backupsLeft(home))}`);
        await dismissErrorToasts(session);
      }

      // Nothing the failures left behind stands in the way of the update.
      const outcome = await updateFromCard(session);
      check(outcome === "updated", `the update after the failures: ${outcome}`);
      checkInstalledFiles(NEW_FILES, "after the update");
      checkVersion(home, NEW_VERSION, NEW_FILES);
      check(backupsLeft(home).length === 0, `no update backup is left: ${JSON.stringify(backupsLeft(home))}`);
    }),
};

await runCase(cases);

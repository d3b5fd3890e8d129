// Whole-program cases of the install engine: the program of a test build
// signed in against the maker's-service stand-in, installing into Resolve's
// folders of a private root (an empty /opt/resolve of the case's own), with the
// script-host stand-in on PATH, and updates that fail at each step through
// the page's command-fault seam. Screenshots go to tests/e2e/artifacts/.
// Usage: node install_e2e.mjs CASE
//   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN, IVRA_FUSCRIPT name the program,
//   the stand-in's origin and the built script-host stand-in)
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS,
  bridgeValue,
  check,
  makerServiceRequests,
  publishPackageVersion,
  requirePrivateRoot,
  resolveFolders,
  runCase,
  saveScreenshot,
  signInWithServiceSession,
  startProgram,
  startServiceOn,
  stopProgram,
  tempDir,
  waitAttempt,
  waitFor,
  waitForShell,
} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = ARTIFACTS;
const fixtures = join(here, "../../stand-ins/maker-service/fixtures");
const program = process.env.IVRA_PROGRAM;
const fuscript = process.env.IVRA_FUSCRIPT;
const origin = process.env.IVRA_MAKER_SERVICE_ORIGIN ?? "";
const originMatch = /^http:\/\/127\.0\.0\.1:(\d+)$/.exec(origin);
if (!program || !fuscript || !originMatch) {
  console.error("IVRA_PROGRAM, IVRA_FUSCRIPT and a local IVRA_MAKER_SERVICE_ORIGIN (http://127.0.0.1:<port>) are needed");
  process.exit(2);
}
requirePrivateRoot();
const port = Number(originMatch[1]);

const { lut: LUT, dctl: DCTL } = resolveFolders("/");
// Below the case's home, known once the program starts.
let POWERGRADES = "";
const MARKER = "ivra-installation.json";
const TEAL_FOLDER = `${LUT}/ivraworks_Teal Orange LUT`;

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const digestOf = (path) => sha256(readFileSync(path));

// Every file below a folder, as paths.
function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  const out = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(path));
    else out.push(path);
  }
  return out.sort();
}

// ---- the program ----

async function startInstallProgram() {
  const service = await startServiceOn(port);
  const home = tempDir("ivra-install-home-");
  POWERGRADES = resolveFolders(home).powergrade;
  // Resolve with a project open, whose LUT list the program refreshes.
  const scene = join(home, "resolve-scene.json");
  writeFileSync(scene, JSON.stringify({ project: {} }));
  const env = { PATH: `${dirname(fuscript)}:${process.env.PATH}`, IVRA_FUSCRIPT_SCENE: scene };
  const run = { service, scene, ...(await startProgram(program, { home, env })) };
  const { session } = run;
  try {
    await waitForShell(session);
    await signInWithServiceSession(session, origin, "user@ivra.example");
    await waitForShell(session);
    await waitFor("the page's test hook", () => session.execute("return !!window.__ivraTest;"));
    await waitFor(
      "the manifest loaded with Resolve's folders as roots",
      () =>
        session.execute(
          `const s = window.__ivraTest.installStore.getState();
           const roots = s.manifest.hostApps.davinciResolve.installRoots;
           return s.manifestLoaded && s.manifestError === null && roots.lut.path === arguments[0] && roots.powergrade.path === arguments[1];`,
          [LUT, POWERGRADES],
        ),
    );
    const manifestPath = await bridgeValue(session, "window.__IVRA__.invoke('get_manifest_path', {})");
    run.manifestPath = manifestPath;
    run.backups = join(dirname(manifestPath), "update-backups");
    // Kept packages live in the cache folder that programEnv names.
    run.downloads = join(home, ".cache", "com.ivra.plugin-manager", "downloads");
    return run;
  } catch (error) {
    await stopInstallProgram(run);
    throw error;
  }
}

async function stopInstallProgram(run) {
  await stopProgram(run);
  run.service.kill("SIGTERM");
}

function withProgram(body) {
  return async () => {
    const run = await startInstallProgram();
    try {
      await body(run);
    } finally {
      await stopInstallProgram(run);
    }
  };
}

const screenshot = (session, name) => saveScreenshot(session, join(artifacts, `install-${name}.png`));

async function openTab(session, tab) {
  await waitFor(`the ${tab} tab`, () =>
    session.execute(
      `const button = document.querySelector('[data-tab="' + arguments[0] + '"]');
       if (!button) return false;
       button.click();
       const surface = document.querySelector('[data-surface="' + arguments[0] + '"]');
       return !!surface && !surface.hidden;`,
      [tab],
    ),
  );
}

const statusOf = (session, id) =>
  session.execute("return window.__ivraTest.installStore.getState().catalogInstallStatus[arguments[0]] ?? null;", [id]);

// Waits until the action for the add-on has ended in one of the phases.
async function settledStatus(session, id, phases) {
  return waitFor(
    `the install status of ${id} to reach ${phases.join(" or ")}`,
    async () => {
      const status = await statusOf(session, id);
      return status && phases.includes(status.phase) ? status : null;
    },
  );
}

// Installs through the market card's Install button, as a user does.
async function installFromCard(session, id) {
  const clicked = await waitFor(`the Install button of ${id}`, () =>
    session.execute(
      `const card = document.querySelector('.market-card-market[data-plugin-id="' + arguments[0] + '"]');
       if (!card) return false;
       const button = [...card.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Install' && !b.disabled);
       if (!button) return false;
       button.scrollIntoView({ block: 'center' });
       button.click();
       return true;`,
      [id],
    ),
  );
  check(clicked, `clicked Install of ${id}`);
  const status = await settledStatus(session, id, ["installed", "failed"]);
  check(status.phase === "installed", `${id} installed: ${JSON.stringify(status)}`);
}

// The catalogue item of an add-on as the market hands it to the engine.
async function catalogItem(slug) {
  const response = await fetch(`${origin}/api/v1/plugins`);
  check(response.ok, `the catalogue: ${response.status}`);
  const wire = (await response.json()).items.find((item) => item.slug === slug);
  check(wire, `${slug} is in the catalogue`);
  return {
    id: wire.slug,
    name: wire.name,
    type: wire.type,
    latestVersion: wire.latestVersion,
    latestPackageId: wire.latestPackageId,
    latestPackageSha256: wire.latestPackageSha256,
    latestPackageFileName: wire.latestPackageFileName,
    languageFiles: wire.languageFiles ?? [],
  };
}

// Runs installCatalogPlugin in the page; answers {ok, value} or {ok: false, error}
// once the action has ended (its own timing, not the driver's script limit).
async function installThroughStore(session, item) {
  await session.execute(
    `window.__installRun = null;
     window.__ivraTest.installStore.getState().installCatalogPlugin(arguments[0]).then(
       (value) => { window.__installRun = { ok: true, value }; },
       (error) => { window.__installRun = { ok: false, error: String(error && error.message) }; });
     return true;`,
    [item],
  );
  return waitFor(`the installation of ${item.id} ${item.latestVersion} to end`, () => session.execute("return window.__installRun;"));
}

async function addServiceFault(fault) {
  const response = await fetch(`${origin}/__control/faults`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(fault) });
  check(response.ok, `the service fault ${JSON.stringify(fault)}: ${response.status}`);
}
const serviceFaults = async () => (await (await fetch(`${origin}/__control/faults`)).json()).items;
const clearServiceFaults = () => fetch(`${origin}/__control/faults`, { method: "DELETE" });

const manifestOnDisk = (run) => JSON.parse(readFileSync(run.manifestPath, "utf8"));
const recordOnDisk = (run, id) => manifestOnDisk(run).installations.find((record) => record.pluginId === id);
const sceneCalls = (run) => JSON.parse(readFileSync(run.scene, "utf8")).calls ?? [];
const backupsLeft = (run) => (existsSync(run.backups) ? readdirSync(run.backups) : []);

function checkMarker(path, expected) {
  check(existsSync(path), `the marker ${path}`);
  const marker = JSON.parse(readFileSync(path, "utf8"));
  for (const [key, value] of Object.entries(expected)) {
    check(marker[key] === value, `${path}: ${key} is ${JSON.stringify(value)} (got ${JSON.stringify(marker[key])})`);
  }
  check(marker.install_strategy === "copy-files" && typeof marker.installed_at === "string", `${path}: ${JSON.stringify(marker)}`);
}

// ---- the update rounds ----

// Two versions of teal-orange: the old one has a file the new one dropped,
// the new one a file the old one lacked, and the file both have changes.
const OLD_VERSION = "3.0.0";
const NEW_VERSION = "3.1.0";
const OLD_FILES = { "TealOrange.cube": "TITLE \"Teal Orange 3.0.0\"\nLUT_3D_SIZE 2\n", "Night/TealOrange_Night.cube": "TITLE \"Night\"\n" };
const NEW_FILES = { "TealOrange.cube": "TITLE \"Teal Orange 3.1.0\"\nLUT_3D_SIZE 2\n", "Day/TealOrange_Day.cube": "TITLE \"Day\"\n" };
const KEPT = `${TEAL_FOLDER}/TealOrange.cube`;
const OLD_ONLY = `${TEAL_FOLDER}/TealOrange_Night.cube`;
const NEW_ONLY = `${TEAL_FOLDER}/TealOrange_Day.cube`;

// Each step of an update and the command it runs, failing once before or
// after the command ran. A call number picks the step where one command
// serves several: the first save_package_chunk starts the file, the second
// holds the bytes; the first write_manifest records the start, the second
// is the commit.
// The download itself is the shell's: it fails through the service, with no
// answer to either attempt or a body cut short.
const FAULTS = [
  { step: "download", service: { method: "GET", drop: true, times: 2 } },
  { step: "download", service: { method: "GET", truncate: 100 } },
  { step: "digest", command: "calculate_sha256", when: "before" },
  { step: "digest", command: "calculate_sha256", when: "after" },
  // After a backup the page never heard of, it has no id to remove it by.
  { step: "backup", command: "create_update_backup", when: "before" },
  { step: "extract", command: "extract_package", when: "before" },
  { step: "extract", command: "extract_package", when: "after" },
  { step: "listing", command: "read_directory", when: "before" },
  { step: "listing", command: "read_directory", when: "after" },
  { step: "folder creation", command: "create_folder", when: "before" },
  { step: "folder creation", command: "create_folder", when: "after" },
  { step: "copy", command: "copy_package_files", when: "before" },
  { step: "copy", command: "copy_package_files", when: "after" },
  { step: "marker", command: "write_marker_file", when: "before" },
  { step: "marker", command: "write_marker_file", when: "after" },
  { step: "commit delete", command: "delete_file", when: "before" },
  { step: "commit delete", command: "delete_file", when: "after" },
  { step: "commit write", command: "write_manifest", when: "before", nth: 2 },
  { step: "commit write", command: "write_manifest", when: "after", nth: 2 },
];

const cases = {
  // An install whose page reloads while its journal is written is the
  // reloaded page's to recover: the page that is gone holds nothing, so its
  // files go and the recovery says so in that session.
  recovered_after_a_reload: withProgram(async (run) => {
    const { session } = run;
    const folder = `${LUT}/ivraworks_Teal`;
    const targets = [`${folder}/a.cube`, `${folder}/${MARKER}`];
    const journal = {
      pluginId: "teal",
      pluginName: "Teal",
      version: "2.0.0",
      isUpdate: false,
      backupId: null,
      previousInstalledAt: null,
      targets,
      preexisting: [],
      createdFolders: [folder],
      roots: [LUT],
      folders: [folder],
    };
    const lease = await bridgeValue(session, "window.__IVRA__.invoke('open_install_lease', { window: 'main', pluginId: 'teal' })");
    const entry = JSON.stringify(JSON.stringify(journal));
    await bridgeValue(session, `window.__IVRA__.invoke('write_install_journal', { pluginId: 'teal', entry: ${entry}, lease: ${JSON.stringify(lease)} })`);
    mkdirSync(folder, { recursive: true });
    writeFileSync(targets[0], "half an install");
    const journals = join(dirname(run.manifestPath), "install-journal");
    check(readdirSync(journals).length === 1, "the install's journal is written");

    await session.execute("location.reload(); return true;");
    await session.waitForBridge();
    await waitForShell(session);
    // The reloaded page's recovery runs as it loads: well within half a minute.
    const undone = await waitAttempt("the interrupted install undone", () => !existsSync(folder) && readdirSync(journals).length === 0, 30000);
    check(undone, `the interrupted install undone by the reloaded page (left: ${JSON.stringify(filesUnder(folder))})`);
    await waitFor("the recovery shown", () =>
      session.execute(
        "return Array.from(document.querySelectorAll('.toast-message')).some((m) => m.textContent.includes(arguments[0]));",
        ["IVRA Manager was closed while installing Teal."],
      ),
    );
    await screenshot(session, "recovered-after-reload");
    const outcome = manifestOnDisk(run).activity.find((a) => a.pluginId === "teal");
    const words = "Install failed for Teal: the install was interrupted; the files it had written were removed";
    check(outcome?.type === "install_failed" && outcome.message === words, `the outcome in the manifest: ${JSON.stringify(outcome)}`);
  }),

  // Three add-ons installed from their market cards land in Resolve's
  // folders byte for byte, with their markers, in the manifest on disk, and
  // Resolve is asked to rescan its LUTs.
  lands_in_resolve_folders: withProgram(async (run) => {
    const { session } = run;
    await openTab(session, "market");
    for (const id of ["teal-orange", "film-emulation", "portrait-powergrade"]) await installFromCard(session, id);
    await screenshot(session, "market-installed");

    const fixture = (path) => join(fixtures, path);
    const expected = {
      [`${TEAL_FOLDER}/TealOrange.cube`]: fixture("packages/teal-orange/TealOrange.cube"),
      [`${DCTL}/FilmEmulation_CN.dctle`]: fixture("language-files/FilmEmulation_CN.dctle"),
      [`${DCTL}/FilmEmulation_EN.dctle`]: fixture("language-files/FilmEmulation_EN.dctle"),
      [`${POWERGRADES}/FilmEmulation_CN.drx`]: fixture("language-files/FilmEmulation_CN.drx"),
      [`${POWERGRADES}/FilmEmulation_EN.drx`]: fixture("language-files/FilmEmulation_EN.drx"),
      // The card offers the package's languages and starts on the page's own (English).
      [`${POWERGRADES}/ivraworks_Portrait PowerGrade/Portrait.drx`]: fixture("packages/portrait-powergrade/EN/Portrait.drx"),
    };
    const markers = [`${TEAL_FOLDER}/${MARKER}`, `${DCTL}/${MARKER}`, `${POWERGRADES}/ivraworks_Portrait PowerGrade/${MARKER}`];
    const present = [...filesUnder(LUT), ...filesUnder(POWERGRADES)].sort();
    const wanted = [...Object.keys(expected), ...markers].sort();
    check(JSON.stringify(present) === JSON.stringify(wanted), `the files under Resolve's folders: ${JSON.stringify(present)}`);
    for (const [target, source] of Object.entries(expected)) {
      check(digestOf(target) === digestOf(source), `${target} is byte-equal to ${source}`);
    }
    checkMarker(markers[0], { plugin_id: "teal-orange", plugin_name: "Teal Orange LUT", plugin_type: "LUT", version: "2.0.1" });
    checkMarker(markers[1], { plugin_id: "film-emulation", plugin_name: "Film Emulation", plugin_type: "DCTL", version: "1.2.0", note: "" });
    checkMarker(markers[2], { plugin_id: "portrait-powergrade", plugin_type: "POWERGRADE", version: "1.0.0" });

    const byId = Object.fromEntries(manifestOnDisk(run).installations.map((record) => [record.pluginId, record]));
    const files = (prefix) => Object.keys(expected).filter((path) => path.includes(prefix)).sort();
    for (const [id, version, installed] of [
      ["teal-orange", "2.0.1", files("TealOrange")],
      ["film-emulation", "1.2.0", files("FilmEmulation")],
      ["portrait-powergrade", "1.0.0", files("Portrait")],
    ]) {
      const record = byId[id];
      check(record && record.status === "installed" && record.version === version, `${id} in manifest.json: ${JSON.stringify(record)}`);
      check(JSON.stringify([...record.installedFiles].sort()) === JSON.stringify(installed), `${id}'s files in manifest.json: ${JSON.stringify(record.installedFiles)}`);
    }
    const teal = await catalogItem("teal-orange");
    check(byId["teal-orange"].packageSha256 === teal.latestPackageSha256, `the package digest is recorded: ${byId["teal-orange"].packageSha256}`);

    const downloads = await makerServiceRequests(origin, "/api/v1/");
    const fetched = downloads.filter((r) => r.method === "GET" && /\/download$/.test(r.path.split("?")[0]));
    check(fetched.length >= 6, `the packages and language files were fetched: ${fetched.map((r) => r.path).join(", ")}`);
    check(fetched.every((r) => /^Bearer \S+$/.test(r.headers.authorization ?? "")), "every download carries the session's token");

    await waitFor("Resolve asked to refresh its LUT list", () => sceneCalls(run).includes("RefreshLUTList"));
  }),

  // An update that fails at each of its steps, before or after the step's
  // command ran, leaves the old version as it was; one without a fault then
  // goes through.
  update_fault_at_each_step: withProgram(async (run) => {
    const { session } = run;
    await publishPackageVersion(origin, "plg-teal-orange", OLD_VERSION, OLD_FILES);
    const installedOld = await installThroughStore(session, await catalogItem("teal-orange"));
    check(installedOld.ok && installedOld.value === true, `the old version installs: ${JSON.stringify(installedOld)} ${JSON.stringify(await statusOf(session, "teal-orange"))}`);
    const before = {
      kept: digestOf(KEPT),
      oldOnly: digestOf(OLD_ONLY),
      marker: digestOf(`${TEAL_FOLDER}/${MARKER}`),
      record: recordOnDisk(run, "teal-orange"),
    };
    check(before.record.version === OLD_VERSION, `the old version in manifest.json: ${JSON.stringify(before.record)}`);
    check(!existsSync(NEW_ONLY), "the new-only file is not there before the update");

    // Newer bytes, published later than the old package.
    await fetch(`${origin}/__control/clock`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ advanceMs: 5000 }) });
    const published = await publishPackageVersion(origin, "plg-teal-orange", NEW_VERSION, NEW_FILES);
    const item = await catalogItem("teal-orange");
    check(item.latestVersion === NEW_VERSION && item.latestPackageId === published.id, `the catalogue offers ${NEW_VERSION}: ${JSON.stringify(item)}`);
    await openTab(session, "market");

    for (const fault of FAULTS) {
      const label = fault.service
        ? `${fault.step} (service: ${JSON.stringify(fault.service)})`
        : `${fault.step} (${fault.command} #${fault.nth ?? 1}, ${fault.when})`;
      await session.execute(
        `localStorage.removeItem('ivra_dl_resume_' + arguments[1]);
         window.__ivraTest.commandFaults.clear();
         if (arguments[0]) window.__ivraTest.commandFaults.arm(arguments[0]);
         return true;`,
        [
          fault.service ? null : { command: fault.command, when: fault.when, nth: fault.nth ?? 1, message: `injected: ${fault.step}` },
          item.latestPackageId,
        ],
      );
      if (fault.service) await addServiceFault({ path: `/api/v1/packages/${item.latestPackageId}/download`, ...fault.service });
      const result = await installThroughStore(session, item);
      const status = await statusOf(session, "teal-orange");
      const fired = fault.service
        ? (await serviceFaults()).length === 0
        : (await session.execute("return window.__ivraTest.commandFaults.fired();")).length === 1;
      check(fired, `${label}: the fault fired (status ${JSON.stringify(status)})`);
      check(result.ok && result.value === false && status?.phase === "failed", `${label}: the update fails (${JSON.stringify(result)}, ${JSON.stringify(status)})`);
      check(!/Recovery incomplete/.test(status.error ?? ""), `${label}: recovery is complete (${status.error})`);
      check(digestOf(KEPT) === before.kept, `${label}: ${KEPT} keeps its old bytes`);
      check(existsSync(OLD_ONLY) && digestOf(OLD_ONLY) === before.oldOnly, `${label}: ${OLD_ONLY} keeps its old bytes`);
      check(digestOf(`${TEAL_FOLDER}/${MARKER}`) === before.marker, `${label}: the marker keeps its old bytes`);
      check(!existsSync(NEW_ONLY), `${label}: no file of the new version only remains`);
      const record = recordOnDisk(run, "teal-orange");
      check(
        record.version === OLD_VERSION && JSON.stringify(record.installedFiles) === JSON.stringify(before.record.installedFiles),
        `${label}: manifest.json keeps the old version (${JSON.stringify(record)})`,
      );
      check(backupsLeft(run).length === 0, `${label}: no update backup is left (${JSON.stringify(backupsLeft(run))})`);
      if (fault.step === "copy" && fault.when === "after") await screenshot(session, "market-after-failed-update");
    }

    await session.execute("window.__ivraTest.commandFaults.clear(); return true;");
    const updated = await installThroughStore(session, item);
    check(updated.ok && updated.value === true, `the update without a fault: ${JSON.stringify(updated)} ${JSON.stringify(await statusOf(session, "teal-orange"))}`);
    check(readFileSync(KEPT, "utf8") === NEW_FILES["TealOrange.cube"], "the shared file has the new bytes");
    check(readFileSync(NEW_ONLY, "utf8") === NEW_FILES["Day/TealOrange_Day.cube"], "the new-only file is there");
    check(!existsSync(OLD_ONLY), "the file the new version dropped is gone");
    checkMarker(`${TEAL_FOLDER}/${MARKER}`, { plugin_id: "teal-orange", version: NEW_VERSION });
    const record = recordOnDisk(run, "teal-orange");
    check(record.version === NEW_VERSION && JSON.stringify([...record.installedFiles].sort()) === JSON.stringify([KEPT, NEW_ONLY].sort()), `manifest.json has the new version: ${JSON.stringify(record)}`);
    check(backupsLeft(run).length === 0, `no update backup is left after the update (${JSON.stringify(backupsLeft(run))})`);
    await screenshot(session, "market-updated");
  }),

  // A service that answers HEAD small and GET with a body that never ends
  // (or one longer than it announced) fills no disk: the download stops at
  // its bound, removes its file and says why; a GET that announces a large
  // package gets the large-download question even when HEAD said little.
  bounded_downloads: withProgram(async (run) => {
    const { session } = run;
    const item = await catalogItem("teal-orange");
    const path = `/api/v1/packages/${item.latestPackageId}/download`;
    const downloads = run.downloads;
    const tooLarge = "Download failed: the download is larger than the largest package (226492416 bytes)";
    const rounds = [
      { get: { endless: true }, error: tooLarge },
      { get: { endless: 4096 }, error: "Download failed: the server sent more than the 4096 bytes it announced" },
      // Announced above the largest package, with nobody asked first.
      { get: { endless: 20000000000 }, error: tooLarge, noticeOff: true },
    ];
    for (const round of rounds) {
      await session.execute(
        `if (arguments[0]) localStorage.setItem('ivra_settings_notify_large_downloads', 'false');
         else localStorage.removeItem('ivra_settings_notify_large_downloads');
         return true;`,
        [round.noticeOff === true],
      );
      await clearServiceFaults();
      await addServiceFault({ path, method: "HEAD", headers: { "Content-Length": "1000" } });
      await addServiceFault({ path, method: "GET", ...round.get });
      const started = Date.now();
      const result = await installThroughStore(session, item);
      const status = await statusOf(session, "teal-orange");
      check(result.ok && result.value === false && status?.phase === "failed", `${JSON.stringify(round.get)}: the install fails (${JSON.stringify(status)})`);
      check(status.error === round.error, `${JSON.stringify(round.get)}: says why: ${status.error}`);
      check(Date.now() - started < 60000, `${JSON.stringify(round.get)}: stopped in time (${Date.now() - started} ms)`);
      const left = existsSync(downloads) ? readdirSync(downloads) : [];
      check(left.length === 0, `${JSON.stringify(round.get)}: no download is left (${JSON.stringify(left)})`);
    }

    await session.execute("localStorage.removeItem('ivra_settings_notify_large_downloads'); return true;");
    await clearServiceFaults();
    await addServiceFault({ path, method: "HEAD", headers: { "Content-Length": "1000" } });
    await addServiceFault({ path, method: "GET", headers: { "Content-Length": "157286400" } });
    const asked = await installThroughStore(session, item);
    const status = await statusOf(session, "teal-orange");
    check(asked.ok && asked.value === false, `a large GET ends the action: ${JSON.stringify(asked)}`);
    check(
      status?.phase === "confirm-large-download" && status.sizeBytes === 157286400 && status.message === "This package is 150 MB",
      `a large GET asks first: ${JSON.stringify(status)}`,
    );
    await clearServiceFaults();
  }),

  // A reinstall downloads beside the package kept from the last install; cut
  // short, it is resumed, and once verified it replaces the kept package. A
  // record of a file that was finished after it was written starts over. The
  // downloads folder holds one file for the package afterwards.
  reinstall_resumes_into_one_file: withProgram(async (run) => {
    const { session } = run;
    const item = await catalogItem("teal-orange");
    const path = `/api/v1/packages/${item.latestPackageId}/download`;
    const downloads = run.downloads;
    const inFolder = () => (existsSync(downloads) ? readdirSync(downloads).sort() : []);
    const recordKey = `ivra_dl_resume_${item.latestPackageId}`;
    const installed = async (label) => {
      const result = await installThroughStore(session, item);
      check(result.ok && result.value === true, `${label}: ${JSON.stringify(result)} ${JSON.stringify(await statusOf(session, "teal-orange"))}`);
    };
    const removed = async () => {
      await session.execute(
        `window.__removeRun = null;
         window.__ivraTest.installStore.getState().uninstallPlugin(arguments[0]).then(
           () => { window.__removeRun = { ok: true }; }, (error) => { window.__removeRun = { ok: false, error: String(error && error.message) }; });
         return true;`,
        ["teal-orange"],
      );
      const result = await waitFor("the removal to end", () => session.execute("return window.__removeRun;"), 60000);
      check(result.ok, `the removal: ${JSON.stringify(result)}`);
    };

    await installed("the first install");
    const kept = inFolder();
    check(kept.length === 1 && digestOf(join(downloads, kept[0])) === item.latestPackageSha256, `one kept package: ${JSON.stringify(kept)}`);
    await removed();

    await addServiceFault({ path, method: "GET", truncate: 100 });
    const cut = await installThroughStore(session, item);
    check(cut.ok && cut.value === false, `a cut download fails: ${JSON.stringify(cut)}`);
    const record = JSON.parse(await session.execute("return localStorage.getItem(arguments[0]);", [recordKey]));
    check(record && record.path !== join(downloads, kept[0]) && existsSync(record.path), `the cut download has a record of its own file: ${JSON.stringify(record)}`);
    check(inFolder().length === 2, `the cut download lies beside the kept package: ${JSON.stringify(inFolder())}`);

    await fetch(`${origin}/__control/requests`, { method: "DELETE" });
    await installed("the resumed install");
    const asked = (await makerServiceRequests(origin, path)).filter((r) => r.method === "GET");
    check(asked.length === 1 && asked[0].headers.range === "bytes=100-", `the download resumed: ${JSON.stringify(asked.map((r) => r.headers.range))}`);
    check(JSON.stringify(inFolder()) === JSON.stringify(kept), `one file for the package afterwards: ${JSON.stringify(inFolder())}`);
    check(digestOf(join(downloads, kept[0])) === item.latestPackageSha256, "the kept package is the verified one");
    check((await session.execute("return localStorage.getItem(arguments[0]);", [recordKey])) === null, "the record is gone");

    // A record left at the end of a finished file: the service has nothing
    // past it (416), and the download starts over in that file.
    await removed();
    await session.execute("localStorage.setItem(arguments[0], JSON.stringify({ path: arguments[1], bytes: 50 })); return true;", [
      recordKey,
      join(downloads, kept[0]),
    ]);
    await fetch(`${origin}/__control/requests`, { method: "DELETE" });
    await installed("the install after a stale record");
    const again = (await makerServiceRequests(origin, path)).filter((r) => r.method === "GET");
    check(again.length === 2 && again[0].headers.range !== undefined && again[1].headers.range === undefined, `416, then the whole file: ${JSON.stringify(again.map((r) => r.headers.range))}`);
    check(JSON.stringify(inFolder()) === JSON.stringify(kept), `still one file for the package: ${JSON.stringify(inFolder())}`);
  }),

  // Each download has a file of its own, the digest taken while it was
  // written answers for it, and a file changed after it was hashed is not
  // extracted. The shell downloads only from the configured service.
  verified_bytes_installed: withProgram(async (run) => {
    const { session } = run;
    const item = await catalogItem("teal-orange");
    const url = `${origin}/api/v1/packages/${item.latestPackageId}/download`;
    const session_ = await (
      await fetch(`${origin}/__control/sessions`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ target: "user@ivra.example" }) })
    ).json();
    const start = (id) =>
      `window.__IVRA__.call('download:package', ${JSON.stringify({ id, url, fileName: "same-name.zip", token: session_.token })})`;
    const [a, b] = await bridgeValue(session, `Promise.all([${start("a")}, ${start("b")}])`);
    for (const outcome of [a, b]) {
      check(outcome.stop === "completed" && outcome.status === 200, `a download completes: ${JSON.stringify(outcome)}`);
      check(digestOf(outcome.path) === item.latestPackageSha256 && outcome.sha256 === item.latestPackageSha256, `${outcome.path} holds the package`);
      const answered = await bridgeValue(session, `window.__IVRA__.invoke('calculate_sha256', { path: ${JSON.stringify(outcome.path)} })`);
      check(answered === item.latestPackageSha256, `calculate_sha256 of ${outcome.path}: ${answered}`);
    }
    check(a.path !== b.path, `two downloads of one name write two files: ${a.path}, ${b.path}`);

    writeFileSync(a.path, "X".repeat(100), { flag: "r+" });
    const changed = await session.bridge(`window.__IVRA__.invoke('extract_package', { packagePath: ${JSON.stringify(a.path)} })`);
    check(!changed.ok && changed.error === `Package file changed after it was verified: ${a.path}`, `a changed download is not extracted: ${JSON.stringify(changed)}`);
    const kept = await session.bridge(`window.__IVRA__.invoke('extract_package', { packagePath: ${JSON.stringify(b.path)} })`);
    check(kept.ok, `an unchanged download is extracted: ${JSON.stringify(kept)}`);

    const elsewhere = await session.bridge(
      `window.__IVRA__.call('download:package', ${JSON.stringify({ id: "c", url: "http://127.0.0.1:9/api/v1/packages/x/download", fileName: "x.zip", token: session_.token })})`,
    );
    check(!elsewhere.ok && /downloads come only from/.test(elsewhere.error), `another address is refused: ${JSON.stringify(elsewhere)}`);
  }),
};

await runCase(cases);

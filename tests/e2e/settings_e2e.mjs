// Whole-program cases of the settings and support overlays and of the
// self-update, in the real engine. The update cases run a copy of the update
// test build (its feed on a fixed local port, its trusted key made in the
// build folder) from their own temporary folder, since an update replaces the
// program file, with the local feed of update_feed.mjs beside it. Runs inside
// private_root.sh (its own network and process namespaces).
// Usage: node settings_e2e.mjs CASE
//   (IVRA_PROGRAM; for the update cases IVRA_UPDATE_PROGRAM, IVRA_UPDATE_KEY_DIR, IVRA_UPDATE_PORT)
import { chmodSync, copyFileSync, readFileSync, readdirSync, readlinkSync, statSync } from "node:fs";
import { createHash } from "node:crypto";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS,
  bridgeValue,
  check,
  clickButton,
  clickElement,
  findElement,
  runCase,
  saveScreenshot,
  sleep,
  startProgram,
  stopProgram,
  tempDir,
  typeText,
  visibleWindow,
  waitAttempt,
  waitFor,
} from "./harness.mjs";
import { startUpdateFeed } from "./update_feed.mjs";
import { loadKey, makeKey } from "./update_signing.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = ARTIFACTS;
// A snapshot can fail while the page takes a burst of events (a download's
// progress); it is taken again a little later.
async function screenshot(session, name) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await saveScreenshot(session, join(artifacts, `settings-${name}.png`));
    } catch (error) {
      if (attempt === 3 || !String(error.message).includes("/screenshot")) throw error;
      console.error(`the snapshot ${name} failed (${error.message}); taking it again`);
      await sleep(300);
    }
  }
}

const digest = (bytes) => createHash("sha256").update(bytes).digest("hex");
const RUNNING_VERSION = "0.2.8";

// ---- the page ----

async function waitForMainWindow(session) {
  await waitFor(
    "the main window's shell",
    () => session.execute("return !!document.querySelector('button[aria-label=\"Account menu\"]') && !document.querySelector('.ivra-boot-overlay');"),
  );
}

// Opens an overlay from the account menu by its row ("settings", "support").
async function openFromAccountMenu(session, row, label) {
  const chevron = await findElement(session, "the account menu button", "return document.querySelector('button[aria-label=\"Account menu\"]');");
  await clickElement(session, chevron);
  const item = await findElement(session, `the ${row} row`, `return document.querySelector('[role=menuitem][data-row="${row}"]');`);
  await clickElement(session, item);
  await findElement(session, `the ${label} dialog`, `return document.querySelector('[role=dialog][aria-label="${label}"]');`);
  // Lets the overlay's first frames paint before anyone looks at it.
  await session.executeAsync("const done = arguments[0]; setTimeout(done, 400);");
}

const SETTINGS = '[role=dialog][aria-label="Settings"]';
const dialogText = (session, label) =>
  session.execute(`const d = document.querySelector('[role=dialog][aria-label="${label}"]'); return d ? d.textContent : null;`);
const toastTexts = (session) => session.execute("return Array.from(document.querySelectorAll('.toast-item'), (t) => t.textContent);");

async function waitForToast(session, text) {
  return waitFor(`the toast "${text}"`, async () => (await toastTexts(session)).some((t) => t.includes(text)));
}

// ---- the update test build ----

function updateSetup() {
  const program = process.env.IVRA_UPDATE_PROGRAM;
  const keyDir = process.env.IVRA_UPDATE_KEY_DIR;
  const port = Number(process.env.IVRA_UPDATE_PORT);
  if (!program || !keyDir || !port) {
    console.error("the update cases need IVRA_UPDATE_PROGRAM, IVRA_UPDATE_KEY_DIR and IVRA_UPDATE_PORT");
    process.exit(2);
  }
  return { program, key: loadKey(keyDir), port };
}

// Every process of this case's own process namespace with its program
// file: [{pid, exe}], exe ending " (deleted)" while an old image runs from a
// file that has since been replaced.
function runningPrograms() {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      found.push({ pid: Number(name), exe: readlinkSync(`/proc/${name}/exe`) });
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

const processesOf = (path) => runningPrograms().filter(({ exe }) => exe === path || exe === `${path} (deleted)`);
const webProcesses = () => runningPrograms().filter(({ exe }) => exe.includes("/webkit2gtk-4.1/")).length;

// A case with a copy of the update test build in a temporary folder and the
// feed; the feed is set up by `prepare` before the program starts.
function updateCase(prepare, body) {
  return async () => {
    const { program, key, port } = updateSetup();
    const folder = tempDir("ivra-update-e2e-");
    const copy = join(folder, "ivra-manager");
    copyFileSync(program, copy);
    chmodSync(copy, 0o755);
    const original = readFileSync(copy);
    const feed = await startUpdateFeed(port);
    try {
      prepare(feed, { key, original });
      const logPath = join(folder, "program.log");
      const run = await startProgram(copy, { logPath });
      try {
        await waitForMainWindow(run.session);
        await body({ ...run, feed, key, copy, original });
      } catch (error) {
        console.error(`the program's output:\n${readFileSync(logPath, "utf8").slice(-4000)}`);
        throw error;
      } finally {
        await stopProgram(run);
        // A relaunched copy is no child of the driver: it is ended here, and
        // its web processes are given time to go before its home is removed.
        const left = processesOf(copy);
        for (const { pid } of left) {
          try {
            process.kill(pid, "SIGKILL");
          } catch {
            // already gone
          }
        }
        if (left.length > 0 && !(await waitAttempt("the copy's processes to end", () => processesOf(copy).length === 0 && webProcesses() === 0, 15000)))
          console.error("the copy's processes did not end");
      }
    } finally {
      await feed.close();
    }
  };
}

async function checkFromSettings(session) {
  await openFromAccountMenu(session, "settings", "Settings");
  await clickButton(session, "Check for Updates", SETTINGS);
}

async function waitForUpdateDialog(session, title) {
  await findElement(session, `the "${title}" dialog`, `return document.querySelector('[role=dialog][aria-label="${title}"]');`);
  return dialogText(session, title);
}

// The feed offers a validly signed build of a version that is not newer.
const upToDate = (feedVersion) =>
  updateCase(
    (feed, { key, original }) => feed.offer(feedVersion, { bytes: Buffer.concat([original, Buffer.from("\nolder build\n")]), key }),
    async ({ session, feed }) => {
      await checkFromSettings(session);
      await waitForToast(session, "You're up to date");
      check(feed.requests("/latest.json").length >= 1, "the feed was asked");
      check(feed.requests("/builds/").length === 0, `no build was requested: ${JSON.stringify(feed.requests("/builds/"))}`);
      const status = await session.execute(`return document.querySelector('${SETTINGS} .settings-status').textContent;`);
      check(status === "Up to date", `status: ${status}`);
      check(!(await session.execute("return !!document.querySelector('[role=dialog][aria-label=\"Update available\"]');")), "no update offered");
    },
  );

// Offers 0.2.9 and waits for its dialog.
async function promptFor(session) {
  await checkFromSettings(session);
  return waitForUpdateDialog(session, "Update available");
}

const cases = {
  "self_update.no_update": upToDate(RUNNING_VERSION),
  "self_update.older_signed": upToDate("0.2.7"),

  "self_update.newer_with_notes": updateCase(
    (feed, { key, original }) =>
      feed.offer("0.2.9", { bytes: original, key, notes: "Faster root scans.\n<b>Bold</b> claims stay plain text." }),
    async ({ session, feed }) => {
      const text = await promptFor(session);
      check(text.includes("ivraworks v0.2.9 is ready to install."), `the offer: ${text}`);
      const notes = await session.execute("const n = document.querySelector('.settings-update-notes'); return n ? n.textContent : null;");
      check(notes === "Faster root scans.\n<b>Bold</b> claims stay plain text.", `the notes as plain text: ${JSON.stringify(notes)}`);
      const status = await session.execute(`return document.querySelector('${SETTINGS} .settings-status').textContent;`);
      check(status === "Update available: v0.2.9", `status: ${status}`);
      await screenshot(session, "update-available");
      await clickButton(session, "Later", '[role=dialog][aria-label="Update available"]');
      await waitFor("the offer put away", async () => (await dialogText(session, "Update available")) === null);
      check(feed.requests("/builds/").length === 0, "nothing was downloaded");
    },
  ),

  "self_update.download_and_restart": updateCase(
    (feed, { key, original }) => {
      const build = Buffer.concat([original, Buffer.from("\nIVRA-UPDATE-TEST-MARKER 0.2.9\n")]);
      feed.offer("0.2.9", { bytes: build, key, throttleMs: 4000, hold: true });
      feed.build = build;
    },
    async ({ session, driver, env, feed, copy }) => {
      await promptFor(session);
      await clickButton(session, "Download & Restart", '[role=dialog][aria-label="Update available"]');
      const percent = await waitFor(
        "a percent between 0 and 100",
        async () => {
          const text = (await dialogText(session, "Downloading update")) ?? "";
          const match = /(\d+)% — the app will restart automatically\./.exec(text);
          return match && Number(match[1]) > 0 && Number(match[1]) < 100 ? Number(match[1]) : null;
        },
      );
      const bar = await session.execute("const b = document.querySelector('[role=progressbar]'); return b && Number(b.getAttribute('aria-valuenow'));");
      check(bar > 0 && bar <= 100, `the progress bar is filled (${bar}, text ${percent})`);
      await session.executeAsync("const done = arguments[0]; setTimeout(done, 1000);");
      await screenshot(session, "update-downloading");
      // The relaunch ends the driver's connection to the program; the driver
      // is put away first, so that it does not end the relaunched process.
      const [running] = processesOf(copy);
      check(running, "the copy runs");
      driver.child.kill("SIGKILL");
      feed.release();

      const wanted = digest(feed.build);
      await waitFor(
        "the program file replaced by the served build",
        () => statSync(copy).size === feed.build.length && digest(readFileSync(copy)) === wanted,
      );
      await waitFor(
        "the copy started again from the new file",
        () => processesOf(copy).some((p) => p.pid === running.pid && p.exe === copy),
      );
      check(feed.requests("/builds/").length === 1, `one download: ${JSON.stringify(feed.requests("/builds/"))}`);
      await waitFor("the relaunched program's main window", () => visibleWindow(env));
    },
  ),

  "self_update.other_key": updateCase(
    (feed, { original }) => feed.offer("0.2.9", { bytes: Buffer.concat([original, Buffer.from("\nforged\n")]), key: makeKey() }),
    async ({ session, feed, copy, original }) => {
      await promptFor(session);
      await clickButton(session, "Download & Restart", '[role=dialog][aria-label="Update available"]');
      const text = await waitForUpdateDialog(session, "Update failed");
      check(
        text.includes("The update's signature is not valid: the signature was made with another key than the trusted one"),
        `the shell's reason: ${text}`,
      );
      check(feed.requests("/builds/").length === 1, "the build was fetched and refused");
      check(digest(readFileSync(copy)) === digest(original), "the program file is byte-identical");
      const status = await session.execute(`return document.querySelector('${SETTINGS} .settings-status').textContent;`);
      check(status === "Update check failed", `status: ${status}`);
      // Under the status, why, in a plain sentence: not the shell's words.
      const reason = await session.execute(`return document.querySelector('${SETTINGS} .settings-status-reason')?.textContent ?? null;`);
      check(reason === "The update's signature does not match, so the update was not installed.", `the reason: ${reason}`);
      await screenshot(session, "update-failed");
      await clickButton(session, "Close", '[role=dialog][aria-label="Update failed"]');
      await waitFor("the failure put away", async () => (await dialogText(session, "Update failed")) === null);
      const after = await session.execute(`return document.querySelector('${SETTINGS} .settings-status-reason')?.textContent ?? null;`);
      check(after === reason, `the reason stays once the failure is put away: ${after}`);
      await screenshot(session, "update-failed-reason");
    },
  ),

  "self_update.withdrawn": updateCase(
    (feed, { key, original }) => feed.offer("0.2.9", { bytes: original, key }),
    async ({ session, feed, key, original, copy }) => {
      await promptFor(session);
      feed.offer("0.3.0", { bytes: original, key });
      await clickButton(session, "Download & Restart", '[role=dialog][aria-label="Update available"]');
      const text = await waitForUpdateDialog(session, "Update failed");
      check(text.includes("Update no longer available"), `the reason: ${text}`);
      check(feed.requests("/builds/").length === 0, "nothing was downloaded");
      check(digest(readFileSync(copy)) === digest(original), "the program file is unchanged");
    },
  ),

  // A root set in Settings lands in the manifest under the temporary home;
  // 中文 changes the page's texts; Support copies the report.
  async roots_and_language() {
    const program = process.env.IVRA_PROGRAM;
    const run = await startProgram(program);
    const { session, home } = run;
    try {
      await waitForMainWindow(session);
      await openFromAccountMenu(session, "settings", "Settings");
      await screenshot(session, "settings");

      const lutRow = `${SETTINGS} [data-root=lut]`;
      const rowButton = await findElement(session, "the LUT row's button", `return document.querySelector('${lutRow} .settings-root-button');`);
      await clickElement(session, rowButton);
      const field = await findElement(session, "the LUT path field", `return document.querySelector('${lutRow} input');`);
      const chosen = join(home, "Grading", "LUT");
      await session.req("POST", `/element/${field}/clear`, {});
      await typeText(session, field, chosen);
      await screenshot(session, "settings-editing-root");
      await session.req("POST", `/element/${field}/value`, { text: "\uE007" });
      await waitForToast(session, "LUT path updated");
      const manifestPath = await bridgeValue(session, "window.__IVRA__.invoke('get_manifest_path', {})");
      check(manifestPath.startsWith(`${home}/`), `the manifest lies under the temporary home: ${manifestPath}`);
      await waitFor("the root in manifest.json", () => {
        const manifest = JSON.parse(readFileSync(manifestPath, "utf8"));
        return manifest.hostApps.davinciResolve.installRoots.lut.path === chosen;
      });
      const shown = await session.execute(`return document.querySelector('${lutRow} .settings-root-target').textContent;`);
      check(shown === `→ ${chosen}/`, `the row's target: ${shown}`);

      await clickButton(session, "中文", SETTINGS);
      await waitForToast(session, "语言已切换为中文");
      await waitFor("the settings in Chinese", async () => ((await session.execute(`return document.querySelector('${SETTINGS}').textContent;`)) ?? "").includes("应用偏好"));
      await waitFor("the language in manifest.json", () => JSON.parse(readFileSync(manifestPath, "utf8")).settings.language === "zh");
      await screenshot(session, "settings-zh");
      await session.execute("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;");
      await waitFor("the settings closed", async () => !(await session.execute(`return !!document.querySelector('${SETTINGS}');`)));
      const tabs = await session.execute("return Array.from(document.querySelectorAll('[data-tab]'), (b) => b.textContent);");
      check(tabs.length === 4, `the tabs: ${JSON.stringify(tabs)}`);
      const chevron = await findElement(session, "the account menu button", "return document.querySelector('button[aria-label=\"账户菜单\"], button[aria-label=\"Account menu\"]');");
      await clickElement(session, chevron);
      const rows = await waitFor("the menu in Chinese", async () => {
        const texts = await session.execute("return Array.from(document.querySelectorAll('[role=menuitem]'), (r) => r.textContent);");
        return texts.length > 0 && texts.some((t) => t.includes("设置")) ? texts : null;
      });
      check(rows.some((t) => t.includes("支持")), `the menu rows: ${JSON.stringify(rows)}`);
      const support = await findElement(session, "the support row", "return document.querySelector('[role=menuitem][data-row=support]');");
      await clickElement(session, support);
      await findElement(session, "the support dialog", "return document.querySelector('[role=dialog][aria-label=\"支持\"]');");
      await screenshot(session, "support-zh");
      await clickButton(session, "准备报告", '[role=dialog][aria-label="支持"]');
      await waitForToast(session, "诊断报告");
      const toasts = await toastTexts(session);
      check(toasts.some((t) => t.includes("诊断报告已复制到剪贴板")), `copied, not printed: ${JSON.stringify(toasts)}`);
      const copied = await session.executeAsync(
        `const done = arguments[0];
         navigator.clipboard.readText().then((text) => done({ text }), (error) => done({ error: String(error) }));`,
      );
      check(typeof copied.text === "string", `the clipboard could be read: ${JSON.stringify(copied)}`);
      check(copied.text.startsWith("=== IVRA Manager Diagnostic Report ===\n"), `the clipboard holds the report: ${JSON.stringify(copied.text.slice(0, 200))}`);
      check(copied.text.includes(`\n  LUT: ${chosen}\n`) && copied.text.includes("\nLanguage: zh\n"), `the report's roots and language: ${copied.text}`);
    } finally {
      await stopProgram(run);
    }
  },
};

await runCase(cases);

// The manager tab with 10,000 installed entries beside the same tab with 100,
// in the same run, in the real program and engine: discovered files in about
// 200 folders of the LUT root (the start-up scan beside `find` over the same
// root, then "All files" and a folder), and the application's own records in
// the unpaged "📦" view. For each: the time from a click until the first
// painted frame, a search keystroke until the list is updated, the list/grid
// switch, the frame intervals while a script scrolls the list from top to
// bottom, how many rows are in the page, and the web processes' memory.
// Run through manager_list_bench.sh (private root, so "/Library" is its own).
// Usage: node manager_list_bench.mjs   (IVRA_PROGRAM)
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Driver, check, cleanup, programEnv, sleep, startDisplay, tempDir, waitFor } from "../tests/e2e/harness.mjs";

const program = process.env.IVRA_PROGRAM;
const RESOLVE = "/Library/Application Support/Blackmagic Design/DaVinci Resolve";
const LUT = `${RESOLVE}/LUT`;
const FOLDERS = 200;

// Adds files until the LUT root holds `count` (the runs go from fewer to more).
function placeFiles(count) {
  for (let i = 0; i < count; i++) {
    const folder = `${LUT}/Set ${String(i % FOLDERS).padStart(3, "0")}`;
    if (i < FOLDERS) mkdirSync(folder, { recursive: true });
    writeFileSync(`${folder}/Look ${String(i).padStart(5, "0")}.cube`, "LUT_3D_SIZE 2\n");
  }
}

function managedRecords(count) {
  const now = new Date().toISOString();
  return Array.from({ length: count }, (_, i) => ({
    pluginId: `bench-${i}`,
    pluginName: `Pack ${String(i).padStart(5, "0")}`,
    pluginType: "lut",
    version: "1.0.0",
    hostApp: "davinci-resolve",
    installedAt: now,
    installRoot: LUT,
    installFolder: `${LUT}/ivraworks_bench_${i}`,
    ivraManagedFolder: `${LUT}/ivraworks_bench_${i}`,
    installedFiles: [`${LUT}/ivraworks_bench_${i}/look.cube`],
    status: "installed",
    installStrategy: "copy-files",
  }));
}

function webRss() {
  let rss = 0;
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      rss += Number(/^Rss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
    } catch {
      // the process ended meanwhile
    }
  }
  return rss / 1024;
}

// Runs a page script that ends with `done(value)`.
const inPage = (session, body, args = []) =>
  session.executeAsync(`const done = arguments[arguments.length - 1]; const args = arguments; (async () => { ${body} })().catch((e) => done({ error: String(e && e.message) }));`, args);

// Clicks the element, then answers the milliseconds until two frames later.
const PAINTED = `const painted = (t0) => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now() - t0))));`;

async function clickToPaint(session, selector) {
  return inPage(session, `${PAINTED} const e = document.querySelector(args[0]); if (!e) return done({ error: 'no ' + args[0] });
    const t0 = performance.now(); e.click(); done(await painted(t0));`, [selector]);
}

async function typeToPaint(session, text) {
  return inPage(session, `${PAINTED} const field = document.querySelector('.manager-search-input');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const t0 = performance.now(); set.call(field, args[0]); field.dispatchEvent(new Event('input', { bubbles: true }));
    done(await painted(t0));`, [text]);
}

// Scrolls the content area to its end in about 600 steps, one per frame;
// the frame intervals.
async function scrollFrames(session) {
  return inPage(session, `const area = document.querySelector('.manager-content'); area.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(r));
    const step = Math.max(120, Math.ceil(area.scrollHeight / 600));
    const gaps = []; let last = performance.now(); let rows = 0; let still = 0;
    while (area.scrollTop + area.clientHeight < area.scrollHeight - 1 && still < 10) {
      const before = area.scrollTop;
      area.scrollTop = before + step;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now(); gaps.push(now - last); last = now;
      still = area.scrollTop === before ? still + 1 : 0;
      rows = Math.max(rows, document.querySelectorAll('.manager-row, .manager-content .market-card').length);
    }
    gaps.sort((a, b) => a - b);
    const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))];
    done({ frames: gaps.length, step, end: area.scrollTop + area.clientHeight >= area.scrollHeight - 1, p50: at(0.5), p95: at(0.95), max: gaps[gaps.length - 1], rows });`);
}

// Frame intervals over 60 frames while nothing changes: what a frame of this
// page costs on this machine at all.
async function idleFrames(session) {
  return inPage(session, `const gaps = []; let last = performance.now();
    for (let i = 0; i < 60; i++) { await new Promise((r) => requestAnimationFrame(r)); const now = performance.now(); gaps.push(now - last); last = now; }
    gaps.sort((a, b) => a - b); done(gaps[Math.floor(gaps.length / 2)]);`);
}

const rowsInPage = (session) => session.execute("return document.querySelectorAll('.manager-row, .manager-content .market-card').length;");

async function start(home) {
  const display = await startDisplay();
  mkdirSync(join(home, "tmp"), { recursive: true });
  const driver = await Driver.start(programEnv(display, home));
  const session = await driver.newSession(program);
  await session.req("POST", "/timeouts", { script: 300_000 });
  await session.waitForBridge();
  await waitFor("the page's test hook", () => session.execute("return !!window.__ivraTest;"), 60_000);
  await waitFor("the boot overlay to finish", () => session.execute("return !document.querySelector('.ivra-boot-overlay');"), 60_000);
  await session.execute("document.querySelector('[data-tab=installed]').click(); return true;");
  return { driver, session };
}

async function stop({ driver, session }) {
  await session.close();
  driver.stop();
  await sleep(1000);
}

const storeState = "window.__ivraTest.installStore.getState()";

async function discoveredRun(count) {
  placeFiles(count);
  const findStart = process.hrtime.bigint();
  const found = execFileSync("find", [LUT, "-type", "f"]).toString().trim().split("\n").length;
  const findMs = Number(process.hrtime.bigint() - findStart) / 1e6;
  const home = tempDir("ivra-bench-manager-");
  const run = await start(home);
  const { session } = run;
  try {
    await waitFor(`the start-up scan of ${count} files`, () =>
      session.execute(`const s = ${storeState}; return !s.isScanning && s.manifest.installations.length >= arguments[0];`, [count]), 300_000);
    const scan = await inPage(session, `const t0 = performance.now(); await ${storeState}.scanInstallRoots(); done(performance.now() - t0);`);
    await waitFor("the sidebar's count", () => session.execute("const e = document.querySelector('[data-node-id=all]'); return !!e && e.textContent.includes(arguments[0]);", [String(count)]), 60_000);
    const list = await clickToPaint(session, ".manager-strip [title='Switch to list view']");
    const all = await clickToPaint(session, "[data-node-id=all]");
    const folderId = `dir:lut:${LUT}/Set 007`;
    await waitFor("the folder in the tree", () => session.execute("return !!document.querySelector(arguments[0]);", [`[data-node-id="${folderId}"]`]), 60_000);
    await clickToPaint(session, "[data-node-id=all]");
    const folder = await clickToPaint(session, `[data-node-id="${folderId}"]`);
    await clickToPaint(session, "[data-node-id=all]");
    const search = await typeToPaint(session, "Look 0");
    await typeToPaint(session, "");
    const grid = await clickToPaint(session, ".manager-strip [title='Switch to grid view']");
    await clickToPaint(session, ".manager-strip [title='Switch to list view']");
    const frames = await scrollFrames(session);
    const idle = await idleFrames(session);
    return { label: `${count} discovered files`, count, idle, scan, find: findMs, found, all, folder, search, list, grid, frames, rows: await rowsInPage(session), rss: webRss() };
  } finally {
    await stop(run);
  }
}

async function managedRun(count, { noBlur = false } = {}) {
  mkdirSync(LUT, { recursive: true });
  const home = tempDir("ivra-bench-manager-");
  const run = await start(home);
  const { session } = run;
  try {
    await waitFor("the start-up scan", () => session.execute(`return ${storeState}.manifestLoaded && !${storeState}.isScanning;`), 60_000);
    await sleep(1000);
    const loaded = await inPage(session, `const s = ${storeState}; const m = { ...s.manifest, installations: args[0] };
      await window.__IVRA__.invoke('write_manifest', { data: JSON.stringify(m) }); await s.loadManifest();
      done(${storeState}.manifest.installations.length);`, [managedRecords(count)]);
    check(loaded === count, `the manifest holds ${count} records: ${JSON.stringify(loaded)}`);
    await waitFor("the 📦 entry", () => session.execute("return !!document.querySelector('[data-node-id=ivra]');"), 60_000);
    if (noBlur) await session.execute("const s = document.createElement('style'); s.textContent = '* { backdrop-filter: none !important; }'; document.head.append(s); return true;");
    const list = await clickToPaint(session, ".manager-strip [title='Switch to list view']");
    const ivra = await clickToPaint(session, "[data-node-id=ivra]");
    const search = await typeToPaint(session, "Pack 0");
    await typeToPaint(session, "");
    const grid = await clickToPaint(session, ".manager-strip [title='Switch to grid view']");
    await clickToPaint(session, ".manager-strip [title='Switch to list view']");
    const frames = await scrollFrames(session);
    const idle = await idleFrames(session);
    return { label: `${count} records in 📦${noBlur ? " without backdrop blur" : ""}`, count, idle, ivra, search, list, grid, frames, rows: await rowsInPage(session), rss: webRss() };
  } finally {
    await stop(run);
  }
}

const ms = (value) => (typeof value === "number" ? `${value.toFixed(1)} ms` : JSON.stringify(value));

function report(run) {
  const parts = [`${run.label}:`];
  if (run.scan !== undefined) parts.push(`scan ${ms(run.scan)} (find ${ms(run.find)} for ${run.found} files)`);
  if (run.all !== undefined) parts.push(`"All files" ${ms(run.all)}`, `folder ${ms(run.folder)}`);
  if (run.ivra !== undefined) parts.push(`"📦" ${ms(run.ivra)}`);
  parts.push(`search ${ms(run.search)}`, `to list ${ms(run.list)}`, `to grid ${ms(run.grid)}`);
  const f = run.frames;
  parts.push(`idle frame p50 ${ms(run.idle)}`);
  parts.push(`scroll ${f.frames} frames of ${f.step} px${f.end ? "" : " (did not reach the end)"} p50 ${ms(f.p50)} p95 ${ms(f.p95)} max ${ms(f.max)}`, `rows in page ≤ ${f.rows} (${run.rows} at the end)`, `web RSS ${run.rss.toFixed(0)} MiB`);
  console.log(parts.join("; "));
}

function ratio(big, small, key) {
  const a = typeof big[key] === "number" ? big[key] : NaN;
  const b = typeof small[key] === "number" ? small[key] : NaN;
  return `${key} ${(a / b).toFixed(2)}×`;
}

async function main() {
  check(program, "IVRA_PROGRAM names the program");
  check(process.env.IVRA_PRIVATE_ROOT === "1", "the benchmark writes into /Library and runs inside private_root.sh");
  // The records first, while the LUT root is empty; then the files, 100 and
  // then 10,000 of them.
  const [m100, m10k, d100, d10k] = [await managedRun(100), await managedRun(10_000), await discoveredRun(100), await discoveredRun(10_000)];
  const bare = await managedRun(10_000, { noBlur: true });
  [d100, d10k, m100, m10k, bare].forEach(report);
  console.log(`10,000 : 100 discovered  ${["scan", "all", "folder", "search", "list", "grid"].map((k) => ratio(d10k, d100, k)).join("  ")}`);
  console.log(`10,000 : 100 in 📦        ${["ivra", "search", "list", "grid"].map((k) => ratio(m10k, m100, k)).join("  ")}`);
  for (const run of [d100, d10k, m100, m10k]) {
    const ok = run.frames.p95 < 20;
    console.log(`${run.label}: p95 frame interval ${ms(run.frames.p95)} ${ok ? "under" : "NOT under"} 20 ms`);
  }
}

try {
  await main();
} catch (error) {
  console.error(`manager list benchmark failed: ${error && error.stack ? error.stack : error}`);
  process.exitCode = 1;
} finally {
  cleanup();
}

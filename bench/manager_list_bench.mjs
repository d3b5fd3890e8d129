// The manager tab with 10,000 entries beside the same tab with 100, in the
// same run, in the real program and engine. Discovered files in 200 folders
// of the program's own LUT root (read from the program, never named here):
// scans that each find a fresh set of files and repeats that find nothing
// new, each beside `find` over the same roots as interleaved pairs, the first
// scan of each of several starts of the program with a manifest that holds
// the files already, each beside a `find`, then the
// clicks ("All files" and a folder, a
// search keystroke, the list/grid switch) to the first painted frame. The
// application's own records in the unpaged "📦" view for its node change.
// Then the frame intervals while a script scrolls the list, beside the same
// script scrolling a plain list of the same rows the same distance in the
// same web view, rows in the
// page, the web processes' memory and the compositing choice the program
// logged. Each figure is printed beside its goal.
// Run through manager_list_bench.sh (private root, so Resolve's folders are
// its own). Usage: node manager_list_bench.mjs   (IVRA_PROGRAM)
import { execFileSync } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";

import {
  Driver,
  check,
  cleanup,
  programEnv,
  setDeadline,
  sleep,
  startDisplay,
  tempDir,
  waitFor,
} from "../tests/e2e/harness.mjs";

const program = process.env.IVRA_PROGRAM;
const FOLDERS = 200;
// Scans that find a fresh set of files, and repeats that find nothing new,
// each timed beside a find of the same roots. IVRA_BENCH_SCAN_PAIRS=1 keeps
// only one scan that finds the files, to time the clicks alone while working
// on them; the full run is the default.
const CLICKS_ONLY = process.env.IVRA_BENCH_SCAN_PAIRS === "1";
// IVRA_BENCH_SCANS_ONLY=1 times the scans of 10,000 files alone (the three
// scan lines), to work on them.
const SCANS_ONLY = process.env.IVRA_BENCH_SCANS_ONLY === "1";
const FIRST_PAIRS = CLICKS_ONLY ? 1 : 5;
const PAIRS = CLICKS_ONLY ? 0 : 6;
const START_PAIRS = CLICKS_ONLY ? 0 : 5;
const CLICKS = 5;
// The whole run's deadline, for every wait in it: four program runs with
// scans of 10,000 files.
const BENCH_MS = 60 * 60_000;
const GOALS = {
  scanToFind: 3,
  repeatToFind: 1.5,
  startScanToFind: 3,
  clickRatio: 1.5,
  clickMs: 50,
  scrollRatio: 1.5,
};

// Places `count` files in the root's folders, named with `tag` so that each
// set has paths of its own; the set an earlier call placed is removed first
// (the runs go from fewer to more). The last set of a run is untagged.
let placed = [];
function placeFiles(root, count, tag = "") {
  for (const file of placed) rmSync(file, { force: true });
  placed = [];
  for (let i = 0; i < count; i++) {
    const folder = `${root}/Set ${String(i % FOLDERS).padStart(3, "0")}`;
    if (i < FOLDERS) mkdirSync(folder, { recursive: true });
    const file = `${folder}/Look ${tag}${String(i).padStart(5, "0")}.cube`;
    writeFileSync(file, "LUT_3D_SIZE 2\n");
    placed.push(file);
  }
}

function managedRecords(lut, count) {
  const now = new Date().toISOString();
  return Array.from({ length: count }, (_, i) => ({
    pluginId: `bench-${i}`,
    pluginName: `Pack ${String(i).padStart(5, "0")}`,
    pluginType: "lut",
    version: "1.0.0",
    hostApp: "davinci-resolve",
    installedAt: now,
    installRoot: lut,
    installFolder: `${lut}/ivraworks_bench_${i}`,
    ivraManagedFolder: `${lut}/ivraworks_bench_${i}`,
    installedFiles: [`${lut}/ivraworks_bench_${i}/look.cube`],
    status: "installed",
    installStrategy: "copy-files",
  }));
}

function webRss() {
  let rss = 0;
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (
        !readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")
      )
        continue;
      rss += Number(
        /^Rss:\s+(\d+)/m.exec(
          readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"),
        )?.[1] ?? 0,
      );
    } catch {
      // the process ended meanwhile
    }
  }
  return rss / 1024;
}

// Runs a page script that ends with `done(value)`.
const inPage = (session, body, args = []) =>
  session.executeAsync(
    `const done = arguments[arguments.length - 1]; const args = arguments; (async () => { ${body} })().catch((e) => done({ error: String(e && e.message) }));`,
    args,
  );

// Clicks the element, then answers the milliseconds until two frames later,
// and those until the click's own script and the page's update it makes are
// done (the rest is the engine's style, layout and paint of the frame), and
// whether the content area changed again after that script: a second update
// that costs another render and paint before the frame counted.
const PAINTED = `const painted = async (t0) => { await Promise.resolve(); const script = performance.now() - t0;
  let later = false; const watch = new MutationObserver(() => { later = true; });
  const area = document.querySelector('.manager-content'); if (area) watch.observe(area, { childList: true, subtree: true, characterData: true });
  const total = await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now() - t0))));
  watch.disconnect(); return { total, script, later }; };`;

async function clickToPaint(session, selector) {
  return inPage(
    session,
    `${PAINTED} const e = document.querySelector(args[0]); if (!e) return done({ error: 'no ' + args[0] });
    const t0 = performance.now(); e.click(); done(await painted(t0));`,
    [selector],
  );
}

async function typeToPaint(session, text) {
  return inPage(
    session,
    `${PAINTED} const field = document.querySelector('.manager-search-input');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const t0 = performance.now(); set.call(field, args[0]); field.dispatchEvent(new Event('input', { bubbles: true }));
    done(await painted(t0));`,
    [text],
  );
}

// Scrolls the content area from its top to its end, `step` pixels a frame
// (by default the step that takes about 600 frames); the frame intervals,
// with what was scrolled: the distance, the rows the list holds and their
// height, so that a second list can be made to scroll the same way.
async function scrollFrames(session, step = null) {
  return inPage(
    session,
    `const area = document.querySelector('.manager-content'); area.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(r));
    const step = args[0] ?? Math.max(4, Math.ceil((area.scrollHeight - area.clientHeight) / 600));
    const row = area.querySelector('.manager-row');
    const rowHeight = row ? row.getBoundingClientRect().height : 0;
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
    done({ frames: gaps.length, step, distance: area.scrollTop, scrollHeight: area.scrollHeight, clientHeight: area.clientHeight,
      rowHeight, end: area.scrollTop + area.clientHeight >= area.scrollHeight - 1, p50: at(0.5), p95: at(0.95), max: gaps[gaps.length - 1], rows });`,
    [step],
  );
}

const rowsInPage = (session) =>
  session.execute(
    "return document.querySelectorAll('.manager-row, .manager-content .market-card').length;",
  );

async function start(home, { beforeTab = null } = {}) {
  const display = await startDisplay();
  mkdirSync(join(home, "tmp"), { recursive: true });
  const logPath = join(home, "program.log");
  const driver = await Driver.start(programEnv(display, home), { logPath });
  const session = await driver.newSession(program);
  await session.req("POST", "/timeouts", { script: 300_000 });
  await session.waitForBridge();
  await waitFor(
    "the page's test hook",
    () => session.execute("return !!window.__ivraTest;")
  );
  await waitFor(
    "the boot overlay to finish",
    () =>
      session.execute("return !document.querySelector('.ivra-boot-overlay');")
  );
  await waitFor(
    "the manifest",
    () => session.execute(`return ${storeState}.manifestLoaded;`)
  );
  if (beforeTab) await session.execute(beforeTab);
  await session.execute(
    "document.querySelector('[data-tab=installed]').click(); return true;",
  );
  // The install roots as the program has them.
  const roots = await session.execute(
    `const r = ${storeState}.manifest.hostApps.davinciResolve.installRoots; return Object.fromEntries(Object.entries(r).map(([k, v]) => [k, v.path]));`,
  );
  return { driver, session, roots, logPath };
}

async function stop({ driver, session }) {
  await session.close();
  driver.stop();
  await sleep(1000);
}

const storeState = "window.__ivraTest.installStore.getState()";

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// The compositing choice the program logged at start, if it logs one.
function compositingChoice(logPath) {
  const text = existsSync(logPath) ? readFileSync(logPath, "utf8") : "";
  const logged = /^\[webview\] compositing .*$/m.exec(text)?.[0];
  if (logged) return logged;
  return process.env.WEBKIT_DISABLE_COMPOSITING_MODE
    ? "default, with WEBKIT_DISABLE_COMPOSITING_MODE set in the environment"
    : "default";
}

// The median, min and max of repeated timings, and the median of their script.
function clickSpread(timings) {
  const times = timings.map((t) => t.total);
  return {
    median: median(times),
    min: Math.min(...times),
    max: Math.max(...times),
    script: median(timings.map((t) => t.script)),
    later: `${timings.filter((t) => t.later).length} of ${timings.length}`,
  };
}

// The same click `CLICKS` times, each after a click elsewhere.
async function repeatedClick(session, selector, away) {
  const times = [];
  for (let i = 0; i < CLICKS; i++) {
    await clickToPaint(session, away);
    times.push(await clickToPaint(session, selector));
  }
  return clickSpread(times);
}

async function repeatedSearch(session, text) {
  const times = [];
  for (let i = 0; i < CLICKS; i++) {
    times.push(await typeToPaint(session, text));
    await typeToPaint(session, "");
  }
  return clickSpread(times);
}

async function repeatedSwitch(session) {
  const times = [];
  for (let i = 0; i < CLICKS; i++) {
    times.push(
      await clickToPaint(
        session,
        ".manager-strip [title='Switch to grid view']",
      ),
    );
    times.push(
      await clickToPaint(
        session,
        ".manager-strip [title='Switch to list view']",
      ),
    );
  }
  return clickSpread(times);
}

// The same scroll over a plain list in the same web view (the document
// replaced, nothing of the program's page left): as many rows of the same
// height as the program's list holds in its page, in an area of the same
// height and the same scroll length, scrolled the same distance with the same
// step. What scrolling such a list costs this engine on this display at all.
async function plainListFrames(session, program) {
  const rows = program.rowHeight > 0 ? Math.floor(program.scrollHeight / program.rowHeight) : 0;
  await inPage(
    session,
    `const [rows, rowHeight, clientHeight, scrollHeight] = args;
    const filler = Math.max(0, scrollHeight - rows * rowHeight);
    document.open(); document.write('<!doctype html><style>html,body{margin:0}.manager-content{height:' + clientHeight + 'px;overflow:auto;font:14px sans-serif}.manager-row{box-sizing:border-box;height:' + rowHeight + 'px;line-height:' + rowHeight + 'px;border-bottom:1px solid #ccc;padding:0 12px}</style><div class="manager-content">' + Array.from({ length: rows }, (_, i) => '<div class="manager-row">Look ' + i + '.cube</div>').join('') + '<div style="height:' + filler + 'px"></div></div>'); document.close();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); done(true);`,
    [rows, program.rowHeight, program.clientHeight, program.scrollHeight],
  );
  return { ...(await scrollFrames(session, program.step)), listRows: rows };
}

// A find of every file in the program's install roots, in milliseconds.
function findOver(roots) {
  const walked = [...new Set(Object.values(roots).filter((p) => p && existsSync(p)))];
  const t0 = process.hrtime.bigint();
  execFileSync("find", [...walked, "-type", "f"], { maxBuffer: 1 << 28 });
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

// The page's store, watched from before the manager tab opens: the start-up
// scan's time from when it begins scanning to when it ends.
const WATCH_START_SCAN = `const store = window.__ivraTest.installStore; const seen = window.__ivraStartScan = {};
  const stop = store.subscribe((state, previous) => {
    if (state.isScanning && !previous.isScanning && seen.begun === undefined) seen.begun = performance.now();
    if (!state.isScanning && previous.isScanning && seen.begun !== undefined) { seen.ms = performance.now() - seen.begun; stop(); }
  }); return true;`;

// Starts the program afresh `START_PAIRS` times in `home`, whose manifest
// holds the `count` files the roots hold: each start's first scan (a whole
// walk, nothing new) beside a find, the order switched each time.
async function startScans(home, count) {
  const pairs = [];
  for (let i = 0; i < START_PAIRS; i++) {
    const run = await start(home, { beforeTab: WATCH_START_SCAN });
    try {
      const f0 = i % 2 === 0 ? findOver(run.roots) : null;
      await waitFor("the start-up scan", () => run.session.execute("return window.__ivraStartScan.ms !== undefined;"));
      const f = f0 ?? findOver(run.roots);
      const ms = await run.session.execute("return window.__ivraStartScan.ms;");
      const held = await run.session.execute(
        `return ${storeState}.manifest.installations.filter((r) => r.installStrategy === 'discovered').length;`,
      );
      check(held === count, `the start's manifest holds ${held} of ${count} files`);
      pairs.push({ scan: ms, find: f });
    } finally {
      await stop(run);
    }
  }
  return pairs;
}

async function discoveredRun(count, { anchor = false, scansOnly = false } = {}) {
  const home = tempDir("ivra-bench-manager-");
  const run = await start(home);
  const { session, roots } = run;
  try {
    check(roots.lut, `the program has a LUT root: ${JSON.stringify(roots)}`);
    await waitFor(
      "the start-up scan",
      () => session.execute(`return !${storeState}.isScanning;`)
  );
    const find = () => findOver(roots);
    const scan = async () => {
      const answer = await inPage(
        session,
        `const t0 = performance.now(); const r = await ${storeState}.scanInstallRoots(); done({ ms: performance.now() - t0, discovered: r.discovered });`,
      );
      check(typeof answer?.ms === "number", `the scan answered: ${JSON.stringify(answer)}`);
      return answer;
    };
    // One scan beside one find, the order switched each time.
    const pair = async (i) => {
      let f, sc;
      if (i % 2 === 0) {
        f = find();
        sc = await scan();
      } else {
        sc = await scan();
        f = find();
      }
      return { scan: sc.ms, find: f, discovered: sc.discovered };
    };
    // Every first scan finds `count` files it has not seen: each round
    // replaces the last round's files with a set of new paths.
    const firsts = [];
    for (let i = 0; i < FIRST_PAIRS; i++) {
      placeFiles(roots.lut, count, i === FIRST_PAIRS - 1 ? "" : `r${i} `);
      const p = await pair(i);
      check(p.discovered === count, `the first scan found ${p.discovered} of ${count} files`);
      firsts.push(p);
    }
    const pairs = [];
    for (let i = 0; i < PAIRS; i++) pairs.push(await pair(i));
    const found = await session.execute(
      `return ${storeState}.manifest.installations.length;`,
    );
    check(found >= count, `the scan found ${found} of ${count} files`);
    if (scansOnly) return { home, firsts, pairs };
    await waitFor(
      "the sidebar's count",
      () =>
        session.execute(
          "const e = document.querySelector('[data-node-id=all]'); return !!e && e.textContent.includes(arguments[0]);",
          [String(count)],
        )
  );
    await clickToPaint(session, ".manager-strip [title='Switch to list view']");
    const folderId = `dir:lut:${roots.lut}/Set 007`;
    await waitFor(
      "the folder in the tree",
      () =>
        session.execute("return !!document.querySelector(arguments[0]);", [
          `[data-node-id="${folderId}"]`,
        ])
  );
    const all = await repeatedClick(
      session,
      "[data-node-id=all]",
      `[data-node-id="${folderId}"]`,
    );
    const folder = await repeatedClick(
      session,
      `[data-node-id="${folderId}"]`,
      "[data-node-id=all]",
    );
    await clickToPaint(session, "[data-node-id=all]");
    const search = await repeatedSearch(session, "Look 0");
    const toggle = await repeatedSwitch(session);
    const frames = await scrollFrames(session);
    const rows = await rowsInPage(session);
    const rss = webRss();
    const plain = anchor ? await plainListFrames(session, frames) : null;
    return {
      label: `${count} discovered files`,
      home,
      count,
      firsts,
      pairs,
      all,
      folder,
      search,
      toggle,
      frames,
      rows,
      rss,
      plain,
      compositing: compositingChoice(run.logPath),
    };
  } finally {
    await stop(run);
  }
}

async function managedRun(count) {
  const home = tempDir("ivra-bench-manager-");
  const run = await start(home);
  const { session, roots } = run;
  try {
    await waitFor(
      "the start-up scan",
      () => session.execute(`return !${storeState}.isScanning;`)
  );
    const loaded = await inPage(
      session,
      `const s = ${storeState}; const m = { ...s.manifest, installations: args[0] };
      await window.__IVRA__.invoke('write_manifest', { data: JSON.stringify(m) }); await s.loadManifest();
      done(${storeState}.manifest.installations.length);`,
      [managedRecords(roots.lut, count)],
    );
    check(
      loaded === count,
      `the manifest holds ${count} records: ${JSON.stringify(loaded)}`,
    );
    await waitFor(
      "the 📦 entry",
      () =>
        session.execute(
          "return !!document.querySelector('[data-node-id=ivra]');",
        )
  );
    await clickToPaint(session, ".manager-strip [title='Switch to list view']");
    const ivra = await repeatedClick(
      session,
      "[data-node-id=ivra]",
      "[data-node-id=all]",
    );
    await clickToPaint(session, "[data-node-id=ivra]");
    const search = await repeatedSearch(session, "Pack 0");
    const toggle = await repeatedSwitch(session);
    return {
      label: `${count} records in 📦`,
      count,
      ivra,
      search,
      toggle,
      rss: webRss(),
    };
  } finally {
    await stop(run);
  }
}

// The machine's load while the figures were taken: it is shared.
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

const ms = (value) =>
  typeof value === "number" ? `${value.toFixed(1)} ms` : JSON.stringify(value);
const verdict = (ok) => (ok ? "met" : "NOT met");

function spread(ratios) {
  return `median ${median(ratios).toFixed(2)} (min ${Math.min(...ratios).toFixed(2)}, max ${Math.max(...ratios).toFixed(2)}, ${ratios.length} pairs)`;
}

async function main() {
  setDeadline(BENCH_MS);
  check(program, "IVRA_PROGRAM names the program");
  check(
    process.env.IVRA_PRIVATE_ROOT === "1",
    "the benchmark writes into Resolve's folders and runs inside private_root.sh",
  );
  const m100 = SCANS_ONLY ? null : await managedRun(100);
  const m10k = SCANS_ONLY ? null : await managedRun(10_000);
  const d100 = SCANS_ONLY ? null : await discoveredRun(100);
  const d10k = await discoveredRun(10_000, { anchor: true, scansOnly: SCANS_ONLY });
  const starts = await startScans(d10k.home, 10_000);

  const firstRatios = d10k.firsts.map((p) => p.scan / p.find);
  const repeatRatios = d10k.pairs.map((p) => p.scan / p.find);
  if (!SCANS_ONLY) console.log(`compositing: ${d10k.compositing}`);
  console.log(`load: ${loadAverage()}`);
  console.log(
    `first scan / find, 10,000 new files in ${FOLDERS} folders: ${spread(firstRatios)}; scans' median ${ms(median(d10k.firsts.map((p) => p.scan)))}, finds' median ${ms(median(d10k.firsts.map((p) => p.find)))}  goal <= ${GOALS.scanToFind}: ${verdict(median(firstRatios) <= GOALS.scanToFind)}`,
  );
  // A run that times the clicks alone makes no repeats: it has no figure.
  if (repeatRatios.length > 0) {
    console.log(
      `repeat scan with nothing new / find: ${spread(repeatRatios)}; scans' median ${ms(median(d10k.pairs.map((p) => p.scan)))}, finds' median ${ms(median(d10k.pairs.map((p) => p.find)))}  goal <= ${GOALS.repeatToFind}: ${verdict(median(repeatRatios) <= GOALS.repeatToFind)}`,
    );
  }
  if (starts.length > 0) {
    const startRatios = starts.map((p) => p.scan / p.find);
    console.log(
      `first scan of a start, manifest holding the 10,000 files / find: ${spread(startRatios)}; scans' median ${ms(median(starts.map((p) => p.scan)))}, finds' median ${ms(median(starts.map((p) => p.find)))}  goal <= ${GOALS.startScanToFind}: ${verdict(median(startRatios) <= GOALS.startScanToFind)}`,
    );
  }
  if (SCANS_ONLY) return;
  const clicks = [
    ['node change "All files"', d10k.all, d100.all],
    ["node change to a folder", d10k.folder, d100.folder],
    ['node change "📦"', m10k.ivra, m100.ivra],
    ["search keystroke (files)", d10k.search, d100.search],
    ["search keystroke (📦)", m10k.search, m100.search],
    ["list/grid switch (files)", d10k.toggle, d100.toggle],
    ["list/grid switch (📦)", m10k.toggle, m100.toggle],
  ];
  const timing = (t) => `median ${ms(t.median)} (min ${ms(t.min)}, max ${ms(t.max)}; script ${ms(t.script)}; changed again after it ${t.later})`;
  for (const [name, big, small] of clicks) {
    const r = big.median / small.median;
    console.log(
      `click to first painted frame, ${name}, ${CLICKS} clicks: 10,000 ${timing(big)}, 100 ${timing(small)}, ratio of medians ${r.toFixed(2)}  goal <= ${GOALS.clickRatio}: ${verdict(r <= GOALS.clickRatio)}; goal <= ${GOALS.clickMs} ms at 10,000: ${verdict(big.median <= GOALS.clickMs)}`,
    );
  }
  const f = d10k.frames;
  const p = d10k.plain;
  const scrollRatio = f.p95 / p.p95;
  console.log(
    `scroll frame intervals, 10,000 files: program p50 ${ms(f.p50)}, p95 ${ms(f.p95)}, max ${ms(f.max)} (${f.distance} px in ${f.frames} frames of ${f.step} px${f.end ? "" : ", did not reach the end"}), plain list of ${p.listRows} rows of ${f.rowHeight.toFixed(1)} px p50 ${ms(p.p50)}, p95 ${ms(p.p95)}, max ${ms(p.max)} (${p.distance} px in ${p.frames} frames), p95 ratio ${scrollRatio.toFixed(2)}  goal <= ${GOALS.scrollRatio}: ${verdict(scrollRatio <= GOALS.scrollRatio)}`,
  );
  console.log(
    `rendered rows: at most ${f.rows} while scrolling 10,000 files (${d10k.rows} at the end), 100 files: ${d100.rows}  goal: a window's worth, not the list`,
  );
  console.log(
    `web process memory: 10,000 files ${d10k.rss.toFixed(0)} MiB, 100 files ${d100.rss.toFixed(0)} MiB, 10,000 in 📦 ${m10k.rss.toFixed(0)} MiB, 100 in 📦 ${m100.rss.toFixed(0)} MiB  (reported, no goal)`,
  );
}

try {
  await main();
} catch (error) {
  console.error(
    `manager list benchmark failed: ${error && error.stack ? error.stack : error}`,
  );
  process.exitCode = 1;
} finally {
  cleanup();
}

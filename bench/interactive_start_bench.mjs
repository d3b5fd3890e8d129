// The program's start to its first interactive tab (a click on a tab shows
// that tab's surface, with the boot overlay still playing or gone) beside a
// minimal WebKitGTK program loading an empty page with one tab
// (bench_shell's "minimal-empty" mode), in interleaved pairs on the same
// display. Both are started by WebKit's WebDriver (the program is a test
// build with automation) and probed the same way, so the driver's own cost
// is on both sides. The figure is the median of the per-pair ratios, with
// their min and max, and the program's own steps (the page's marks: module
// evaluated, backdrop, first render, first screen shown) by their median.
// Memory is taken 3 s after the first answered click, over each program and
// all its processes, also per process: the anonymous memory (each process's
// own, which the goal is on) beside the proportional memory (which also
// counts a share of the libraries' pages, so it moves with what else runs).
// Each program keeps one home for all its runs, as a user's home stays, so
// caches (Mesa's shader cache among them) are those of a machine that has
// run it before; the first start of each is a warm-up and is not counted.
// IVRA_BENCH_PROFILE=1 prints each program start's own timeline (from its
// navigation: the page's marks, paints, fetches and faces) beside the time
// from the session request to the navigation, and that time and the click's
// for each start of the minimal program.
// Run through interactive_start_bench.sh.
import { readFileSync, readdirSync, mkdirSync } from "node:fs";
import { join, resolve } from "node:path";

import { Driver, Session, cleanup, programEnv, setDeadline, sleep, startDisplay, tempDir } from "../tests/e2e/harness.mjs";

const build = resolve(process.argv[2] ?? "build/debug");
const PAIRS = Math.max(5, Number(process.argv[3] ?? 5));
const program = join(build, "src/ivra-manager");
const minimal = join(build, "bench/bench_shell");
// The whole run's deadline, for every wait in it.
const BENCH_MS = 30 * 60_000;
const START_GOAL = 1.4;
// Settled memory of the whole program (all its processes) beside the
// minimal program's, and as an absolute figure with compositing off on a
// software-GL display, as measured when the choice was made.
const MEMORY_RATIO_GOAL = 1.25;
const MEMORY_GOAL_MIB = 200;

// The page's marks of its start's steps, ms from its navigation.
const MARKS = `const done = arguments[arguments.length - 1];
  done(performance.getEntriesByType('mark').filter((mark) => mark.name.startsWith('ivra:')).map((mark) => [mark.name, mark.startTime]));`;

// Interactive: the tab is laid out, a click at its centre reaches it (the
// boot overlay lets clicks through), and the click shows its surface by the
// next frame. Answers whether the boot overlay was still there.
const PROBE = `const done = arguments[arguments.length - 1];
  const tab = document.querySelector('[data-tab=node]');
  const box = tab ? tab.getBoundingClientRect() : null;
  const hit = box && box.width >= 1 ? document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) : null;
  if (!hit || !tab.contains(hit)) { done(null); return; }
  const overlay = !!document.querySelector('.ivra-boot-overlay');
  const faces = document.fonts ? [...document.fonts] : [];
  const loaded = faces.filter((face) => face.status === 'loaded').length;
  tab.click();
  requestAnimationFrame(() => {
    const surface = document.querySelector('[data-surface=node]');
    done(!!surface && !surface.hidden ? { overlay, faces: faces.length, loaded, at: performance.now(), origin: performance.timeOrigin } : null);
  });`;

// The page's own timeline up to now (IVRA_BENCH_PROFILE): navigation,
// every fetch, paints, marks and measures, and each font face's state.
const TIMELINE = `const done = arguments[arguments.length - 1];
  const round = (ms) => Math.round(ms);
  const nav = performance.getEntriesByType('navigation')[0];
  const lines = [];
  if (nav) for (const key of ['fetchStart', 'responseEnd', 'domInteractive', 'domContentLoadedEventEnd', 'loadEventEnd']) lines.push([round(nav[key]), 'navigation ' + key]);
  for (const entry of performance.getEntriesByType('resource')) lines.push([round(entry.startTime), 'fetch ' + entry.name.replace(/^.*\\//, '') + ' until ' + round(entry.responseEnd) + ' (' + entry.initiatorType + ')']);
  for (const entry of performance.getEntriesByType('paint')) lines.push([round(entry.startTime), 'paint ' + entry.name]);
  for (const entry of performance.getEntriesByType('mark')) lines.push([round(entry.startTime), 'mark ' + entry.name]);
  for (const entry of performance.getEntriesByType('measure')) lines.push([round(entry.startTime), 'measure ' + entry.name + ' ' + round(entry.duration) + ' ms']);
  lines.sort((a, b) => a[0] - b[0]);
  const faces = document.fonts ? [...document.fonts].filter((f) => f.status !== 'unloaded').map((f) => f.family + ' ' + f.weight + ' ' + f.status) : [];
  done({ lines: lines.map(([at, text]) => String(at).padStart(6) + '  ' + text), faces });`;

// Each running process's children, by the parent's id.
function processChildren() {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

// Proportional memory of a process and all its descendants, in MiB, in all
// and per process: the main process, the web process(es), the network
// process. Each part also gives its anonymous share, the memory of its own
// that no other program shares; the file-backed rest (the libraries' pages)
// is split with every other process that maps them, so it moves with what
// else runs on the machine.
const PART_OF = (comm) => (comm.startsWith("WebKitWebProces") ? "web" : comm.startsWith("WebKitNetworkPr") ? "network" : "main");
const PARTS = ["main", "web", "network"];
function treeMemory(root) {
  const children = processChildren();
  const memory = { mib: 0, anon: 0, parts: Object.fromEntries(PARTS.map((part) => [part, { mib: 0, anon: 0 }])) };
  const field = (rollup, key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(rollup)?.[1] ?? 0) / 1024;
  const stack = [root];
  while (stack.length > 0) {
    const pid = stack.pop();
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const part = memory.parts[pid === root ? "main" : PART_OF(readFileSync(`/proc/${pid}/comm`, "utf8").trim())];
      const [mib, anon] = [field(rollup, "Pss"), field(rollup, "Pss_Anon")];
      part.mib += mib;
      part.anon += anon;
      memory.mib += mib;
      memory.anon += anon;
    } catch {
      // gone meanwhile
    }
    stack.push(...(children.get(pid) ?? []));
  }
  return memory;
}

// Where each process's proportional memory goes, by mapping: the file's
// name, or the kind of anonymous memory, summed over its mappings; the
// largest first. Printed for the last pair when IVRA_BENCH_MAPPINGS is set.
function treeMappings(root) {
  const out = [];
  const stack = [root];
  const children = processChildren();
  while (stack.length > 0) {
    const pid = stack.pop();
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const sums = new Map();
      let name = "";
      for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
        const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
        if (head) {
          name = head[1] || "[anonymous]";
          continue;
        }
        const pss = /^Pss:\s+(\d+)/.exec(line);
        if (pss) sums.set(name, (sums.get(name) ?? 0) + Number(pss[1]) / 1024);
      }
      const top = [...sums].sort((a, b) => b[1] - a[1]).slice(0, 14);
      out.push({ pid, comm, top });
    } catch {
      // gone meanwhile
    }
    stack.push(...(children.get(pid) ?? []));
  }
  return out;
}

// The pid of the process the WebDriver started from binary.
function pidOf(binary) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0")[0] === binary) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

const kinds = {
  program: { binary: program, args: ["--automation"] },
  minimal: { binary: minimal, args: ["minimal-empty"] },
};

async function measure(display, kind, home) {
  const { binary, args } = kinds[kind];
  // A fresh temporary folder per start: the quit stamp lives there, and a
  // start right after a quit would wait for the old web processes.
  const tmp = join(home, `tmp-${Date.now()}`);
  mkdirSync(tmp, { recursive: true });
  const log = join(tmp, "log");
  const env = { ...programEnv(display, home), TMPDIR: tmp };
  const driver = await Driver.start(env, { logPath: log });
  try {
    const started = performance.now();
    const startedAt = Date.now();
    // The driver must not hold the probe back until the page's load event
    // (its images and fonts): a user's click does not wait for it either.
    const value = await driver.request("POST", "/session", {
      capabilities: { alwaysMatch: { pageLoadStrategy: "none", "webkitgtk:browserOptions": { binary, args } } },
    });
    const session = new Session(driver, value.sessionId);
    let answer = null;
    while (!(answer = await session.executeAsync(PROBE).catch(() => null))) await sleep(5);
    const ms = performance.now() - started;
    const marks = kind === "program" ? Object.fromEntries(await session.executeAsync(MARKS).catch(() => [])) : {};
    if (process.env.IVRA_BENCH_PROFILE && kind === "program") {
      const timeline = await session.executeAsync(TIMELINE);
      const navigation = (answer.origin - startedAt).toFixed(0);
      console.log(`${kind}: ${ms.toFixed(0)} ms; navigation began ${navigation} ms after the session request, click answered at ${answer.at.toFixed(0)} ms`);
      for (const line of timeline.lines) console.log(`  ${line}`);
      console.log(`  faces: ${timeline.faces.join(", ")}`);
    }
    if (process.env.IVRA_BENCH_PROFILE && kind === "minimal") {
      const navigation = (answer.origin - startedAt).toFixed(0);
      console.log(`${kind}: ${ms.toFixed(0)} ms; navigation began ${navigation} ms after the session request, click answered at ${answer.at.toFixed(0)} ms`);
    }
    await sleep(3000);
    const pid = pidOf(binary);
    if (pid === null) throw new Error(`the process of ${binary} was not found`);
    const memory = treeMemory(pid);
    const mappings = process.env.IVRA_BENCH_MAPPINGS ? treeMappings(pid) : null;
    await session.close();
    const choice = /\[webview\] compositing [^\n]*/.exec(readFileSync(log, "utf8"))?.[0] ?? "(no compositing line)";
    return { ms, marks, clickAt: answer.at, mib: memory.mib, memory, mappings, overlay: answer.overlay, faces: answer.faces, loaded: answer.loaded, choice };
  } finally {
    driver.stop();
  }
}

const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sorted(values)[Math.floor(values.length / 2)];
const spread = (values) => `median ${median(values).toFixed(2)} (min ${sorted(values)[0].toFixed(2)}, max ${sorted(values).at(-1).toFixed(2)})`;
const verdict = (met) => (met ? "met" : "NOT met");

async function main() {
  setDeadline(BENCH_MS);
  const display = await startDisplay();
  const homes = { program: tempDir("ivra-bench-home-"), minimal: tempDir("ivra-bench-home-") };
  // Warm-up starts, not counted.
  for (const kind of ["program", "minimal"]) {
    await measure(display, kind, homes[kind]);
    await sleep(1000);
  }
  const pairs = [];
  for (let i = 0; i < PAIRS; i++) {
    // The order turns from pair to pair, so neither side always goes first.
    const order = i % 2 === 0 ? ["program", "minimal"] : ["minimal", "program"];
    const pair = {};
    for (const kind of order) {
      pair[kind] = await measure(display, kind, homes[kind]);
      await sleep(1000);
    }
    pairs.push(pair);
  }
  const startRatios = pairs.map((p) => p.program.ms / p.minimal.ms);
  const memoryRatios = pairs.map((p) => p.program.mib / p.minimal.mib);
  const programMs = pairs.map((p) => p.program.ms);
  const minimalMs = pairs.map((p) => p.minimal.ms);
  const programMib = pairs.map((p) => p.program.mib);
  const withOverlay = pairs.filter((p) => p.program.overlay).length;
  console.log(`${pairs[0].program.choice}`);
  console.log(`start to the first interactive tab (a click on a tab answers), ${PAIRS} interleaved pairs`);
  console.log(`  program median ${median(programMs).toFixed(0)} ms, minimal empty page median ${median(minimalMs).toFixed(0)} ms`);
  console.log(`  ratio program / minimal empty page: ${spread(startRatios)}  goal <= ${START_GOAL}: ${verdict(median(startRatios) <= START_GOAL)}`);
  console.log(`  the boot overlay was still playing at the first answered click in ${withOverlay} of ${PAIRS} starts`);
  // Each step's time from the navigation (median, min, max over the program's starts).
  const steps = Object.keys(pairs[0].program.marks);
  const stepFigure = (values) => `${median(values).toFixed(0)} ms (min ${sorted(values)[0].toFixed(0)}, max ${sorted(values).at(-1).toFixed(0)})`;
  console.log(`  the program's steps, ms from its navigation:`);
  for (const step of steps) console.log(`    ${step.padEnd(16)} ${stepFigure(pairs.map((p) => p.program.marks[step] ?? NaN))}`);
  console.log(`    ${"click answered".padEnd(16)} ${stepFigure(pairs.map((p) => p.program.clickAt))}`);
  const loadedFaces = pairs.map((p) => p.program.loaded);
  console.log(
    `  font faces loaded at the first answered click: median ${median(loadedFaces)} (min ${sorted(loadedFaces)[0]}, max ${sorted(loadedFaces).at(-1)}) of the ${pairs[0].program.faces} the page declares`,
  );
  const anonRatios = pairs.map((p) => p.program.memory.anon / p.minimal.memory.anon);
  const mib = (kind, key) => median(pairs.map((p) => p[kind].memory[key])).toFixed(0);
  console.log(`settled memory of all processes, 3 s after the first answered click: anonymous, proportional (PSS)`);
  console.log(`  program median ${mib("program", "anon")} MiB anonymous, ${mib("program", "mib")} MiB PSS  (PSS goal <= ${MEMORY_GOAL_MIB} MiB: ${verdict(median(programMib) <= MEMORY_GOAL_MIB)})`);
  console.log(`  minimal empty page median ${mib("minimal", "anon")} MiB anonymous, ${mib("minimal", "mib")} MiB PSS`);
  console.log(`  anonymous, program / minimal empty page: ${spread(anonRatios)}  goal <= ${MEMORY_RATIO_GOAL}: ${verdict(median(anonRatios) <= MEMORY_RATIO_GOAL)}`);
  console.log(`  PSS, program / minimal empty page: ${spread(memoryRatios)}`);
  console.log(`  per process, median MiB, anonymous / PSS, program | minimal empty page:`);
  for (const part of PARTS) {
    const figure = (kind, key) => median(pairs.map((p) => p[kind].memory.parts[part][key])).toFixed(0);
    console.log(`    ${part.padEnd(8)} ${figure("program", "anon")} / ${figure("program", "mib")} | ${figure("minimal", "anon")} / ${figure("minimal", "mib")}`);
  }
  for (const kind of ["program", "minimal"]) {
    for (const { pid, comm, top } of pairs.at(-1)[kind].mappings ?? []) {
      console.log(`  ${kind} ${comm} (${pid}), largest mappings (MiB):`);
      for (const [name, mib] of top) console.log(`    ${mib.toFixed(1).padStart(6)}  ${name}`);
    }
  }
}

main()
  .then(() => {
    cleanup();
    process.exit(0);
  })
  .catch((error) => {
    console.error(error?.stack ?? error);
    cleanup();
    process.exit(1);
  });

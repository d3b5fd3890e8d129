// The program's start to its first interactive main window (with the boot
// overlay gone, a click on a tab shows that tab) and its settled memory with
// the whole front-end loaded, beside the minimal WebKitGTK program of
// shell_bench.cpp loading the same page in the same run, each as a ratio.
// The program is started by WebKit's WebDriver (a test build with automation);
// the minimal program runs the same probe through its own evaluation. Memory
// is the proportional memory of each program and all its processes, 3 s after
// the first answered click. Run through interactive_start_bench.sh.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";

import { Driver, cleanup, programEnv, sleep, startDisplay, tempDir } from "../tests/e2e/harness.mjs";

const build = resolve(process.argv[2] ?? "build/debug");
const RUNS = Number(process.argv[3] ?? 5);
const program = join(build, "src/ivra-manager");
const minimal = join(build, "bench/bench_shell");
const GOAL = 1.2;

// The same probe as kTabsAnswerProbe of shell_bench.cpp.
const PROBE = `const done = arguments[arguments.length - 1];
  const tab = document.querySelector('[data-tab=node]');
  if (document.querySelector('.ivra-boot-overlay') || !tab) { done(false); return; }
  tab.click();
  requestAnimationFrame(() => {
    const surface = document.querySelector('[data-surface=node]');
    done(!!surface && !surface.hidden);
  });`;

// Proportional memory of a process and all its descendants, in MiB.
function treePssMib(root) {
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
  let kib = 0;
  const stack = [root];
  while (stack.length > 0) {
    const pid = stack.pop();
    try {
      kib += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
    stack.push(...(children.get(pid) ?? []));
  }
  return kib / 1024;
}

// The pid of the program under test (WebKit's WebDriver starts it).
function programPid() {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0")[0] === program) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

async function measureProgram(display) {
  const home = tempDir("ivra-bench-home-");
  const env = programEnv(display, home);
  const driver = await Driver.start(env);
  try {
    const started = performance.now();
    const session = await driver.newSession(program);
    while (!(await session.executeAsync(PROBE).catch(() => false))) await sleep(10);
    const ms = performance.now() - started;
    await sleep(3000);
    const pid = programPid();
    if (pid === null) throw new Error("the program's process was not found");
    const mib = treePssMib(pid);
    await session.close();
    return { ms, mib };
  } finally {
    driver.stop();
  }
}

async function measureMinimal(display) {
  const home = tempDir("ivra-bench-home-");
  const env = { ...programEnv(display, home), TMPDIR: home };
  const started = performance.now();
  const child = spawn(minimal, ["minimal-interactive"], { env, stdio: ["pipe", "pipe", "inherit"] });
  const ended = new Promise((done) => child.on("exit", done));
  const ms = await new Promise((done, fail) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("interactive\n")) done(performance.now() - started);
    });
    child.on("exit", (code) => fail(new Error(`the minimal program ended with ${code} before its tabs answered`)));
  });
  await sleep(3000);
  const mib = treePssMib(child.pid);
  child.stdin.end("go\n");
  await ended;
  return { ms, mib };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const display = await startDisplay();
  const runs = { program: [], minimal: [] };
  for (let i = 0; i < RUNS; i++) {
    runs.program.push(await measureProgram(display));
    // The quit stamp's rapid-restart window is 5 s; let the web processes go.
    await sleep(5500);
    runs.minimal.push(await measureMinimal(display));
    await sleep(1000);
  }
  const figure = (kind, key) => median(runs[kind].map((run) => run[key]));
  const [pm, mm, pp, mp] = [figure("program", "ms"), figure("minimal", "ms"), figure("program", "mib"), figure("minimal", "mib")];
  const verdict = (ratio) => (ratio <= GOAL ? "met" : "NOT met");
  console.log(`start to the first interactive main window (tabs answering a click), median of ${RUNS}`);
  console.log(`  program ${pm.toFixed(0)} ms, minimal ${mm.toFixed(0)} ms, ratio ${(pm / mm).toFixed(2)}  goal <= ${GOAL}: ${verdict(pm / mm)}`);
  console.log(`settled proportional memory of all processes, whole front-end loaded, median of ${RUNS}`);
  console.log(`  program ${pp.toFixed(0)} MiB, minimal ${mp.toFixed(0)} MiB, ratio ${(pp / mp).toFixed(2)}  goal <= ${GOAL}: ${verdict(pp / mp)}`);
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

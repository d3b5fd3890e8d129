// The road of one installation, measured: a package of about 200 MiB of
// incompressible LUT files from the maker's-service stand-in, installed by
// the real program until its status is "installed", against curl +
// sha256sum + bsdtar + cp of the same package and against curl alone to a
// file (the floor: the download by itself) in the same run. At least five
// interleaved rounds (tools, curl, then program); prints the median, min and
// max of the per-round ratios program / tools and program / curl, where the
// program's time goes (download, verify, extract, copy, finish; and every
// command from "verifying" to "installed" with its time and the page's time
// before it), the load beside each round, and the
// resident memory of the
// program's own web process at rest and at its peak during the installs,
// each beside its goal. Run through install_road_bench.sh (private root,
// private Secret Service).
import { execFileSync, spawn } from "node:child_process";
import { randomFillSync } from "node:crypto";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { Driver, cleanup, programEnv, resolveFolders, setDeadline, signInWithServiceSession, startDisplay, tempDir, waitFor } from "../tests/e2e/harness.mjs";

// The whole run's deadline, for every wait in it.
const BENCH_MS = 40 * 60_000;

const here = dirname(fileURLToPath(import.meta.url));
const program = process.env.IVRA_PROGRAM;
const PORT = 18791;
const ORIGIN = `http://127.0.0.1:${PORT}`;
const RUNS = Math.max(5, Number(process.env.IVRA_BENCH_RUNS ?? 5));
const RATIO_GOAL = 0.5;
// The program against the download alone: at most a quarter on top of it.
const CURL_RATIO_GOAL = 1.25;
const GROWTH_GOAL_MIB = 64;
const FILES = 24;
const FILE_BYTES = 8_650_000; // 24 files: 207.6 MB, under the 209,715,200-byte extraction limit
const ID = "bench-luts";
const NAME = "Bench LUTs";
const LUT = resolveFolders("/").lut;
const INSTALL_FOLDER = `${LUT}/ivraworks_${NAME}`;

function fixtures() {
  const source = join(here, "../stand-ins/maker-service/fixtures");
  const dir = tempDir("ivra-bench-fixtures-");
  for (const name of ["users.json", "content.json", "notion.json", "activity.json"]) copyFileSync(join(source, name), join(dir, name));
  const catalog = {
    plugins: [
      {
        id: "plg-bench-luts", slug: ID, name: NAME, version: "1.0.0", description: "Benchmark package", type: "LUT",
        category: "Looks", tags: [], nameLoc: {}, descriptionLoc: {}, cardDescriptionLoc: {}, versionNotes: {},
        languages: [], isPublished: true, contentBlocks: [],
      },
    ],
    packages: [
      {
        id: "pkg-bench-luts-100", pluginId: "plg-bench-luts", version: "1.0.0", platform: "UNIVERSAL", isPublished: true,
        fileName: "bench-luts-1.0.0.zip", folder: ID, createdDaysAgo: 1,
      },
    ],
    languageFiles: [],
  };
  writeFileSync(join(dir, "catalog.json"), JSON.stringify(catalog));
  const files = join(dir, "packages", ID);
  mkdirSync(files, { recursive: true });
  const block = Buffer.alloc(FILE_BYTES);
  for (let i = 0; i < FILES; i++) writeFileSync(join(files, `Bench_${String(i).padStart(2, "0")}.cube`), randomFillSync(block));
  return dir;
}

async function startService(dir) {
  const main = join(here, "../stand-ins/maker-service/main.mjs");
  const child = spawn(process.execPath, [main, "--port", String(PORT), "--fixtures", dir], { stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((resolve, reject) => {
    child.stdout.once("data", resolve);
    child.on("exit", (code) => reject(new Error(`the stand-in ended with ${code}`)));
  });
  return child;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// curl alone, the package to a file: what the download by itself takes.
function curlRun(url, token, work) {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const start = process.hrtime.bigint();
  execFileSync("curl", ["-sS", "-f", "-H", `Authorization: Bearer ${token}`, "-o", join(work, "package.zip"), url]);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// The standard tools on the same package: download, digest, unpack, copy.
function baselineRun(url, token, sha256, work) {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(join(work, "unpacked"), { recursive: true });
  // Beside Resolve's LUT folder, on the same file system.
  const target = "/opt/resolve/bench-baseline";
  rmSync(target, { recursive: true, force: true });
  mkdirSync(target, { recursive: true });
  const start = process.hrtime.bigint();
  execFileSync("curl", ["-sS", "-f", "-H", `Authorization: Bearer ${token}`, "-o", join(work, "package.zip"), url]);
  const digest = execFileSync("sha256sum", [join(work, "package.zip")]).toString().split(" ")[0];
  execFileSync("bsdtar", ["-xf", join(work, "package.zip"), "-C", join(work, "unpacked")]);
  execFileSync("cp", ["-r", `${join(work, "unpacked")}/.`, target]);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (digest !== sha256) throw new Error(`the baseline's digest ${digest} is not ${sha256}`);
  return ms;
}

// The processes of one parent, by pid, with their command lines.
function childrenOf(parent) {
  const out = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === parent) out.push({ pid: Number(pid), cmdline: readFileSync(`/proc/${pid}/cmdline`, "utf8").replace(/\0/g, " ") });
    } catch {
      // the process ended meanwhile
    }
  }
  return out;
}

// The program's pid: the process running its file.
function programPid() {
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0] === program) return Number(pid);
    } catch {
      // the process ended meanwhile
    }
  }
  throw new Error(`no process runs ${program}`);
}

// Resident memory now and at its peak (KiB) of a process.
function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+) kB`).exec(status)?.[1] ?? NaN);
  return { rss: field("VmRSS"), hwm: field("VmHWM") };
}

const mib = (kib) => (kib / 1024).toFixed(0);

async function main() {
  setDeadline(BENCH_MS);
  if (!program) throw new Error("IVRA_PROGRAM must name a test build of the program");
  if (process.env.IVRA_PRIVATE_ROOT !== "1") throw new Error("run through bench/install_road_bench.sh (private root)");
  const dir = fixtures();
  const service = await startService(dir);
  const display = await startDisplay();
  const home = tempDir("ivra-bench-home-");
  mkdirSync(join(home, "tmp"), { recursive: true });
  const driver = await Driver.start(programEnv(display, home));
  const session = await driver.newSession(program);
  try {
    await session.waitForBridge();
    await waitFor("the shell", () => session.execute("return !!window.__ivraTest && !document.querySelector('.ivra-boot-overlay');"));
    const token = await signInWithServiceSession(session, ORIGIN, "user@ivra.example");
    await waitFor("the manifest", () => session.execute("return window.__ivraTest.installStore.getState().manifestLoaded;"));
    const wire = (await (await fetch(`${ORIGIN}/api/v1/plugins`)).json()).items.find((item) => item.slug === ID);
    const item = {
      id: ID, name: wire.name, type: wire.type, latestVersion: wire.latestVersion, latestPackageId: wire.latestPackageId,
      latestPackageSha256: wire.latestPackageSha256, latestPackageFileName: wire.latestPackageFileName, languageFiles: [],
    };
    const url = `${ORIGIN}/api/v1/packages/${encodeURIComponent(item.latestPackageId)}/download`;
    const size = Number((await fetch(url, { method: "HEAD", headers: { Authorization: `Bearer ${token}` } })).headers.get("content-length"));
    const manifestPath = (await session.bridge("window.__IVRA__.invoke('get_manifest_path', {})")).value;
    const downloads = join(dirname(manifestPath), "downloads");
    await session.execute("window.__ivraTest.installStore.getState().approveLargeDownload(arguments[0]); return true;", [ID]);
    console.log(`package: ${FILES} files, ${(FILES * FILE_BYTES / 1048576).toFixed(1)} MiB unpacked, ${(size / 1048576).toFixed(1)} MiB zipped`);

    // The program's own web processes (not any other WebKit on the machine),
    // at rest before the installs; their peaks are counted from here on.
    const webProcesses = childrenOf(programPid()).filter((p) => p.cmdline.includes("WebKitWebProcess"));
    if (webProcesses.length === 0) throw new Error("the program has no web process");
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const rest = new Map(webProcesses.map((p) => [p.pid, memoryOf(p.pid).rss]));
    for (const p of webProcesses) writeFileSync(`/proc/${p.pid}/clear_refs`, "5");

    const work = tempDir("ivra-bench-baseline-");
    const parts = { download: [], verify: [], extract: [], copy: [], finish: [] };
    const tools = [];
    const curls = [];
    const programRuns = [];
    // The time until the action's promise settled, its backup and journal gone.
    const settledRuns = [];
    // The commands after the download, per run.
    const roads = [];
    for (let run = 0; run < RUNS; run++) {
      tools.push(baselineRun(url, token, item.latestPackageSha256, work));
      curls.push(curlRun(url, token, work));
      // A clean slate: the files, the download and the record go.
      rmSync(INSTALL_FOLDER, { recursive: true, force: true });
      rmSync(downloads, { recursive: true, force: true });
      await session.bridge("window.__ivraTest.installStore.getState().refreshFromInstallRoots()");
      await session.execute(
        `window.__benchRun = null;
         window.__ivraTest.commandTrace.start();
         const store = window.__ivraTest.installStore;
         const start = performance.now();
         // Where the time goes: when each phase of the status began.
         const phases = [];
         const stop = store.subscribe((state) => {
           const status = state.catalogInstallStatus[arguments[0].id];
           const key = status ? status.phase + ' ' + (status.message ?? '') : '';
           if (status && (phases.length === 0 || phases[phases.length - 1].key !== key)) phases.push({ key, at: performance.now() - start });
         });
         store.getState().installCatalogPlugin(arguments[0]).then(
           (ok) => {
             stop();
             const commands = window.__ivraTest.commandTrace.stop().map((c) => ({ ...c, startMs: c.startMs - start, endMs: c.endMs - start }));
             window.__benchRun = { ok, ms: performance.now() - start, phases, commands, status: store.getState().catalogInstallStatus[arguments[0].id] };
           },
           (error) => { window.__benchRun = { ok: false, error: String(error) }; });
         return true;`,
        [item],
      );
      const result = await waitFor("the installation", () => session.execute("return window.__benchRun;"));
      if (!result.ok || result.status?.phase !== "installed") throw new Error(`the installation failed: ${JSON.stringify(result)}`);
      // Download until verifying begins, verify until installing begins, the
      // extraction and the copy as their commands took, the rest until the
      // status says "installed" is finish.
      const phaseAt = (phase) => result.phases.find((p) => p.key.startsWith(phase))?.at ?? NaN;
      const installedAt = phaseAt("installed");
      if (!Number.isFinite(installedAt)) throw new Error(`the status never said installed: ${JSON.stringify(result.phases)}`);
      programRuns.push(installedAt);
      settledRuns.push(result.ms);
      const commandMs = (name) =>
        result.commands.filter((c) => c.command === name).reduce((sum, c) => sum + (c.endMs - c.startMs), 0);
      const run_ = {
        download: phaseAt("verifying"),
        verify: phaseAt("installing") - phaseAt("verifying"),
        extract: commandMs("extract_package"),
        copy: commandMs("copy_package_files"),
      };
      run_.finish = installedAt - run_.download - run_.verify - run_.extract - run_.copy;
      for (const [name, ms] of Object.entries(run_)) parts[name].push(ms);
      const shown = Object.entries(run_).map(([name, ms]) => `${name} ${ms.toFixed(0)}`).join(", ");
      console.log(
        `run ${run + 1}: tools ${tools[run].toFixed(0)} ms, curl ${curls[run].toFixed(0)} ms, ` +
          `program ${installedAt.toFixed(0)} ms (${shown}; settled ${result.ms.toFixed(0)}); ` +
          `load ${readFileSync("/proc/loadavg", "utf8").split(" ")[0]}`,
      );
      // Every command from "verifying" until "installed", in the order they
      // were asked for: its time and the page's own time before it (since
      // the previous command ended, or the phase began), then the page's time
      // from the last one to "installed".
      const verifyingAt = phaseAt("verifying");
      const road = result.commands.filter((c) => c.startMs >= verifyingAt && c.startMs <= installedAt).sort((a, b) => a.startMs - b.startMs);
      let ended = verifyingAt;
      const steps = road.map((c) => {
        const step = { command: c.command, ms: c.endMs - c.startMs, before: Math.max(0, c.startMs - ended) };
        ended = Math.max(ended, c.endMs);
        return step;
      });
      roads.push({ steps, tail: Math.max(0, installedAt - ended) });
      console.log(
        `  road after the download: ${steps.map((s) => `${s.command} ${s.ms.toFixed(1)} (+${s.before.toFixed(1)})`).join(", ")}; ` +
          `page until installed +${Math.max(0, installedAt - ended).toFixed(1)}`,
      );
      // The commands that took a while after "installed", where the main
      // thread may still be held.
      const after = result.commands.filter((c) => c.startMs > installedAt && c.endMs - c.startMs >= 10);
      if (after.length > 0) console.log(`  after installed, 10 ms or more: ${after.map((c) => `${c.command} ${(c.endMs - c.startMs).toFixed(0)}`).join(", ")}`);
    }
    // Each pair ran back to back on the same machine state, so the ratio of
    // one pair is what the load at that moment did to both sides.
    const ratios = programRuns.map((ms, i) => ms / tools[i]);
    const ratio = median(ratios);
    const curlRatios = programRuns.map((ms, i) => ms / curls[i]);
    const curlRatio = median(curlRatios);
    const downloadRatios = parts.download.map((ms, i) => ms / curls[i]);
    // The web process that grew most is the one that did the page's work.
    const web = webProcesses
      .map((p) => ({ rest: rest.get(p.pid), peak: memoryOf(p.pid).hwm }))
      .sort((a, b) => b.peak - b.rest - (a.peak - a.rest))[0];
    const growth = web.peak - web.rest;
    const shellPeak = memoryOf(programPid()).hwm;
    console.log(`load: ${readFileSync("/proc/loadavg", "utf8").trim()}`);
    console.log(`tools (curl + sha256sum + bsdtar + cp), median of ${RUNS}: ${median(tools).toFixed(0)} ms`);
    console.log(`curl alone to a file, median of ${RUNS}: ${median(curls).toFixed(0)} ms`);
    console.log(
      `program, median of ${RUNS}: ${median(programRuns).toFixed(0)} ms (` +
        Object.entries(parts).map(([name, values]) => `${name} ${median(values).toFixed(0)}`).join(", ") +
        ")",
    );
    // The road's steps by position, when every run asked for the same commands.
    const names = roads.map((r) => r.steps.map((s) => s.command).join(" "));
    if (names.every((n) => n === names[0])) {
      const shown = roads[0].steps.map((s, i) => {
        const ms = median(roads.map((r) => r.steps[i].ms));
        const before = median(roads.map((r) => r.steps[i].before));
        return `${s.command} ${ms.toFixed(1)} (+${before.toFixed(1)})`;
      });
      console.log(
        `road after the download, median per step (command ms (+page ms before it)): ${shown.join(", ")}; ` +
          `page until installed +${median(roads.map((r) => r.tail)).toFixed(1)}`,
      );
    }
    console.log(
      `program / tools per pair: median ${ratio.toFixed(2)}, min ${Math.min(...ratios).toFixed(2)}, ` +
        `max ${Math.max(...ratios).toFixed(2)} (${ratios.map((r) => r.toFixed(2)).join(" ")}); ` +
        `goal: median at most ${RATIO_GOAL}: ${ratio <= RATIO_GOAL ? "met" : "not met"}`,
    );
    console.log(
      `program / curl alone per round: median ${curlRatio.toFixed(2)}, min ${Math.min(...curlRatios).toFixed(2)}, ` +
        `max ${Math.max(...curlRatios).toFixed(2)} (${curlRatios.map((r) => r.toFixed(2)).join(" ")}); ` +
        `goal: median at most ${CURL_RATIO_GOAL}: ${curlRatio <= CURL_RATIO_GOAL ? "met" : "not met"}; ` +
        `its download / curl: median ${median(downloadRatios).toFixed(2)}; settled, median ${median(settledRuns).toFixed(0)} ms`,
    );
    console.log(
      `web process: rest ${mib(web.rest)} MiB, peak ${mib(web.peak)} MiB, growth ${mib(growth)} MiB ` +
        `(goal: growth at most ${GROWTH_GOAL_MIB} MiB: ${growth <= GROWTH_GOAL_MIB * 1024 ? "met" : "not met"}); ` +
        `program peak ${mib(shellPeak)} MiB`,
    );
  } finally {
    await session.close();
    driver.stop();
    service.kill("SIGTERM");
  }
}

try {
  await main();
} catch (error) {
  console.error(`install road benchmark failed: ${error && error.stack ? error.stack : error}`);
  process.exitCode = 1;
} finally {
  cleanup();
}

// Whole-program tests: the program as a user starts it, on a display of its
// own, inside private namespaces (private_root.sh) with a temporary home and
// temporary folder. Usage: node app_e2e.mjs CASE
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  check,
  Driver,
  fail,
  makerServiceRequests,
  programEnv,
  programUnderTest,
  resolveFolders,
  runCase,
  sleep,
  startDisplay,
  startMakerServiceStandIn,
  tempDir,
  visibleWindow,
  waitFor,
} from "./harness.mjs";

const artifacts = join(dirname(fileURLToPath(import.meta.url)), "artifacts");
const program = programUnderTest();

const nodeLog = (home) => join(home, ".local/share/com.ivra.plugin-manager/ZENTO+/nodetoggle.log");
const stampFile = (env) => join(env.TMPDIR, "ivra-node-toggle-quit-stamp");
const now = () => Math.floor(Date.now() / 1000);

async function environment() {
  // Resolve's folders, /Library and /Applications must be the namespace's own, never the machine's.
  check(process.env.IVRA_PRIVATE_ROOT === "1", "run through private_root.sh");
  const display = await startDisplay();
  const home = tempDir("ivra-app-e2e-home-");
  mkdirSync(join(home, "tmp"), { recursive: true });
  return { display, home, env: programEnv(display, home) };
}

// The program started as a user starts it: no options.
function launch(env) {
  const child = spawn(program, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  const run = { child, out: "", err: "", exit: null };
  child.stdout.on("data", (chunk) => (run.out += chunk.toString()));
  child.stderr.on("data", (chunk) => (run.err += chunk.toString()));
  run.ended = new Promise((resolve) =>
    child.on("exit", (code, signal) => {
      run.exit = { code, signal };
      resolve(run.exit);
    }),
  );
  return run;
}


async function endsWith(run, signal, code) {
  const started = now();
  run.child.kill(signal);
  const exit = await Promise.race([run.ended, sleep(15000).then(() => null)]);
  check(exit !== null, `the program ended after ${signal}`);
  check(exit.code === code, `${signal} ends with ${code}: ${JSON.stringify(exit)}\n${run.err.slice(-2000)}`);
  return started;
}

function checkFreshStamp(env, since) {
  const text = readFileSync(stampFile(env), "utf8");
  check(/^[0-9]+$/.test(text), `the stamp is decimal digits only: ${JSON.stringify(text)}`);
  const stamp = Number(text);
  check(stamp >= since && stamp <= now() + 1, `the stamp ${stamp} is the time of the quit (${since})`);
}


// The menu-bar item on the session bus, read and clicked through gdbus as a
// tray host would.
const trayPath = "/org/ayatana/NotificationItem/ivra_tray";
function gdbus(env, args) {
  return execFileSync("gdbus", ["call", "--session", ...args], { env, timeout: 10000 }).toString();
}
function trayOwner(env) {
  const names = gdbus(env, ["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                            "--method", "org.freedesktop.DBus.ListNames"]).match(/':[0-9.]+'/g) ?? [];
  for (const quoted of names) {
    const name = quoted.slice(1, -1);
    try {
      const xml = execFileSync("gdbus", ["introspect", "--session", "--dest", name, "--object-path", `${trayPath}/Menu`],
                               { env, timeout: 10000, stdio: ["ignore", "pipe", "ignore"] }).toString();
      if (xml.includes("com.canonical.dbusmenu")) return name;
    } catch {
      // not this one
    }
  }
  return "";
}
// The menu's entries in order: {id, label} or {id, separator: true}.
function trayMenu(env, owner) {
  const text = gdbus(env, ["--dest", owner, "--object-path", `${trayPath}/Menu`, "--method",
                           "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]"]);
  const entries = [];
  for (const match of text.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
    const props = match[2];
    const label = props.match(/'label': <'([^']*)'>/);
    entries.push(props.includes("'separator'") ? { id: Number(match[1]), separator: true }
                                                : { id: Number(match[1]), label: label ? label[1] : "" });
  }
  return entries;
}
function trayClick(env, owner, label) {
  const entry = trayMenu(env, owner).find((e) => e.label === label);
  check(entry, `a menu entry ${label}`);
  gdbus(env, ["--dest", owner, "--object-path", `${trayPath}/Menu`, "--method", "com.canonical.dbusmenu.Event",
              String(entry.id), "clicked", "<0>", "0"]);
}
// The window's picture as the X server holds it: its mean colour and how
// light its lightest tenth is (0..1).
function windowPicture(env, id) {
  const png = execFileSync("import", ["-window", id, "png:-"], { env, timeout: 10000 });
  const out = execFileSync(
    "convert",
    ["png:-", "-colorspace", "Gray", "-format", "%[fx:mean] %[fx:maxima] %[fx:w]x%[fx:h]", "info:"],
    { input: png },
  ).toString().trim().split(" ");
  return { png, mean: Number(out[0]), size: out[2] };
}

// The one line in which the program says whether its web views composite
// with GL.
function compositingLine(run) {
  const lines = run.err.match(/^\[webview\] compositing .*$/gm) ?? [];
  check(lines.length === 1, `one compositing line: ${JSON.stringify(lines)}\n${run.err.slice(-2000)}`);
  return lines[0];
}

const labels = (env, owner) => trayMenu(env, owner).map((e) => (e.separator ? "-" : e.label)).join("|");

// How many ends of its web process in a row a page is loaded again after.
const CRASH_RELOADS = 3;

// The ids of the program's web-content processes (the private root's process
// namespace holds only this case's).
function webProcesses() {
  try {
    return execFileSync("pgrep", ["-f", "/WebKitWebProcess( |$)"], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

const cases = {
  // A page whose web process keeps ending is loaded again a few times, then
  // the window shows why instead of reloading for ever.
  async crashing_page_stops_reloading() {
    const { env } = await environment();
    // Each load of the page asks the service stand-in for content: that tells
    // the page has started, and its process may be ended (WebKit itself gives
    // up when a process it is still starting goes away).
    const origin = process.env.IVRA_MAKER_SERVICE_ORIGIN ?? "";
    const port = /^http:\/\/127\.0\.0\.1:(\d+)$/.exec(origin)?.[1];
    check(port, `a test build pointed at a local service: ${origin}`);
    const service = (await startMakerServiceStandIn(Number(port))).child;
    const loads = async () => (await makerServiceRequests(origin, "/api/v1/content-entries")).length;
    const run = launch(env);
    const count = (text) => run.err.split(text).length - 1;
    try {
      await waitFor("main on the display", () => visibleWindow(env));
      let before = [];
      let loadsSeen = 0;
      for (let end = 1; end <= CRASH_RELOADS; end++) {
        await waitFor(`the page's load ${end}`, async () => (await loads()) > loadsSeen);
        const processes = await waitFor(
          `a new web process of the page (${end})`,
          () => (webProcesses().some((pid) => !before.includes(pid)) ? webProcesses() : null),
        );
        for (const pid of processes) process.kill(pid, "SIGKILL");
        loadsSeen = await loads();
        before = processes;
        await waitFor(`the program to see end ${end}`, () => count("the page's web process crashed") >= end);
      }
      check(count("loading the page again") === CRASH_RELOADS - 1, `reloaded ${count("loading the page again")} times:\n${run.err.slice(-2000)}`);
      check(run.err.includes("the window stops reloading it"), `the window stopped reloading:\n${run.err.slice(-2000)}`);
      // The explanation is a page of its own, shown by a new web process.
      await waitFor("a web process for the explanation", () => webProcesses().some((pid) => !before.includes(pid)));
      check(visibleWindow(env) !== "", "the window stays");
      check(count("loading the page again") === CRASH_RELOADS - 1, "no reload after the explanation");
      check((await loads()) === loadsSeen, "the page was not loaded again");
    } finally {
      await endsWith(run, "SIGTERM", 143);
      service.kill("SIGTERM");
    }
  },

  // The program starts, shows "main" a little after set-up, creates Resolve's
  // folders (inside the namespace), logs its launch and ends with 130 on SIGINT.
  async startup_and_sigint() {
    const { home, env } = await environment();
    const started = Date.now();
    const run = launch(env);
    await waitFor("main on the display", () => visibleWindow(env));
    const shownAfter = Date.now() - started;
    check(shownAfter < 15000, `main shown after ${shownAfter} ms`);
    const resolve = resolveFolders(home);
    for (const dir of [resolve.lut, resolve.dctl, resolve.powergrade, resolve.scripts]) {
      check(existsSync(dir) && statSync(dir).isDirectory(), `folder ${dir}`);
    }
    const log = await waitFor("the launch in the node-toggle log", () => {
      const text = existsSync(nodeLog(home)) ? readFileSync(nodeLog(home), "utf8") : "";
      return text.includes("] startup | IVRA Manager launched\n") ? text : "";
    });
    check(log.includes("=== ") && log.includes("v0.1.0"), "the log's header line");
    check(/\[bilibili-loopback\] listening on 127\.0\.0\.1:[0-9]+\n/.test(run.out), `loopback line: ${run.out}`);
    check(!run.out.includes("rapid restart"), "no wait without a stamp");
    // Without a GPU the web views paint without GL compositing.
    const compositing = compositingLine(run);
    if (!existsSync("/dev/dri")) {
      check(compositing === "[webview] compositing off: no DRI render device", `chosen: ${compositing}`);
    } else {
      check(/^\[webview\] compositing (on|off): \S/.test(compositing), `chosen: ${compositing}`);
    }
    const since = await endsWith(run, "SIGINT", 130);
    checkFreshStamp(env, since);
  },

  // SIGTERM ends with 143 and a fresh stamp; a start right after it waits
  // for the old web processes and says so, then starts as usual.
  async sigterm_and_rapid_restart() {
    const { env } = await environment();
    const first = launch(env);
    await waitFor("main on the display", () => visibleWindow(env));
    const since = await endsWith(first, "SIGTERM", 143);
    checkFreshStamp(env, since);
    // The environment setting forces the choice either way.
    const second = launch({ ...env, IVRA_WEBVIEW_COMPOSITING: "on" });
    await waitFor("the rapid-restart line", () => second.out.includes("[startup] rapid restart detected, waiting up to 6s\n"));
    await waitFor("main on the display again", () => visibleWindow(env));
    // The namespace holds no other web process, so the old one's end is seen
    // within the 12 polls of 500 ms.
    check(/\[startup\] WebKit cleared after [0-6]s\n/.test(second.out), `the old web process was seen to end: ${second.out}`);
    await waitFor("the compositing line", () => second.err.includes("[webview] compositing"));
    const forced = compositingLine(second);
    check(forced === "[webview] compositing on: forced by IVRA_WEBVIEW_COMPOSITING=on", `forced: ${forced}`);
    await endsWith(second, "SIGINT", 130);
  },

  // The page's commands are answered; a second launch ends at once and
  // brings the running main window back.
  async page_command_and_second_launch() {
    const { home, env } = await environment();
    const driver = await Driver.start(env);
    const session = await driver.newSession(program);
    await session.waitForBridge();
    const resolve = resolveFolders(home);
    const call = async (expression) => {
      const answer = await session.bridge(expression);
      check(answer.ok, `${expression}: ${JSON.stringify(answer)}`);
      return answer.value;
    };
    check((await call("window.__IVRA__.invoke('get_hotkey_enabled', {})")) === true, "hotkeys on at start");
    const roots = await call("window.__IVRA__.invoke('resolve_roots', {})");
    check(roots.lut === resolve.lut && roots.dctl === resolve.lut && roots.powergrade === resolve.powergrade &&
            roots.scripts === resolve.scripts && roots.ofx === resolve.ofx, `roots: ${JSON.stringify(roots)}`);
    check((await call(`window.__IVRA__.invoke('folder_exists', { path: ${JSON.stringify(resolve.dctl)} })`)) === true,
          "the DCTL folder was made at start-up");
    check((await call("window.__IVRA__.invoke('set_hotkey_enabled', { enabled: false })")) === false, "switched off");
    check((await call("window.__IVRA__.invoke('get_hotkey_enabled', {})")) === false, "reads off");

    // Start-up shows "main" after a delay; minimise it only once that has happened.
    await waitFor("main shown by start-up", async () => (await call("window.__IVRA__.call('window:is-visible')")) === true);
    await call("window.__IVRA__.call('window:minimize')");
    await waitFor("main minimised", async () => (await call("window.__IVRA__.call('window:is-minimized')")) === true);
    const started = Date.now();
    execFileSync(program, [], { env, timeout: 15000 });
    check(Date.now() - started < 10000, "the second launch ends at once");
    await waitFor("main back", async () =>
      (await call("window.__IVRA__.call('window:is-minimized')")) === false &&
      (await call("window.__IVRA__.call('window:is-visible')")) === true);
    await waitFor("main focused", async () => (await call("window.__IVRA__.call('window:is-focused')")) === true);
    const labels = await call("window.__IVRA__.call('window:get-all-windows')");
    check(JSON.stringify(labels) === '["main"]', `one window: ${JSON.stringify(labels)}`);
    await session.close();
    driver.stop();
  },

  // The menu-bar item: its texts, the hotkey switch, hiding and bringing
  // back the windows, and Quit (exit 0 with a fresh stamp).
  async menu_bar_item() {
    const { home, env } = await environment();
    // The page brings "main" forward itself when it starts, which on a loaded
    // machine can come after the first clicks below. Its first request to the
    // service stand-in tells that it has started.
    const origin = process.env.IVRA_MAKER_SERVICE_ORIGIN ?? "";
    const port = /^http:\/\/127\.0\.0\.1:(\d+)$/.exec(origin)?.[1];
    const service = port ? (await startMakerServiceStandIn(Number(port))).child : null;
    const run = launch(env);
    try {
      await waitFor("main on the display", () => visibleWindow(env));
      if (service) {
        await waitFor("the page's first request", async () => (await makerServiceRequests(origin, "/api/")).length > 0);
      }
      await trayCase(home, env, run);
    } finally {
      service?.kill("SIGTERM");
    }
  },

  // Ctrl+Q in the main window quits as the menu's Quit does: exit 0 and a
  // fresh stamp, whether or not a tray shows the item.
  async ctrl_q_quits() {
    const { env } = await environment();
    const run = launch(env);
    const id = (await waitFor("main on the display", () => visibleWindow(env))).split("\n")[0];
    // The key goes to the window, whatever its page is doing.
    await waitFor("the window focused", () => {
      execFileSync("xdotool", ["windowactivate", "--sync", id], { env });
      return execFileSync("xdotool", ["getactivewindow"], { env }).toString().trim() === id;
    });
    const since = now();
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+q"], { env });
    const exit = await Promise.race([run.ended, sleep(15000).then(() => null)]);
    check(exit && exit.code === 0, `Ctrl+Q ends with 0: ${JSON.stringify(exit)}\n${run.err.slice(-2000)}`);
    checkFreshStamp(env, since);
  },

  // From the first frame the main window shows the app's dark background,
  // never the toolkit's white: every picture taken while the page loads is dark.
  async first_frame_is_dark() {
    const { env } = await environment();
    const run = launch(env);
    const id = (await waitFor("main on the display", () => visibleWindow(env))).split("\n")[0];
    // Pictures for the first 3 s of the window, and at least three of them:
    // one picture may take a second or more on a busy machine, which makes
    // this case slower there, not fewer pictures.
    const pictures = [];
    const started = Date.now();
    const deadline = started + 120000;
    while ((pictures.length < 3 || Date.now() < started + 3000) && Date.now() < deadline) {
      try {
        pictures.push(windowPicture(env, id));
      } catch {
        // The window may be between two states; the next picture counts.
      }
    }
    check(pictures.length >= 3, `pictures of the window while it loads: ${pictures.length}`);
    const first = pictures[0];
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, "app-first-frame.png"), first.png);
    const light = pictures.filter((picture) => picture.mean > 0.5);
    check(
      light.length === 0,
      `${light.length} of ${pictures.length} pictures are light (means ${pictures.map((p) => p.mean.toFixed(2)).join(", ")})`,
    );
    await endsWith(run, "SIGINT", 130);
  },
};

// The menu-bar item's menu: the hotkey switch, hiding and showing, quitting.
async function trayCase(home, env, run) {
  const owner = await waitFor("the menu-bar item on the bus", () => trayOwner(env));
  const title = gdbus(env, ["--dest", owner, "--object-path", trayPath, "--method", "org.freedesktop.DBus.Properties.Get",
                            "org.kde.StatusNotifierItem", "Title"]);
  check(title.includes("Plugin Manager"), `title: ${title}`);
  check(labels(env, owner) === "Hotkeys: On|-|Hide Manager|-|Quit", `menu: ${labels(env, owner)}`);

  trayClick(env, owner, "Hotkeys: On");
  await waitFor("hotkeys off", () => labels(env, owner).startsWith("Hotkeys: Off|"));
  const stored = join(home, ".local/share/com.ivra.plugin-manager/ZENTO+/hotkey_enabled");
  check(readFileSync(stored, "utf8") === "0", "the switch is stored off");

  trayClick(env, owner, "Hide Manager");
  await waitFor("main minimised", () => visibleWindow(env) === "");
  check(labels(env, owner).includes("|Show Manager|"), `menu: ${labels(env, owner)}`);
  // The item decides by the window's state as the program last heard it from
  // the window manager, which on a loaded machine can lag behind the screen:
  // a click that came before the program saw its window minimised minimises
  // it again, and the item still offers "Show Manager".
  for (let click = 1; ; click += 1) {
    trayClick(env, owner, "Show Manager");
    try {
      await waitFor("main back", () => visibleWindow(env) !== "");
      break;
    } catch (error) {
      if (click === 3 || !labels(env, owner).includes("|Show Manager|")) throw error;
    }
  }
  check(labels(env, owner).includes("|Hide Manager|"), `menu: ${labels(env, owner)}`);

  const since = now();
  trayClick(env, owner, "Quit");
  const exit = await Promise.race([run.ended, sleep(15000).then(() => null)]);
  check(exit && exit.code === 0, `Quit ends with 0: ${JSON.stringify(exit)}`);
  checkFreshStamp(env, since);
}

await runCase(cases);

// Drives the real program in the real engine: a private X display with a
// window manager, WebKit's WebDriver starting the program with automation
// allowed, and a temporary home folder so nothing real is touched.

import { spawn, spawnSync, execFileSync } from "node:child_process";
import { appendFileSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const children = [];
const cleanups = [];

// ---- what every case script needs first ----

// Where the cases save their screenshots (not committed).
export const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), "artifacts");

// The program under test, named by IVRA_PROGRAM; without it the script ends
// with status 2.
export function programUnderTest() {
  const program = process.env.IVRA_PROGRAM;
  if (!program) {
    console.error("IVRA_PROGRAM must name the program under test");
    process.exit(2);
  }
  return program;
}

// Cases that write into the system's own folders (Resolve's, /Library) run
// only inside private_root.sh; elsewhere the script ends with status 2.
export function requirePrivateRoot() {
  if (process.env.IVRA_PRIVATE_ROOT !== "1") {
    console.error("these cases write into the system's folders and must run inside private_root.sh");
    process.exit(2);
  }
}

export function fail(message) {
  throw new Error(message);
}

export function check(condition, message) {
  if (!condition) fail(message);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every wait of a case follows the page's (or the program's) own state and
// ends at one deadline for the whole case, just below CTest's time-out for it
// (300 s): a slow machine makes a case slower, not red, and a case that does
// fail still ends the processes it started.
const CASE_MS = 260000;
let caseEnd = Date.now() + CASE_MS;

// A benchmark is no case: it runs outside CTest for as long as its rounds
// take, and its own deadline replaces the case's for every wait from now on.
export function setDeadline(ms) {
  caseEnd = Date.now() + ms;
}

// Whether the deadline has passed, so that a wait that ends for that reason
// says so instead of blaming what it waited for.
function pastDeadline() {
  return Date.now() >= caseEnd;
}

async function poll(probe, end) {
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return { value: last };
    } catch (error) {
      last = error;
    }
    await sleep(100);
  }
  return { last };
}

// Waits until the probe answers something true, up to the case's deadline.
export async function waitFor(what, probe) {
  const { value, last } = await poll(probe, caseEnd);
  if (value) return value;
  fail(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// One try of something that is tried again when it does not happen (a press
// repeated, a start retried): the probe's answer within `ms`, or false.
export async function waitAttempt(what, probe, ms) {
  const { value } = await poll(probe, Math.min(caseEnd, Date.now() + ms));
  return value ?? false;
}

function track(child) {
  children.push(child);
  return child;
}

// A display of its own: Xvfb picks a free number and tells us (no races
// between tests running side by side).
export async function startDisplay() {
  const xvfb = track(
    spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    }),
  );
  const display = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  track(spawn("openbox", [], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" }));
  await sleep(200);
  return display;
}

// Resolve for Linux's folders as the program uses them: LUTs and DCTLs in
// Resolve's installation folder, PowerGrades and Fusion scripts under the
// user's home, OFX plug-ins in the machine's OFX folder.
export function resolveFolders(home) {
  const user = join(home, ".local/share/DaVinciResolve");
  return {
    lut: "/opt/resolve/LUT",
    dctl: "/opt/resolve/LUT/DCTL",
    powergrade: join(user, "PowerGrades"),
    scripts: join(user, "Fusion/Scripts"),
    ofx: "/usr/OFX/Plugins",
  };
}

// A home on the same mount as Resolve's folders (the private root's own
// "/opt"), as on a machine with one file system: the home's Trash then takes
// files from those folders by a rename.
export function homeBesideResolve(prefix) {
  return tempDir(prefix, "/opt");
}

export function tempDir(prefix, parent = tmpdir()) {
  const dir = mkdtempSync(join(parent, prefix));
  // The engine's helper processes may still be writing caches as they end.
  cleanups.push(() => {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.error(`could not remove ${dir}: ${error.message}`);
    }
  });
  return dir;
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// Environment for the program: the display and a home of its own.
export function programEnv(display, home) {
  return {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
    TMPDIR: join(home, "tmp"),
    // No accessibility bridge: nothing here reads it, and starting its
    // registry costs a loaded machine seconds per window.
    NO_AT_BRIDGE: "1",
  };
}

export class Driver {
  // With a log path, the driver's standard output and error, which the
  // program it starts inherits, go to that file for the caller to read.
  static async start(env, { logPath } = {}) {
    const log = logPath ? openSync(logPath, "a") : null;
    try {
      for (let attempt = 0; attempt < 5 && !pastDeadline(); attempt++) {
        const port = await freePort();
        const stdio = log === null ? "ignore" : ["ignore", log, log];
        const child = track(spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio }));
        const base = `http://127.0.0.1:${port}`;
        try {
          if (await waitAttempt("the WebDriver", async () => (await fetch(`${base}/status`)).ok, 30000)) return new Driver(base, child);
        } catch {
          // the next port
        }
        child.kill("SIGKILL");
      }
    } finally {
      if (log !== null) closeSync(log);
    }
    fail(pastDeadline() ? "the deadline of the run passed before WebKitWebDriver could start" : "WebKitWebDriver did not start");
  }

  constructor(base, child) {
    this.base = base;
    this.child = child;
  }

  async request(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) fail(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  async newSession(binary, args = ["--automation"]) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    return new Session(this, value.sessionId);
  }

  stop() {
    this.child.kill("SIGTERM");
  }
}

const PAINT_NUDGE_START = `if (!window.__ivraPaintNudge) {
    const dot = document.createElement('div');
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
    (document.body || document.documentElement).appendChild(dot);
    let shown = false;
    const timer = setInterval(() => { shown = !shown; dot.style.opacity = shown ? '0.01' : '0'; }, 50);
    window.__ivraPaintNudge = { dot, timer };
  }
  return true;`;
const PAINT_NUDGE_STOP = `const nudge = window.__ivraPaintNudge;
  if (nudge) { clearInterval(nudge.timer); nudge.dot.remove(); delete window.__ivraPaintNudge; }
  return true;`;

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  req(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }
  navigate(url) {
    return this.req("POST", "/url", { url });
  }
  url() {
    return this.req("GET", "/url");
  }
  execute(script, args = []) {
    return this.req("POST", "/execute/sync", { script, args });
  }
  // The script's last argument is the callback that ends it.
  executeAsync(script, args = []) {
    return this.req("POST", "/execute/async", { script, args });
  }
  // WebKit answers a screenshot after the page's next paint. A page drawn
  // without GL compositing (the program's choice on a display without a
  // GPU) that has nothing to change never paints again, so an invisible
  // pixel keeps changing until the picture is taken.
  async screenshot() {
    await this.execute(PAINT_NUDGE_START).catch(() => undefined);
    try {
      return await this.req("GET", "/screenshot");
    } finally {
      await this.execute(PAINT_NUDGE_STOP).catch(() => undefined);
    }
  }
  handles() {
    return this.req("GET", "/window/handles");
  }
  handle() {
    return this.req("GET", "/window");
  }
  switchTo(handle) {
    return this.req("POST", "/window", { handle });
  }
  newWindow() {
    return this.req("POST", "/window/new", { type: "window" });
  }
  async close() {
    try {
      await this.driver.request("DELETE", `/session/${this.id}`);
    } catch {
      // the program may already be gone
    }
  }
  // Waits until the page of the current window has our bridge.
  async waitForBridge() {
    return waitFor("the bridge in the page", () =>
      this.execute("return document.readyState === 'complete' && typeof window.__IVRA__ === 'object';"),
    );
  }
  // Calls the bridge in the page; answers {ok, value} or {ok: false, error}.
  async bridge(expression) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       Promise.resolve().then(() => ${expression})
         .then((value) => done({ ok: true, value: value === undefined ? null : value }),
               (error) => done({ ok: false, error: String(error && error.message !== undefined ? error.message : error),
                                 kind: error && typeof error.kind === "string" ? error.kind : null }));`,
    );
  }
}

// Counts the distinct colours of a PNG (given as base64) with ImageMagick.
// Types text into a field and makes sure the field then holds exactly that
// text. On a loaded machine a dialog may still move the focus in while keys
// are being sent, and keys then land elsewhere; the field is cleared and the
// text typed again until it holds. A field that rewrites what is typed (upper
// case, say) names what it should then hold.
export async function typeText(session, elementId, text, expected = text) {
  const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
  const valueOf = () => session.execute("return arguments[0].value;", [{ [ELEMENT]: elementId }]);
  for (let attempt = 1; ; attempt += 1) {
    await session.req("POST", `/element/${elementId}/value`, { text });
    const value = await valueOf();
    if (value === expected) return;
    if (attempt === 3) fail(`the field holds ${JSON.stringify(value)} after typing ${JSON.stringify(text)} three times`);
    await session.req("POST", `/element/${elementId}/clear`, {});
    await waitFor("the field cleared", async () => (await valueOf()) === "");
  }
}

export function colourCount(pngBase64, crop) {
  const args = ["png:-"];
  if (crop) args.push("-crop", crop, "+repage");
  args.push("-format", "%k", "info:");
  const out = execFileSync("convert", args, { input: Buffer.from(pngBase64, "base64") });
  return Number(out.toString().trim());
}

// The id of the program's main window when the display shows it, else "".
export function visibleWindow(env) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^ivraworks$"], { env }).toString().trim();
  } catch {
    return "";
  }
}

export function cleanup() {
  for (const child of children.reverse()) {
    try {
      child.kill("SIGKILL");
    } catch {
      // already gone
    }
  }
  for (const clean of cleanups.reverse()) clean();
}

// Runs one named case of a table of cases, reporting failure by exit code.
export async function runCase(cases) {
  const name = process.argv[2];
  const body = cases[name];
  if (!body) {
    console.error(`unknown case ${name}; cases: ${Object.keys(cases).join(", ")}`);
    process.exit(2);
  }
  caseEnd = Date.now() + CASE_MS;
  // A case stuck outside a wait is ended too, still below CTest's time-out.
  const timer = setTimeout(() => {
    console.error(`case ${name} took too long`);
    cleanup();
    process.exit(1);
  }, CASE_MS + 10000);
  try {
    await body();
    console.log(`ok ${name}`);
    process.exitCode = 0;
  } catch (error) {
    console.error(`FAILED ${name}: ${error && error.stack ? error.stack : error}`);
    process.exitCode = 1;
  } finally {
    clearTimeout(timer);
    cleanup();
  }
}

// The stand-in of the maker's service on a port of the build's origin. It
// answers once it printed its first line, the port it listens on, which comes
// back with the child; the caller ends the child.
export async function startMakerServiceStandIn(port) {
  const main = fileURLToPath(new URL("../../stand-ins/maker-service/main.mjs", import.meta.url));
  const child = spawn(process.execPath, [main, "--port", String(port)], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(text.split("\n")[0].trim());
    });
    child.on("exit", (code) => reject(new Error(`the maker's-service stand-in ended with ${code}`)));
  });
  return { child, line };
}

// The requests the stand-in logged whose path begins with the prefix.
export async function makerServiceRequests(origin, prefix) {
  const response = await fetch(`${origin}/__control/requests?path=${encodeURIComponent(prefix)}`);
  return (await response.json()).items;
}

// Signs the running program in as an account of the stand-in without the
// dialog: a ready-made session of the stand-in, saved where the page keeps
// its session, then a reload that starts from it. Answers the token.
export async function signInWithServiceSession(session, origin, target) {
  const made = await fetch(`${origin}/__control/sessions`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ target }),
  });
  check(made.ok, `a session for ${target}: ${made.status}`);
  const { token, expiresIn } = await made.json();
  const me = await fetch(`${origin}/api/v1/auth/me`, { headers: { Authorization: `Bearer ${token}` } });
  check(me.ok, `the account of ${target}: ${me.status}`);
  const user = (await me.json()).item;
  const stored = { token, expiresAt: Date.now() + expiresIn * 1000, cachedUser: user };
  const saved = await session.bridge(`window.__IVRA__.invoke('save_auth_token', { token: ${JSON.stringify(stored)} })`);
  check(saved.ok, `save_auth_token: ${JSON.stringify(saved)}`);
  await session.execute("location.reload(); return true;");
  await session.waitForBridge();
  await waitFor(`signed in as ${user.displayName}`, async () =>
    ((await session.execute("const b = document.querySelector('.shell-account-main'); return b ? b.textContent : null;")) ?? "").includes(
      user.displayName,
    ),
  );
  return token;
}


// Publishes a new version of an add-on through the stand-in's staff routes:
// the package (a zip of the given files) and the add-on's version. Answers
// the package record.
export async function publishPackageVersion(origin, pluginId, version, files) {
  const { buildZip, multipartBody } = await import("../../stand-ins/maker-service/index.mjs");
  const made = await fetch(`${origin}/__control/sessions`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ target: "staff@ivra.example" }),
  });
  check(made.ok, `a staff session: ${made.status}`);
  const auth = { Authorization: `Bearer ${(await made.json()).token}` };
  const zip = buildZip(Object.entries(files).map(([name, data]) => ({ name, data })));
  const form = multipartBody({ version, isPublished: "true" }, { file: { fileName: `${pluginId}-${version}.zip`, data: zip } });
  const uploaded = await fetch(`${origin}/api/v1/admin/plugins/${encodeURIComponent(pluginId)}/packages`, {
    method: "POST",
    headers: { ...auth, "Content-Type": form.contentType },
    body: form.body,
  });
  check(uploaded.status === 201, `the package upload of ${pluginId} ${version}: ${uploaded.status} ${await uploaded.clone().text()}`);
  const patched = await fetch(`${origin}/api/v1/admin/plugins/${encodeURIComponent(pluginId)}`, {
    method: "PATCH",
    headers: { ...auth, "Content-Type": "application/json" },
    body: JSON.stringify({ version }),
  });
  check(patched.ok, `the version of ${pluginId}: ${patched.status}`);
  return (await uploaded.json()).item;
}

// ---- page elements through WebDriver ----

export const WEB_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// A page element that a script finds and returns, waited for until the
// script finds it; answers the WebDriver element id.
export async function findElement(session, what, script, args = []) {
  return waitFor(what, async () => {
    const found = await session.execute(script, args);
    return found && found[WEB_ELEMENT] ? found[WEB_ELEMENT] : null;
  });
}

// A real pointer click at the element's centre, as a user gives it, once the
// element can take one: a surface shown for the first time stays unseen until
// the faces its text draws have loaded, and the driver refuses a click on it
// meanwhile.
export async function clickElement(session, id) {
  const end = Math.min(caseEnd, Date.now() + 10_000);
  for (;;) {
    try {
      await session.req("POST", `/element/${id}/click`, {});
      return;
    } catch (error) {
      if (!/"element not interactable"/.test(error.message) || Date.now() >= end) throw error;
      await sleep(100);
    }
  }
}

// Waits until a tab's surface is on show: shown, and past the first showing's
// wait for the faces its text draws (unseen until then, it takes no click or
// focus).
export async function waitForSurfaceShown(session, surface) {
  await waitFor(`the ${surface} surface on show`, () =>
    session.execute(
      "const s = document.querySelector(arguments[0]); return !!s && !s.hidden && getComputedStyle(s).visibility === 'visible';",
      [`[data-surface="${surface}"]`],
    ),
  );
}

// An enabled button whose text is exactly the given one, inside the first
// element matching the scope selector (the whole page without one).
export const ENABLED_BUTTON_BY_TEXT = `const [text, scope] = arguments;
  const root = scope ? document.querySelector(scope) : document;
  if (!root) return null;
  return [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled) || null;`;

export async function clickButton(session, text, scope) {
  const id = await findElement(session, `the button "${text}"${scope ? ` in ${scope}` : ""}`, ENABLED_BUTTON_BY_TEXT, [text, scope]);
  await clickElement(session, id);
}

// Saves the current window's picture as PNG once it shows more than a flat
// fill, after giving the page two frames to paint what it just changed.
// Answers the picture (base64).
export async function saveScreenshot(session, file, minColours = 40) {
  let png = "";
  let colours = 0;
  for (let attempt = 0; attempt < 20; attempt++) {
    await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       setTimeout(() => done(false), 1500);
       requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
    );
    await sleep(600);
    png = await session.screenshot();
    colours = colourCount(png);
    if (colours >= minColours) break;
    await sleep(500);
  }
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, Buffer.from(png, "base64"));
  check(colours >= minColours, `screenshot ${file} shows the page (${colours} colours)`);
  return png;
}

// ---- the front-end cases' program ----

// The build's service origin (http://127.0.0.1:<port>) and its port, or the
// process ends with the reason: front-end cases need a test build whose
// service is the stand-in on a local port.
export function localServiceOrigin() {
  const origin = process.env.IVRA_MAKER_SERVICE_ORIGIN ?? "";
  const match = /^http:\/\/127\.0\.0\.1:(\d+)$/.exec(origin);
  if (!match) {
    console.error(
      `these cases need a test build whose maker's-service origin is the local stand-in ` +
        `(-DIVRA_MAKER_SERVICE_ORIGIN=http://127.0.0.1:<port>); this build has "${origin}"`,
    );
    process.exit(1);
  }
  return { origin, port: Number(match[1]) };
}

// A control route of the service stand-in; answers its JSON (null for 204).
export async function serviceControl(origin, method, path, body) {
  const response = await fetch(`${origin}/__control/${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  check(response.ok, `control ${path}: ${response.status}`);
  return response.status === 204 ? null : response.json();
}

// The stand-in on the given port, checked to have said so.
export async function startServiceOn(port) {
  const { child, line } = await startMakerServiceStandIn(port);
  check(line === String(port), `the stand-in listens on ${port} (said ${JSON.stringify(line)})`);
  return child;
}

// A case body run with the program under test (IVRA_PROGRAM) beside the
// maker's-service stand-in on the build's local origin, ending both whatever
// happens. With a log path, the program's output is kept in that file.
export function withServiceAndProgram(body, { logPath } = {}) {
  return async () => {
    const service = await startServiceOn(localServiceOrigin().port);
    try {
      const run = await startProgram(programUnderTest(), { logPath });
      try {
        await body(run);
      } finally {
        await stopProgram(run);
      }
    } finally {
      service.kill("SIGTERM");
    }
  };
}

// Waits until the main window's shell is there and its boot overlay has gone.
export async function waitForShell(session) {
  await waitFor("the main window's shell", () =>
    session.execute("return !!document.querySelector('.shell-account-main') && !document.querySelector('.ivra-boot-overlay');"),
  );
}

// The program under WebKit's WebDriver on a display and in a home of its own
// (a temporary one unless given), its environment extended by `env`; answers
// once the page's bridge is there. With a log path, the program's standard
// output and error are kept in that file.
export async function startProgram(program, { home, env: extra = {}, logPath } = {}) {
  const display = await startDisplay();
  home = home ?? tempDir("ivra-e2e-home-");
  mkdirSync(join(home, "tmp"), { recursive: true });
  const env = { ...programEnv(display, home), ...extra };
  const driver = await Driver.start(env, { logPath });
  const session = await driver.newSession(program);
  await session.waitForBridge();
  return { display, home, env, driver, session };
}

export async function stopProgram({ driver, session }) {
  await session.close();
  driver.stop();
}

// A bridge call's value; a failed call fails the case.
export async function bridgeValue(session, expression) {
  const answer = await session.bridge(expression);
  check(answer.ok, `${expression}: ${JSON.stringify(answer)}`);
  return answer.value;
}

// Whether GStreamer's command-line tool and the H.264 encoder are there to
// make a clip with.
export function canMakeClip() {
  return spawnSync("gst-inspect-1.0", ["--exists", "x264enc"], { stdio: "ignore" }).status === 0;
}

// Writes a silent MP4 clip, the given seconds long: H.264 (x264 to encode,
// libav to decode in WebKit's GStreamer) with the index after the media data,
// as a plain muxer writes it. The default picture is noise, which hardly
// compresses: 4 seconds make about 25 MB, so the index lies far beyond what a
// player has read when it first needs it, and it asks for a range.
export function makeClip(path, seconds, { width = 640, height = 360, fps = 25, quantizer = 26, pattern = "snow" } = {}) {
  const made = spawnSync(
    "gst-launch-1.0",
    ["-q", "videotestsrc", `num-buffers=${seconds * fps}`, `pattern=${pattern}`, "!",
     `video/x-raw,width=${width},height=${height},framerate=${fps}/1`, "!",
     "x264enc", "speed-preset=ultrafast", "pass=quant", `quantizer=${quantizer}`, `key-int-max=${fps}`, "!",
     "mp4mux", "!", "filesink", `location=${path}`],
    { encoding: "utf8" },
  );
  check(made.status === 0, `gst-launch-1.0 made the clip: ${made.stderr || made.error}`);
  return path;
}

// The video site stand-in (its own program), serving one clip under one video
// id on a fixed port. Answers the child and the certificate it made; the
// caller ends the child.
export async function startVideoSiteStandIn(program, { port, certDir, video, file, contentType = "video/mp4" }) {
  const child = track(
    spawn(program, ["--port", String(port), "--cert-dir", certDir, "--video", video, "--file", file,
                    "--content-type", contentType], { stdio: ["ignore", "pipe", "inherit"] }),
  );
  const first = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(text.split("\n")[0]);
    });
    child.on("exit", (code) => reject(new Error(`the video site stand-in ended with ${code}`)));
  });
  const { certificate } = JSON.parse(first);
  return { child, certificate };
}

// Adds a certificate to the trust bundle of the private root
// (private_root.sh with IVRA_PRIVATE_ROOT_TRUST=1), which the program's HTTPS
// client reads.
export function trustCertificate(certificatePath) {
  const bundle = process.env.IVRA_PRIVATE_TRUST_BUNDLE;
  check(!!bundle && process.env.IVRA_PRIVATE_ROOT === "1", "a trust bundle of the private root (IVRA_PRIVATE_ROOT_TRUST=1)");
  appendFileSync(bundle, "\n" + readFileSync(certificatePath, "utf8"));
}

// The video site stand-in on the port of the test build's video origins
// (IVRA_VIDEO_SITE_PROGRAM, IVRA_VIDEO_SITE_PORT), its certificate trusted
// inside the private root. The caller ends its child.
export async function startTrustedVideoSite({ certDir, video, file }) {
  const site = await startVideoSiteStandIn(process.env.IVRA_VIDEO_SITE_PROGRAM, {
    port: Number(process.env.IVRA_VIDEO_SITE_PORT),
    certDir,
    video,
    file,
  });
  trustCertificate(site.certificate);
  return site;
}

// The loopback's request lines in a program log: method, path, Range and status.
export function loopbackRequests(logText) {
  const lines = [];
  for (const match of logText.matchAll(/^\[bilibili-loopback\] request (\S+) (\S+) range=(\S+) status=(\d+)$/gm)) {
    lines.push({ method: match[1], path: match[2], range: match[3] === "-" ? null : match[3], status: Number(match[4]) });
  }
  return lines;
}

// xdotool on the case's display.
export const xdo = (env, ...args) => execFileSync("xdotool", args.map(String), { env });

// The centre of an element in the window, once the element is what lies
// there (nothing covers it).
export function centreOf(session, selector) {
  return waitFor(
    `${selector} under its centre`,
    () =>
      session.execute(
        `const e = document.querySelector(arguments[0]);
         if (!e) return null;
         const r = e.getBoundingClientRect();
         const [x, y] = [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
         const hit = document.elementFromPoint(x, y);
         return hit && (hit === e || e.contains(hit)) ? [x, y] : null;`,
        [selector],
      ),
  );
}

// The desktop file manager's stand-in (IVRA_FILE_MANAGER_PROGRAM) on the
// case's session bus; answers the child to end and the calls it logged.
export async function startFileManager(home) {
  const binary = process.env.IVRA_FILE_MANAGER_PROGRAM;
  check(binary, "IVRA_FILE_MANAGER_PROGRAM names the file manager's stand-in");
  const log = join(home, "file-manager.log");
  const child = track(spawn(binary, [log], { stdio: ["ignore", "pipe", "inherit"] }));
  await new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => chunk.toString().includes("ready") && resolve());
    child.on("exit", (code) => reject(new Error(`the file manager's stand-in ended with ${code}`)));
  });
  return { child, calls: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []) };
}

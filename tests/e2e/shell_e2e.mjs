// Whole-shell tests: the program under WebKit's WebDriver on a display of its
// own. Usage: node shell_e2e.mjs PROGRAM CASE
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  check,
  colourCount,
  Driver,
  programEnv,
  programUnderTest,
  runCase,
  sleep,
  startDisplay,
  tempDir,
  waitFor,
} from "./harness.mjs";

const program = programUnderTest();

// The tray host stand-in on the case's session bus, once it owns the
// watcher's name: a desktop that shows the tray icon.
async function startTrayHost() {
  const host = process.env.IVRA_TRAY_HOST;
  check(host, "IVRA_TRAY_HOST must name the tray host stand-in");
  const child = spawn(host, [], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (chunk) => (out += chunk.toString()));
  await waitFor("the tray host on the bus", () => out.includes("ready\n"));
  return child;
}

async function start(home) {
  const display = await startDisplay();
  home = home ?? tempDir("ivra-e2e-home-");
  mkdirSync(join(home, "tmp"), { recursive: true });
  const env = programEnv(display, home);
  const driver = await Driver.start(env);
  const session = await driver.newSession(program);
  await session.waitForBridge();
  // The page shows "main" itself when its boot overlay starts, which on a
  // loaded machine can come after the first window operations; they wait
  // until the overlay has gone.
  await waitFor(
    "the page's start-up",
    () => session.execute("return !!document.querySelector('.m10-shell-surface') && !document.querySelector('.ivra-boot-overlay');"),
  );
  return { display, home, env, driver, session };
}

async function stop({ session, driver }) {
  await session.close();
  driver.stop();
}

const cases = {
  // The main window shows the embedded page on the screen.
  async window_from_assets() {
    const run = await start();
    const { session, env } = run;
    check((await session.url()).startsWith("ivra://localhost/"), "the page is served from our own origin");
    check((await session.execute("return document.title;")) === "IVRA Plugin Manager", "the page's title");
    check((await session.execute("return !!document.getElementById('root');")) === true, "the page's root element");
    // The page's policy comes with it and is enforced: an inline script
    // without its hash does not run.
    const policy = await session.bridge("fetch('/index.html').then((r) => r.headers.get('content-security-policy'))");
    const hasScripts = await session.execute("return document.querySelectorAll('script[src]').length > 0;");
    check(policy.ok && policy.value.includes("object-src 'none'") &&
          (!hasScripts || policy.value.includes("script-src 'self' 'sha256-")), `policy: ${JSON.stringify(policy)}`);
    const inline = await session.execute(`const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
      return window.__inlineRan === true;`);
    check(inline === false, "an inline script without its hash is blocked");
    const types = await session.bridge("fetch('/favicon.svg').then((r) => r.headers.get('content-type'))");
    check(types.ok && (types.value === "image/svg+xml" || (!hasScripts && types.value === "text/html")),
          `favicon type: ${JSON.stringify(types)}`);
    // The window is mapped on the X display with the product's title.
    const id = await waitFor("the main window on the display", () =>
      execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^ivraworks$"], { env }).toString().trim(),
    );
    check(id.length > 0, "a visible window named ivraworks");
    // What the screen shows is the page: not one flat colour.
    const shot = execFileSync("import", ["-window", "root", "png:-"], { env }).toString("base64");
    check(colourCount(shot) > 8, "the screen shows the page's content");
    const page = await session.screenshot();
    check(colourCount(page) > 8, "the web view's picture shows the page's content");
    await stop(run);
  },

  // A page calls commands and gets their answer and their error.
  // Texts with every kind of character reach the shell and come back as the
  // page sent them, short ones inside the call's JSON and long ones beside it,
  // and so do a command's text answers and errors by either way.
  async texts_arrive_unchanged() {
    const run = await start();
    const { session } = run;
    await waitFor("the page's first manifest and scan", () =>
      session.execute("const s = window.__ivraTest && window.__ivraTest.installStore.getState(); return !!s && s.manifestLoaded && !s.isScanning;"));
    const answer = await session.executeAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        const odd = 'q"b\\\\s\\u0000\\u0001\\u001f\\b\\f\\n\\r\\t\\u007f\\u2028\\u2029\\ud83d\\ude00\\uffff\\ufeff';
        const bridge = window.__IVRA__;
        const framed = new Uint8Array(0);
        const out = [];
        const heard = [];
        await bridge.listen('bench:text', (e) => heard.push(e.payload));
        for (const text of [odd, odd.repeat(4096)]) {
          await bridge.call('event:emit', { event: 'bench:text', payload: text });
          // An error message of a script message ends at a NUL character.
          const path = text.replaceAll('\\u0000', '');
          const refused = await bridge.invoke('resolve_real_path', { path }).then(() => null, (e) => e.message);
          const refusedFramed = await bridge.invoke('resolve_real_path', { path, framed }).then(() => null, (e) => e.message);
          // The manifest is stored as the exact text sent, and read back as it is.
          const data = '\\t' + JSON.stringify({ schemaVersion: 3, installations: [], note: text }) + '\\n';
          await bridge.invoke('write_manifest', { data });
          const read = JSON.parse(await bridge.invoke('read_manifest', {})).content;
          const readFramed = JSON.parse(await bridge.invoke('read_manifest', { framed })).content;
          out.push({ length: text.length, refused: refused === 'Not a full path: ' + path,
                     refusedFramed: refusedFramed === 'Not a full path: ' + path, read: read === data, readFramed: readFramed === data });
        }
        const start = Date.now();
        while (heard.length < 2 && Date.now() - start < 30000) await new Promise((r) => setTimeout(r, 50));
        out.push({ heard: heard.length === 2 && heard[0] === odd && heard[1] === odd.repeat(4096) });
        // A lone surrogate has no UTF-8 form: the call is refused, however long.
        for (const lone of ['a\\ud800b', 'a\\udc00'.repeat(40000)]) {
          const error = await bridge.invoke('resolve_real_path', { path: lone }).then(() => null, (e) => e.message);
          out.push({ lone: typeof error === 'string' && error.includes('not valid JSON') });
        }
        const missing = await bridge.invoke('no_such_command', { data: odd.repeat(4096) }).then(() => null, (e) => e.message);
        out.push({ missing: missing === 'Command no_such_command not found' });
        done(out);
      })().catch((e) => done(String(e && e.message)));`);
    check(Array.isArray(answer), `the texts went through: ${JSON.stringify(answer)}`);
    for (const entry of answer) {
      check(Object.entries(entry).every(([key, value]) => key === "length" || value === true), `texts: ${JSON.stringify(answer)}`);
    }
    await stop(run);
  },

  async command_answer_and_error() {
    const run = await start();
    const { session } = run;
    const answer = await session.bridge("window.__IVRA__.invoke('get_platform', {})");
    check(answer.ok && answer.value === "linux", `answer: ${JSON.stringify(answer)}`);
    const error = await session.bridge("window.__IVRA__.invoke('choose_folder')");
    check(!error.ok && error.error === "Use frontend dialog plugin instead", `error: ${JSON.stringify(error)}`);
    const missing = await session.bridge("window.__IVRA__.invoke('no_such_command', {})");
    check(!missing.ok && missing.error === "Command no_such_command not found" && missing.kind === "internal", `missing: ${JSON.stringify(missing)}`);
    // A failure keeps its message and carries its kind, as a script message's
    // answer and as a framed one (a long text goes framed).
    const outside = await session.bridge("window.__IVRA__.invoke('read_directory', { path: '/etc' })");
    check(
      !outside.ok &&
        outside.error === "Failed to read directory: /etc is not an install folder or a folder of this program" &&
        outside.kind === "not-a-root",
      `outside: ${JSON.stringify(outside)}`,
    );
    const notJson = await session.bridge("window.__IVRA__.invoke('write_manifest', { data: '{' + ' '.repeat(40000) })");
    check(
      !notJson.ok && notJson.error === "Invalid JSON: manifest must be a valid JSON object" && notJson.kind === "invalid",
      `not JSON: ${JSON.stringify(notJson)}`,
    );
    // Arguments that cannot be serialised still get exactly one answer.
    const cyclic = await session.bridge("(() => { const a = {}; a.self = a; return window.__IVRA__.invoke('get_platform', a); })()");
    check(!cyclic.ok && cyclic.error.startsWith("Could not send get_platform"), `cyclic: ${JSON.stringify(cyclic)}`);
    const withFunction = await session.bridge("window.__IVRA__.invoke('get_platform', { f: () => 1, s: Symbol('x') })");
    check(withFunction.ok && withFunction.value === "linux", `function: ${JSON.stringify(withFunction)}`);
    // Bytes travel as a request body on our scheme.
    const bytes = await session.bridge("window.__IVRA__.invoke('get_platform', { chunk: new Uint8Array(1 << 20) })");
    check(bytes.ok && bytes.value === "linux", `bytes: ${JSON.stringify(bytes)}`);
    const blob = await session.bridge("window.__IVRA__.invoke('no_such_command', { chunk: new Blob(['abc']) })");
    check(!blob.ok && blob.error === "Command no_such_command not found", `blob: ${JSON.stringify(blob)}`);
    // The shell's own facilities, and a call without the run's secret.
    const version = await session.bridge("window.__IVRA__.call('app:version')");
    check(version.ok && version.value === "0.2.8", `version: ${JSON.stringify(version)}`);
    const absent = await session.bridge("window.__IVRA__.call('menu:new')");
    check(!absent.ok && absent.error === "menu:new is not available in this shell", `absent: ${JSON.stringify(absent)}`);
    const refused = await session.bridge("window.__IVRA__.call('no:such-operation')");
    check(!refused.ok && refused.error.includes("no:such-operation") && refused.kind === "refused", `refused: ${JSON.stringify(refused)}`);
    // The updater works off the main thread and answers through it: the
    // default feed address is never reachable, and no signing key is set.
    const update = await session.bridge("window.__IVRA__.call('updater:check')");
    check(!update.ok && update.error.startsWith("could not download ") && update.kind === "network", `update check: ${JSON.stringify(update)}`);
    const install = await session.bridge("window.__IVRA__.call('updater:download-and-install', { version: '9.9.9' })");
    check(!install.ok && install.error === "no update-signing key is configured", `install: ${JSON.stringify(install)}`);
    const drag = await session.bridge("window.__IVRA__.call('drag:start-drag', { items: ['relative/file.cube'], icon: '' })");
    check(!drag.ok && drag.error === "dragged path is not absolute: relative/file.cube", `drag: ${JSON.stringify(drag)}`);
    const forged = await session.bridge(
      "window.webkit.messageHandlers.ivra.postMessage(JSON.stringify({ secret: 'guess', kind: 'invoke', name: 'get_platform', args: {} }))",
    );
    check(!forged.ok && forged.error.includes("refused"), `forged: ${JSON.stringify(forged)}`);
    await stop(run);
  },

  // A popout opened from the page; an event emitted in one window reaches
  // both, and one sent to a label reaches only that window.
  async event_two_windows() {
    const run = await start();
    const { session } = run;
    const main = await session.handle();
    const created = await session.bridge(
      "window.__IVRA__.call('webview:create-webview-window', { label: 'ivra-popout-archive', url: 'index.html?window=archive', title: 'Archive', width: 1000, height: 950, minWidth: 960, minHeight: 950 })",
    );
    check(created.ok, `popout created: ${JSON.stringify(created)}`);
    const again = await session.bridge(
      "window.__IVRA__.call('webview:create-webview-window', { label: 'ivra-popout-archive', url: 'index.html?window=archive' })",
    );
    check(!again.ok && again.error.includes("already exists"), `second popout: ${JSON.stringify(again)}`);
    const remote = await session.bridge(
      "window.__IVRA__.call('webview:create-webview-window', { label: 'ivra-popout-x', url: 'https://example.com/' })",
    );
    check(!remote.ok, "a popout never shows a remote page");
    check((await session.bridge("window.__IVRA__.call('window:show', { label: 'ivra-popout-archive' })")).ok, "popout shown");
    const labels = await session.bridge("window.__IVRA__.call('window:get-all-windows')");
    check(JSON.stringify(labels.value) === JSON.stringify(["ivra-popout-archive", "main"]), `labels: ${JSON.stringify(labels)}`);

    const popout = await waitFor("the popout in the session", async () =>
      (await session.handles()).find((handle) => handle !== main),
    );
    const listen = `window.__heard = [];
      return Promise.all([
        window.__IVRA__.listen('sync:test', (e) => window.__heard.push(['all', e.payload, e.windowLabel, e.sender])),
        window.__IVRA__.listen('only:popout', (e) => window.__heard.push(['one', e.payload, e.sender])),
      ]).then(() => true);`;
    for (const handle of [popout, main]) {
      await session.switchTo(handle);
      await session.waitForBridge();
      check((await session.bridge(`(() => { ${listen} })()`)).ok, "listening");
    }
    // The native file drag belongs to main only.
    await session.switchTo(popout);
    const dragFromPopout = await session.bridge("window.__IVRA__.call('drag:start-drag', { items: ['/tmp'] })");
    check(!dragFromPopout.ok && dragFromPopout.error === "drag:start-drag not allowed on window ivra-popout-archive",
          `drag from a popout: ${JSON.stringify(dragFromPopout)}`);
    // A window that shows the service's content sends none of the program's
    // own events, makes no window and acts on no other window.
    await session.switchTo(main);
    check((await session.bridge(`(() => { window.__hotkeys = [];
      return window.__IVRA__.listen('global-hotkey', (e) => window.__hotkeys.push([e.payload, e.sender])).then(() => true); })()`)).ok,
          "main listens to hotkeys");
    await session.switchTo(popout);
    for (const [script, error] of [
      ["window.__IVRA__.emitTo('main', 'global-hotkey', 'Ctrl+1')",
       "the event global-hotkey is sent only by the program, not by window ivra-popout-archive"],
      ["window.__IVRA__.emit('hotkey-enabled-changed', true)",
       "the event hotkey-enabled-changed is sent only by the program, not by window ivra-popout-archive"],
      ["window.__IVRA__.emitTo('main', 'ivra://drag-drop', { paths: ['/etc/passwd'], position: { x: 1, y: 1 } })",
       "the event ivra://drag-drop is sent only by the program, not by window ivra-popout-archive"],
      ["window.__IVRA__.call('webview:create-webview-window', { label: 'ivra-popout-plugin-detail', url: 'index.html?window=plugin-detail' })",
       "webview:create-webview-window not allowed on window ivra-popout-archive"],
      ["window.__IVRA__.call('window:hide', { label: 'main' })", "window:hide not allowed on window ivra-popout-archive"],
      ["window.__IVRA__.call('process:exit', { code: 0 })", "process:exit not allowed on window ivra-popout-archive"],
      ["window.__IVRA__.call('updater:check')", "updater:check not allowed on window ivra-popout-archive"],
    ]) {
      const answer = await session.bridge(script);
      check(!answer.ok && answer.error === error, `${script}: ${JSON.stringify(answer)}`);
    }
    await session.switchTo(main);
    await sleep(300);
    const hotkeysInMain = await session.execute("return window.__hotkeys;");
    check(hotkeysInMain.length === 0, `main heard no hotkey: ${JSON.stringify(hotkeysInMain)}`);
    const stillTwo = (await session.bridge("window.__IVRA__.call('window:get-all-windows')")).value;
    check(JSON.stringify(stillTwo) === JSON.stringify(["ivra-popout-archive", "main"]), `no window made: ${JSON.stringify(stillTwo)}`);
    await session.switchTo(main);
    check((await session.bridge("window.__IVRA__.emit('sync:test', { n: 1 })")).ok, "emitted");
    check((await session.bridge("window.__IVRA__.emitTo('ivra-popout-archive', 'only:popout', 7)")).ok, "emitted to one");
    const heardIn = async (handle) => {
      await session.switchTo(handle);
      return waitFor("events in the page", async () => {
        const heard = await session.execute("return window.__heard;");
        return heard.length >= (handle === popout ? 2 : 1) ? heard : null;
      });
    };
    const inPopout = await heardIn(popout);
    check(JSON.stringify(inPopout) === JSON.stringify([["all", { n: 1 }, "ivra-popout-archive", "main"], ["one", 7, "main"]]),
          `popout heard ${JSON.stringify(inPopout)}`);
    await sleep(300);
    const inMain = await heardIn(main);
    check(JSON.stringify(inMain) === JSON.stringify([["all", { n: 1 }, "main", "main"]]), `main heard ${JSON.stringify(inMain)}`);
    // The popout's own event reaches main with the popout named as its sender;
    // an event of the back-end names no sender.
    await session.switchTo(popout);
    check((await session.bridge("window.__IVRA__.emitTo('main', 'sync:test', { n: 2 })")).ok, "emitted from the popout");
    await session.switchTo(main);
    const fromPopout = await waitFor("the popout's event in main", async () => {
      const heard = await session.execute("return window.__heard;");
      return heard.length >= 2 ? heard[1] : null;
    });
    check(JSON.stringify(fromPopout) === JSON.stringify(["all", { n: 2 }, "main", "ivra-popout-archive"]),
          `main heard from the popout ${JSON.stringify(fromPopout)}`);
    const backend = await session.bridge(`(() => { window.__backend = [];
      return window.__IVRA__.listen('hotkey-enabled-changed', (e) => window.__backend.push([e.payload, e.sender]))
        .then(() => window.__IVRA__.invoke('set_hotkey_enabled', { enabled: false })); })()`);
    check(backend.ok, `the back-end's event asked for: ${JSON.stringify(backend)}`);
    const fromBackend = await waitFor("the back-end's event", async () => {
      const heard = await session.execute("return window.__backend;");
      return heard.length >= 1 ? heard : null;
    });
    check(JSON.stringify(fromBackend) === JSON.stringify([[false, null]]), `from the back-end ${JSON.stringify(fromBackend)}`);
    // unlisten stops delivery.
    await session.bridge("window.__IVRA__.listen('later', (e) => window.__heard.push(['later', e.payload])).then((id) => window.__IVRA__.unlisten('later', id))");
    await session.bridge("window.__IVRA__.emit('later', 1)");
    await sleep(300);
    check((await session.execute("return window.__heard.length;")) === 2, "no event after unlisten");
    // The popout closes for real through its own close action.
    await session.switchTo(popout);
    // The window goes away under the script, so its answer is not awaited.
    await session.execute("setTimeout(() => window.__IVRA__.call('window:close'), 50); return true;");
    await session.switchTo(main);
    const after = await waitFor("the popout gone", async () => {
      const value = (await session.bridge("window.__IVRA__.call('window:get-all-windows')")).value;
      return value.length === 1 ? value : null;
    });
    check(after[0] === "main", "main is left");
    await stop(run);
  },

  // Local storage survives a restart and is shared by the windows.
  async local_storage_persists_shared() {
    const home = tempDir("ivra-e2e-home-");
    const first = await start(home);
    await first.session.execute("localStorage.setItem('ivra_probe', 'kept'); return true;");
    await first.session.bridge(
      "window.__IVRA__.call('webview:create-webview-window', { label: 'ivra-popout-admin', url: 'index.html?window=admin' })",
    );
    const main = await first.session.handle();
    const popout = await waitFor("the popout", async () => (await first.session.handles()).find((h) => h !== main));
    await first.session.switchTo(popout);
    await first.session.waitForBridge();
    check((await first.session.execute("return localStorage.getItem('ivra_probe');")) === "kept", "shared by windows");
    await sleep(1000);
    await stop(first);
    await sleep(500);
    const second = await start(home);
    check((await second.session.execute("return localStorage.getItem('ivra_probe');")) === "kept", "kept across runs");
    await stop(second);
  },

  // A frame of the page reaches nothing: it gets no bridge, and what it
  // posts to the message handler is refused.
  async frame_gets_no_bridge() {
    const run = await start();
    const { session } = run;
    const result = await session.executeAsync(`const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      frame.src = 'about:blank';
      frame.onload = () => {
        const inner = frame.contentWindow;
        const hasBridge = typeof inner.__IVRA__ !== 'undefined';
        const handler = inner.webkit && inner.webkit.messageHandlers && inner.webkit.messageHandlers.ivra;
        if (!handler) { done({ hasBridge, posted: 'no handler' }); return; }
        handler.postMessage(JSON.stringify({ kind: 'invoke', name: 'get_platform', args: {} }))
          .then((v) => done({ hasBridge, posted: 'answered ' + v }), (e) => done({ hasBridge, posted: 'refused: ' + e.message }));
      };
      document.body.appendChild(frame);`);
    check(result.hasBridge === false, "no bridge in a frame");
    check(result.posted === "no handler" || result.posted.startsWith("refused"), `frame post: ${result.posted}`);
    // The policy keeps remote frames other than the player out, and a remote
    // top-level navigation never happens inside the application.
    await session.execute("location.href = 'https://example.com/'; return true;");
    await sleep(500);
    check((await session.url()).startsWith("ivra://localhost/"), "the top frame stays on our origin");
    await stop(run);
  },

  // A second launch opens no second window: the running one is shown and
  // focused, and the new process ends at once.
  async second_launch_focuses() {
    const run = await start();
    const { session, env } = run;
    // Start-up shows "main" after a delay; hide it only once that has happened.
    await waitFor("main shown by start-up", async () =>
      (await session.bridge("window.__IVRA__.call('window:is-visible')")).value === true,
    );
    check((await session.bridge("window.__IVRA__.call('window:hide')")).ok, "main hidden");
    check((await session.bridge("window.__IVRA__.call('window:is-visible')")).value === false, "main is hidden");
    const started = Date.now();
    execFileSync(program, [], { env, timeout: 10000 });
    check(Date.now() - started < 5000, "the second launch ends at once");
    const visible = await waitFor("main shown again", async () =>
      (await session.bridge("window.__IVRA__.call('window:is-visible')")).value === true,
    );
    check(visible, "main is visible");
    const focused = await waitFor("main focused", async () =>
      (await session.bridge("window.__IVRA__.call('window:is-focused')")).value === true,
    );
    check(focused, "main has the focus");
    const labels = (await session.bridge("window.__IVRA__.call('window:get-all-windows')")).value;
    check(JSON.stringify(labels) === '["main"]', `one window: ${JSON.stringify(labels)}`);
    await stop(run);
  },

  // Window operations by label against a real window manager, on a desktop
  // whose tray shows the program's icon.
  async window_operations() {
    const trayHost = await startTrayHost();
    try {
      const run = await start();
      const { session, env } = run;
      const call = async (expression) => {
        const answer = await session.bridge(expression);
        check(answer.ok, `${expression}: ${JSON.stringify(answer)}`);
        return answer.value;
      };
      const monitor = await call("window.__IVRA__.call('window:current-monitor')");
      check(monitor.width === 1920 && monitor.height === 1080 && monitor.scaleFactor === 1, `monitor ${JSON.stringify(monitor)}`);
      await call("window.__IVRA__.call('window:set-title', { title: 'Story title' })");
      check((await call("window.__IVRA__.call('window:title')")) === "Story title", "title read back");
      const id = await waitFor("the retitled window", () =>
        execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Story title$"], { env }).toString().trim(),
      );
      await call("window.__IVRA__.call('window:set-size', { width: 1100, height: 950 })");
      await waitFor("the new size", async () => (await call("window.__IVRA__.call('window:inner-size')")).width === 1100);
      const unknown = await session.bridge("window.__IVRA__.call('window:show', { label: 'nope' })");
      check(!unknown.ok && unknown.error === "window not found: nope", `unknown label: ${JSON.stringify(unknown)}`);
      await call("window.__IVRA__.call('window:minimize')");
      await waitFor("main minimised", async () => (await call("window.__IVRA__.call('window:is-minimized')")) === true);
      // Focusing brings it back; closing main hides it and the application goes on.
      await call("window.__IVRA__.call('window:set-focus')");
      await waitFor("main restored", async () => (await call("window.__IVRA__.call('window:is-minimized')")) === false);
      check((await call("window.__IVRA__.invoke('get_tray_shown', {})")) === true, "the tray shows the icon");
      await call("window.__IVRA__.call('window:close')");
      await waitFor("main hidden", async () => (await call("window.__IVRA__.call('window:is-visible')")) === false);
      check(JSON.stringify(await call("window.__IVRA__.call('window:get-all-windows')")) === '["main"]', "main still exists");
      await stop(run);
    } finally {
      trayHost.kill("SIGTERM");
    }
  },

  // Files dragged onto the window reach its page with their paths: a drag
  // of a file out of main, dropped back onto main.
  async file_drop_reaches_page() {
    const run = await start();
    const { session, env, home } = run;
    const file = join(home, "tmp", "look.cube");
    writeFileSync(file, "LUT_3D_SIZE 2\n");
    const listening = await session.bridge(`(() => {
      window.__drops = [];
      return Promise.all(['enter', 'over', 'drop', 'leave'].map((kind) =>
        window.__IVRA__.listen('ivra://drag-' + kind, (e) => window.__drops.push([kind, e.payload.paths, e.payload.position]))));
    })()`);
    check(listening.ok, `listening: ${JSON.stringify(listening)}`);
    const id = await waitFor("the main window", () =>
      execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^ivraworks$"], { env }).toString().trim(),
    );
    execFileSync("xdotool", ["windowactivate", "--sync", id], { env });
    execFileSync("xdotool", ["mousemove", "--window", id, "300", "300"], { env });
    execFileSync("xdotool", ["mousedown", "1"], { env });
    const started = await session.bridge(`window.__IVRA__.call('drag:start-drag', { items: [${JSON.stringify(file)}] })`);
    check(started.ok, `drag started: ${JSON.stringify(started)}`);
    for (const [x, y] of [[320, 310], [360, 340], [420, 380], [500, 420]]) {
      execFileSync("xdotool", ["mousemove", "--window", id, String(x), String(y)], { env });
      await sleep(100);
    }
    execFileSync("xdotool", ["mouseup", "1"], { env });
    const drops = await waitFor("the drop in the page", async () => {
      const seen = await session.execute("return window.__drops;");
      return seen.some(([kind]) => kind === "drop") ? seen : null;
    });
    const drop = drops.find(([kind]) => kind === "drop");
    check(JSON.stringify(drop[1]) === JSON.stringify([file]), `dropped paths: ${JSON.stringify(drop)}`);
    check(drop[2].x > 0 && drop[2].y > 0, "the drop carries the position");
    check(drops[0][0] === "enter", `enter comes first: ${JSON.stringify(drops)}`);
    check(!drops.some(([kind]) => kind === "leave"), `no leave before a drop: ${JSON.stringify(drops)}`);
    await stop(run);
  },

  // The save dialog proposes the default path and answers the chosen one.
  async save_dialog_answers() {
    const run = await start();
    const { session, env, home } = run;
    mkdirSync(join(home, "exports"), { recursive: true });
    const proposed = join(home, "exports", "ivra-users-2026-01-02.csv");
    const answer = session.bridge(
      `window.__IVRA__.call('dialog:save', { defaultPath: ${JSON.stringify(proposed)}, filters: [{ name: 'CSV', extensions: ['csv'] }] })`,
    );
    const dialog = await waitFor("the save dialog", () =>
      execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Save$"], { env }).toString().trim().split("\n")[0],
    );
    await sleep(500);
    // A busy machine may lose a key press: press again until it answers.
    let chosen = null;
    const settled = answer.then((value) => (chosen = value));
    for (let attempt = 0; attempt < 4 && chosen === null; attempt++) {
      execFileSync("xdotool", ["windowactivate", "--sync", dialog], { env });
      execFileSync("xdotool", ["key", "--clearmodifiers", "Return"], { env });
      await Promise.race([settled, sleep(3000)]);
    }
    await settled;
    check(chosen.ok && chosen.value === proposed, `chosen: ${JSON.stringify(chosen)}`);
    await stop(run);
  },
};

await runCase(cases);

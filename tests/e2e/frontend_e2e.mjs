// Whole-program tests of the front-end: the program of a test build, whose
// maker's-service origin is the stand-in on a local port, under WebKit's
// WebDriver, with the stand-in running beside it. Runs inside
// private_root.sh (its own network namespace, so the fixed port is free).
// Usage: node frontend_e2e.mjs CASE   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN)
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, readlinkSync, realpathSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS,
  check,
  localServiceOrigin,
  makerServiceRequests,
  programUnderTest,
  runCase,
  saveScreenshot,
  sleep,
  startProgram,
  startServiceOn,
  stopProgram,
  waitAttempt,
  waitFor,
  withServiceAndProgram,
} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = ARTIFACTS;
programUnderTest(); // ends the run before any stand-in starts when IVRA_PROGRAM is missing
const { origin } = localServiceOrigin();

const FONT_KEYS = [
  ...[400, 600, 700, 800, 900].map((w) => `Outfit-${w}`),
  "JiangChengYuanTi-400",
  "JiangChengYuanTi-600",
  ...[400, 600, 700].map((w) => `Nunito-${w}`),
  ...[300, 400, 500, 600, 700].map((w) => `Inter-${w}`),
  "BowlbyOneSC-400",
].map((name) => `/fonts/${name}.woff2`);

const serviceRequests = (prefix) => makerServiceRequests(origin, prefix);

const screenshot = (session, name) => saveScreenshot(session, join(artifacts, `${name}.png`));

// Waits for the main window's shell and its boot overlay to finish; answers
// how long the overlay stayed after the shell was first seen (page clock).
async function waitForShell(session) {
  const seenAt = await waitFor("the main window's shell", () =>
    session.execute("return document.querySelector('.ivra-boot-overlay') ? performance.now() : null;"),
  );
  const goneAt = await waitFor(
    "the boot overlay to finish",
    () => session.execute("return document.querySelector('.ivra-boot-overlay') ? null : performance.now();"),
  );
  return goneAt - seenAt;
}

const click = (session, selector) =>
  session.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return false;
     el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
     el.click();
     return true;`,
    [selector],
  );

// Lets the page render what a click changed (timers, not animation frames,
// which a loaded machine may hold back).
const settle = (session) => session.executeAsync("const done = arguments[0]; setTimeout(done, 250);");

// The ids of the program's processes, as the WebDriver started them.
function programPids() {
  const program = realpathSync(programUnderTest());
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === program) pids.push(entry);
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

// Runs the program under the driver, does `quit` to it, and checks that it
// ended with a fresh quit stamp.
const QUIT_WITHIN_MS = 15000;

async function quitsWithTheStamp(name, quit) {
  const run = await startProgram(programUnderTest());
  try {
    await waitForShell(run.session);
    const pids = await waitFor("the program's process", () => (programPids().length > 0 ? programPids() : null));
    const stamp = join(run.env.TMPDIR, "ivra-node-toggle-quit-stamp");
    const since = Math.floor(Date.now() / 1000);
    await quit(run);
    // A quit takes well under a second; a missed one fails here, not at the
    // case's deadline.
    const ended = await waitAttempt(`the program ended after ${name}`, () => pids.every((pid) => !existsSync(`/proc/${pid}`)), QUIT_WITHIN_MS);
    check(ended, `${name}: the program ended within ${QUIT_WITHIN_MS / 1000} s`);
    const text = existsSync(stamp) ? readFileSync(stamp, "utf8") : "";
    check(/^[0-9]+$/.test(text) && Number(text) >= since, `${name}: a fresh quit stamp (${JSON.stringify(text)}, since ${since})`);
  } finally {
    await stopProgram(run).catch(() => undefined);
  }
}

const cases = {
  // Start-up: the boot overlay goes by 8 s, the tabs are there in order, the
  // account menu opens, a toast shows, and the page reached the stand-in.
  main_window: withServiceAndProgram(async ({ session }) => {
    const stayed = await waitForShell(session);
    // 8 s at most, and a little for the polling of this test on a busy machine.
    check(stayed < 8500, `the boot overlay was gone within 8 s (${Math.round(stayed)} ms after it was seen)`);
    const tabs = await session.execute("return Array.from(document.querySelectorAll('.shell-tabs .shell-tab'), (b) => b.textContent);");
    check(JSON.stringify(tabs) === JSON.stringify(["Hub", "Market", "Manager", "ZENTO+"]), `tabs: ${JSON.stringify(tabs)}`);
    const nodeFont = await session.execute("return getComputedStyle(document.querySelector('[data-tab=node]')).fontFamily;");
    check(nodeFont.startsWith('"Bowlby One SC"'), `the node tab's face: ${nodeFont}`);
    const fontsLoaded = await session.executeAsync(
      `const done = arguments[0];
       Promise.all(['600 13px Outfit', '400 12px "Bowlby One SC"', '400 13px JiangChengYuanTi'].map((f) => document.fonts.load(f, 'Aa中')))
         .then((faces) => done(faces.map((list) => list.length)), (e) => done(String(e)));`,
    );
    check(Array.isArray(fontsLoaded) && fontsLoaded.every((n) => n > 0), `the page's fonts load: ${JSON.stringify(fontsLoaded)}`);
    const wordmark = await session.execute(
      "const img = document.querySelector('.m10-hub-wordmark-image'); return img && img.complete && img.naturalWidth === 1376 && getComputedStyle(img).visibility;",
    );
    check(wordmark === "visible", `the hub's wordmark shows our logo: ${JSON.stringify(wordmark)}`);
    const watermark = await session.execute("return document.querySelector('.shell-watermark').textContent;");
    check(watermark === "ivraworks v0.2.8", `watermark: ${watermark}`);
    await screenshot(session, "main-hub");

    check(await click(session, ".shell-account-chevron"), "the account chevron is there");
    await settle(session);
    const rows = await session.execute("return Array.from(document.querySelectorAll('.shell-account-row-label'), (r) => r.textContent);");
    check(JSON.stringify(rows) === JSON.stringify(["Account", "Settings", "Support", "Buy me a coffee", "Sign In"]), `menu rows: ${JSON.stringify(rows)}`);
    await screenshot(session, "main-account-menu");
    await session.execute("document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); return true;");
    await settle(session);
    await waitFor("a press outside to close the menu", () => session.execute("return !document.querySelector('.shell-account-menu');"));

    // The start's own toasts (the first scan of Resolve's folders says what
    // it found) go away by themselves first.
    await waitFor("the start's toasts to go", () => session.execute("return !document.querySelector('.toast-item');"));
    await session.execute("window.__ivraTest.toast.success('Film Emulation installed', 'Installed'); window.__ivraTest.toast.loading('Downloading Teal & Orange'); return true;");
    await settle(session);
    const toasts = await session.execute("return Array.from(document.querySelectorAll('.toast-item'), (t) => t.className);");
    check(JSON.stringify(toasts) === JSON.stringify(["toast-item toast-success", "toast-item toast-loading"]), `toasts: ${JSON.stringify(toasts)}`);
    await screenshot(session, "main-toasts");

    // Every toast's lifetime, as the page itself sees it: the moment each
    // toast element comes and goes, by the page's clock.
    await session.execute(
      `window.__toastTimes = {};
       const seen = (t) => (window.__toastTimes[t.querySelector('.toast-message').textContent] ??= {});
       new MutationObserver((changes) => {
         const now = performance.now();
         for (const change of changes) {
           for (const n of change.addedNodes) if (n.nodeType === 1) for (const t of n.matches('.toast-item') ? [n] : n.querySelectorAll('.toast-item')) seen(t).added ??= now;
           for (const n of change.removedNodes) if (n.nodeType === 1) for (const t of n.matches('.toast-item') ? [n] : n.querySelectorAll('.toast-item')) seen(t).removed ??= now;
         }
       }).observe(document.body, { childList: true, subtree: true });
       document.querySelectorAll('.toast-item').forEach((t) => { seen(t).added = -1; });
       const t = window.__ivraTest.toast;
       t.error('Copy failed');
       t.info('Path copied to clipboard');
       const id = t.loading('Installing Film Emulation...');
       window.__ivraTest.updateToast(id, { type: 'success', message: 'Film Emulation installed', duration: 4000 });
       return true;`,
    );
    const lifetimes = await waitFor(
      "the toasts to go by themselves",
      async () => {
        const times = await session.execute("return window.__toastTimes;");
        const names = ["Copy failed", "Path copied to clipboard", "Film Emulation installed"];
        return names.every((n) => times[n]?.removed !== undefined) ? Object.fromEntries(names.map((n) => [n, times[n].removed - times[n].added])) : null;
      },
    );
    // A timer may fire late on a busy machine, never early.
    console.log(`toast lifetimes in ms: ${JSON.stringify(lifetimes)}`);
    check(lifetimes["Copy failed"] >= 7900, `an error toast stays 8 s: ${JSON.stringify(lifetimes)}`);
    check(lifetimes["Path copied to clipboard"] >= 3900, `an info toast stays 4 s: ${JSON.stringify(lifetimes)}`);
    check(lifetimes["Film Emulation installed"] >= 3900, `a loading toast made a success stays 4 s: ${JSON.stringify(lifetimes)}`);

    const launches = await waitFor("the launch event at the stand-in", async () => {
      const logged = await serviceRequests("/api/v1/track");
      return logged.some((r) => JSON.parse(r.body).event === "app_launch") ? logged : null;
    });
    check(launches[0].headers.origin === "ivra://localhost", `the page's requests come from our origin: ${launches[0].headers.origin}`);
  }),

  // Every tab and overlay of the main window, as a user sees it.
  // Once the start is over, every later tab's and overlay's code has been
  // loaded beforehand: a tab shown for the first time has its view in the
  // frame after the click, with nothing left to load.
  screens: withServiceAndProgram(async ({ session }) => {
    await waitForShell(session);
    await session.executeAsync("const done = arguments[0]; window.__ivraTest.laterViewsPreloaded().then(() => done(true));");
    for (const tab of ["market", "installed", "node", "hub"]) {
      const atOnce = await session.executeAsync(
        `const done = arguments[0];
         document.querySelector('[data-tab=${tab}]').click();
         requestAnimationFrame(() => { const surface = document.querySelector('[data-surface=${tab}]'); done(!surface.hidden && surface.childElementCount > 0); });`,
      );
      check(atOnce === true, `the switch to ${tab} shows its view in the next frame, loading nothing`);
      await settle(session);
      const shown = await session.execute(
        "return Array.from(document.querySelectorAll('.shell-surface')).filter((s) => !s.hidden).map((s) => s.dataset.surface);",
      );
      check(JSON.stringify(shown) === JSON.stringify([tab]), `only ${tab} shows: ${JSON.stringify(shown)}`);
      await screenshot(session, `tab-${tab}`);
    }
    for (const row of ["account", "settings", "support", "coffee"]) {
      await click(session, ".shell-account-chevron");
      await settle(session);
      check(await click(session, `.shell-account-row[data-row=${row}]`), `menu row ${row}`);
      await settle(session);
      await waitFor(`${row} to open its dialog`, () => session.execute("return !!document.querySelector('[role=dialog]');"));
      await screenshot(session, `overlay-${row}`);
      await session.execute("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;");
      await settle(session);
      await waitFor(`Escape to close ${row}`, () => session.execute("return !document.querySelector('[role=dialog]');"));
    }
    await click(session, ".shell-account-main");
    await settle(session);
    await waitFor("the sign-in dialog", () => session.execute("return !!document.querySelector('[role=dialog][aria-label=\"Sign In\"]');"));
    await screenshot(session, "dialog-sign-in");
  }),

  // A popout opened twice is made once and brought forward the second time.
  popout_opened_twice: withServiceAndProgram(async ({ session }) => {
    await waitForShell(session);
    const main = await session.handle();
    const open = "window.__ivraTest.openAdminConsolePopout().then((w) => w.label)";
    const both = await session.bridge(`Promise.all([${open}, ${open}])`);
    check(both.ok && JSON.stringify(both.value) === '["ivra-popout-admin","ivra-popout-admin"]', `opened: ${JSON.stringify(both)}`);
    const labels = await session.bridge("window.__IVRA__.call('window:get-all-windows')");
    check(JSON.stringify(labels.value) === '["ivra-popout-admin","main"]', `windows: ${JSON.stringify(labels)}`);
    const popout = await waitFor("the popout in the session", async () => (await session.handles()).find((h) => h !== main));
    await session.switchTo(popout);
    await session.waitForBridge();
    await waitFor("the popout's frame", () => session.execute("return !!document.querySelector('.shell-popout-frame');"));
    await waitFor("the popout shown", async () => (await session.bridge("window.__IVRA__.call('window:is-visible')")).value === true);
    await screenshot(session, "popout-admin");

    await session.switchTo(main);
    await session.bridge("window.__IVRA__.call('window:set-focus')");
    await waitFor("main focused", async () => (await session.bridge("window.__IVRA__.call('window:is-focused')")).value === true);
    const again = await session.bridge(open);
    check(again.ok && again.value === "ivra-popout-admin", `second open: ${JSON.stringify(again)}`);
    await waitFor("the popout focused", async () =>
      (await session.bridge("window.__IVRA__.call('window:is-focused', { label: 'ivra-popout-admin' })")).value === true,
    );
    const after = await session.bridge("window.__IVRA__.call('window:get-all-windows')");
    check(JSON.stringify(after.value) === '["ivra-popout-admin","main"]', `still one popout: ${JSON.stringify(after)}`);
  }),

  // Ctrl+Q in a popout quits the program as in the main window; and with no
  // StatusNotifier host on this session's bus, closing "main" quits rather
  // than hiding a window that nothing could bring back.
  async quit_from_a_popout_and_by_closing_main_without_a_tray() {
    const service = await startServiceOn(localServiceOrigin().port);
    try {
      await quitsWithTheStamp("Ctrl+Q in a popout", async ({ session, env }) => {
        const main = await session.handle();
        const opened = await session.bridge("window.__ivraTest.openAdminConsolePopout().then((w) => w.label)");
        check(opened.ok && opened.value === "ivra-popout-admin", `opened: ${JSON.stringify(opened)}`);
        const popout = await waitFor("the popout in the session", async () => (await session.handles()).find((h) => h !== main));
        await session.switchTo(popout);
        await session.waitForBridge();
        await waitFor("the popout focused", async () => {
          await session.bridge("window.__IVRA__.call('window:set-focus')");
          return (await session.bridge("window.__IVRA__.call('window:is-focused')")).value === true;
        });
        const active = execFileSync("xdotool", ["getactivewindow"], { env }).toString().trim();
        const mainIds = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^ivraworks$"], { env }).toString();
        check(!mainIds.split("\n").includes(active), "the key goes to the popout, not to main");
        execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+q"], { env });
      });
      await quitsWithTheStamp("closing main", async ({ session }) => {
        const tray = await session.bridge("window.__IVRA__.invoke('get_tray_shown', {})");
        check(tray.ok && tray.value === false, `no tray host on this bus: ${JSON.stringify(tray)}`);
        await session.execute("setTimeout(() => window.__IVRA__.call('window:close'), 50); return true;");
        await sleep(100);
      });
    } finally {
      service.kill("SIGTERM");
    }
  },

  // The sixteen font keys and the logo are in the asset table.
  fonts_and_logo_served: withServiceAndProgram(async ({ session }) => {
    const fonts = await session.bridge(`Promise.all(${JSON.stringify(FONT_KEYS)}.map((key) =>
      fetch(key).then(async (r) => {
        const bytes = new Uint8Array(await r.arrayBuffer());
        let hash = 0;
        for (const b of bytes) hash = (hash * 31 + b) >>> 0;
        return { key, type: r.headers.get('content-type'), magic: String.fromCharCode(...bytes.slice(0, 4)), size: bytes.length, hash };
      })))`);
    check(fonts.ok, `fonts fetched: ${JSON.stringify(fonts)}`);
    for (const font of fonts.value) {
      check(font.magic === "wOF2", `${font.key} is WOFF2 (starts ${JSON.stringify(font.magic)}, ${font.type})`);
    }
    const byKey = Object.fromEntries(fonts.value.map((f) => [f.key, f]));
    const inter300 = byKey["/fonts/Inter-300.woff2"];
    const inter700 = byKey["/fonts/Inter-700.woff2"];
    check(inter300.size === inter700.size && inter300.hash === inter700.hash, "Inter-300 and Inter-700 are the same file");
    check(byKey["/fonts/JiangChengYuanTi-400.woff2"].size > 500000, "the Chinese face is the whole face");
    const logo = await session.bridge(
      "(() => { const img = document.querySelector('img.m10-hub-wordmark-image'); return fetch(img.getAttribute('src')).then(async (r) => [r.headers.get('content-type'), (await r.arrayBuffer()).byteLength, img.getAttribute('src')]); })()",
    );
    check(logo.ok && logo.value[0] === "image/png" && logo.value[1] > 1000, `logo: ${JSON.stringify(logo)}`);
    check(/assets\/ivra-works-logo-[\w-]+\.png$/.test(logo.value[2]), `the logo is a bundled asset: ${logo.value[2]}`);
    const favicon = await session.bridge("fetch('/favicon.svg').then((r) => r.text())");
    check(favicon.ok && favicon.value.includes('rx="6"') && favicon.value.includes("#4f46e5") && !favicon.value.includes("<text"), "the favicon");
  }),
};

await runCase(cases);

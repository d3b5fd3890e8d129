// Whole-program tests of the hub: the program of a test build against the
// maker's-service stand-in on the build's local port, under WebKit's
// WebDriver. Runs inside private_root.sh (its own network namespace).
// Usage: node hub_e2e.mjs CASE   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN; the
// video case also IVRA_VIDEO_SITE_PROGRAM and IVRA_VIDEO_SITE_PORT, inside a
// private root that maps the video site's names and trusts its certificate)
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS,
  canMakeClip,
  check,
  fail,
  localServiceOrigin,
  loopbackRequests,
  makeClip,
  makerServiceRequests,
  programUnderTest,
  runCase,
  saveScreenshot,
  startTrustedVideoSite,
  tempDir,
  waitFor,
  withServiceAndProgram,
} from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const artifacts = ARTIFACTS;
programUnderTest(); // ends the run before any stand-in starts when IVRA_PROGRAM is missing
const { origin } = localServiceOrigin();
const SAMPLES = readdirSync(join(here, "../../web/public/hub-samples"));

const serviceRequests = (prefix) => makerServiceRequests(origin, prefix);

const screenshot = (session, name) => saveScreenshot(session, join(artifacts, `${name}.png`));

const click = (session, selector) =>
  session.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return false;
     el.scrollIntoView({ block: 'center' });
     el.click();
     return true;`,
    [selector],
  );

const settle = (session) => session.executeAsync("const done = arguments[0]; setTimeout(done, 250);");
const windows = async (session) => (await session.bridge("window.__IVRA__.call('window:get-all-windows')")).value;

// The video story of the service's fixtures, and the id in its page address.
const VIDEO_STORY = "colour-desk-clip";
const VIDEO_ID = "BV1GJ411x7h7";

// The state of a story card's player: the frame's play state and, once there
// is one, the video element's.
const playerState = (session, storyId) =>
  session.execute(
    `const card = document.querySelector('.hub-latest-grid [data-story-id="' + arguments[0] + '"]');
     const frame = card && card.querySelector('.hub-video');
     if (!frame) return null;
     const video = frame.querySelector('video');
     return { state: frame.dataset.playState, video: video && { time: video.currentTime, paused: video.paused,
       src: video.currentSrc, ready: video.readyState, error: video.error && video.error.code } };`,
    [storyId],
  );

const cases = {
  // The service's stories on the hub; cards open one article window, which a
  // second card retargets; the archive opens, then is brought forward.
  stories_and_article: withServiceAndProgram(async ({ session, home }) => {
    await waitFor("the boot overlay to finish", () => session.execute("return !document.querySelector('.ivra-boot-overlay');"));
    await waitFor("the service's stories on the hub", () =>
      session.execute("return !!document.querySelector('.hub-latest-grid [data-story-id=\"release-notes-0-2-8\"]');"),
    );
    const feature = await session.execute(
      "return Array.from(document.querySelectorAll('.hub-rotator.is-feature .hub-stage'), (s) => s.dataset.storyId);",
    );
    check(feature[0] === "grading-night-exteriors", `the feature slot leads with the service's feature: ${JSON.stringify(feature)}`);
    const scheduled = await session.execute("return !!document.querySelector('[data-story-id=\"scheduled-lut-roundup\"]');");
    check(!scheduled, "a scheduled story is not on the hub");
    const pictures = await waitFor("the hub's own pictures", async () => {
      const list = await session.execute(
        "return Array.from(document.querySelectorAll('.hub-media img'), (img) => [img.getAttribute('src'), img.complete, img.naturalWidth]);",
      );
      const own = list.filter(([src]) => src.startsWith("/hub-samples/"));
      return own.length > 0 && own.every(([, complete]) => complete) ? own : null;
    });
    const unloaded = pictures.filter(([, , width]) => !(width > 0));
    check(unloaded.length === 0, `every built-in picture loads: ${JSON.stringify(unloaded)}`);
    const served = await session.bridge(`Promise.all(${JSON.stringify(SAMPLES)}.map((name) =>
      fetch('/hub-samples/' + name).then(async (r) => [name, r.status, r.headers.get('content-type'), (await r.arrayBuffer()).byteLength])))`);
    for (const [name, status, type, size] of served.value ?? []) {
      const expected = statSync(join(here, "../../web/public/hub-samples", name)).size;
      check(status === 200 && /^image\//.test(type) && size === expected, `${name} served whole: ${status} ${type} ${size}/${expected}`);
    }
    await screenshot(session, "hub-top");
    await session.execute("document.querySelector('.hub-latest').scrollIntoView(); return true;");
    await settle(session);
    await screenshot(session, "hub-latest");

    const main = await session.handle();
    check(await click(session, '.hub-latest-grid [data-story-id="grading-night-exteriors"] .hub-card-title'), "the first card");
    const popout = await waitFor("the article window in the session", async () => (await session.handles()).find((h) => h !== main));
    await session.switchTo(popout);
    await session.waitForBridge();
    await waitFor("the article's title", () =>
      session.execute("const h = document.querySelector('.hub-article-title'); return h && h.textContent === 'Grading night exteriors';"),
    );
    await waitFor("the article's body", () => session.execute("return !!document.querySelector('.hub-article-body h3');"));
    // Its picture cannot be loaded: a small broken-picture box in its place,
    // never an empty frame across the panel.
    const broken = await waitFor("the broken picture's box", () =>
      session.execute("const b = document.querySelector('.hub-article-figure .ivra-broken-picture'); if (!b) return null; const r = b.getBoundingClientRect(); return { width: r.width, height: r.height, name: b.getAttribute('aria-label') };"),
    );
    check(broken.width <= 160 && broken.height <= 96 && broken.name === "Before the grade", `the broken picture's box: ${JSON.stringify(broken)}`);
    await screenshot(session, "article-first");
    // The article shows the service's content: a script there reaches only
    // the read-only commands the article uses, never one that writes a file.
    const report = join(home, "from-the-article.txt");
    const refused = await session.bridge(`window.__IVRA__.invoke('write_report', { path: ${JSON.stringify(report)}, content: "x" })`);
    check(!refused.ok && /write_report is not allowed on window ivra-popout-article/.test(refused.error), `write_report refused: ${JSON.stringify(refused)}`);
    check(!existsSync(report), "nothing written from the article window");
    const read = await session.bridge("window.__IVRA__.invoke('manifest_exists', {})");
    check(read.ok, `a read-only command answers: ${JSON.stringify(read)}`);

    await session.switchTo(main);
    check(await click(session, '.hub-latest-grid [data-story-id="release-notes-0-2-8"] .hub-card-title'), "the second card");
    await session.switchTo(popout);
    await waitFor("the article window retargeted", () =>
      session.execute("const h = document.querySelector('.hub-article-title'); return h && h.textContent === 'Release notes 0.2.8';"),
    );
    await screenshot(session, "article-second");
    const afterArticles = await windows(session);
    check(JSON.stringify(afterArticles) === '["ivra-popout-article","main"]', `one article window: ${JSON.stringify(afterArticles)}`);

    const views = await waitFor("both content_view events at the service", async () => {
      const logged = (await serviceRequests("/api/v1/track")).map((r) => JSON.parse(r.body)).filter((e) => e.event === "content_view");
      return logged.length >= 2 ? logged : null;
    });
    check(views[0].postId === "grading-night-exteriors" && views[1].postId === "release-notes-0-2-8", `views: ${JSON.stringify(views)}`);

    await session.switchTo(main);
    check(await click(session, ".hub-hero-actions .ivra-button:not(.ivra-button-primary)"), "the archive button");
    await waitFor("the archive window", async () => (await windows(session)).includes("ivra-popout-archive"));
    const archive = await waitFor("the archive in the session", async () => (await session.handles()).find((h) => h !== main && h !== popout));
    await session.switchTo(archive);
    await session.waitForBridge();
    await waitFor("the archive list", () => session.execute("return document.querySelectorAll('.hub-archive-row').length > 0;"));
    await screenshot(session, "archive");

    await session.switchTo(main);
    await session.bridge("window.__IVRA__.call('window:set-focus')");
    await waitFor("main focused", async () => (await session.bridge("window.__IVRA__.call('window:is-focused')")).value === true);
    check(await click(session, ".hub-latest-head .ivra-button"), "the view-archive button");
    await waitFor("the archive focused", async () =>
      (await session.bridge("window.__IVRA__.call('window:is-focused', { label: 'ivra-popout-archive' })")).value === true,
    );
    const all = await windows(session);
    check(JSON.stringify(all) === '["ivra-popout-archive","ivra-popout-article","main"]', `windows: ${JSON.stringify(all)}`);
  }),

  // A video story of the service plays, scrolled into view, from the video
  // site's stand-in through the loopback: the web view asks for ranges and
  // gets partial answers, and the token of the media address is in no log.
  video_plays: async () => {
    const work = tempDir("ivra-e2e-video-");
    const clip = makeClip(join(work, "clip.mp4"), 4);
    const site = await startTrustedVideoSite({ certDir: work, video: VIDEO_ID, file: clip });
    const log = join(work, "program.log");
    try {
      await withServiceAndProgram((program) => playsVideo(program, { log, clip }), { logPath: log })();
    } finally {
      site.child.kill("SIGTERM");
    }
  },
};

async function playsVideo({ session }, { log: logPath, clip }) {
  await waitFor("the boot overlay to finish", () => session.execute("return !document.querySelector('.ivra-boot-overlay');"));
  await waitFor("the video story on the hub", () => playerState(session, VIDEO_STORY));
  await session.execute(
    `document.querySelector('.hub-latest-grid [data-story-id="' + arguments[0] + '"]').scrollIntoView({ block: 'center' });
     return true;`,
    [VIDEO_STORY],
  );
  const playing = await waitFor(
    "the video story playing",
    async () => {
      const player = await playerState(session, VIDEO_STORY);
      return player?.video && player.video.time > 0 && !player.video.paused ? player : null;
    },
  ).catch(async (error) => {
    fail(`${error.message}; player ${JSON.stringify(await playerState(session, VIDEO_STORY))}; program log:\n${readFileSync(logPath, "utf8")}`);
  });
  const src = new URL(playing.video.src);
  check(src.origin.startsWith("http://127.0.0.1:") && src.pathname === `/media/${VIDEO_ID}`, `played from the loopback: ${src.pathname}`);
  const token = src.searchParams.get("token") ?? "";
  check(/^[0-9a-f]{64}$/.test(token), "the media address carries the loopback's token");

  const log = readFileSync(logPath, "utf8");
  check(log.includes(`[bilibili-loopback] ${VIDEO_ID}: CID 20260601 ready (${statSync(clip).size} bytes)`),
    "the loopback downloaded the whole clip from the video site");
  const media = loopbackRequests(log).filter((r) => r.path === `/media/${VIDEO_ID}` && (r.method === "GET" || r.method === "HEAD"));
  console.log(`media requests at the loopback: ${JSON.stringify(media.map((r) => `${r.method} ${r.range ?? "-"} ${r.status}`))}`);
  check(media.length > 0, "the web view's media requests reached the loopback");
  // The engine reads from the start without a Range and asks for ranges
  // where it reads out of order (the index after the media data).
  const ranged = media.filter((r) => r.range);
  check(ranged.length > 0 && ranged.every((r) => r.status === 206), `ranged requests got 206: ${JSON.stringify(media)}`);
  check(media.every((r) => r.status === 200 || r.status === 206), `every media request was served: ${JSON.stringify(media)}`);
  check(!log.includes(token), "the token is in no log line");
}

if (process.argv[2] === "video_plays" && !canMakeClip()) {
  console.log("skipped: making the clip needs gst-launch-1.0 (gstreamer1.0-tools) and x264enc (gstreamer1.0-plugins-ugly)");
  process.exit(77);
}
await runCase(cases);

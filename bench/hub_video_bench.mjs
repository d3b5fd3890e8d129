// The hub tab with ten video stories of one clip beside the same tab with
// one, in the same run: the time from the page's bridge being ready until
// every video card in view plays (the page plays nothing before its window
// shows it, at about the end of the boot overlay, which is reported too), and
// the proportional and resident memory of the web processes once settled.
// Each side starts the program afresh; the
// maker's-service stand-in answers the story list, the video site's stand-in
// serves the clip, and the program's own loopback plays it.
// Run through hub_video_bench.sh (private root, stand-ins' names and trust).
// Usage: node hub_video_bench.mjs   (IVRA_PROGRAM, IVRA_MAKER_SERVICE_ORIGIN,
//                                    IVRA_VIDEO_SITE_PROGRAM, IVRA_VIDEO_SITE_PORT)
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";

import {
  Driver,
  check,
  cleanup,
  makeClip,
  programEnv,
  setDeadline,
  sleep,
  startDisplay,
  startMakerServiceStandIn,
  startTrustedVideoSite,
  tempDir,
  waitFor,
} from "../tests/e2e/harness.mjs";

// The whole run's deadline, for every wait in it.
const BENCH_MS = 20 * 60_000;

const program = process.env.IVRA_PROGRAM;
const origin = process.env.IVRA_MAKER_SERVICE_ORIGIN ?? "";
const makerPort = Number(/^http:\/\/127\.0\.0\.1:(\d+)$/.exec(origin)?.[1]);
const VIDEO_ID = "BV1GJ411x7h7";

// Video entries of the story list, all pointing at the one clip.
function videoEntries(count) {
  const createdAt = new Date(Date.now() - 86_400_000).toISOString();
  return Array.from({ length: count }, (_, i) => ({
    slug: `bench-clip-${i + 1}`,
    title: `Clip ${i + 1}`,
    summary: "The same clip again.",
    type: "news",
    targetUrl: `https://www.bilibili.com/video/${VIDEO_ID}`,
    thumbnailUrl: null,
    videoUrl: `https://www.bilibili.com/video/${VIDEO_ID}`,
    videoDurationSec: 6,
    videoAspect: null,
    posterMode: "black",
    kicker: "Community",
    tone: "gold",
    visual: "cinema",
    placements: null,
    showInOverview: true,
    isPublished: true,
    sortOrder: 100,
    startsAt: null,
    createdAt,
  }));
}

async function control(path, body) {
  const response = await fetch(`${origin}/__control${path}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  check(response.ok, `${path}: ${response.status}`);
}

function webProcesses() {
  return readdirSync("/proc").filter((name) => /^\d+$/.test(name)).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").trim().startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

// Proportional and resident memory of every web process, in MiB.
function webMemory() {
  let pss = 0;
  let rss = 0;
  const pids = webProcesses();
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // the process ended meanwhile
    }
  }
  return { pss: pss / 1024, rss: rss / 1024, processes: pids.length };
}

// Samples every half second until the proportional memory moved less than
// 2 MiB over three seconds (at most 30 s).
async function settledMemory() {
  const samples = [];
  const end = Date.now() + 30_000;
  while (Date.now() < end) {
    samples.push(webMemory());
    const window = samples.slice(-7);
    if (window.length === 7 && Math.max(...window.map((m) => m.pss)) - Math.min(...window.map((m) => m.pss)) < 2) break;
    await sleep(500);
  }
  return samples.at(-1);
}

const visiblePlayers = (session) =>
  session.execute(`
    return Array.from(document.querySelectorAll('.hub-latest-grid [data-story-id^="bench-clip-"]'), (card) => {
      const rect = card.getBoundingClientRect();
      const video = card.querySelector('video');
      return { visible: rect.bottom > 0 && rect.top < innerHeight,
               playing: !!video && video.currentTime > 0 && !video.paused };
    }).filter((card) => card.visible);`);

async function measure(count) {
  await control("/reset");
  await control("/faults", {
    path: "/api/v1/content-entries",
    times: 0,
    body: JSON.stringify({ items: videoEntries(count) }),
    contentType: "application/json",
  });
  const display = await startDisplay();
  const home = tempDir("ivra-bench-home-");
  const driver = await Driver.start(programEnv(display, home));
  const session = await driver.newSession(program);
  try {
    await session.waitForBridge();
    const ready = Date.now();
    await waitFor("the boot overlay to finish", () => session.execute("return !document.querySelector('.ivra-boot-overlay');"));
    const shown = Date.now();
    await waitFor(
      "the video cards",
      () => session.execute("return !!document.querySelector('.hub-latest-grid [data-story-id^=\"bench-clip-\"]');"),
      60_000,
    );
    await session.execute("document.querySelector('.hub-latest').scrollIntoView({ block: 'start' }); return true;");
    const cards = await waitFor(
      "every card in view playing",
      async () => {
        const players = await visiblePlayers(session);
        return players.length > 0 && players.every((p) => p.playing) ? players : null;
      },
      120_000,
    );
    const playing = Date.now() - ready;
    const memory = await settledMemory();
    return { count, visible: cards.length, overlay: shown - ready, playing, memory };
  } finally {
    await session.close();
    driver.stop();
    await sleep(1000);
  }
}

async function main() {
  setDeadline(BENCH_MS);
  check(program && makerPort, "IVRA_PROGRAM and a local IVRA_MAKER_SERVICE_ORIGIN are needed");
  const work = tempDir("ivra-bench-video-");
  // A clip of about 8 MB, as large as a short clip of the site at its 480p.
  const clip = makeClip(join(work, "clip.mp4"), 6, { width: 320, height: 180, quantizer: 30 });
  const site = await startTrustedVideoSite({ certDir: work, video: VIDEO_ID, file: clip });
  const service = await startMakerServiceStandIn(makerPort);
  try {
    const one = await measure(1);
    const ten = await measure(10);
    const mib = (value) => value.toFixed(0);
    console.log(`clip: ${(statSync(clip).size / 1e6).toFixed(1)} MB, H.264 320x180, 6 s`);
    for (const run of [one, ten]) {
      console.log(
        `${String(run.count).padStart(2)} video stories (${run.visible} in view): every card in view plays ${run.playing} ms ` +
          `after the page was ready (the boot overlay ended after ${run.overlay} ms); ` +
          `web processes settled at ${mib(run.memory.pss)} MiB proportional, ${mib(run.memory.rss)} MiB resident (${run.memory.processes} processes)`,
      );
    }
    console.log(
      `ratio 10 : 1  time ${(ten.playing / one.playing).toFixed(2)}  proportional memory ${(ten.memory.pss / one.memory.pss).toFixed(2)}`,
    );
  } finally {
    service.child.kill("SIGTERM");
    site.child.kill("SIGTERM");
  }
}

try {
  await main();
} catch (error) {
  console.error(`hub video benchmark failed: ${error && error.stack ? error.stack : error}`);
  process.exitCode = 1;
} finally {
  cleanup();
}

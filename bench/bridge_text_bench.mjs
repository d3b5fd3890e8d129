// The page's round trip of calls that carry big texts, timed in the page of
// the real program: write_manifest with a 10,000-record manifest (about
// 2.5 MB of JSON text), the same argument sent to a name that is no command
// (what the bridge alone costs, both ways), a small call for the floor, and
// walk_install_roots over 10,000 files answered whole (about 870 KB) beside
// the same walk answered with nothing new (its answer is a few bytes, so the
// difference is what the big answer costs). Interleaved rounds; the median,
// min and max of each, with the machine's load.
// Run through bridge_text_bench.sh. Usage: node bridge_text_bench.mjs (IVRA_PROGRAM)
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { check, cleanup, setDeadline, startProgram, stopProgram, tempDir, waitFor } from "../tests/e2e/harness.mjs";

const program = process.env.IVRA_PROGRAM;
const FILES = 10_000;
const FOLDERS = 200;
const ROUNDS = 9;

const inPage = (session, body, args = []) =>
  session.executeAsync(
    `const done = arguments[arguments.length - 1]; const args = arguments; (async () => { ${body} })().catch((e) => done({ error: String(e && e.message) }));`,
    args,
  );

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const spread = (values) =>
  `median ${median(values).toFixed(1)} ms (min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)})`;

// A manifest of discovered records, shaped like the ones a first scan of a
// large LUT folder writes, built in the page.
const MAKE_MANIFEST = `const records = Array.from({ length: args[0] }, (_, i) => ({
    id: 'discovered:lut:' + i, pluginId: 'discovered-' + i, pluginName: 'Film "Look" ' + i, pluginType: 'lut',
    version: null, installedAt: new Date(0).toISOString(), status: 'installed', installStrategy: 'discovered',
    installedFiles: ['/home/u/LUT/Set ' + (i % 200) + '/Look ' + i + '.cube'] }));
  window.__bridgeBenchManifest = JSON.stringify({ schemaVersion: 3, installations: records, activity: [] });
  done(window.__bridgeBenchManifest.length);`;

const ROUND = `const data = window.__bridgeBenchManifest; const [root] = args; const out = {};
  const time = async (name, f) => { const t0 = performance.now(); await f(); out[name] = performance.now() - t0; };
  await time('floor', () => window.__IVRA__.invoke('get_platform', {}));
  // A call with a byte argument travels framed, and so does its answer.
  const framed = new Uint8Array(0);
  await time('floorFramed', () => window.__IVRA__.invoke('get_platform', { framed }));
  await time('write', () => window.__IVRA__.invoke('write_manifest', { data }));
  await time('read', () => window.__IVRA__.invoke('read_manifest', {}));
  await time('readFramed', () => window.__IVRA__.invoke('read_manifest', { framed }));
  await time('bridge', () => window.__IVRA__.invoke('bridge_bench_no_command', { data }).then(() => { throw new Error('answered'); }, (e) => {
    if (!String(e && e.message).includes('not found')) throw e; }));
  // What the bridge does with it before the request leaves the page, and the
  // request with the bytes already made.
  let utf8;
  const room = new Uint8Array(data.length * 3);
  await time('encode', () => { utf8 = room.subarray(0, new TextEncoder().encodeInto(data, room).written); });
  await time('bytesAlone', () => window.__IVRA__.invoke('bridge_bench_no_command', { data: utf8 }).then(() => { throw new Error('answered'); }, (e) => {
    if (!String(e && e.message).includes('not found')) throw e; }));
  const walk = { roots: [root], excluded: [], extensions: ['cube'], managedBase: root + '/none' };
  let answer;
  await time('walk', async () => { answer = await window.__IVRA__.invoke('walk_install_roots', walk); });
  const files = answer.roots[0].files.length;
  // The page's one parse of such an answer.
  const answerText = JSON.stringify(answer);
  await time('answerParse', () => JSON.parse(answerText));
  out.answerSize = answerText.length;
  await time('walkFramed', () => window.__IVRA__.invoke('walk_install_roots', { ...walk, framed }));
  await time('walkSince', () => window.__IVRA__.invoke('walk_install_roots', { ...walk, since: answer.token }));
  done({ ...out, files });`;

async function main() {
  check(program, "IVRA_PROGRAM names the program");
  setDeadline(30 * 60_000);
  const root = tempDir("ivra-bridge-bench-files-");
  for (let i = 0; i < FILES; i++) {
    const folder = join(root, `Set ${i % FOLDERS}`);
    if (i < FOLDERS) mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, `Look ${String(i).padStart(5, "0")}.cube`), "LUT_3D_SIZE 2\n");
  }
  const run = await startProgram(program);
  const { session } = run;
  try {
    await session.req("POST", "/timeouts", { script: 300_000 });
    await waitFor("the page's test hook", () => session.execute("return !!window.__ivraTest;"));
    await waitFor("the manifest", () => session.execute("return window.__ivraTest.installStore.getState().manifestLoaded;"));
    const size = await inPage(session, MAKE_MANIFEST, [FILES, root]);
    const rounds = [];
    for (let i = 0; i < ROUNDS; i++) {
      const r = await inPage(session, ROUND, [root]);
      check(r && r.error === undefined, `a round answered: ${JSON.stringify(r)}`);
      check(r.files === FILES, `the walk found ${r.files} of ${FILES} files`);
      rounds.push(r);
    }
    const of = (key) => rounds.map((r) => r[key]);
    console.log(`load: ${execFileSync("uptime", { encoding: "utf8" }).trim()}`);
    console.log(`manifest text: ${(size / 1e6).toFixed(2)} M characters; ${ROUNDS} rounds`);
    console.log(`small call (get_platform): ${spread(of("floor"))}`);
    console.log(`the same, framed: ${spread(of("floorFramed"))}`);
    console.log(`write_manifest, whole round trip: ${spread(of("write"))}`);
    console.log(`read_manifest of that manifest: ${spread(of("read"))}`);
    console.log(`the same, framed: ${spread(of("readFramed"))}`);
    console.log(`the same text to no command (the bridge alone): ${spread(of("bridge"))}`);
    console.log(`  of which UTF-8 encoding in the page: ${spread(of("encode"))}`);
    console.log(`  the same as bytes already encoded (the request alone): ${spread(of("bytesAlone"))}`);
    console.log(`walk_install_roots, ${FILES} files answered whole: ${spread(of("walk"))}`);
    console.log(`the same walk, framed: ${spread(of("walkFramed"))}`);
    console.log(`the same walk answered with nothing new: ${spread(of("walkSince"))}`);
    const answerShare = rounds.map((r) => r.walk - r.walkSince);
    console.log(`what the whole answer adds: ${spread(answerShare)}`);
    console.log(`  of which the page's parse of its ${(rounds[0].answerSize / 1e3).toFixed(0)} K characters: ${spread(of("answerParse"))}`);
  } finally {
    await stopProgram(run);
  }
}

try {
  await main();
} catch (error) {
  console.error(`bridge text benchmark failed: ${error && error.stack ? error.stack : error}`);
  process.exitCode = 1;
} finally {
  cleanup();
}

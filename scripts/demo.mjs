// The program of a test build against the stand-ins, for trying every screen
// on a machine without the maker's service or Resolve: the fake maker's
// service with its fixture catalogue, accounts and hub stories, the fake video
// site with one clip, and a simulated Resolve (the script-host stand-in on
// PATH) with a project of a few nodes. Started by scripts/demo.sh, inside
// tests/e2e/private_root.sh, so nothing of the machine is touched.
// Usage: node scripts/demo.mjs BUILD_DIR
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";

import {
  canMakeClip,
  cleanup,
  homeBesideResolve,
  makeClip,
  programEnv,
  startDisplay,
  startServiceOn,
  startTrustedVideoSite,
  tempDir,
} from "../tests/e2e/harness.mjs";

const build = resolve(process.argv[2] ?? "build/debug");
const program = join(build, "src/ivra-manager");
const fuscript = join(build, "stand-ins/fuscript/fuscript");
const MAKER_PORT = 18791;
// The video story of the fixtures and the id in its page address.
const VIDEO_ID = "BV1GJ411x7h7";

if (process.env.IVRA_PRIVATE_ROOT !== "1") {
  console.error("demo.mjs runs inside tests/e2e/private_root.sh; start it with scripts/demo.sh");
  process.exit(2);
}

// A project in the simulated Resolve: a timeline node and one clip with three.
function writeScene(path) {
  writeFileSync(
    path,
    JSON.stringify({
      project: {
        timeline: {
          graph: [{ label: "Timeline LUT", enabled: true }],
          tracks: [
            [
              {
                name: "A001_C003",
                graph: [
                  { label: "Balance", enabled: true },
                  { label: "Skin check", enabled: false },
                  { label: "Grain", enabled: true },
                ],
              },
            ],
          ],
          current: [1, 1],
        },
      },
    }),
  );
}

async function main() {
  const service = await startServiceOn(MAKER_PORT);
  console.log(`The maker's service stand-in listens on http://127.0.0.1:${MAKER_PORT}`);

  const work = tempDir("ivra-demo-");
  let site = null;
  if (canMakeClip()) {
    const clip = makeClip(join(work, "clip.mp4"), 8, { pattern: "smpte" });
    site = await startTrustedVideoSite({ certDir: work, video: VIDEO_ID, file: clip });
    console.log("The video site stand-in serves the hub's video story.");
  } else {
    console.log("No H.264 encoder (gstreamer1.0-plugins-ugly): the hub's video story will not play.");
  }

  const home = homeBesideResolve("ivra-demo-home-");
  mkdirSync(join(home, "tmp"), { recursive: true });
  const scene = join(home, "resolve-scene.json");
  writeScene(scene);

  let display = process.env.DISPLAY;
  if (!display) {
    display = await startDisplay();
    console.log(`No display found: the program runs on the virtual X display ${display}.`);
  }
  const env = {
    ...programEnv(display, home),
    PATH: `${dirname(fuscript)}:${process.env.PATH}`,
    IVRA_FUSCRIPT_SCENE: scene,
  };
  console.log(
    [
      "",
      "IVRA Manager (test build) is starting. Sign in with one of the stand-in's accounts:",
      "  user@ivra.example  / User-pass-1    (a colourist)",
      "  staff@ivra.example / Staff-pass-1   (staff: the Admin Console in the account menu)",
      "Resolve's folders are this run's own: /opt/resolve/LUT and the home's .local/share/DaVinciResolve.",
      `The simulated Resolve's project is ${scene}; edit it and press Refresh in ZENTO+.`,
      "Quit from the program's menu or press Ctrl+C here.",
      "",
    ].join("\n"),
  );

  const child = spawn(program, [], { env, stdio: "inherit" });
  const stop = () => child.kill("SIGTERM");
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
  const code = await new Promise((done) => child.on("exit", (status, signal) => done(status ?? (signal ? 0 : 1))));
  site?.child?.kill("SIGTERM");
  service.kill("SIGTERM");
  return code;
}

main()
  .then((code) => {
    cleanup();
    process.exit(code);
  })
  .catch((error) => {
    console.error(error?.message ?? error);
    cleanup();
    process.exit(1);
  });

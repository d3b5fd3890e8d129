// Whole-program cases of the ZENTO+ tab: the program of a test build under
// WebKit's WebDriver, with the script-host stand-in on PATH simulating
// Resolve (a scene file in the case's home) and the maker's-service stand-in
// beside it. Runs inside private_root.sh (its own network namespace, so the
// local control API's fixed port is free).
// Usage: node node_e2e.mjs CASE   (IVRA_PROGRAM, IVRA_FUSCRIPT, IVRA_HOTKEYD,
//                                  IVRA_MAKER_SERVICE_ORIGIN)
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS,
  bridgeValue,
  check,
  clickButton,
  clickElement,
  findElement,
  localServiceOrigin,
  requirePrivateRoot,
  runCase,
  saveScreenshot,
  sleep,
  startProgram,
  startServiceOn,
  stopProgram,
  tempDir,
  waitFor,
  waitForShell,
} from "./harness.mjs";

const artifacts = ARTIFACTS;
const program = process.env.IVRA_PROGRAM;
const fuscript = process.env.IVRA_FUSCRIPT;
const hotkeyd = process.env.IVRA_HOTKEYD;
if (!program || !fuscript || !hotkeyd) {
  console.error("IVRA_PROGRAM, IVRA_FUSCRIPT and IVRA_HOTKEYD must name the program and its stand-ins");
  process.exit(2);
}
requirePrivateRoot();
const { port } = localServiceOrigin();
export const API = "http://127.0.0.1:18723";

export const dataFolder = (home) => join(home, ".local/share/com.ivra.plugin-manager/ZENTO+");

// Resolve with one clip of two nodes under the playhead and one timeline node.
export function writeScene(home) {
  const scene = join(home, "resolve-scene.json");
  writeFileSync(
    scene,
    JSON.stringify({
      project: {
        timeline: {
          graph: [{ label: "Timeline LUT", enabled: true }],
          tracks: [[{ name: "A001", graph: [{ label: "Grain", enabled: true }, { label: "Glow", enabled: true }] }]],
          current: [1, 1],
        },
      },
    }),
  );
  return scene;
}

export const readScene = (scene) => JSON.parse(readFileSync(scene, "utf8"));
export const clipNodes = (scene) => readScene(scene).project.timeline.tracks[0][0].graph.map((node) => node.enabled);
export const timelineNodes = (scene) => readScene(scene).project.timeline.graph.map((node) => node.enabled);
export const nodeCalls = (scene) => (readScene(scene).calls ?? []).filter((call) => call.startsWith("SetNodeEnabled"));

// Every entry below a folder, as paths relative to it.
export function listing(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true }).map(String).sort();
}

// A stand-in of the desktop's URL opener before everything else on PATH: it
// writes each address it is given to "opened.txt" in the home.
function recordingOpenerPath(home) {
  const bin = join(home, "opener-bin");
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(home, "opened.txt")}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return bin;
}

async function start(home, scene, { opener = false, hostOnPath = true } = {}) {
  const before = opener ? `${recordingOpenerPath(home)}:` : "";
  const host = hostOnPath ? `${dirname(fuscript)}:` : "";
  const env = { PATH: `${before}${host}${process.env.PATH}`, IVRA_FUSCRIPT_SCENE: scene };
  const run = await startProgram(program, { home, env, logPath: join(home, "stderr.log") });
  await waitForShell(run.session);
  await openNodeTab(run.session);
  return run;
}

// Runs a case with the service stand-in and a home of its own.
function withHome(body) {
  return async () => {
    const service = await startServiceOn(port);
    try {
      const home = tempDir("ivra-node-home-");
      mkdirSync(join(home, "tmp"), { recursive: true });
      await body(home, writeScene(home));
    } finally {
      service.kill("SIGTERM");
    }
  };
}

async function openNodeTab(session) {
  await waitFor("the ZENTO+ tab", () =>
    session.execute(
      `const button = document.querySelector('[data-tab="node"]');
       if (!button) return false;
       button.click();
       const surface = document.querySelector('[data-surface="node"]');
       return !!surface && !surface.hidden;`,
    ),
  );
}

// The card of a group, found by its name.
export const CARD = `const card = [...document.querySelectorAll('.node-card')].find((c) => c.querySelector('.node-card-name')?.textContent === arguments[0]);`;

export const capsule = (session, group, label) =>
  findElement(
    session,
    `the capsule ${label} of ${group}`,
    `${CARD} return card ? [...card.querySelectorAll('.node-capsule')].find((b) => b.textContent === arguments[1]) || null : null;`,
    [group, label],
  );

export const cardSwitchOn = (session, group) =>
  session.execute(`${CARD} const input = card && card.querySelector('.node-switch input'); return input ? input.checked : null;`, [group]);

export async function clickCardPart(session, group, selector) {
  const id = await findElement(session, `${selector} of ${group}`, `${CARD} return card ? card.querySelector(arguments[1]) : null;`, [group, selector]);
  await clickElement(session, id);
}

export async function selectCapsule(session, group, label) {
  await clickElement(session, await capsule(session, group, label));
  await waitFor(`${label} lit`, () =>
    session.execute(
      `${CARD} const b = card && [...card.querySelectorAll('.node-capsule')].find((x) => x.textContent === arguments[1]);
       return !!b && b.getAttribute('aria-pressed') === 'true';`,
      [group, label],
    ),
  );
}

// The tab's own texts must be on the page before its picture is taken.
async function screenshotTab(session, name, texts) {
  await waitFor(`the tab showing ${texts.join(", ")}`, async () => {
    const text = await session.execute(
      "const view = document.querySelector('[data-surface=node] .node-view'); return view && !view.closest('[hidden]') ? view.textContent : null;",
    );
    return text && texts.every((t) => text.includes(t));
  });
  const placeholder = await session.execute(
    "return !!document.querySelector('[data-surface=node] .node-empty, [data-surface=node] .surface-crash, [data-surface=node] .ivra-empty-state');",
  );
  check(!placeholder, `the ${name} screenshot shows the groups, not an empty or error state`);
  await saveScreenshot(session, join(artifacts, `node-${name}.png`));
}

export function mainWindowId(env) {
  return waitFor("the main window", () =>
    execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^ivraworks$"], { env }).toString().trim().split("\n")[0],
  );
}

const cases = {
  // Linux keeps ZENTO+'s data under the XDG data folder: what an earlier
  // build left in a macOS-style "~/Library" moves over once, the web view's
  // cache lies under the XDG cache folder, and nothing is made in
  // "~/Library". On X11 the permissions are granted and no settings address
  // reaches the desktop's opener.
  node_linux_folders_and_permissions: withHome(async (home, scene) => {
    const earlier = join(home, "Library/Application Support/Ivraworks Manager/ZENTO+");
    mkdirSync(join(earlier, "presets"), { recursive: true });
    writeFileSync(join(earlier, "presets", "Earlier.json"), JSON.stringify({ name: "Earlier", groups: [] }));
    writeFileSync(join(earlier, "api_token"), "e".repeat(64), { mode: 0o600 });
    let run = await start(home, scene, { opener: true });
    try {
      const { session } = run;
      await waitFor("the permissions granted in the title bar", () =>
        session.execute("return document.querySelector('[data-surface=node] .node-perm-status')?.textContent === '系统权限:已授权';"),
      );
      check(!(await session.execute("return !!document.querySelector('.node-perm-panel');")), "no permission panel on X11");
      for (const command of ["open_input_monitoring_settings", "open_accessibility_settings"]) {
        await bridgeValue(session, `window.__IVRA__.invoke('${command}', {})`);
      }
      await waitFor("the log's word that Linux has no such settings", () =>
        readFileSync(join(dataFolder(home), "nodetoggle.log"), "utf8").includes("key settings: this desktop has none to open"),
      );
      check(
        !existsSync(join(home, "opened.txt")),
        `no address handed to the opener: ${existsSync(join(home, "opened.txt")) ? readFileSync(join(home, "opened.txt"), "utf8") : ""}`,
      );

      const { token } = await (await fetch(`${API}/api/token`)).json();
      check(token === "e".repeat(64), "the earlier build's API token is the one in use");
      const presets = await bridgeValue(session, "window.__IVRA__.invoke('list_presets', {})");
      check(JSON.stringify(presets).includes("Earlier"), `the earlier build's preset is listed: ${JSON.stringify(presets)}`);
      await saveScreenshot(session, join(artifacts, "node-linux-permissions.png"));
    } finally {
      await stopProgram(run);
    }
    // A second start finds nothing left to move.
    run = await start(home, scene);
    await stopProgram(run);
    const data = listing(dataFolder(home));
    for (const entry of ["api_token", "nodetoggle.log", "presets/Earlier.json"]) {
      check(data.includes(entry), `${entry} in the XDG data folder: ${JSON.stringify(data)}`);
    }
    check(readFileSync(join(home, "stderr.log"), "utf8").split("moved 2 items from").length === 2, "the earlier folder moved over once");
    check(!existsSync(join(home, "Library")), `nothing in ~/Library: ${JSON.stringify(listing(join(home, "Library")))}`);
    check(listing(join(home, ".cache/com.ivra.plugin-manager")).includes("webview"), "the web view's cache under the XDG cache folder");
    check(!listing(join(home, ".local/share")).some((entry) => entry.includes("webview-cache")), "no web view cache in the data folder");
  }),

  // Resolve for Linux's script host where its installer puts it, and not on
  // the PATH: the tab connects and lists the clip's nodes.
  node_script_host_in_resolve_folder: withHome(async (home, scene) => {
    const installed = "/opt/resolve/libs/Fusion/fuscript";
    check(!existsSync(installed), "the private root's Resolve folder starts without a script host");
    mkdirSync(dirname(installed), { recursive: true });
    copyFileSync(fuscript, installed);
    chmodSync(installed, 0o755);
    const run = await start(home, scene, { hostOnPath: false });
    try {
      const { session } = run;
      await waitFor("connected to Resolve", () =>
        session.execute("return !!document.querySelector('[data-surface=node] .node-connection.is-connected');"),
      );
      await capsule(session, "Group 1", "Grain");
      check(
        !(await session.execute("return !!document.querySelector('[data-surface=node] .node-resolve-absent');")),
        "no note that Resolve or its script host is away",
      );
      const log = readFileSync(join(dataFolder(home), "nodetoggle.log"), "utf8");
      check(log.includes(`fuscript_search | found Resolve's script host at ${installed}\n`), "the log names the host it found");
    } finally {
      await stopProgram(run);
    }
  }),

  // A group switched from the tab, then from the local control API; the
  // card follows without a reload, and the preset keeps the group.
  node_group_ui_and_local_api: withHome(async (home, scene) => {
    let run = await start(home, scene);
    try {
      const { session } = run;
      await capsule(session, "Group 1", "Grain");
      await screenshotTab(session, "zh", ["ZENTO+", "新建组", "刷新", "Group 1", "片段", "时间线", "Grain", "Timeline LUT", "已连接"]);

      await selectCapsule(session, "Group 1", "Grain");
      await clickCardPart(session, "Group 1", ".node-switch");
      await waitFor("the clip's first node off in Resolve", () => JSON.stringify(clipNodes(scene)) === "[false,true]");
      check(JSON.stringify(timelineNodes(scene)) === "[true]", "the timeline node stays on");
      check((await cardSwitchOn(session, "Group 1")) === false, "the card's switch is off");

      // The back-end knows the group as the page last sent it.
      await waitFor("the group with its node in the back-end", async () => {
        const response = await fetch(`${API}/api/token`);
        const { token } = await response.json();
        const state = await (await fetch(`${API}/api/state`, { headers: { Authorization: `Bearer ${token}` } })).json();
        const group = state.groups.find((g) => g.id === "0");
        return group && group.enabled === false && JSON.stringify(group.sel.clip) === "[1]";
      });
      const tokenAnswer = await fetch(`${API}/api/token`);
      check(tokenAnswer.status === 200, `GET /api/token: ${tokenAnswer.status}`);
      const { token } = await tokenAnswer.json();
      const toggled = await fetch(`${API}/api/toggle?group=0`, { method: "POST", headers: { Authorization: `Bearer ${token}` } });
      const body = await toggled.text();
      check(toggled.status === 200 && body.includes('"enabled":true'), `POST /api/toggle: ${toggled.status} ${body}`);
      check(JSON.stringify(clipNodes(scene)) === "[true,true]", `the node is on again: ${JSON.stringify(clipNodes(scene))}`);
      await waitFor("the card's switch to follow", async () => (await cardSwitchOn(session, "Group 1")) === true);

      await clickElement(session, await findElement(session, "the language button", "return document.querySelector('.node-lang');"));
      await screenshotTab(session, "en", ["ZENTO+", "+ Group", "Refresh", "Group 1", "Clip", "Timeline", "Grain", "Connected", "Master: On"]);

      await clickElement(session, await findElement(session, "the preset box", "return document.querySelector('.node-preset-name');"));
      await waitFor("the preset menu", () =>
        session.execute("return (document.querySelector('.node-preset-menu')?.textContent ?? '').includes('Add New Preset');"),
      );
      await saveScreenshot(session, join(artifacts, "node-en-presets.png"));
      await clickElement(session, await findElement(session, "the help button", "return document.querySelector('.node-help-button');"));
      await waitFor("the help sheet", () =>
        session.execute("return (document.querySelector('.node-help-sheet')?.textContent ?? '').includes('Group Tree Mode');"),
      );
      await saveScreenshot(session, join(artifacts, "node-en-help.png"));
      await clickElement(session, await findElement(session, "the help sheet's close button", "return document.querySelector('.node-help-close');"));

      await waitFor("the automatic save", () => {
        try {
          const saved = JSON.parse(readFileSync(join(dataFolder(home), "presets", "Preset 01.json"), "utf8"));
          return saved.length === 1 && saved[0].enabled === true && JSON.stringify(saved[0].sel) === '{"clip":[1]}';
        } catch {
          return false;
        }
      });
    } finally {
      await stopProgram(run);
    }

    // A second preset, one group folded and one on a hotkey that Resolve uses.
    writeFileSync(
      join(dataFolder(home), "presets", "Looks.json"),
      JSON.stringify([
        { name: "Skin check", hk: "Ctrl+1", batch: false, collapsed: false, enabled: true, sel: { timeline: [1] }, showGroup: true },
        { name: "Heavy FX", hk: "", batch: true, collapsed: true, enabled: false, sel: { clip: [1, 2] }, showGroup: false },
      ]),
    );
    run = await start(home, scene);
    try {
      const { session } = run;
      await waitFor("Preset 01 with its group after the restart", () =>
        session.execute(
          `${CARD} const lit = card && [...card.querySelectorAll('.node-capsule.is-lit')].map((b) => b.textContent);
           return document.querySelector('.node-preset-active')?.textContent === 'Preset 01' && JSON.stringify(lit) === '["Grain"]';`,
          ["Group 1"],
        ),
      );

      await clickElement(session, await findElement(session, "the preset box", "return document.querySelector('.node-preset-name');"));
      await clickButton(session, "Looks", ".node-preset-menu");
      await waitFor("the conflict badge of Skin check", () =>
        session.execute(
          `${CARD} return (card?.querySelector('.node-conflict-badge')?.textContent ?? '') === 'Conflict: Load Memory A';`,
          ["Skin check"],
        ),
      );
      await saveScreenshot(session, join(artifacts, "node-en-conflict.png"));
      await clickElement(session, await findElement(session, "the preset box", "return document.querySelector('.node-preset-name');"));
      await clickButton(session, "Preset 01", ".node-preset-menu");
      await waitFor("Group 1 back", () => session.execute(`${CARD} return !!card;`, ["Group 1"]));

      // Resolve gone and the last group deleted: the disconnected, empty tab.
      writeFileSync(scene, JSON.stringify({ resolve: false }));
      await clickElement(session, await findElement(session, "the refresh button", "return document.querySelector('.node-refresh');"));
      await waitFor("Disconnected", () =>
        session.execute("return document.querySelector('.node-connection')?.textContent === 'Disconnected';"),
      );
      await clickCardPart(session, "Group 1", ".node-card-delete");
      await sleep(2000);
      await clickCardPart(session, "Group 1", ".node-card-delete");
      await waitFor("the empty state", () =>
        session.execute("return (document.querySelector('.node-empty')?.textContent ?? '').includes('No groups yet');"),
      );
      await saveScreenshot(session, join(artifacts, "node-en-empty-disconnected.png"));
    } finally {
      await stopProgram(run);
    }
  }),

  // A hotkey pressed in the focused main window switches its group once; a
  // hotkey helper left in the data folder is not started on Linux, where the
  // program's own key monitor hears Resolve's keys. With the master switch
  // off the press switches nothing.
  node_hotkey_once_with_focus: withHome(async (home, scene) => {
    mkdirSync(dataFolder(home), { recursive: true });
    const helper = join(dataFolder(home), "ivra-node-hotkeyd");
    copyFileSync(hotkeyd, helper);
    chmodSync(helper, 0o755);
    const run = await start(home, scene);
    try {
      const { session, env } = run;
      for (const label of ["Grain", "Glow", "Timeline LUT"]) await selectCapsule(session, "Group 1", label);
      const heard = await session.bridge(`(() => {
        window.__nodeEvents = [];
        return Promise.all(['global-hotkey', 'hotkey-muted'].map((name) =>
          window.__IVRA__.listen(name, (e) => window.__nodeEvents.push([name, e.payload]))));
      })()`);
      check(heard.ok, `listening: ${JSON.stringify(heard)}`);
      const permissions = await bridgeValue(session, "window.__IVRA__.invoke('check_system_permissions', {})");
      check(permissions[1] === true, `keys in other windows are heard: ${JSON.stringify(permissions)}`);

      const windowId = await mainWindowId(env);
      execFileSync("xdotool", ["windowactivate", "--sync", windowId], { env });
      await waitFor("the main window focused", () => session.execute("return document.hasFocus();"));

      await clickCardPart(session, "Group 1", ".node-hotkey-badge");
      await waitFor("the badge capturing", () =>
        session.execute(`${CARD} return card.querySelector('.node-hotkey-badge').textContent === '按下按键...';`, ["Group 1"]),
      );
      execFileSync("xdotool", ["key", "ctrl+j"], { env });
      await waitFor("Ctrl+J on the badge", () =>
        session.execute(`${CARD} return card.querySelector('.node-hotkey-badge').textContent === '快捷键: Ctrl+J';`, ["Group 1"]),
      );
      await waitFor("the back-end's hotkey map to have Ctrl+J", async () => {
        const { token } = await (await fetch(`${API}/api/token`)).json();
        const state = await (await fetch(`${API}/api/state`, { headers: { Authorization: `Bearer ${token}` } })).json();
        return state.groups.some((g) => g.hk === "Ctrl+J");
      });
      check((await cardSwitchOn(session, "Group 1")) === true, "the group is on before the press");
      await saveScreenshot(session, join(artifacts, "node-hotkey.png"));

      const callsBefore = nodeCalls(scene).length;
      await session.execute("window.__nodeEvents.length = 0; return true;");
      execFileSync("xdotool", ["key", "ctrl+j"], { env });
      await waitFor("the nodes off in Resolve", () => JSON.stringify([...clipNodes(scene), ...timelineNodes(scene)]) === "[false,false,false]");
      // Give a second switch, if one were coming, time to land.
      await sleep(1500);
      check((await cardSwitchOn(session, "Group 1")) === false, "the press switched the group off, once");
      const calls = nodeCalls(scene).slice(callsBefore);
      check(calls.length === 3, `one SetNodeEnabled per node: ${JSON.stringify(calls)}`);
      check(calls.every((call) => call.endsWith(" false")), `every node set off: ${JSON.stringify(calls)}`);
      // Our own window was in front: the back-end reported no press.
      const reported = await session.execute("return JSON.stringify(window.__nodeEvents);");
      check(reported === "[]", `no hotkey reported by the back-end: ${reported}`);

      await clickElement(session, await findElement(session, "the master switch", "return document.querySelector('.node-master');"));
      await waitFor("the master switch off", () =>
        session.execute("return document.querySelector('.node-master').getAttribute('aria-pressed') === 'false';"),
      );
      check((await bridgeValue(session, "window.__IVRA__.invoke('get_hotkey_enabled', {})")) === false, "the back-end's master switch is off");
      execFileSync("xdotool", ["windowactivate", "--sync", windowId], { env });
      const mutedBefore = nodeCalls(scene).length;
      execFileSync("xdotool", ["key", "ctrl+j"], { env });
      await sleep(1500);
      check((await cardSwitchOn(session, "Group 1")) === false, "with the master switch off the group stays as it was");
      check(nodeCalls(scene).length === mutedBefore, "with the master switch off no node is set");

      const log = readFileSync(join(dataFolder(home), "nodetoggle.log"), "utf8");
      check(
        log.includes("global_hotkey | hotkeys: keys pressed in Resolve are heard by the X11 key monitor of this program; no helper runs\n"),
        "the log names the X11 key monitor",
      );
      for (const trace of ["hotkeyd", "bundle", "-25212"]) check(!log.includes(trace), `the log names no ${trace}:\n${log}`);
    } finally {
      await stopProgram(run);
    }
  }),
};

// Other whole-program scripts import the steps above; only a run of this
// file runs a case.
if (process.argv[1] === fileURLToPath(import.meta.url)) await runCase(cases);

// The ZENTO+ tab walked as one colourist's session, through the UI only
// (clicks, typing, keys on the X display): nodes read from the simulated
// Resolve after building them there, groups made and named, a group switched
// from its card, from the local control API and from a global hotkey pressed
// while Resolve is in front, and presets saved, switched and loaded back after
// a restart. Every switch is checked in the simulated Resolve's scene file;
// every screen's screenshot is taken once its own content is found.
// Usage: node product_node_e2e.mjs CASE
//   (IVRA_PROGRAM, IVRA_FUSCRIPT, IVRA_HOTKEYD, IVRA_MAKER_SERVICE_ORIGIN)
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { check, clickElement, findElement, runCase, typeText, waitFor } from "./harness.mjs";
import {
  API,
  CARD,
  capsule,
  cardSwitchOn,
  clickCardPart,
  clipNodes,
  dataFolder,
  listing,
  mainWindowId,
  nodeCalls,
  selectCapsule,
  timelineNodes,
  writeScene,
} from "./node_e2e.mjs";
import { openTab, screenshot, surface, waitForTexts, withProgram } from "./product_walk.mjs";

const hotkeyd = process.env.IVRA_HOTKEYD;
const ENTER = "\uE007";
const BACKSPACE = "\uE003";

// The scene's node states, clip nodes first, then the timeline's.
const resolveNodes = (scene) => JSON.stringify([...clipNodes(scene), ...timelineNodes(scene)]);
const cardNames = (session) =>
  session.execute("return [...document.querySelectorAll('.node-card .node-card-name')].map((n) => n.textContent);");
const litCapsules = (session, group) =>
  session.execute(`${CARD} return card ? [...card.querySelectorAll('.node-capsule.is-lit')].map((b) => b.textContent) : null;`, [group]);
const message = (session) => session.execute("return document.querySelector('.node-message')?.textContent ?? '';");

// What a controller on the machine sees: the token, then the groups.
async function controller(method, path) {
  const { token } = await (await fetch(`${API}/api/token`)).json();
  const response = await fetch(`${API}${path}`, { method, headers: { Authorization: `Bearer ${token}` } });
  return { status: response.status, body: await response.json(), token };
}
const backendGroups = async () => (await controller("GET", "/api/state")).body.groups;

// Renames a card by its pencil, typing over the old name as a user does.
async function renameGroup(session, from, to) {
  await clickCardPart(session, from, ".node-card-pencil");
  const field = await findElement(session, `the name field of ${from}`, "return document.querySelector('.node-card-name-field');");
  await typeText(session, field, BACKSPACE.repeat(from.length) + to, to);
  await session.req("POST", `/element/${field}/value`, { text: ENTER });
  await waitFor(`the card ${to}`, async () => (await cardNames(session)).includes(to));
}

async function switchFromCard(session, group, on) {
  await clickCardPart(session, group, ".node-switch");
  await waitFor(`the switch of ${group} ${on ? "on" : "off"}`, async () => (await cardSwitchOn(session, group)) === on);
}

async function openPresetMenu(session) {
  if (await session.execute("return !!document.querySelector('.node-preset-menu');")) return;
  await clickElement(session, await findElement(session, "the preset box", "return document.querySelector('.node-preset-name');"));
  await waitFor("the preset menu", () => session.execute("return !!document.querySelector('.node-preset-menu');"));
}

// Saves the groups on the cards as a new preset, through the menu's last row.
async function addPreset(session, name) {
  await openPresetMenu(session);
  await clickElement(session, await findElement(session, "the add-preset row", "return document.querySelector('.node-preset-add');"));
  const field = await findElement(session, "the new preset's field", "return document.querySelector('.node-preset-add-field');");
  await typeText(session, field, name);
  await session.req("POST", `/element/${field}/value`, { text: ENTER });
  await waitFor(`${name} active and saved`, async () =>
    (await session.execute("return document.querySelector('.node-preset-active')?.textContent;")) === name &&
    (await message(session)) === "预设已保存 ✓",
  );
}

async function loadPreset(session, name, cards) {
  await openPresetMenu(session);
  await clickElement(
    session,
    await findElement(
      session,
      `the preset ${name}`,
      "return [...document.querySelectorAll('.node-preset-load')].find((b) => b.textContent.replace('●', '') === arguments[0]) || null;",
      [name],
    ),
  );
  await waitFor(`the cards of ${name}`, async () => JSON.stringify(await cardNames(session)) === JSON.stringify(cards));
  check((await message(session)) === "已载入", `the message after loading ${name}: ${await message(session)}`);
}

const presetsFolder = (home) => join(dataFolder(home), "presets");
const presetFile = (home, name) => JSON.parse(readFileSync(join(presetsFolder(home), `${name}.json`), "utf8"));
// A preset file's groups as {name: [hotkey, enabled, selection]}.
const presetGroups = (home, name) =>
  JSON.stringify(Object.fromEntries(presetFile(home, name).map((g) => [g.name, [g.hk, g.enabled, g.sel]])));

// How often the node-toggle log says a press of Skin check's hotkey was sent
// to the page, and how often that a second report of one press was dropped.
function hotkeyReports(home) {
  const log = readFileSync(join(dataFolder(home), "nodetoggle.log"), "utf8");
  const count = (pattern) => (log.match(pattern) ?? []).length;
  return { sent: count(/ EMIT #\d+: Ctrl\+Shift\+K$/gm), samePress: count(/ SKIP \(same press\): Ctrl\+Shift\+K$/gm) };
}

// A window standing in for Resolve's own: its class names Resolve, as the
// key monitor looks for, and it takes the focus from ours.
async function resolveWindowInFront(env) {
  const child = spawn("xmessage", ["-geometry", "420x160+40+40", "DaVinci Resolve"], { env, stdio: "ignore" });
  const id = await waitFor("the Resolve window", () => {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--class", "Xmessage"], { env }).toString().trim().split("\n")[0];
    } catch {
      return null;
    }
  });
  execFileSync("xdotool", ["set_window", "--classname", "resolve", "--class", "Resolve", id], { env });
  execFileSync("xdotool", ["windowactivate", "--sync", id], { env });
  return child;
}

const cases = {
  // One session from the first start to a restart with a hotkey helper left
  // in the data folder, which Linux does not start.
  zento_groups_presets_and_triggers: () =>
    withProgram({ service: true }, async ({ session: firstSession, home, scene, env, restart }) => {
      let session = firstSession;
      await openTab(session, "node");
      // The first start: one empty group in the first preset; on X11 the key
      // monitor needs no permission, so none is asked for.
      await waitForTexts(session, "node", ["ZENTO+", "新建组", "刷新", "Group 1", "Preset 01", "系统权限:已授权"]);
      await screenshot(session, "zento-first-start");

      // The colourist builds two clip nodes and a timeline node in Resolve,
      // then refreshes the tab to see them.
      writeScene(home);
      await clickElement(session, await findElement(session, "the refresh button", "return document.querySelector('.node-refresh');"));
      for (const label of ["Grain", "Glow", "Timeline LUT"]) await capsule(session, "Group 1", label);
      await waitForTexts(session, "node", ["已连接", "片段", "时间线"]);

      await renameGroup(session, "Group 1", "Texture");
      for (const label of ["Grain", "Glow"]) await selectCapsule(session, "Texture", label);
      await clickElement(session, await findElement(session, "the new-group button", "return document.querySelector('.node-add-group');"));
      await renameGroup(session, "Group 2", "Skin check");
      await selectCapsule(session, "Skin check", "Timeline LUT");
      check(resolveNodes(scene) === "[true,true,true]", `choosing nodes switches nothing in Resolve: ${resolveNodes(scene)}`);

      await switchFromCard(session, "Texture", false);
      await waitFor("the clip's nodes off in Resolve", () => resolveNodes(scene) === "[false,false,true]");
      await waitForTexts(session, "node", ["Texture", "Skin check", "2 节点", "1 节点"]);
      await screenshot(session, "zento-groups");

      // A hotkey for Skin check, pressed in our window while the badge listens.
      const windowId = await mainWindowId(env);
      execFileSync("xdotool", ["windowactivate", "--sync", windowId], { env: env });
      await clickCardPart(session, "Skin check", ".node-hotkey-badge");
      await waitFor("the badge listening", () =>
        session.execute(`${CARD} return card.querySelector('.node-hotkey-badge').textContent === '按下按键...';`, ["Skin check"]),
      );
      execFileSync("xdotool", ["key", "ctrl+shift+k"], { env: env });
      await waitFor("Ctrl+Shift+K on the badge", () =>
        session.execute(`${CARD} return card.querySelector('.node-hotkey-badge').textContent === '快捷键: Ctrl+Shift+K';`, ["Skin check"]),
      );
      check(resolveNodes(scene) === "[false,false,true]", `setting a hotkey switches nothing: ${resolveNodes(scene)}`);

      // A controller on the machine switches Texture back on.
      await waitFor("the back-end to know both groups", async () => {
        const groups = await backendGroups();
        return groups.some((g) => g.name === "Texture" && g.enabled === false && JSON.stringify(g.sel) === '{"clip":[1,2]}') &&
          groups.some((g) => g.name === "Skin check" && g.hk === "Ctrl+Shift+K" && JSON.stringify(g.sel) === '{"timeline":[1]}');
      });
      const texture = (await backendGroups()).find((g) => g.name === "Texture");
      const toggled = await controller("POST", `/api/toggle?group=${texture.id}`);
      check(toggled.status === 200 && toggled.body.enabled === true, `the controller's toggle: ${toggled.status} ${JSON.stringify(toggled.body)}`);
      check(resolveNodes(scene) === "[true,true,true]", `the clip's nodes on again: ${resolveNodes(scene)}`);
      await waitFor("the card of Texture to follow", async () => (await cardSwitchOn(session, "Texture")) === true);
      const tokenFile = readFileSync(join(dataFolder(home), "api_token"), "utf8");
      check(tokenFile === toggled.token && /^[A-Za-z0-9_-]{43}$/.test(tokenFile), "the token on disk is the one the API gave");

      // The look saved as a preset, then a second one with other groups.
      await openPresetMenu(session);
      await waitForTexts(session, "node", ["预设", "Preset 01", "添加新预设"]);
      await screenshot(session, "zento-preset-menu");
      await addPreset(session, "Look A");
      await addPreset(session, "Look B");
      await clickCardPart(session, "Skin check", ".node-card-delete");
      await waitFor("the delete armed", () =>
        session.execute(`${CARD} return !!card?.querySelector('.node-card-delete.is-armed');`, ["Skin check"]),
      );
      await clickCardPart(session, "Skin check", ".node-card-delete");
      await clickElement(session, await findElement(session, "the new-group button", "return document.querySelector('.node-add-group');"));
      await selectCapsule(session, "Group 2", "Glow");
      await waitFor("Look B saved with its own groups", () => {
        try {
          return presetGroups(home, "Look B") === JSON.stringify({ Texture: ["", true, { clip: [1, 2] }], "Group 2": ["", true, { clip: [2] }] });
        } catch {
          return false;
        }
      });
      check(
        presetGroups(home, "Look A") ===
          JSON.stringify({ Texture: ["", true, { clip: [1, 2] }], "Skin check": ["Ctrl+Shift+K", true, { timeline: [1] }] }),
        `Look A on disk: ${presetGroups(home, "Look A")}`,
      );

      // Switching looks: the cards and the back-end's groups follow.
      await loadPreset(session, "Look A", ["Texture", "Skin check"]);
      check(JSON.stringify(await litCapsules(session, "Skin check")) === '["Timeline LUT"]', "Skin check's node lit again");
      await waitFor("the back-end's groups of Look A", async () =>
        JSON.stringify((await backendGroups()).map((g) => [g.name, g.hk])) === '[["Texture",""],["Skin check","Ctrl+Shift+K"]]',
      );
      await loadPreset(session, "Look B", ["Texture", "Group 2"]);
      await waitFor("the back-end's groups of Look B", async () =>
        JSON.stringify((await backendGroups()).map((g) => g.name)) === '["Texture","Group 2"]',
      );
      await switchFromCard(session, "Group 2", false);
      await waitFor("Glow off in Resolve", () => resolveNodes(scene) === "[true,false,true]");
      await loadPreset(session, "Look A", ["Texture", "Skin check"]);
      check(resolveNodes(scene) === "[true,false,true]", `loading a preset switches nothing in Resolve: ${resolveNodes(scene)}`);
      await waitForTexts(session, "node", ["Look A", "快捷键: Ctrl+Shift+K"]);
      await screenshot(session, "zento-look-a");

      // A helper put in place, the program started again: Look A comes back.
      const helper = join(dataFolder(home), "ivra-node-hotkeyd");
      copyFileSync(hotkeyd, helper);
      chmodSync(helper, 0o755);
      const second = await restart();
      session = second.session;
      await openTab(session, "node");
      await waitFor("Look A with its groups after the restart", async () =>
        JSON.stringify(await cardNames(session)) === '["Texture","Skin check"]' &&
        JSON.stringify(await litCapsules(session, "Texture")) === '["Grain","Glow"]' &&
        JSON.stringify(await litCapsules(session, "Skin check")) === '["Timeline LUT"]');
      await waitForTexts(session, "node", ["Look A", "系统权限:已授权", "快捷键: Ctrl+Shift+K"]);
      check(
        !(await session.execute("return !!document.querySelector(arguments[0] + ' .node-perm-panel');", [surface("node")])),
        "no permission panel after the restart",
      );
      await screenshot(session, "zento-restarted");
      check(
        JSON.stringify(readdirSync(presetsFolder(home)).sort()) === '["Look A.json","Look B.json","Preset 01.json"]',
        `the preset files: ${readdirSync(presetsFolder(home))}`,
      );

      // Working in Resolve, the colourist presses Skin check's hotkey.
      await waitFor("the back-end's hotkey map after the restart", async () =>
        (await backendGroups()).some((g) => g.name === "Skin check" && g.hk === "Ctrl+Shift+K"),
      );
      const resolveWindow = await resolveWindowInFront(second.env);
      try {
        await waitFor("our window without the focus", async () => !(await session.execute("return document.hasFocus();")));
        for (const on of [false, true]) {
          const calls = nodeCalls(scene).length;
          const reports = hotkeyReports(home);
          execFileSync("xdotool", ["key", "ctrl+shift+k"], { env: second.env });
          // The key monitor alone hears the press: no helper runs on Linux.
          await waitFor("the report of the press", () => hotkeyReports(home).sent === reports.sent + 1);
          await waitFor(`the timeline node ${on ? "on" : "off"} in Resolve`, () => resolveNodes(scene) === `[true,false,${on}]`);
          await waitFor(`the card of Skin check ${on ? "on" : "off"}`, async () => (await cardSwitchOn(session, "Skin check")) === on);
          const made = nodeCalls(scene).slice(calls);
          check(JSON.stringify(made) === JSON.stringify([`SetNodeEnabled timeline 1 ${on}`]), `one switch per press: ${JSON.stringify(made)}`);
        }
        check(hotkeyReports(home).samePress === 0, "no second report of any press");
        await waitForTexts(session, "node", ["Skin check", "快捷键: Ctrl+Shift+K", "Texture"]);
        await screenshot(session, "zento-hotkey-from-resolve");
      } finally {
        resolveWindow.kill("SIGTERM");
      }
      // Two starts, preset saves and hotkeys later, everything lies under the
      // XDG data folder and nothing under a macOS-style "~/Library".
      const data = listing(dataFolder(home));
      for (const entry of ["api_token", "nodetoggle.log", "presets/Look A.json"]) {
        check(data.includes(entry), `${entry} in the XDG data folder: ${JSON.stringify(data)}`);
      }
      check(!existsSync(join(home, "Library")), `nothing in ~/Library: ${JSON.stringify(listing(join(home, "Library")))}`);
    }),
};

await runCase(cases);

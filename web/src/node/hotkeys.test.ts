import { execFileSync } from "node:child_process";
import { join } from "node:path";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createNodeToggleEngine, type NodeToggleEngine } from "./engine";
import { createHotkeyLayer, type HotkeyLayer } from "./hotkeyLayer";
import { actionLabel, conflictLabels, fitToShow, hotkeyFromEvent, hotkeyLabel } from "./hotkeys";
import { platformWords } from "../lib/platformWords";
import { ResolveActionNames } from "./resolveActionNames";
import { installNodeBackend, type FakeNodeBackend } from "./testSupport";

const key = (code: string, mods: Partial<Record<"metaKey" | "ctrlKey" | "altKey" | "shiftKey", boolean>> = {}, keyName = "x") => ({
  key: keyName,
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("hotkey strings from key events", () => {
  it.each([
    [key("Digit3", { metaKey: true, shiftKey: true }), "Cmd+Shift+3"],
    [key("Numpad1", { ctrlKey: true }), "Ctrl+1"],
    [key("Digit1", { ctrlKey: true }), "Ctrl+1"],
    [key("F5", { altKey: true }), "Opt+F5"],
    [key("KeyJ", { shiftKey: true, altKey: true, ctrlKey: true, metaKey: true }), "Cmd+Ctrl+Opt+Shift+J"],
    [key("NumpadAdd"), "Add"],
    [key("ArrowUp", { shiftKey: true }), "Shift+ArrowUp"],
    [key("Space"), "Space"],
    [key("ShiftLeft", { shiftKey: true }, "Shift"), null],
    [key("ControlLeft", { ctrlKey: true }, "Control"), null],
    [key("AltRight", { altKey: true }, "Alt"), null],
    [key("MetaLeft", { metaKey: true }, "Meta"), null],
  ])("%o gives %s", (event, expected) => {
    expect(hotkeyFromEvent(event)).toBe(expected);
  });
});

describe("labels of Resolve's functions", () => {
  it("the table holds every identifier once, in its order, with the telling labels", () => {
    const ids = ResolveActionNames.map(([id]) => id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids[0]).toBe("editCopy");
    const byId = new Map(ResolveActionNames);
    expect(byId.get("sessionPrinterLightsGreenMinus")).toBe("Printer Lights Green \u2212");
    expect(byId.get("sessionPrinterLightsGreenQuarterPlus")).toBe("Printer Lights Green +");
    expect(byId.get("controlPlayAroundToPlayInToOut")).toBe("Play Around In\u2192Out");
    expect(byId.get("MediaPool..Context_setPosterFrame")).toBe("Set Poster Frame");
    expect(byId.get("fairlightToggleGroup1Status")).toBe("Toggle Group 1 Status");
    expect(byId.get("fuHotkey_GL3DViewer_Viewer_3D_FitAll")).toBe("Viewer 3D Fit All");
  });

  it.each([
    ["Cmd+Opt+Shift+K", `${platformWords.en.cmdKeyName}+${platformWords.en.optKeyName}+Shift+K`],
    ["Cmd+Ctrl+1", `${platformWords.en.cmdKeyName}+Ctrl+1`],
    ["Opt+F5", `${platformWords.en.optKeyName}+F5`],
    ["Ctrl+Equal", "Ctrl+Equal"],
    ["F1", "F1"],
  ])("the stored hotkey %s reads %s", (hotkey, label) => {
    expect(hotkeyLabel(hotkey)).toBe(label);
  });

  it("the table is what the label script writes from the identifier list", () => {
    const script = join(__dirname, "../../../scripts/resolve_action_names.mjs");
    expect(() => execFileSync(process.execPath, [script, "--check"], { stdio: "pipe" })).not.toThrow();
  });

  it.each([
    ["controlPlayToggle", "Play/Pause"],
    ["sessionMemoriesLoadA{Shift}", "Load Memory A"],
    ["sessionMemoriesLoadA{unclosed", "Load Memory A"],
    ["  {only braces}  ", null],
    ["editCopy", "Copy"],
    ["editCopyExtra", "Copy"],
    ["PrefixeditTrim", "Trim Mode"],
    ["somethingUnknown", null],
  ])("%s is labelled %s", (name, label) => {
    expect(actionLabel(name)).toBe(label);
  });

  it.each([
    ["Load Memory A", true],
    ["Undo", true],
    ["Zoom", true],
    ["ToolongName", false],
    ["Copy2", false],
    ["Spotlight..x", false],
    ["Thing {a}", false],
    ["a = b", false],
    ["key VK(0x12) thing", false],
  ])("%s is fit to show: %s", (name, fit) => {
    expect(fitToShow(name)).toBe(fit);
  });

  it.each([
    { names: ["Load Memory A"], labels: ["Load Memory A"] },
    { names: ["sessionMemoriesLoadA", "Load Memory A", "sessionMemoriesLoadA{x}"], labels: ["Load Memory A"] },
    { names: ["mystery..Thing", "VK(12)", "NotAWordHere"], labels: [] },
    { names: ["Undo", "editUndo"], labels: ["Undo"] },
  ])("conflict labels of $names", ({ names, labels }) => {
    expect(conflictLabels(names)).toEqual(labels);
  });
});

describe("the hotkey layer", () => {
  let backend: FakeNodeBackend;
  let engine: NodeToggleEngine;
  let layer: HotkeyLayer;
  let messages: string[];
  let focused: boolean;
  const settle = () => vi.advanceTimersByTimeAsync(0);
  const groups = () => engine.store.getState().groups;

  async function start() {
    engine = createNodeToggleEngine({ notify: (text) => messages.push(text) });
    layer = createHotkeyLayer(engine, { notify: (text) => messages.push(text), windowHasFocus: () => focused });
    engine.start();
    layer.start();
    await settle();
  }

  const press = (code: string, mods: Parameters<typeof key>[1] = {}, target: EventTarget = window, keyName = code) => {
    const event = new KeyboardEvent("keydown", { code, key: keyName, bubbles: true, cancelable: true, ...mods });
    target.dispatchEvent(event);
    return event;
  };

  beforeEach(() => {
    vi.useFakeTimers();
    backend = installNodeBackend();
    messages = [];
    focused = false;
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });

  afterEach(() => {
    layer.dispose();
    engine.dispose();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each([
    { answer: ["sessionMemoriesLoadA"], message: "⚠ 冲突: Load Memory A", inMap: true },
    { answer: ["VK(0x31)", "x..y"], message: "⚠ 冲突: 达芬奇快捷键冲突", inMap: true },
    // The message names the Command or Super key by the desktop's word for it.
    { answer: [], message: `Hotkey → ${platformWords.en.cmdKeyName}+1`, inMap: false },
    { answer: new Error("no table"), message: `Hotkey → ${platformWords.en.cmdKeyName}+1`, inMap: false },
    { answer: { conflict: true }, message: `Hotkey → ${platformWords.en.cmdKeyName}+1`, inMap: false },
  ])("assigning Cmd+1 with the answer $answer", async ({ answer, message, inMap }) => {
    backend.conflicts.set("Cmd+1", answer);
    await start();
    await layer.assignHotkey(0, "Cmd+1");
    await settle();
    expect(groups()[0]!.hk).toBe("Cmd+1");
    expect(messages).toContain(message);
    expect(engine.store.getState().conflictMap["Cmd+1"]?.conflict === true).toBe(inMap);
    expect(backend.calls("sync_groups").at(-1)).toMatchObject({ groups: [{ hk: "Cmd+1" }] });
  });

  it("capture refuses a bare key and stays open; Escape then leaves the hotkey unchanged", async () => {
    await start();
    layer.startHkRecord(0);
    const bare = press("Digit1");
    expect(bare.defaultPrevented).toBe(true);
    expect(layer.store.getState()).toMatchObject({ recordingId: 0, rejectMsg: "1" });
    expect(messages.at(-1)).toBe(`${platformWords.zh.bareKeyRejected} 1 — 请加修饰键，例如 Shift+1`);
    press("ShiftLeft", { shiftKey: true }, window, "Shift");
    expect(layer.store.getState().recordingId).toBe(0);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape" }));
    expect(layer.store.getState().recordingId).toBeNull();
    expect(groups()[0]!.hk).toBe("");
  });

  it("capture assigns a hotkey with a modifier, ignoring presses in a text field", async () => {
    await start();
    const field = document.body.appendChild(document.createElement("input"));
    layer.startHkRecord(0);
    press("KeyJ", { ctrlKey: true }, field);
    expect(layer.store.getState().recordingId).toBe(0);
    const event = press("KeyJ", { ctrlKey: true });
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(layer.store.getState().recordingId).toBeNull();
    expect(groups()[0]!.hk).toBe("Ctrl+J");
    field.remove();
  });

  it("global-hotkey switches only the first group with that hotkey, and not while our window has focus", async () => {
    await start();
    engine.setGroups((list) => [
      { ...list[0]!, hk: "Ctrl+J" },
      { ...list[0]!, id: 5, hk: "Ctrl+J" },
    ]);
    backend.shell.deliver("global-hotkey", "Ctrl+J");
    await settle();
    expect(groups().map((g) => g.enabled)).toEqual([false, true]);
    backend.shell.deliver("global-hotkey", "Ctrl+K");
    backend.shell.deliver("global-hotkey", 42);
    await settle();
    expect(groups().map((g) => g.enabled)).toEqual([false, true]);
    focused = true;
    backend.shell.deliver("global-hotkey", "Ctrl+J");
    await settle();
    expect(groups().map((g) => g.enabled)).toEqual([false, true]);
  });

  // Only the program sends hotkeys, and only while the master switch is on;
  // the same event sent by a window's page, or heard with the switch off,
  // switches nothing in Resolve.
  it.each([
    { sender: null, master: true as boolean | Error, switched: true },
    { sender: null, master: false as boolean | Error, switched: false },
    { sender: "ivra-popout-article", master: true as boolean | Error, switched: false },
    { sender: "main", master: true as boolean | Error, switched: false },
  ])("global-hotkey sent by $sender with the master switch $master", async ({ sender, master, switched }) => {
    await start();
    engine.setGroups((list) => [{ ...list[0]!, hk: "Ctrl+1" }]);
    backend.hotkeyEnabled = master;
    backend.shell.deliver("global-hotkey", "Ctrl+1", sender);
    await settle();
    expect(groups()[0]!.enabled).toBe(!switched);
  });

  it.each([
    { master: true as boolean | Error, switched: true },
    { master: false as boolean | Error, switched: false },
    { master: new Error("no answer") as boolean | Error, switched: true },
  ])("an in-window press with the master switch $master", async ({ master, switched }) => {
    await start();
    engine.setGroups((list) => [{ ...list[0]!, hk: "Ctrl+J" }]);
    backend.hotkeyEnabled = master;
    const event = press("KeyJ", { ctrlKey: true });
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(groups()[0]!.enabled).toBe(!switched);
    expect(messages.includes("⌨ Ctrl+J")).toBe(switched);
    // A held key's repeats do not switch again.
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyJ", key: "j", ctrlKey: true, repeat: true }));
    await settle();
    expect(groups()[0]!.enabled).toBe(!switched);
  });

  it("muted presses show the muted message and switch nothing", async () => {
    await start();
    engine.setGroups((list) => [{ ...list[0]!, hk: "Ctrl+J" }]);
    backend.shell.deliver("hotkey-muted", "Ctrl+J");
    expect(messages.at(-1)).toBe("⏻ 总开关：关 — 全局快捷键总开关。关闭后 ZENTO+ 的快捷键不再响应（tray 菜单也可切换）。");
    expect(groups()[0]!.enabled).toBe(true);
  });

  it("the master switch flips at once, takes the answer, and goes back when the call fails", async () => {
    await start();
    expect(layer.store.getState().masterOn).toBe(true);
    backend.hold.add("set_hotkey_enabled");
    const flip = layer.toggleMaster();
    expect(layer.store.getState().masterOn).toBe(false);
    backend.release("set_hotkey_enabled");
    await flip;
    expect(layer.store.getState().masterOn).toBe(false);
    backend.hold.clear();
    backend.hotkeyEnabled = new Error("denied");
    await layer.toggleMaster();
    expect(layer.store.getState().masterOn).toBe(false);
    backend.shell.deliver("hotkey-enabled-changed", true);
    expect(layer.store.getState().masterOn).toBe(true);
    backend.shell.deliver("hotkey-enabled-changed", "on");
    expect(layer.store.getState().masterOn).toBe(true);
  });

  it.each([{ answer: "on" }, { answer: null }, { answer: 1 }])(
    "the master switch goes back when the back-end answers $answer instead of a state",
    async ({ answer }) => {
      await start();
      backend.shell.answer("set_hotkey_enabled", () => answer);
      await layer.toggleMaster();
      expect(layer.store.getState().masterOn).toBe(true);
    },
  );

  it.each([
    { answer: [true, true] as unknown, acc: true, input: true },
    { answer: [true, false] as unknown, acc: true, input: false },
    { answer: [false, false] as unknown, acc: false, input: false },
    { answer: new Error("pgrep missing") as unknown, acc: true, input: true },
    { answer: ["yes"] as unknown, acc: true, input: true },
  ])("permissions answered $answer", async ({ answer, acc, input }) => {
    backend.permissions = answer;
    await start();
    expect(layer.store.getState()).toMatchObject({ accTrusted: acc, inputMonTrusted: input });
    expect(backend.calls("check_system_permissions")).toHaveLength(1);
  });
});

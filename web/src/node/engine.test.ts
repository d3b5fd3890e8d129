import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createNodeToggleEngine, type NodeToggleEngine } from "./engine";
import { nodesFromAnswer } from "./model";
import { installNodeBackend, type FakeNodeBackend } from "./testSupport";

let backend: FakeNodeBackend;
let engine: NodeToggleEngine | null = null;
let messages: string[];

const state = () => engine!.store.getState();
const settle = () => vi.advanceTimersByTimeAsync(0);

async function startEngine(confirm: (q: string) => boolean = () => true) {
  engine = createNodeToggleEngine({ notify: (text) => messages.push(text), confirm });
  engine.start();
  await settle();
  return engine;
}

const preset = (...groups: Array<Record<string, unknown>>) => JSON.stringify(groups);

beforeEach(() => {
  vi.useFakeTimers();
  backend = installNodeBackend();
  messages = [];
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  engine?.dispose();
  engine = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("start-up", () => {
  it("a first run makes Group 1 and saves it as Preset 01, without the showGroup key", async () => {
    await startEngine();
    expect(state().groups).toEqual([
      { id: 0, name: "Group 1", hk: "", batch: false, collapsed: false, enabled: true, sel: {}, showGroup: false },
    ]);
    expect(JSON.parse(backend.presets.get("Preset 01")!)).toEqual([
      { name: "Group 1", hk: "", batch: false, collapsed: false, enabled: true, sel: {} },
    ]);
    expect(state()).toMatchObject({ presetList: ["Preset 01"], activePreset: "Preset 01", initialLoadDone: true });
    expect(localStorage.getItem("ivra_nt_active")).toBe("Preset 01");
    // The next group gets id 1.
    engine!.addGroup();
    expect(state().groups.map((g) => [g.id, g.name])).toEqual([
      [0, "Group 1"],
      [1, "Group 2"],
    ]);
  });

  it.each([
    {
      what: "both legacy presets move and every legacy key goes",
      failing: [] as string[],
      presets: ["A", "B"],
      keysLeft: [] as string[],
    },
    {
      what: "a failed save keeps its own key and the legacy list",
      failing: ["B"],
      presets: ["A"],
      keysLeft: ["ivra_nt_data_B", "ivra_nt_presets"],
    },
  ])("legacy move: $what", async ({ failing, presets, keysLeft }) => {
    localStorage.setItem("ivra_nt_data_B", preset({ name: "Grade B", enabled: false }));
    localStorage.setItem("ivra_nt_presets", JSON.stringify(["A", "B"]));
    localStorage.setItem("ivra_nt_data_A", preset({ name: "Grade A" }));
    localStorage.setItem("ivra_nt_active", "A");
    for (const name of failing) backend.failSave.add(name);
    await startEngine();
    expect(Array.from(backend.presets.keys()).sort()).toEqual(presets);
    const legacyKeys = Object.keys(localStorage).filter((key) => key.startsWith("ivra_nt_") && key !== "ivra_nt_active");
    expect(legacyKeys.sort()).toEqual(keysLeft);
    expect(state().presetList).toEqual(presets);
    expect(state().groups.map((g) => g.name)).toEqual(["Grade A"]);
    expect(state().initialLoadDone).toBe(true);
  });

  it.each([
    { stored: "B", opened: "B" },
    { stored: "gone", opened: "A" },
    { stored: null, opened: "A" },
  ])("with presets, the stored active one ($stored) or else the first opens", async ({ stored, opened }) => {
    backend.presets.set("A", preset({ name: "in A" }));
    backend.presets.set("B", preset({ name: "in B" }));
    if (stored) localStorage.setItem("ivra_nt_active", stored);
    await startEngine();
    expect(state().activePreset).toBe(opened);
    expect(state().groups.map((g) => g.name)).toEqual([`in ${opened}`]);
    expect(backend.calls("save_preset")).toEqual([]);
  });

  it("a preset that fails to load at start-up is not overwritten until the user loads or saves one", async () => {
    backend.presets.set("Broken", "{not json");
    backend.presets.set("Other", preset({ name: "other" }));
    localStorage.setItem("ivra_nt_active", "Broken");
    await startEngine();
    expect(state().groups).toEqual([]);
    expect(messages.join("\n")).toContain("Broken");
    engine!.addGroup();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.presets.get("Broken")).toBe("{not json");

    expect(await engine!.loadPreset("Other")).toBe(true);
    engine!.addGroup();
    await vi.advanceTimersByTimeAsync(600);
    expect(JSON.parse(backend.presets.get("Other")!)).toHaveLength(2);
    expect(backend.presets.get("Broken")).toBe("{not json");
  });
});

describe("node query", () => {
  it.each([
    { first: "newest", loadingBetween: false },
    { first: "oldest", loadingBetween: true },
  ] as const)("answering the $first query first: the newest query's lists remain", async ({ first, loadingBetween }) => {
    await startEngine();
    backend.hold.add("query_nodes");
    backend.nodes = { clip: [[1, "old"]] };
    const older = engine!.queryNodes();
    backend.nodes = { clip: [[1, "new"]], timeline: [[1, "tl"]] };
    const newer = engine!.queryNodes();
    await settle();
    expect(state().loading).toBe(true);
    backend.release("query_nodes", first);
    await settle();
    expect(state().loading).toBe(loadingBetween);
    backend.release("query_nodes");
    await Promise.all([older, newer]);
    expect(state().nodes).toEqual({ clip: [{ idx: 1, name: "new" }], timeline: [{ idx: 1, name: "tl" }] });
    expect(state().loading).toBe(false);
    expect(state().connected).toBe(true);
  });

  it("a failed query empties the lists and marks Resolve disconnected; an older failure is dropped", async () => {
    backend.nodes = { clip: [[1, "a"]] };
    await startEngine();
    expect(state().nodes).toEqual({ clip: [{ idx: 1, name: "a" }] });
    backend.nodes = null;
    await engine!.queryNodes();
    expect(state()).toMatchObject({ nodes: {}, connected: false, loading: false });
  });

  it("entries that are not [integer, text] and unknown levels are dropped, in level order", () => {
    expect(
      nodesFromAnswer({
        nodes: {
          timeline: [[1, "T"]],
          clip: [[2, ""], ["3", "text index"], [4], [5, 6], [1.5, "fraction"], [7, "ok"]],
          mystery: [[1, "x"]],
          group_pre: [],
        },
      }),
    ).toEqual({
      clip: [
        { idx: 2, name: "" },
        { idx: 7, name: "ok" },
      ],
      timeline: [{ idx: 1, name: "T" }],
    });
    expect(nodesFromAnswer(null)).toEqual({});
  });
});

describe("switching a group", () => {
  it.each([
    {
      what: "node 3 of the clip goes out as the text 3",
      group: { sel: { clip: [3] } },
      command: "toggle_nodes",
      toggles: [["clip", "3"]],
    },
    {
      what: "hidden group levels are sent too, in level order",
      group: { showGroup: false, sel: { timeline: [1], clip: [4, 2], group_post: [9], group_pre: [1] } },
      command: "toggle_nodes",
      toggles: [
        ["group_pre", "1"],
        ["clip", "4"],
        ["clip", "2"],
        ["group_post", "9"],
        ["timeline", "1"],
      ],
    },
    {
      what: "a batch group switches every clip",
      group: { batch: true, sel: { clip: [1] } },
      command: "batch_toggle_nodes",
      toggles: [["clip", "1"]],
    },
    { what: "no selection sends nothing", group: { sel: {} }, command: null, toggles: [] },
  ])("$what", async ({ group, command, toggles }) => {
    await startEngine();
    engine!.setGroups((groups) => groups.map((g) => ({ ...g, ...group })));
    engine!.toggleEnabled(0, false);
    expect(state().groups[0]!.enabled).toBe(false);
    await settle();
    const sent = [
      ...backend.calls("toggle_nodes").map((a) => ["toggle_nodes", a]),
      ...backend.calls("batch_toggle_nodes").map((a) => ["batch_toggle_nodes", a]),
    ];
    expect(sent).toEqual(command ? [[command, { toggles, enabled: false }]] : []);
  });

  it("a failing switch is only logged; the flag still flips", async () => {
    await startEngine();
    backend.shell.answer("toggle_nodes", () => {
      throw new Error("Resolve not running");
    });
    engine!.toggleSelection(0, "clip", 1);
    engine!.toggleEnabled(0, false);
    await settle();
    expect(state().groups[0]!.enabled).toBe(false);
    expect(console.error).toHaveBeenCalledWith("toggle_nodes failed:", "Resolve not running");
  });

  it("groups-changed sets the flag and sends nothing; a payload of another shape is ignored", async () => {
    await startEngine();
    engine!.toggleSelection(0, "clip", 1);
    for (const payload of [{ id: 0, enabled: false }, { id: "0" }, "0", null]) backend.shell.deliver("groups-changed", payload);
    expect(state().groups[0]!.enabled).toBe(true);
    backend.shell.deliver("groups-changed", { id: "0", enabled: false });
    expect(state().groups[0]!.enabled).toBe(false);
    await settle();
    expect(backend.calls("toggle_nodes")).toEqual([]);
  });

  it("selection adds at the end, removes when present, and an emptied level loses its key", async () => {
    await startEngine();
    engine!.toggleSelection(0, "clip", 2);
    engine!.toggleSelection(0, "clip", 1);
    expect(state().groups[0]!.sel).toEqual({ clip: [2, 1] });
    expect(engine!.isSelected(0, "clip", 1)).toBe(true);
    engine!.toggleSelection(0, "clip", 2);
    engine!.toggleSelection(0, "clip", 1);
    expect(state().groups[0]!.sel).toEqual({});
  });
});

describe("two-step group delete", () => {
  it.each([
    { second: 1000, deleted: false, pendingAfter: true },
    { second: 2000, deleted: true, pendingAfter: false },
    { second: 3500, deleted: false, pendingAfter: true },
  ])("a second click at $second ms", async ({ second, deleted, pendingAfter }) => {
    await startEngine();
    engine!.delGroup(0);
    expect(state().deleteConfirmGroupId).toBe(0);
    await vi.advanceTimersByTimeAsync(second);
    engine!.delGroup(0);
    expect(state().groups.length).toBe(deleted ? 0 : 1);
    expect(state().deleteConfirmGroupId !== null).toBe(pendingAfter);
  });
});

describe("saving", () => {
  it("a burst of edits ends in one save 500 ms after the last; an empty list is never saved", async () => {
    await startEngine();
    const before = backend.calls("save_preset").length;
    engine!.editName(0, "A");
    await vi.advanceTimersByTimeAsync(300);
    engine!.editName(0, "AB");
    await vi.advanceTimersByTimeAsync(499);
    expect(backend.calls("save_preset").length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.calls("save_preset").length).toBe(before + 1);
    expect(JSON.parse(backend.presets.get("Preset 01")!)[0].name).toBe("AB");

    engine!.delGroup(0);
    await vi.advanceTimersByTimeAsync(2000);
    engine!.delGroup(0);
    expect(state().groups).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(JSON.parse(backend.presets.get("Preset 01")!)[0].name).toBe("AB");
  });

  it.each([
    { name: "Look/Two", why: "a name the back-end refuses" },
    { name: "Full", why: "a failing save" },
  ])("savePreset with $why shows the message and changes nothing", async ({ name }) => {
    backend.failSave.add("Full");
    await startEngine();
    expect(await engine!.savePreset(name)).toBe(false);
    expect(state()).toMatchObject({ presetList: ["Preset 01"], activePreset: "Preset 01" });
    expect(localStorage.getItem("ivra_nt_active")).toBe("Preset 01");
    expect(messages.at(-1)).toMatch(/Invalid preset name|Failed to write preset/);
  });

  it("savePreset lists the name sorted, makes it active and remembers it", async () => {
    await startEngine();
    expect(await engine!.savePreset("Alpha")).toBe(true);
    expect(state()).toMatchObject({ presetList: ["Alpha", "Preset 01"], activePreset: "Alpha" });
    expect(localStorage.getItem("ivra_nt_active")).toBe("Alpha");
    expect(await engine!.savePreset("  ")).toBe(false);
  });
});

describe("loading", () => {
  it("missing fields take their defaults; enabled false stays; wrong types take defaults", async () => {
    backend.presets.set(
      "P",
      preset(
        { name: "bare" },
        { name: "off", enabled: false, hk: "Ctrl+J", batch: true, sel: { clip: [1, "2", -1, 3], nowhere: [1] } },
        { name: 5, hk: null, enabled: "no", collapsed: "yes", showGroup: 1, sel: [1] },
      ),
    );
    await startEngine();
    await engine!.loadPreset("P");
    expect(state().groups.map(({ id: _id, ...rest }) => rest)).toEqual([
      { name: "bare", hk: "", batch: false, collapsed: false, enabled: true, sel: {}, showGroup: false },
      { name: "off", hk: "Ctrl+J", batch: true, collapsed: false, enabled: false, sel: { clip: [1, 3] }, showGroup: false },
      { name: "", hk: "", batch: false, collapsed: false, enabled: true, sel: {}, showGroup: false },
    ]);
    expect(new Set(state().groups.map((g) => g.id)).size).toBe(3);
  });

  it.each([["{oops"], ["{}"], ["[1, 2]"], ['"text"']])("preset text %s fails the load and changes nothing", async (text) => {
    backend.presets.set("Bad", text);
    backend.presets.set("Good", preset({ name: "good" }));
    localStorage.setItem("ivra_nt_active", "Good");
    await startEngine();
    const before = state();
    expect(await engine!.loadPreset("Bad")).toBe(false);
    expect(state().groups).toBe(before.groups);
    expect(state().activePreset).toBe("Good");
    expect(messages.at(-1)).toContain("Bad");
  });
});

describe("deleting and renaming presets", () => {
  it("deleting the active preset opens the first one left; with none left the groups stay under Preset 01", async () => {
    backend.presets.set("A", preset({ name: "in A" }));
    backend.presets.set("B", preset({ name: "in B" }));
    localStorage.setItem("ivra_nt_active", "B");
    const asked: string[] = [];
    await startEngine((question) => {
      asked.push(question);
      return true;
    });
    await engine!.deletePreset("B");
    expect(asked).toEqual(['Delete preset "B"?']);
    expect(state()).toMatchObject({ presetList: ["A"], activePreset: "A" });
    expect(state().groups.map((g) => g.name)).toEqual(["in A"]);

    await engine!.deletePreset("A");
    expect(state()).toMatchObject({ presetList: [], activePreset: "Preset 01" });
    expect(state().groups.map((g) => g.name)).toEqual(["in A"]);
    engine!.editName(state().groups[0]!.id, "kept");
    await vi.advanceTimersByTimeAsync(600);
    expect(JSON.parse(backend.presets.get("Preset 01")!)[0].name).toBe("kept");
  });

  it("deleting the last preset when it is Preset 01 itself stores the groups on screen under that name", async () => {
    await startEngine();
    engine!.editName(0, "graded");
    await vi.advanceTimersByTimeAsync(600);
    expect(await engine!.deletePreset("Preset 01")).toBe(true);
    expect(backend.presets.has("Preset 01")).toBe(false);
    await vi.advanceTimersByTimeAsync(600);
    expect(state()).toMatchObject({ presetList: [], activePreset: "Preset 01" });
    expect(JSON.parse(backend.presets.get("Preset 01")!)[0].name).toBe("graded");
  });

  it("deleting the active preset when the next one cannot be read keeps the automatic save off it", async () => {
    backend.presets.set("A", "{not json");
    backend.presets.set("B", preset({ name: "in B" }));
    localStorage.setItem("ivra_nt_active", "B");
    await startEngine();
    await engine!.deletePreset("B");
    expect(state().activePreset).toBe("A");
    engine!.addGroup();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.presets.get("A")).toBe("{not json");
  });

  it("deleting the only preset while it cannot be read lets the automatic save store the groups added meanwhile", async () => {
    backend.presets.set("Preset 01", "{not json");
    await startEngine();
    engine!.addGroup();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.presets.get("Preset 01")).toBe("{not json");
    expect(await engine!.deletePreset("Preset 01")).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(state()).toMatchObject({ presetList: [], activePreset: "Preset 01" });
    expect(JSON.parse(backend.presets.get("Preset 01")!).map((group: { name: string }) => group.name)).toEqual(
      state().groups.map((group) => group.name),
    );
    expect(state().groups.length).toBe(1);
  });

  it("a declined confirmation deletes nothing", async () => {
    await startEngine(() => false);
    expect(await engine!.deletePreset("Preset 01")).toBe(false);
    expect(backend.calls("delete_preset")).toEqual([]);
    expect(state().presetList).toEqual(["Preset 01"]);
  });

  it.each([
    { to: "B", list: ["A", "B"], active: "A", refused: true },
    { to: "C", list: ["B", "C"], active: "C", refused: false },
  ])("renaming A to $to", async ({ to, list, active, refused }) => {
    backend.presets.set("A", preset({ name: "in A" }));
    backend.presets.set("B", preset({ name: "in B" }));
    localStorage.setItem("ivra_nt_active", "A");
    await startEngine();
    expect(await engine!.renamePreset("A", to)).toBe(!refused);
    expect(state()).toMatchObject({ presetList: list, activePreset: active });
    expect(localStorage.getItem("ivra_nt_active")).toBe(active);
    if (refused) expect(messages.at(-1)).toContain("Preset 'B' already exists");
  });
});

describe("keeping the back-end informed", () => {
  it("sync_groups follows every change of the groups and window focus, with ids as text", async () => {
    await startEngine();
    engine!.toggleSelection(0, "clip", 2);
    await settle();
    expect(backend.calls("sync_groups").at(-1)).toEqual({
      groups: [{ id: "0", name: "Group 1", hk: "", enabled: true, sel: { clip: [2] } }],
    });
    const count = backend.calls("sync_groups").length;
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(backend.calls("sync_groups").length).toBe(count + 1);
  });

  it("conflicts are checked for every distinct hotkey, the empty one too; a failed or malformed answer is left out", async () => {
    backend.conflicts.set("Cmd+1", ["Load Memory A"]);
    backend.conflicts.set("Ctrl+K", new Error("boom"));
    backend.conflicts.set("Ctrl+M", { hotkey: "Ctrl+M", conflict: "yes" });
    await startEngine();
    engine!.setGroups((groups) => [
      ...groups.map((g) => ({ ...g, hk: "Cmd+1" })),
      { ...groups[0]!, id: 7, hk: "Ctrl+K" },
      { ...groups[0]!, id: 8, hk: "Ctrl+M" },
      { ...groups[0]!, id: 9, hk: "" },
      { ...groups[0]!, id: 10, hk: "Cmd+1" },
    ]);
    await settle();
    const asked = backend
      .calls("check_conflict")
      .slice(-4)
      .map((a) => a.hotkey);
    expect(asked.sort()).toEqual(["", "Cmd+1", "Ctrl+K", "Ctrl+M"]);
    expect(Object.keys(state().conflictMap).sort()).toEqual(["", "Cmd+1"]);
    expect(state().conflictMap["Cmd+1"]!.conflict).toBe(true);
  });

  it("an older conflict check answering last does not replace the newer answer", async () => {
    backend.conflicts.set("Cmd+1", ["Load Memory A"]);
    await startEngine();
    backend.hold.add("check_conflict");
    engine!.setGroups((groups) => groups.map((g) => ({ ...g, hk: "Cmd+1" })));
    engine!.setGroups((groups) => groups.map((g) => ({ ...g, hk: "Ctrl+K" })));
    await settle();
    backend.release("check_conflict", "newest");
    await settle();
    backend.release("check_conflict", "oldest");
    await settle();
    expect(Object.keys(state().conflictMap)).toEqual(["Ctrl+K"]);
  });

  it("the connection is checked every 10 s", async () => {
    await startEngine();
    backend.connected = false;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(state().connected).toBe(false);
    backend.connected = true;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(state().connected).toBe(true);
  });
});

// The node tab's state engine: the groups, the node lists read from Resolve,
// switching a group's nodes and the presets that store the groups. One engine
// per view; the view starts it when it mounts and disposes of it when it goes.
// Every Resolve operation is a back-end command; the back-end learns the
// groups only from `sync_groups`.

import { createStore, type StoreApi } from "zustand/vanilla";

import { errorMessage, failureKind } from "../lib";

import type { GroupState } from "../platform";
import { callNode as call, Lifetime } from "./backend";
import {
  conflictFromAnswer,
  groupsChangedPayload,
  groupsFromPresetText,
  newGroup,
  nodesFromAnswer,
  presetNamesFrom,
  presetText,
  togglesOf,
  type ConflictAnswer,
  type Group,
  type Level,
  type NodeLists,
} from "./model";
import { nt } from "./strings";
import { createTwoStepDelete } from "./twoStepDelete";

const ACTIVE_PRESET_KEY = "ivra_nt_active";
const LEGACY_DATA_PREFIX = "ivra_nt_data_";
const LEGACY_LIST_KEY = "ivra_nt_presets";
const DEFAULT_PRESET = "Preset 01";
const AUTOSAVE_DELAY_MS = 500;
const CONNECTION_CHECK_MS = 10_000;

interface NodeToggleState {
  groups: Group[];
  nodes: NodeLists;
  presetList: string[];
  activePreset: string;
  loading: boolean;
  connected: boolean;
  // The last node query found no script host: Resolve may well be running.
  hostMissing: boolean;
  conflictMap: Record<string, ConflictAnswer>;
  initialLoadDone: boolean;
  deleteConfirmGroupId: number | null;
  armedDeleteGroupIds: ReadonlySet<number>;
}

export interface NodeToggleEngine {
  store: StoreApi<NodeToggleState>;
  queryNodes(): Promise<void>;
  checkConnection(): Promise<void>;
  addGroup(): void;
  delGroup(id: number): void;
  editName(id: number, name: string): void;
  toggleCollapse(id: number): void;
  setBatch(id: number, value: boolean): void;
  toggleSelection(id: number, level: Level, idx: number): void;
  isSelected(id: number, level: Level, idx: number): boolean;
  toggleEnabled(id: number, enabled: boolean): void;
  // The preset operations answer whether they did what was asked.
  savePreset(name: string): Promise<boolean>;
  loadPreset(name: string): Promise<boolean>;
  deletePreset(name: string): Promise<boolean>;
  renamePreset(oldName: string, newName: string): Promise<boolean>;
  syncGroups(): Promise<void>;
  checkAllConflicts(): Promise<void>;
  setGroups(update: (groups: Group[]) => Group[]): void;
  setConflictMap(update: (map: Record<string, ConflictAnswer>) => Record<string, ConflictAnswer>): void;
  // Mount work: start-up, the first node query, the connection check and the
  // listeners. Runs once; `dispose` undoes it.
  start(): void;
  dispose(): void;
}

export interface EngineOptions {
  // Shows a message in the view's message strip.
  notify?: (text: string) => void;
  // Asks the user to confirm; the platform's dialog by default.
  confirm?: (question: string) => boolean;
}

const storage = {
  get(key: string): string | null {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key: string, value: string): void {
    try {
      localStorage.setItem(key, value);
    } catch {
      // local storage may be full or switched off; the preset files still hold the groups
    }
  },
  remove(key: string): void {
    try {
      localStorage.removeItem(key);
    } catch {
      // as above
    }
  },
  keys(): string[] {
    try {
      return Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)).filter((key): key is string => key !== null);
    } catch {
      return [];
    }
  },
};

const sortedWith = (list: readonly string[], name: string) => (list.includes(name) ? [...list] : [...list, name].sort());

export function createNodeToggleEngine(options: EngineOptions = {}): NodeToggleEngine {
  const notify = options.notify ?? (() => undefined);
  const confirmWith = options.confirm ?? ((question: string) => window.confirm(question));
  const storedActive = storage.get(ACTIVE_PRESET_KEY);

  const store = createStore<NodeToggleState>(() => ({
    groups: [],
    nodes: {},
    presetList: [],
    activePreset: storedActive ? storedActive : DEFAULT_PRESET,
    loading: false,
    connected: true,
    hostMissing: false,
    conflictMap: {},
    initialLoadDone: false,
    deleteConfirmGroupId: null,
    armedDeleteGroupIds: new Set<number>(),
  }));
  const get = store.getState;
  const set = store.setState;

  let nextId = 1;
  const takeId = () => nextId++;
  let queryNumber = 0;
  let conflictRun = 0;
  let saveTimer: ReturnType<typeof setTimeout> | undefined;
  // Set when a preset could not be read: its groups are not on screen, so the
  // automatic save must not write over it until the user loads or saves one.
  let autosaveHeld = false;
  let started = false;
  const life = new Lifetime();

  const groupDelete = createTwoStepDelete<number>(({ pending, armed }) =>
    set({ deleteConfirmGroupId: pending, armedDeleteGroupIds: armed }),
  );

  const updateGroup = (id: number, change: (group: Group) => Group) =>
    set({ groups: get().groups.map((group) => (group.id === id ? change(group) : group)) });

  const applyPreset = (name: string, groups: Group[]) => {
    set({ groups, activePreset: name });
    storage.set(ACTIVE_PRESET_KEY, name);
  };

  // Reads a preset into the engine; a failure changes nothing and says why.
  const readPreset = async (name: string): Promise<boolean> => {
    let text: unknown;
    try {
      text = await call("load_preset", { name });
    } catch (error) {
      notify(`${nt("loadFailed")}: ${errorMessage(error, String(error))}`);
      return false;
    }
    const parsed = typeof text === "string" ? groupsFromPresetText(text, takeId) : ({ ok: false, reason: "no preset text" } as const);
    if (!parsed.ok) {
      notify(`${nt("loadFailed")} "${name}": ${parsed.reason}`);
      return false;
    }
    applyPreset(name, parsed.groups);
    return true;
  };

  const listPresets = async (): Promise<string[]> => {
    try {
      return presetNamesFrom(await call("list_presets")) ?? [];
    } catch {
      return [];
    }
  };

  const writePreset = (name: string, data: string) => call("save_preset", { name, data });

  const engine: NodeToggleEngine = {
    store,

    async queryNodes() {
      const run = ++queryNumber;
      set({ loading: true });
      console.info(`[ZENTO+] [refresh #${run}] query_nodes`);
      try {
        const answer = await call("query_nodes");
        if (run !== queryNumber || life.ended) {
          console.info(`[ZENTO+] [refresh #${run}] dropped: a newer refresh is running`);
          return;
        }
        const nodes = nodesFromAnswer(answer);
        set({ nodes, connected: true, hostMissing: false, loading: false });
        console.info(`[ZENTO+] [refresh #${run}] levels: ${Object.keys(nodes).join(", ") || "none"}`);
      } catch (error) {
        if (run !== queryNumber || life.ended) return;
        set({ nodes: {}, connected: false, hostMissing: failureKind(error) === "not-found", loading: false });
        console.warn(`[ZENTO+] [refresh #${run}] failed: ${errorMessage(error, String(error))}`);
      }
    },

    async checkConnection() {
      let connected: boolean;
      try {
        const answer = (await call("check_resolve_connection")) as { connected?: unknown } | null;
        connected = answer?.connected === true;
      } catch {
        connected = false;
      }
      if (!life.ended) set(connected ? { connected, hostMissing: false } : { connected });
    },

    addGroup() {
      const groups = get().groups;
      set({ groups: [...groups, newGroup(takeId(), `Group ${groups.length + 1}`)] });
    },

    delGroup(id) {
      if (groupDelete.click(id)) set({ groups: get().groups.filter((group) => group.id !== id) });
    },

    editName(id, name) {
      updateGroup(id, (group) => ({ ...group, name }));
    },

    toggleCollapse(id) {
      updateGroup(id, (group) => ({ ...group, collapsed: !group.collapsed }));
    },

    setBatch(id, value) {
      updateGroup(id, (group) => ({ ...group, batch: value }));
    },

    toggleSelection(id, level, idx) {
      updateGroup(id, (group) => {
        const current = group.sel[level] ?? [];
        const next = current.includes(idx) ? current.filter((i) => i !== idx) : [...current, idx];
        const sel = { ...group.sel };
        if (next.length > 0) sel[level] = next;
        else delete sel[level];
        return { ...group, sel };
      });
    },

    isSelected(id, level, idx) {
      return (
        get()
          .groups.find((group) => group.id === id)
          ?.sel[level]?.includes(idx) ?? false
      );
    },

    toggleEnabled(id, enabled) {
      const group = get().groups.find((g) => g.id === id);
      if (!group) return;
      const toggles = togglesOf(group);
      if (toggles.length > 0) {
        const command = group.batch ? "batch_toggle_nodes" : "toggle_nodes";
        void call(command, { toggles, enabled }).catch((error: unknown) =>
          console.error(`${command} failed:`, errorMessage(error, String(error))),
        );
      }
      updateGroup(id, (g) => ({ ...g, enabled }));
    },

    async savePreset(name) {
      if (name.trim() === "") return false;
      try {
        await writePreset(name, presetText(get().groups));
      } catch (error) {
        notify(`${nt("saveFailed")}: ${errorMessage(error, String(error))}`);
        return false;
      }
      autosaveHeld = false;
      set({ presetList: sortedWith(get().presetList, name), activePreset: name });
      storage.set(ACTIVE_PRESET_KEY, name);
      return true;
    },

    async loadPreset(name) {
      if (name.trim() === "") return false;
      const loaded = await readPreset(name);
      if (loaded) autosaveHeld = false;
      return loaded;
    },

    async deletePreset(name) {
      if (!confirmWith(`Delete preset "${name}"?`)) return false;
      try {
        await call("delete_preset", { name });
      } catch (error) {
        console.warn(`[ZENTO+] delete_preset failed: ${errorMessage(error, String(error))}`);
      }
      const presetList = get().presetList.filter((entry) => entry !== name);
      set({ presetList });
      if (get().activePreset === name) {
        const next = presetList[0];
        if (next === undefined) {
          // The groups on screen stay and are stored under the default name;
          // the name may be the one just deleted, so the save cannot wait for
          // a change of the active name.
          autosaveHeld = false;
          set({ activePreset: DEFAULT_PRESET });
          storage.set(ACTIVE_PRESET_KEY, DEFAULT_PRESET);
          if (get().initialLoadDone) scheduleSave();
        } else if (await readPreset(next)) {
          autosaveHeld = false;
        } else {
          // What is on screen is not that preset: keep the automatic save off it.
          autosaveHeld = true;
          set({ activePreset: next });
          storage.set(ACTIVE_PRESET_KEY, next);
        }
      }
      return true;
    },

    async renamePreset(oldName, newName) {
      if (newName.trim() === "" || newName === oldName) return false;
      try {
        await call("rename_preset", { oldName, newName });
      } catch (error) {
        notify(`${nt("renameFailed")}: ${errorMessage(error, String(error))}`);
        return false;
      }
      const presetList = get()
        .presetList.map((entry) => (entry === oldName ? newName : entry))
        .sort();
      set({ presetList });
      if (get().activePreset === oldName) {
        set({ activePreset: newName });
        storage.set(ACTIVE_PRESET_KEY, newName);
      }
      return true;
    },

    async syncGroups() {
      const groups: GroupState[] = get().groups.map((group) => ({
        id: String(group.id),
        name: group.name,
        hk: group.hk,
        enabled: group.enabled,
        sel: group.sel,
      }));
      try {
        await call("sync_groups", { groups });
      } catch {
        // the back-end's copy catches up with the next change or focus
      }
    },

    async checkAllConflicts() {
      const run = ++conflictRun;
      const hotkeys = Array.from(new Set(get().groups.map((group) => group.hk)));
      const answers = await Promise.all(
        hotkeys.map(async (hotkey) => {
          try {
            return [hotkey, conflictFromAnswer(await call("check_conflict", { hotkey }))] as const;
          } catch {
            return [hotkey, null] as const;
          }
        }),
      );
      if (run !== conflictRun || life.ended) return;
      const conflictMap: Record<string, ConflictAnswer> = {};
      for (const [hotkey, answer] of answers) if (answer) conflictMap[hotkey] = answer;
      set({ conflictMap });
    },

    setGroups(update) {
      set({ groups: update(get().groups) });
    },

    setConflictMap(update) {
      set({ conflictMap: update(get().conflictMap) });
    },

    start() {
      if (started) return;
      started = true;

      // Later changes of the groups reach the back-end, the conflict check and
      // the automatic save.
      life.add(
        store.subscribe((state, previous) => {
          const groupsChanged = state.groups !== previous.groups;
          if (groupsChanged) {
            void engine.syncGroups();
            void engine.checkAllConflicts();
          }
          if (state.initialLoadDone && previous.initialLoadDone && (groupsChanged || state.activePreset !== previous.activePreset)) {
            scheduleSave();
          }
        }),
      );

      void engine.syncGroups();
      void engine.queryNodes();
      void engine.checkConnection();
      const timer = setInterval(() => void engine.checkConnection(), CONNECTION_CHECK_MS);
      life.add(() => clearInterval(timer));

      const onFocus = () => void engine.syncGroups();
      window.addEventListener("focus", onFocus);
      life.add(() => window.removeEventListener("focus", onFocus));

      life.listen("groups-changed", (payload) => {
        const change = groupsChangedPayload(payload);
        if (!change) return;
        set({
          groups: get().groups.map((group) => (String(group.id) === change.id ? { ...group, enabled: change.enabled } : group)),
        });
      });

      void startUp();
    },

    dispose() {
      clearTimeout(saveTimer);
      groupDelete.dispose();
      life.end();
    },
  };

  function scheduleSave() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      const { groups, activePreset } = get();
      if (groups.length === 0 || autosaveHeld || life.ended) return;
      storage.set(ACTIVE_PRESET_KEY, activePreset);
      void writePreset(activePreset, presetText(groups)).catch((error: unknown) =>
        console.warn(`[ZENTO+] automatic save failed: ${errorMessage(error, String(error))}`),
      );
    }, AUTOSAVE_DELAY_MS);
  }

  async function moveLegacyPresets(): Promise<number> {
    const keys = storage.keys().filter((key) => key.startsWith(LEGACY_DATA_PREFIX));
    let moved = 0;
    let allMoved = true;
    for (const key of keys) {
      const data = storage.get(key);
      if (!data) continue;
      try {
        await writePreset(key.slice(LEGACY_DATA_PREFIX.length), data);
        storage.remove(key);
        moved += 1;
      } catch (error) {
        allMoved = false;
        console.warn(`[ZENTO+] legacy preset ${key} not moved: ${errorMessage(error, String(error))}`);
      }
    }
    if (moved > 0 && allMoved) {
      for (const key of keys) storage.remove(key);
      storage.remove(LEGACY_LIST_KEY);
    }
    return moved;
  }

  async function startUp() {
    const stored = storage.get(ACTIVE_PRESET_KEY);
    const presets = await listPresets();
    if (life.ended) return;
    if (presets.length > 0) {
      set({ presetList: presets });
      const open = stored && presets.includes(stored) ? stored : presets[0]!;
      if (!(await readPreset(open))) {
        autosaveHeld = true;
        set({ activePreset: open });
      }
    } else if ((await moveLegacyPresets()) > 0) {
      const list = await listPresets();
      set({ presetList: list });
      if (stored && list.includes(stored) && !(await readPreset(stored))) autosaveHeld = true;
    } else {
      nextId = 1;
      const first: Group = { ...newGroup(0, "Group 1") };
      set({ groups: [first], presetList: [DEFAULT_PRESET], activePreset: DEFAULT_PRESET });
      storage.set(ACTIVE_PRESET_KEY, DEFAULT_PRESET);
      try {
        await writePreset(DEFAULT_PRESET, presetText([first], { withShowGroup: false }));
      } catch (error) {
        console.warn(`[ZENTO+] first preset not saved: ${errorMessage(error, String(error))}`);
      }
    }
    if (!life.ended) set({ initialLoadDone: true });
  }

  return engine;
}

// The node tab's records: groups of Resolve colour nodes, the node lists read
// from Resolve, and the preset text the back-end stores for us. Everything
// that comes from outside (query answers, preset files, events) is checked
// here before the engine sees it.

export const LEVELS = ["group_pre", "clip", "group_post", "timeline"] as const;
export type Level = (typeof LEVELS)[number];

type Selection = Partial<Record<Level, number[]>>;

export interface Group {
  id: number;
  name: string;
  hk: string;
  batch: boolean;
  collapsed: boolean;
  enabled: boolean;
  sel: Selection;
  showGroup: boolean;
}

interface NodeEntry {
  idx: number;
  name: string;
}

export type NodeLists = Partial<Record<Level, NodeEntry[]>>;

export function newGroup(id: number, name: string): Group {
  return { id, name, hk: "", batch: false, collapsed: false, enabled: true, sel: {}, showGroup: false };
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

const isNodeIndex = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value) && value >= 0;

// The nodes of a `query_nodes` answer, by level in the level order; entries
// that are not [integer, text] and unknown levels are dropped.
export function nodesFromAnswer(answer: unknown): NodeLists {
  const lists = isRecord(answer) && isRecord(answer.nodes) ? answer.nodes : {};
  const nodes: NodeLists = {};
  for (const level of LEVELS) {
    const raw = lists[level];
    if (!Array.isArray(raw)) continue;
    const entries: NodeEntry[] = [];
    for (const entry of raw) {
      if (Array.isArray(entry) && entry.length === 2 && Number.isInteger(entry[0]) && typeof entry[1] === "string") {
        entries.push({ idx: entry[0] as number, name: entry[1] });
      }
    }
    if (entries.length > 0) nodes[level] = entries;
  }
  return nodes;
}

// One toggle per selected node: level order, then the order of selection.
export function togglesOf(group: Group): Array<[Level, string]> {
  const toggles: Array<[Level, string]> = [];
  for (const level of LEVELS) {
    for (const idx of group.sel[level] ?? []) toggles.push([level, String(idx)]);
  }
  return toggles;
}

// ---- preset text ----

// A group as a preset stores it: no id, and no showGroup in the very first preset.
type PresetGroup = Omit<Group, "id" | "showGroup"> & { showGroup?: boolean };

export function presetText(groups: readonly Group[], { withShowGroup = true } = {}): string {
  return JSON.stringify(
    groups.map((group): PresetGroup => {
      const entry: PresetGroup = {
        name: group.name,
        hk: group.hk,
        batch: group.batch,
        collapsed: group.collapsed,
        enabled: group.enabled,
        sel: group.sel,
      };
      if (withShowGroup) entry.showGroup = group.showGroup;
      return entry;
    }),
  );
}

function selectionFrom(value: unknown): Selection {
  if (!isRecord(value)) return {};
  const sel: Selection = {};
  for (const level of LEVELS) {
    const raw = value[level];
    if (!Array.isArray(raw)) continue;
    const indices = raw.filter(isNodeIndex);
    if (indices.length > 0) sel[level] = indices;
  }
  return sel;
}

export type PresetParse = { ok: true; groups: Group[] } | { ok: false; reason: string };

// Groups from a preset's text, each with a fresh id from `nextId`. Text that
// is not a JSON array of objects fails; a field of the wrong type takes its
// default.
export function groupsFromPresetText(text: string, nextId: () => number): PresetParse {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    return { ok: false, reason: error instanceof Error ? error.message : String(error) };
  }
  if (!Array.isArray(parsed)) return { ok: false, reason: "the preset is not a list of groups" };
  if (!parsed.every(isRecord)) return { ok: false, reason: "an entry of the preset is not a group" };
  const textOr = (value: unknown) => (typeof value === "string" ? value : "");
  const groups = parsed.map((entry) => ({
    id: nextId(),
    name: textOr(entry.name),
    hk: textOr(entry.hk),
    batch: entry.batch === true,
    collapsed: entry.collapsed === true,
    enabled: entry.enabled !== false,
    sel: selectionFrom(entry.sel),
    showGroup: entry.showGroup === true,
  }));
  return { ok: true, groups };
}

// ---- answers and events ----

export interface ConflictAnswer {
  hotkey: string;
  conflict: boolean;
  resolve_functions: string[];
  is_windows: boolean;
}

export function conflictFromAnswer(answer: unknown): ConflictAnswer | null {
  if (!isRecord(answer)) return null;
  const { hotkey, conflict, resolve_functions: functions, is_windows: isWindows } = answer;
  if (typeof hotkey !== "string" || typeof conflict !== "boolean") return null;
  if (!Array.isArray(functions) || !functions.every((name) => typeof name === "string")) return null;
  return { hotkey, conflict, resolve_functions: functions as string[], is_windows: isWindows === true };
}

export function groupsChangedPayload(payload: unknown): { id: string; enabled: boolean } | null {
  if (!isRecord(payload) || typeof payload.id !== "string" || typeof payload.enabled !== "boolean") return null;
  return { id: payload.id, enabled: payload.enabled };
}

export function presetNamesFrom(answer: unknown): string[] | null {
  return Array.isArray(answer) && answer.every((name) => typeof name === "string") ? [...answer].sort() : null;
}

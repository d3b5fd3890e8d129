// The user's tags for add-ons, kept in local storage.

import { create } from "zustand";

export const TAGS_KEY = "ivra-plugin-manager-tags";
export const PLUGIN_TAGS_KEY = "ivra-plugin-manager-plugin-tags";

export interface Tag {
  id: string;
  name: string;
  color?: string;
}

interface TagsState {
  tags: Record<string, Tag>;
  pluginTags: Record<string, string[]>;
  loaded: boolean;
  loadFromStorage(): void;
  saveToStorage(): void;
  addTag(name: string, color?: string): Tag;
  removeTag(tagId: string): void;
  assignTag(pluginId: string, tagId: string): void;
  unassignTag(pluginId: string, tagId: string): void;
  getTagsForPlugin(pluginId: string): Tag[];
  getAllTags(): Tag[];
}

function readObject(key: string): Record<string, unknown> {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return {};
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function readTags(): Record<string, Tag> {
  const tags: Record<string, Tag> = {};
  for (const [id, value] of Object.entries(readObject(TAGS_KEY))) {
    if (typeof value !== "object" || value === null) continue;
    const record = value as Record<string, unknown>;
    if (typeof record.name !== "string") continue;
    tags[id] = typeof record.color === "string" ? { id, name: record.name, color: record.color } : { id, name: record.name };
  }
  return tags;
}

function readPluginTags(): Record<string, string[]> {
  const pluginTags: Record<string, string[]> = {};
  for (const [pluginId, value] of Object.entries(readObject(PLUGIN_TAGS_KEY))) {
    const ids = Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
    if (ids.length > 0) pluginTags[pluginId] = ids;
  }
  return pluginTags;
}

/** The counter that follows the stored ids: 1 + the largest number after "tag-". */
export function nextTagCounter(ids: readonly string[]): number {
  let largest = 0;
  for (const id of ids) {
    const number = parseInt(id.replace(/^tag-/, ""), 10);
    if (Number.isFinite(number) && number > largest) largest = number;
  }
  return largest + 1;
}

let counter = 1;

function write(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // The tags in memory stay authoritative for this run.
  }
}

function withoutTag(pluginTags: Record<string, string[]>, pluginId: string, tagId: string): Record<string, string[]> {
  const next = { ...pluginTags };
  const list = (next[pluginId] ?? []).filter((id) => id !== tagId);
  if (list.length > 0) next[pluginId] = list;
  else delete next[pluginId];
  return next;
}

export const useTagsStore = create<TagsState>()((set, get) => ({
  tags: {},
  pluginTags: {},
  loaded: false,

  loadFromStorage() {
    const tags = readTags();
    counter = nextTagCounter(Object.keys(tags));
    set({ tags, pluginTags: readPluginTags(), loaded: true });
  },

  saveToStorage() {
    write(TAGS_KEY, get().tags);
    write(PLUGIN_TAGS_KEY, get().pluginTags);
  },

  addTag(name, color) {
    const id = `tag-${counter}-${Date.now()}`;
    counter += 1;
    const tag: Tag = color ? { id, name: name.trim(), color } : { id, name: name.trim() };
    set((state) => ({ tags: { ...state.tags, [id]: tag } }));
    get().saveToStorage();
    return tag;
  },

  removeTag(tagId) {
    set((state) => {
      const tags = { ...state.tags };
      delete tags[tagId];
      let pluginTags = state.pluginTags;
      for (const pluginId of Object.keys(pluginTags)) {
        if (pluginTags[pluginId]?.includes(tagId)) pluginTags = withoutTag(pluginTags, pluginId, tagId);
      }
      return { tags, pluginTags };
    });
    get().saveToStorage();
  },

  assignTag(pluginId, tagId) {
    const { tags, pluginTags } = get();
    if (!tags[tagId]) return;
    const list = pluginTags[pluginId] ?? [];
    if (!list.includes(tagId)) set({ pluginTags: { ...pluginTags, [pluginId]: [...list, tagId] } });
    get().saveToStorage();
  },

  unassignTag(pluginId, tagId) {
    const { pluginTags } = get();
    if (pluginTags[pluginId]?.includes(tagId)) set({ pluginTags: withoutTag(pluginTags, pluginId, tagId) });
    get().saveToStorage();
  },

  getTagsForPlugin(pluginId) {
    const { tags, pluginTags } = get();
    return (pluginTags[pluginId] ?? []).map((id) => tags[id]).filter((tag): tag is Tag => tag !== undefined);
  },

  getAllTags: () => Object.values(get().tags),
}));

export const tagsStore = useTagsStore;

export function resetTagsForTesting(): void {
  counter = 1;
  useTagsStore.setState({ tags: {}, pluginTags: {}, loaded: false });
}

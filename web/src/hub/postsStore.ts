// The hub's stories held by this window, kept in local storage so every
// window starts from the same list, and merged with the maker's service.

import { create } from "zustand";
import { createJSONStorage, persist, type StateStorage } from "zustand/middleware";

import { builtinStories } from "./builtinStories";
import { entriesWithSlug, fetchContentEntryList } from "./contentApi";
import { mergeServiceStories, storyFromEntry, type Story } from "./storyModel";

export type { Story } from "./storyModel";

export const POSTS_STORAGE_KEY = "ivra-content-posts";
const POSTS_STORAGE_VERSION = 10;

type Update<T> = T | ((current: T) => T);

interface PostsState {
  posts: Story[];
  clickCounts: Record<string, number>;
  setPosts(next: Update<Story[]>): void;
  updatePost(id: string, changes: Partial<Story>): void;
  addPost(post: Story): void;
  removePost(id: string): void;
  incrementClickCount(id: string): void;
  hydrateFromApi(): Promise<void>;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

function readableStored(text: string): boolean {
  try {
    const stored = JSON.parse(text) as unknown;
    if (!isRecord(stored) || !isRecord(stored.state)) return false;
    const { posts, clickCounts } = stored.state;
    if (posts !== undefined && !(Array.isArray(posts) && posts.every((p) => isRecord(p) && typeof p.id === "string"))) {
      return false;
    }
    return clickCounts === undefined || isRecord(clickCounts);
  } catch {
    return false;
  }
}

// Stored posts this version cannot read are set aside once under a second
// key, so nothing is lost, and the store starts from the built-in stories.
const guardedStorage: StateStorage = {
  getItem(name) {
    let text: string | null;
    try {
      text = localStorage.getItem(name);
    } catch {
      return null;
    }
    if (text === null || readableStored(text)) return text;
    try {
      const aside = name + ".unreadable";
      if (localStorage.getItem(aside) === null) localStorage.setItem(aside, text);
    } catch {
      // Without storage there is nothing more to keep.
    }
    return null;
  },
  setItem(name, value) {
    try {
      localStorage.setItem(name, value);
    } catch {
      // A full storage keeps the posts for this window only.
    }
  },
  removeItem(name) {
    try {
      localStorage.removeItem(name);
    } catch {
      // Nothing stored, nothing to remove.
    }
  },
};

const withoutImageFlag = (posts: Story[]) => posts.map(({ imageSrcDirty: _flag, ...post }) => post as Story);

export const usePostsStore = create<PostsState>()(
  persist(
    (set, get) => ({
      posts: builtinStories(),
      clickCounts: {},
      setPosts(next) {
        set((state) => ({ posts: typeof next === "function" ? next(state.posts) : next }));
      },
      updatePost(id, changes) {
        set((state) => ({ posts: state.posts.map((post) => (post.id === id ? { ...post, ...changes } : post)) }));
      },
      addPost(post) {
        set((state) => ({ posts: [...state.posts, post] }));
      },
      removePost(id) {
        set((state) => ({ posts: state.posts.filter((post) => post.id !== id) }));
      },
      incrementClickCount(id) {
        set((state) => ({ clickCounts: { ...state.clickCounts, [id]: (state.clickCounts[id] ?? 0) + 1 } }));
      },
      async hydrateFromApi() {
        let items: unknown[];
        try {
          items = (await fetchContentEntryList(5000)).items;
        } catch (error) {
          const text = error instanceof Error ? error.message : String((error as { message?: unknown })?.message ?? error);
          console.warn("Content Post API unavailable, keeping local posts: " + text);
          return;
        }
        const entries = entriesWithSlug(items);
        if (entries.length === 0) return;
        const mapped = entries.map((entry, index) => storyFromEntry(entry, index));
        // Another window may have stored newer local posts since this one last
        // read them; merge over those, not over this window's older copy.
        await usePostsStore.persist.rehydrate();
        set({ posts: mergeServiceStories(get().posts, mapped) });
      },
    }),
    {
      name: POSTS_STORAGE_KEY,
      version: POSTS_STORAGE_VERSION,
      storage: createJSONStorage(() => guardedStorage),
      partialize: (state) => ({ posts: withoutImageFlag(state.posts), clickCounts: state.clickCounts }),
      migrate: (stored) => {
        const state = (isRecord(stored) ? stored : {}) as { posts?: Story[]; clickCounts?: Record<string, number> };
        return Array.isArray(state.posts) ? { ...state, posts: withoutImageFlag(state.posts) } : state;
      },
    },
  ),
);

export const postsStore = usePostsStore;

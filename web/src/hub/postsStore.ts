// The hub's stories. Fetching them comes with the hub.

import { create } from "zustand";

export interface Story {
  id: string;
  title: string;
  blocks?: unknown;
  blocksEn?: unknown;
  [field: string]: unknown;
}

interface PostsState {
  posts: Story[];
  source: "loading" | "api" | "fallback";
  error: string | null;
  hydrateFromApi(): Promise<void>;
}

export const usePostsStore = create<PostsState>()(() => ({
  posts: [],
  source: "loading",
  error: null,
  async hydrateFromApi() {},
}));

export const postsStore = usePostsStore;

// The hub's content entries. Fetching them comes with the hub.

import { create } from "zustand";

interface ContentEntriesState {
  entries: unknown[];
  source: "loading" | "api" | "fallback";
  error: string | null;
  fetchContentEntries(): Promise<void>;
}

export const useContentEntriesStore = create<ContentEntriesState>()(() => ({
  entries: [],
  source: "loading",
  error: null,
  async fetchContentEntries() {},
}));

export const contentEntriesStore = useContentEntriesStore;

// The maker's published content entries as this window last loaded them.

import { create } from "zustand";

import { loadContentEntries, type ContentEntrySummary } from "./contentApi";

interface ContentEntriesState {
  entries: ContentEntrySummary[];
  contentSource: "loading" | "api" | "fallback";
  contentError: string | null;
  fetchContentEntries(): Promise<void>;
}

export const useContentEntriesStore = create<ContentEntriesState>()((set) => ({
  entries: [],
  contentSource: "loading",
  contentError: null,
  async fetchContentEntries() {
    set({ contentSource: "loading" });
    const result = await loadContentEntries();
    set({ entries: result.entries, contentSource: result.source, contentError: result.error });
  },
}));

export const contentEntriesStore = useContentEntriesStore;

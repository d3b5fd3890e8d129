// The user's tags for add-ons, kept in local storage. They come with the
// manager's favourites and tags.

import { create } from "zustand";

interface TagsState {
  tags: unknown[];
  loadFromStorage(): void;
}

export const useTagsStore = create<TagsState>()(() => ({
  tags: [],
  loadFromStorage() {},
}));

export const tagsStore = useTagsStore;

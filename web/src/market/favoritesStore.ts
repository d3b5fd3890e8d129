// The user's favourite add-ons, in the order they were added.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

interface FavoritesState {
  favoriteIds: string[];
  toggleFavorite(id: string): void;
  isFavorite(id: string): boolean;
}

function textIds(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
}

export const useFavoritesStore = create<FavoritesState>()(
  persist(
    (set, get) => ({
      favoriteIds: [],
      toggleFavorite: (id) =>
        set((state) => ({
          favoriteIds: state.favoriteIds.includes(id) ? state.favoriteIds.filter((entry) => entry !== id) : [...state.favoriteIds, id],
        })),
      isFavorite: (id) => get().favoriteIds.includes(id),
    }),
    {
      name: "favorite-storage",
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ favoriteIds: state.favoriteIds }),
      // Stored state that is not an object, or ids that are not texts, count as nothing stored.
      merge: (persisted, current) => {
        const stored = typeof persisted === "object" && persisted !== null && !Array.isArray(persisted) ? persisted : {};
        return { ...current, favoriteIds: textIds((stored as { favoriteIds?: unknown }).favoriteIds) };
      },
    },
  ),
);

export const favoritesStore = useFavoritesStore;

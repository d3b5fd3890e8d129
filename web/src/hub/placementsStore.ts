// The hub's marketing placements. Fetching them comes with the hub.

import { create } from "zustand";

interface PlacementsState {
  placements: Record<string, unknown>;
  source: "loading" | "api" | "fallback";
  error: string | null;
  fetchMarketingPlacements(): Promise<void>;
}

export const usePlacementsStore = create<PlacementsState>()(() => ({
  placements: {},
  source: "loading",
  error: null,
  async fetchMarketingPlacements() {},
}));

export const placementsStore = usePlacementsStore;

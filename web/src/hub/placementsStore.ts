// The maker's marketing placements for the three positions.

import { create } from "zustand";

import { PLACEMENT_POSITIONS, loadPlacements, type MarketingPlacement, type PlacementPosition } from "./contentApi";

interface PlacementsState {
  placements: MarketingPlacement[];
  placementsByPosition: Record<PlacementPosition, MarketingPlacement[]>;
  marketingSource: "loading" | "api" | "fallback";
  marketingError: string | null;
  fetchMarketingPlacements(): Promise<void>;
}

export const usePlacementsStore = create<PlacementsState>()((set) => ({
  placements: [],
  placementsByPosition: { catalog_top: [], content_feed: [], sidebar: [] },
  marketingSource: "loading",
  marketingError: null,
  async fetchMarketingPlacements() {
    set({ marketingSource: "loading" });
    const results = await Promise.all(PLACEMENT_POSITIONS.map((position) => loadPlacements(position)));
    const byPosition = { catalog_top: results[0]!.entries, content_feed: results[1]!.entries, sidebar: results[2]!.entries };
    set({
      placements: [...byPosition.catalog_top, ...byPosition.content_feed, ...byPosition.sidebar],
      placementsByPosition: byPosition,
      marketingSource: results.some((result) => result.source === "fallback") ? "fallback" : "api",
      marketingError: results.find((result) => result.error !== null)?.error ?? null,
    });
  },
}));

export const placementsStore = usePlacementsStore;

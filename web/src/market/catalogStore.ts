// The catalogue of add-ons. Fetching it comes with the market.

import { create } from "zustand";

export type DataSource = "loading" | "api" | "fallback";

interface CatalogState {
  plugins: unknown[];
  source: DataSource;
  error: string | null;
  fetchCatalog(): Promise<void>;
}

export const useCatalogStore = create<CatalogState>()(() => ({
  plugins: [],
  source: "loading",
  error: null,
  async fetchCatalog() {},
}));

export const catalogStore = useCatalogStore;

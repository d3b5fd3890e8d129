// The catalogue of add-ons: fetched from the maker's service, with the last
// good answer kept as a fallback for when the service cannot be reached.

import { create } from "zustand";

import { errorMessage, apiGet, isApiError, readCacheEntry, readCachedData, writeCacheEntry } from "../lib";
import { type CatalogItem, compareVersions, mapCatalogRecords } from "./catalogModel";

export type DataSource = "loading" | "api" | "fallback";
type CatalogSort = "name_asc" | "name_desc" | "newest" | "oldest" | "type";

export interface CatalogFilters {
  search: string;
  type: string;
  category: string;
  sort: CatalogSort;
}

const CATALOG_CACHE_NAME = "catalog";
const CATALOG_TIMEOUT_MS = 15_000;

interface CatalogState {
  plugins: CatalogItem[];
  filters: CatalogFilters;
  catalogSource: DataSource;
  catalogError: string | null;
  catalogCachedAt: number | null;
  /** The last fetch got no answer at all: the service or the network is out of reach. */
  catalogOffline: boolean;
  fetchCatalog(): Promise<void>;
  getFilteredPlugins(): CatalogItem[];
  setSearch(search: string): void;
  setType(type: string): void;
  setCategory(category: string): void;
  setSort(sort: CatalogSort): void;
}

export const DEFAULT_FILTERS: CatalogFilters = { search: "", type: "all", category: "", sort: "name_asc" };

export function catalogQuery(filters: CatalogFilters): string {
  const query = new URLSearchParams();
  if (filters.search) query.set("search", filters.search);
  if (filters.type !== "all") query.set("type", filters.type);
  if (filters.category) query.set("category", filters.category);
  if (filters.sort === "name_asc") query.set("sort", "name");
  return query.toString();
}

interface CatalogAnswer {
  items: unknown[];
}

async function fetchCatalogPage(filters: CatalogFilters): Promise<CatalogAnswer> {
  const answer = await apiGet<unknown>(`/api/v1/plugins?${catalogQuery(filters)}`, { timeoutMs: CATALOG_TIMEOUT_MS });
  if (typeof answer !== "object" || answer === null || !Array.isArray((answer as CatalogAnswer).items)) {
    throw new Error("The catalog answer has no list of items");
  }
  return answer as CatalogAnswer;
}

function cachedItems(data: unknown): unknown[] {
  if (typeof data !== "object" || data === null) return [];
  const items = (data as { items?: unknown }).items;
  return Array.isArray(items) ? items : [];
}

function initialPlugins(): CatalogItem[] {
  try {
    return mapCatalogRecords(cachedItems(readCachedData(CATALOG_CACHE_NAME)));
  } catch {
    return [];
  }
}

let running: Promise<void> | null = null;

export const useCatalogStore = create<CatalogState>()((set, get) => ({
  plugins: initialPlugins(),
  filters: { ...DEFAULT_FILTERS },
  catalogSource: "loading",
  catalogError: null,
  catalogCachedAt: null,
  catalogOffline: false,

  fetchCatalog() {
    if (running) return running;
    set({ catalogSource: "loading", catalogError: null });
    running = (async () => {
      let lastMessage = "Unknown error";
      let offline = false;
      for (let attempt = 1; attempt <= 2; attempt += 1) {
        try {
          const answer = await fetchCatalogPage(get().filters);
          writeCacheEntry(CATALOG_CACHE_NAME, { items: answer.items, total: answer.items.length });
          set({
            plugins: mapCatalogRecords(answer.items),
            catalogSource: "api",
            catalogError: null,
            catalogCachedAt: Date.now(),
            catalogOffline: false,
          });
          return;
        } catch (error) {
          lastMessage = errorMessage(error, "Unknown error");
          offline = isApiError(error) && error.status === 0;
          if (attempt === 1) console.warn(`Catalog API attempt ${attempt}/2 failed, retrying: ${lastMessage}`);
        }
      }
      console.warn(`Catalog API unavailable, falling back to cached catalog: ${lastMessage}`);
      const entry = readCacheEntry(CATALOG_CACHE_NAME);
      const items = entry ? cachedItems(entry.data) : [];
      const plugins = items.length > 0 ? mapCatalogRecords(items) : [];
      set({
        plugins,
        catalogSource: "fallback",
        catalogError: lastMessage,
        catalogCachedAt: plugins.length > 0 && entry ? entry.savedAt : null,
        catalogOffline: offline,
      });
    })()
      .catch((error: unknown) => {
        // Nothing above should throw; if it does the store still ends in a known state.
        set({ catalogSource: "fallback", catalogError: errorMessage(error, "Unknown error") });
      })
      .finally(() => {
        running = null;
      });
    return running;
  },

  getFilteredPlugins() {
    return filterCatalog(get().plugins, get().filters);
  },
  setSearch: (search) => set((state) => ({ filters: { ...state.filters, search } })),
  setType: (type) => set((state) => ({ filters: { ...state.filters, type } })),
  setCategory: (category) => set((state) => ({ filters: { ...state.filters, category } })),
  setSort: (sort) => set((state) => ({ filters: { ...state.filters, sort } })),
}));

export const catalogStore = useCatalogStore;

export function matchesSearch(item: CatalogItem, search: string): boolean {
  const needle = search.toLowerCase();
  return (
    item.name.toLowerCase().includes(needle) ||
    item.description.toLowerCase().includes(needle) ||
    item.tags.some((tag) => tag.toLowerCase().includes(needle))
  );
}

export function filterCatalog(plugins: readonly CatalogItem[], filters: CatalogFilters): CatalogItem[] {
  let list = [...plugins];
  if (filters.search) list = list.filter((item) => matchesSearch(item, filters.search));
  if (filters.type !== "all") list = list.filter((item) => item.type === filters.type);
  if (filters.category) list = list.filter((item) => item.category === filters.category);
  const byName = (a: CatalogItem, b: CatalogItem) => a.name.localeCompare(b.name);
  switch (filters.sort) {
    case "name_asc":
      return list.sort(byName);
    case "name_desc":
      return list.sort((a, b) => byName(b, a));
    case "newest":
      return list.sort((a, b) => compareVersions(b.latestVersion, a.latestVersion));
    case "oldest":
      return list.sort((a, b) => compareVersions(a.latestVersion, b.latestVersion));
    case "type":
      return list.sort((a, b) => a.type.localeCompare(b.type));
  }
  return list;
}

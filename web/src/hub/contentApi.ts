// The maker's public content calls: entries, marketing placements and the
// video-site lookup. None of them sends the account token.

import { errorMessage, apiGet, cachedGet, readCachedData } from "../lib";

export interface ContentListAnswer {
  items: unknown[];
  total?: number;
}

function itemsOf(answer: unknown): unknown[] {
  const items = (answer as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) throw new Error("The content answer has no items list");
  return items;
}

export async function fetchContentEntryList(timeoutMs = 5000): Promise<ContentListAnswer> {
  const answer = await cachedGet<unknown>("content-entries", "/api/v1/content-entries", timeoutMs);
  return { ...(answer as object), items: itemsOf(answer) };
}

export interface LoadResult<T> {
  entries: T[];
  source: "api" | "fallback";
  error: string | null;
}

async function loadList<T>(
  fetchList: () => Promise<unknown>,
  cacheName: string,
  texts: { empty: string; unknown: string; warning: string },
  map: (items: unknown[]) => T[],
): Promise<LoadResult<T>> {
  try {
    const items = itemsOf(await fetchList());
    if (items.length === 0) return { entries: [], source: "fallback", error: texts.empty };
    return { entries: map(items), source: "api", error: null };
  } catch (error) {
    const message = errorMessage(error, texts.unknown);
    const cached = readCachedData<unknown>(cacheName);
    const cachedItems = (cached as { items?: unknown } | undefined)?.items;
    if (Array.isArray(cachedItems) && cachedItems.length) {
      return { entries: map(cachedItems), source: "fallback", error: message };
    }
    console.warn(texts.warning + message);
    return { entries: [], source: "fallback", error: message };
  }
}

export interface ContentEntrySummary {
  id: string;
  title: string;
  summary: string;
  type: string;
  targetUrl: string;
  isPublished: boolean;
  sortOrder: number;
}

const asText = (value: unknown) => (typeof value === "string" ? value : "");

// Entries without a text slug cannot be told apart and are left out.
export function entriesWithSlug(items: unknown[]): Record<string, unknown>[] {
  const kept: Record<string, unknown>[] = [];
  for (const item of items) {
    const entry = item as Record<string, unknown> | null;
    if (typeof entry === "object" && entry !== null && typeof entry.slug === "string" && entry.slug) kept.push(entry);
    else console.warn("Skipping a content entry without a slug");
  }
  return kept;
}

function summarize(items: unknown[]): ContentEntrySummary[] {
  return entriesWithSlug(items).map((entry) => ({
    id: entry.slug as string,
    title: asText(entry.title),
    summary: asText(entry.summary),
    type: asText(entry.type),
    targetUrl: asText(entry.targetUrl),
    isPublished: entry.isPublished === true,
    sortOrder: typeof entry.sortOrder === "number" && Number.isFinite(entry.sortOrder) ? entry.sortOrder : 100,
  }));
}

export function loadContentEntries(timeoutMs = 5000): Promise<LoadResult<ContentEntrySummary>> {
  return loadList(
    () => fetchContentEntryList(timeoutMs),
    "content-entries",
    {
      empty: "Content API returned no published content entries",
      unknown: "Unknown content API error",
      warning: "Content Entry API unavailable, no cached content: ",
    },
    summarize,
  );
}

export type PlacementPosition = "catalog_top" | "content_feed" | "sidebar";
export const PLACEMENT_POSITIONS: PlacementPosition[] = ["catalog_top", "content_feed", "sidebar"];

export interface MarketingPlacement {
  id: string;
  title: string;
  subtitle: string;
  imageUrl: string;
  targetUrl: string;
  position: string;
  isActive: boolean;
  sortOrder: number;
}

function toPlacements(items: unknown[]): MarketingPlacement[] {
  const kept: MarketingPlacement[] = [];
  for (const item of items) {
    const record = item as Record<string, unknown> | null;
    if (typeof record !== "object" || record === null || typeof record.placementKey !== "string") continue;
    const { placementKey, ...rest } = record;
    kept.push({ id: placementKey, ...(rest as Omit<MarketingPlacement, "id">) });
  }
  return kept;
}

export function loadPlacements(position: PlacementPosition, timeoutMs = 5000): Promise<LoadResult<MarketingPlacement>> {
  const name = "marketing:" + position;
  return loadList(
    () => cachedGet(name, "/api/v1/marketing-placements?position=" + encodeURIComponent(position), timeoutMs),
    name,
    {
      empty: "Marketing Placement API returned no active placements",
      unknown: "Unknown marketing placement API error",
      warning: "Marketing Placement API unavailable, no cached placements: ",
    },
    toPlacements,
  );
}

export interface VideoLookup {
  title: string;
  duration: number;
  pic: string;
}

// The service answers the error code "BILIBILI_NOT_FOUND" for a video that does not exist.
export function lookupVideo(pageUrl: string): Promise<VideoLookup> {
  return apiGet<VideoLookup>("/api/v1/bilibili/view?url=" + encodeURIComponent(pageUrl), { noAuth: true, timeoutMs: 8000 });
}

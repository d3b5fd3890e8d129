// Public lists of the maker's service kept with their ETag in local storage,
// so a window can revalidate cheaply and fall back to the last copy.

import { fetchWithDeadline, serviceUrl } from "./apiClient";
import { readCappedText } from "./responseBody";

export const CACHE_PREFIX = "ivra-http-cache:";
export const CACHE_MAX_AGE_MS = 86_400_000;

interface StoredEntry {
  etag: string;
  data: string;
  savedAt: number;
}

export interface CacheEntry<T = unknown> {
  data: T;
  savedAt: number;
  ageMs: number;
}

function readStored(name: string): (StoredEntry & { parsed: unknown }) | null {
  try {
    const text = localStorage.getItem(CACHE_PREFIX + name);
    if (text === null) return null;
    const entry = JSON.parse(text) as Partial<StoredEntry>;
    if (
      typeof entry !== "object" ||
      entry === null ||
      typeof entry.etag !== "string" ||
      typeof entry.data !== "string" ||
      typeof entry.savedAt !== "number" ||
      !Number.isFinite(entry.savedAt)
    ) {
      return null;
    }
    return { etag: entry.etag, data: entry.data, savedAt: entry.savedAt, parsed: JSON.parse(entry.data) };
  } catch {
    return null;
  }
}

function store(name: string, entry: StoredEntry): void {
  try {
    localStorage.setItem(CACHE_PREFIX + name, JSON.stringify(entry));
  } catch {
    // A full or missing storage only means there is no copy next time.
  }
}

export function readCachedData<T = unknown>(name: string): T | undefined {
  const entry = readStored(name);
  return entry ? (entry.parsed as T) : undefined;
}

export function readCacheEntry<T = unknown>(name: string): CacheEntry<T> | undefined {
  const entry = readStored(name);
  if (!entry) return undefined;
  return { data: entry.parsed as T, savedAt: entry.savedAt, ageMs: Date.now() - entry.savedAt };
}

export function writeCacheEntry(name: string, data: unknown, etag = ""): void {
  let text: string;
  try {
    text = JSON.stringify(data);
  } catch {
    return;
  }
  store(name, { etag, data: text, savedAt: Date.now() });
}

export async function cachedGet<T = unknown>(name: string, path: string, timeoutMs = 5000): Promise<T> {
  const entry = readStored(name);
  const fresh = entry !== null && Date.now() - entry.savedAt < CACHE_MAX_AGE_MS;
  const headers: Record<string, string> = {};
  if (fresh && entry.etag) headers["If-None-Match"] = entry.etag;
  const response = await fetchWithDeadline(serviceUrl(path), { method: "GET", headers, timeoutMs });
  if (response.status === 304 && entry) return entry.parsed as T;
  if (!response.ok) throw new Error(`Request failed with status ${response.status}`);
  const text = await readCappedText(response);
  const body = JSON.parse(text) as T;
  const etag = response.headers.get("ETag");
  if (etag) store(name, { etag, data: JSON.stringify(body), savedAt: Date.now() });
  return body;
}

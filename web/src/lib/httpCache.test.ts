import { afterEach, describe, expect, it, vi } from "vitest";

import { makerService } from "../test/service";
import { CACHE_PREFIX, cachedGet, readCacheEntry, readCachedData, writeCacheEntry } from "./httpCache";

const HOUR = 3_600_000;

function storeEntry(name: string, entry: unknown) {
  localStorage.setItem(CACHE_PREFIX + name, typeof entry === "string" ? entry : JSON.stringify(entry));
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("cachedGet", () => {
  it("stores an answer with its ETag and revalidates it with If-None-Match", async () => {
    const first = await cachedGet<{ items: unknown[] }>("content-entries", "/api/v1/content-entries");
    const stored = JSON.parse(localStorage.getItem(`${CACHE_PREFIX}content-entries`)!);
    expect(stored.etag).toBeTruthy();
    expect(JSON.parse(stored.data)).toEqual(first);

    const again = await cachedGet("content-entries", "/api/v1/content-entries");
    expect(again).toEqual(first);
    const [, second] = makerService().requests("/api/v1/content-entries");
    expect(second!.headers["if-none-match"]).toBe(stored.etag);
    expect(second!.headers.authorization).toBeUndefined();
  });

  it.each([
    ["younger than 24 h", 23 * HOUR, true],
    ["25 hours old", 25 * HOUR, false],
  ])("an entry %s is revalidated: %s", async (_name, age, sendsEtag) => {
    storeEntry("catalog", { etag: '"old"', data: '{"items":["cached"]}', savedAt: Date.now() - age });
    makerService().addFault({ path: "/api/v1/plugins", status: 304, body: "" });
    const result = await cachedGet("catalog", "/api/v1/plugins").catch((e: Error) => e.message);
    const [logged] = makerService().requests("/api/v1/plugins");
    expect(logged!.headers["if-none-match"]).toBe(sendsEtag ? '"old"' : undefined);
    // A 304 returns the cached data whatever made the service send it.
    expect(result).toEqual({ items: ["cached"] });
  });

  it("replaces the cached entry with a changed answer and its new ETag", async () => {
    storeEntry("catalog", { etag: '"old"', data: '{"v":1}', savedAt: Date.now() - HOUR });
    makerService().addFault({ path: "/api/v1/plugins", body: '{"v":2}', contentType: "application/json", headers: { ETag: '"new"' } });
    await expect(cachedGet("catalog", "/api/v1/plugins")).resolves.toEqual({ v: 2 });
    const stored = JSON.parse(localStorage.getItem(`${CACHE_PREFIX}catalog`)!);
    expect(stored).toMatchObject({ etag: '"new"', data: '{"v":2}' });
    expect(Date.now() - stored.savedAt).toBeLessThan(HOUR);
    expect(readCachedData("catalog")).toEqual({ v: 2 });
  });

  it("returns a 200 without ETag and leaves the old entry in place", async () => {
    const old = { etag: '"old"', data: '{"v":1}', savedAt: Date.now() - HOUR };
    storeEntry("catalog", old);
    makerService().addFault({ path: "/api/v1/plugins", body: '{"v":2}', contentType: "application/json" });
    await expect(cachedGet("catalog", "/api/v1/plugins")).resolves.toEqual({ v: 2 });
    expect(JSON.parse(localStorage.getItem(`${CACHE_PREFIX}catalog`)!)).toEqual(old);
  });

  it("throws on a failed answer and on a time-out", async () => {
    makerService().addFault({ path: "/api/v1/plugins", status: 503 });
    await expect(cachedGet("catalog", "/api/v1/plugins")).rejects.toThrow("Request failed with status 503");
    makerService().addFault({ path: "/api/v1/plugins", delayMs: 1000 });
    await expect(cachedGet("catalog", "/api/v1/plugins", 50)).rejects.toThrow();
  });

  it("keeps working when the storage refuses to write", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await expect(cachedGet("content-entries", "/api/v1/content-entries")).resolves.toBeTruthy();
    expect(() => writeCacheEntry("x", { a: 1 })).not.toThrow();
  });
});

describe("reading entries", () => {
  it.each([
    ["not JSON", "{nope"],
    ["data that is not JSON", { etag: "", data: "{nope", savedAt: 1 }],
    ["no savedAt", { etag: "", data: "1" }],
    ["a number", "42"],
  ])("counts an entry with %s as none", async (_name, entry) => {
    storeEntry("catalog", entry);
    expect(readCachedData("catalog")).toBeUndefined();
    expect(readCacheEntry("catalog")).toBeUndefined();
    // and a request made with it sends no If-None-Match
    await cachedGet("catalog", "/api/v1/plugins");
    expect(makerService().requests("/api/v1/plugins")[0]!.headers["if-none-match"]).toBeUndefined();
  });

  it("gives the data whatever its age, with its age", () => {
    vi.spyOn(Date, "now").mockReturnValue(1_000_000);
    writeCacheEntry("marketing:hub", [1, 2]);
    expect(JSON.parse(localStorage.getItem(`${CACHE_PREFIX}marketing:hub`)!)).toEqual({ etag: "", data: "[1,2]", savedAt: 1_000_000 });
    vi.spyOn(Date, "now").mockReturnValue(1_000_000 + 48 * HOUR);
    expect(readCachedData("marketing:hub")).toEqual([1, 2]);
    expect(readCacheEntry("marketing:hub")).toEqual({ data: [1, 2], savedAt: 1_000_000, ageMs: 48 * HOUR });
  });
});

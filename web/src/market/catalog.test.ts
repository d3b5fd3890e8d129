import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setLang, writeCacheEntry } from "../lib";
import { makerService } from "../test/service";
import {
  compareVersions,
  hasLocalized,
  mapCatalogItem,
  newContentBlock,
  offeredLanguage,
  pickLocalized,
  readLanguageChoice,
  readLocalized,
  writeLocalized,
} from "./catalogModel";
import { DEFAULT_FILTERS, catalogQuery, catalogStore, filterCatalog } from "./catalogStore";

const base = { slug: "a", name: "A", description: "d" };

describe("mapCatalogItem", () => {
  it.each([
    ["DCTL", "DCTL"],
    ["LUT", "LUT"],
    ["OFX", "OFX"],
    ["POWERGRADE", "APP"],
    ["SCRIPT", "APP"],
    ["SFX", "3rd Party"],
    [undefined, "3rd Party"],
  ])("wire type %s becomes %s", (wire, type) => {
    expect(mapCatalogItem({ ...base, type: wire }).type).toBe(type);
  });

  it.each([
    [{ sourceLabel: "local", tags: ["deprecated"] }, "local"],
    [{ tags: ["Local", "Deprecated"] }, "deprecated"],
    [{ tags: ["LOCAL", "unverified"] }, "local"],
    [{ tags: ["unverified"], latestPackageId: "p", latestPackageSha256: "a".repeat(64) }, "unverified"],
    [{ latestPackageId: "p", latestPackageSha256: "a".repeat(64) }, "verified"],
    [{ latestPackageId: "p" }, "official"],
    [{ sourceLabel: "bogus" }, "official"],
  ])("source label of %j is %s", (fields, label) => {
    expect(mapCatalogItem({ ...base, ...fields }).sourceLabel).toBe(label);
  });

  it("fills defaults and derives the trust signals", () => {
    const item = mapCatalogItem({ ...base, latestPackageId: "p" });
    expect(item).toMatchObject({ id: "a", latestVersion: "0.0.0", publisherName: "IVRA Works", tags: [], languages: [] });
    expect(item.trustSignals).toEqual([
      {
        id: "source-label",
        label: "Official",
        description: "Published by IVRA or an approved first-party catalog source.",
        level: "safe",
      },
      {
        id: "sha256-missing",
        label: "Package checksum missing",
        description: "Installation is blocked until package integrity metadata is available.",
        level: "caution",
      },
    ]);
    const unverified = mapCatalogItem({ ...base, tags: ["unverified"], latestPackageSha256: "f".repeat(64) });
    expect(unverified.trustSignals.map((s) => [s.id, s.level])).toEqual([
      ["source-label", "caution"],
      ["sha256", "safe"],
    ]);
    expect(Object.isFrozen(item)).toBe(true);
    expect(Object.isFrozen(item.tags)).toBe(true);
  });

  it("keeps a non-empty wire list of trust signals", () => {
    const signals = [{ id: "x", label: "X", description: "y", level: "danger" }];
    expect(mapCatalogItem({ ...base, trustSignals: signals }).trustSignals).toEqual(signals);
  });
});

describe("localised text", () => {
  it.each([
    ["plain", "EN", "plain"],
    [undefined, "EN", ""],
    [{ CN: "中", EN: "en" }, "EN", "en"],
    [{ CN: "中", EN: "" }, "EN", "中"],
    [{ EN: "" }, "CN", ""],
  ])("pickLocalized(%j, %s) = %s", (value, code, expected) => {
    expect(pickLocalized(value as never, code)).toBe(expected);
  });

  it("reads, writes and tests single entries", () => {
    expect(readLocalized({ CN: "中" }, "EN")).toBe("");
    expect(writeLocalized("old", "EN", "new")).toEqual({ CN: "old", EN: "new" });
    expect(writeLocalized("", "EN", "new")).toEqual({ EN: "new" });
    expect(hasLocalized("  ", "EN")).toBe(false);
    expect(hasLocalized({ EN: " x" }, "EN")).toBe(true);
  });

  it("chooses the package language", () => {
    expect(readLanguageChoice("a")).toBe("EN");
    setLang("zh");
    expect(readLanguageChoice("a")).toBe("CN");
    localStorage.setItem("ivra_market_lang_a", "EN");
    expect(readLanguageChoice("a")).toBe("EN");
    expect(offeredLanguage("ZHT", ["EN", "CN"])).toBe("EN");
    expect(offeredLanguage("CN", ["EN", "CN"])).toBe("CN");
    expect(offeredLanguage("CN", [])).toBeNull();
  });
});

describe("newContentBlock and versions", () => {
  it("starts each kind with its empty data and a fresh id", () => {
    const block = newContentBlock("comparison");
    expect(block.id).toMatch(/^comparison-\d+-[0-9a-z]{6}$/);
    expect(block.data).toEqual({ beforeUrl: "", afterUrl: "", mode: "slider" });
    expect(newContentBlock("faq").data).toEqual({ items: [{ q: "", a: "" }] });
  });

  it.each([
    ["1.10.0", "1.9.0", 1],
    ["1.0", "1.0.0", 0],
    ["2.0.0-beta", "2.0.0-alpha", 1],
    ["0.9", "1.0", -1],
  ])("compareVersions(%s, %s) = %i", (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
  });
});

describe("catalogue query and filters", () => {
  it.each([
    [DEFAULT_FILTERS, "sort=name"],
    [{ ...DEFAULT_FILTERS, search: "teal & orange", type: "LUT", sort: "newest" }, "search=teal+%26+orange&type=LUT"],
    [{ ...DEFAULT_FILTERS, category: "look" }, "category=look&sort=name"],
  ])("query of %j", (filters, query) => {
    expect(catalogQuery(filters as never)).toBe(query);
  });

  it("sorts versions as versions", () => {
    const items = [
      mapCatalogItem({ ...base, slug: "old", name: "Old", latestVersion: "1.9.0" }),
      mapCatalogItem({ ...base, slug: "new", name: "New", latestVersion: "1.10.0" }),
    ];
    expect(filterCatalog(items, { ...DEFAULT_FILTERS, sort: "newest" }).map((i) => i.id)).toEqual(["new", "old"]);
    expect(filterCatalog(items, { ...DEFAULT_FILTERS, sort: "oldest" }).map((i) => i.id)).toEqual(["old", "new"]);
  });
});

describe("fetchCatalog", () => {
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    catalogStore.setState({ plugins: [], catalogSource: "loading", catalogError: null, catalogCachedAt: null });
  });
  afterEach(() => {
    warn.mockRestore();
    vi.useRealTimers();
  });

  it("makes one request for two calls and fills the store and the cache", async () => {
    const service = makerService();
    await Promise.all([catalogStore.getState().fetchCatalog(), catalogStore.getState().fetchCatalog()]);
    const requests = service.requests("/api/v1/plugins");
    expect(requests.map((r) => r.path)).toEqual(["/api/v1/plugins?sort=name"]);
    const state = catalogStore.getState();
    expect(state.catalogSource).toBe("api");
    expect(state.plugins.map((p) => p.id)).toEqual(
      expect.arrayContaining(["film-emulation", "teal-orange", "portrait-powergrade", "lens-blur"]),
    );
    expect(state.plugins.map((p) => p.id)).not.toContain("hidden-draft");
    const cached = JSON.parse(localStorage.getItem("ivra-http-cache:catalog")!);
    expect(cached.etag).toBe("");
    expect(JSON.parse(cached.data).total).toBe(state.plugins.length);
  });

  it("retries once after a failure, with one warning", async () => {
    makerService().addFault({ path: "/api/v1/plugins", status: 500, message: "boom" });
    await catalogStore.getState().fetchCatalog();
    expect(catalogStore.getState().catalogSource).toBe("api");
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toMatch(/^Catalog API attempt 1\/2 failed, retrying: boom/);
  });

  it("falls back to the cached list, or to an empty one", async () => {
    makerService().addFault({ path: "/api/v1/plugins", status: 500, message: "down", times: 0 });
    await catalogStore.getState().fetchCatalog();
    expect(catalogStore.getState()).toMatchObject({ plugins: [], catalogSource: "fallback", catalogError: "down", catalogCachedAt: null });
    expect(String(warn.mock.calls[1][0])).toBe("Catalog API unavailable, falling back to cached catalog: down");

    writeCacheEntry("catalog", { items: [base, { slug: 5 }], total: 2 });
    await catalogStore.getState().fetchCatalog();
    const state = catalogStore.getState();
    expect(state.plugins.map((p) => p.id)).toEqual(["a"]);
    expect(state.catalogSource).toBe("fallback");
    expect(state.catalogCachedAt).toEqual(expect.any(Number));
  });

  it.each([
    ["not JSON", { body: "<html>" }],
    ["no items", { body: JSON.stringify({ total: 0 }), contentType: "application/json" }],
  ])("an answer with %s fails the attempt", async (_name, fault) => {
    makerService().addFault({ path: "/api/v1/plugins", times: 0, ...fault });
    await catalogStore.getState().fetchCatalog();
    expect(catalogStore.getState().catalogSource).toBe("fallback");
  });

  it("a huge answer is not read and falls back with a clear error", async () => {
    writeCacheEntry("catalog", { items: [base], total: 1 });
    makerService().addFault({
      path: "/api/v1/plugins",
      times: 0,
      contentType: "application/json",
      body: `{"items":[${'"x",'.repeat(2_300_000)}"x"]}`,
    });
    await catalogStore.getState().fetchCatalog();
    expect(catalogStore.getState()).toMatchObject({
      catalogSource: "fallback",
      catalogError: "The service's answer is larger than 8 MiB and was not read",
    });
    expect(catalogStore.getState().plugins.map((p) => p.id)).toEqual(["a"]);
  });

  it("an unreadable cache entry reads as empty", async () => {
    localStorage.setItem("ivra-http-cache:catalog", "{bad");
    makerService().addFault({ path: "/api/v1/plugins", status: 503, times: 0 });
    await catalogStore.getState().fetchCatalog();
    expect(catalogStore.getState().plugins).toEqual([]);
  });

  it("gives up on attempts slower than 15 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    makerService().addFault({ path: "/api/v1/plugins", delayMs: 60_000, times: 0 });
    let done = false;
    const fetching = catalogStore
      .getState()
      .fetchCatalog()
      .then(() => (done = true));
    await vi.advanceTimersByTimeAsync(14_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(15_001);
    await fetching;
    expect(catalogStore.getState().catalogSource).toBe("fallback");
    expect(warn).toHaveBeenCalledTimes(2);
  });
});

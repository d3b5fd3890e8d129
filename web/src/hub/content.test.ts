import { beforeEach, describe, expect, it, vi } from "vitest";

import { writeCacheEntry } from "../lib";
import { makerService } from "../test/service";
import { parseArticleExport } from "./articleExport";
import { builtinStories } from "./builtinStories";
import { loadContentEntries, loadPlacements, lookupVideo } from "./contentApi";
import { contentEntriesStore } from "./contentEntriesStore";
import { placementsStore } from "./placementsStore";
import { POSTS_STORAGE_KEY, postsStore } from "./postsStore";
import { checkEmbedUrl, checkImageUrl, checkLinkUrl, isSafeLink } from "./safeContent";
import { sanitizeArticleHtml } from "./sanitizeHtml";
import { buildHubLayout, mergeServiceStories, normalizeVideoFraming, storyFromEntry, type Story } from "./storyModel";

const NOW = new Date("2026-06-01T12:00:00Z");
const entry = (fields: Record<string, unknown> = {}) => ({
  slug: "s",
  title: "T",
  summary: "S",
  type: "news",
  targetUrl: "https://www.notion.so/page",
  isPublished: true,
  createdAt: "2026-05-01T08:00:00Z",
  ...fields,
});

describe("storyFromEntry", () => {
  it.each([
    ["support without kicker", entry({ type: "support" }), 0, { kicker: "Guide", type: "guide", visual: "folders" }],
    [
      "external link",
      entry({ type: "external_link", targetUrl: "https://x.test/a" }),
      0,
      { kicker: "Link", type: "article", visual: "luts", externalUrl: "https://x.test/a", notionUrl: "" },
    ],
    ["trimmed kicker and read time", entry({ kicker: "  Weekly ", readTime: " 9 min " }), 0, { kicker: "Weekly", readTime: "9 min" }],
    ["blank read time", entry({ readTime: "  " }), 0, { readTime: "3 min read" }],
    ["third entry without tone", entry({ tone: "purple" }), 2, { tone: "rose" }],
    ["valid tone kept", entry({ tone: "gold" }), 2, { tone: "gold" }],
    ["invalid visual", entry({ type: "tutorial", visual: "sparkles" }), 0, { visual: "resolve" }],
    ["fifth without safe thumbnail", entry({ thumbnailUrl: "javascript:alert(1)" }), 4, { imageSrc: "/hub-samples/hub-stripy-poster.jpg" }],
    ["safe thumbnail", entry({ thumbnailUrl: "https://img.test/a.jpg" }), 4, { imageSrc: "https://img.test/a.jpg" }],
    ["draft", entry({ isPublished: false }), 0, { status: "draft" }],
    ["scheduled", entry({ startsAt: "2026-06-02T00:00:00Z" }), 0, { status: "scheduled", publishDate: "2026-06-02" }],
    ["started", entry({ startsAt: "2026-05-20T00:00:00Z" }), 0, { status: "published", publishDate: "2026-05-20" }],
    ["date from createdAt", entry(), 0, { publishDate: "2026-05-01", updatedAt: "Today" }],
    ["date of today", entry({ createdAt: undefined }), 0, { publishDate: "2026-06-01" }],
    ["empty crop object", entry({ crop: "{}" }), 0, { crop: { x: 50, y: 45, zoom: 1 } }],
    ["unparsable crop", entry({ crop: "{x:" }), 0, { crop: { x: 50, y: 45, zoom: 1 } }],
    ["crop with bad zoom", entry({ crop: '{"x":10,"y":20,"zoom":0}' }), 0, { crop: { x: 10, y: 20, zoom: 1 } }],
    ["blocks kept", entry({ blocks: [{ type: "paragraph", text: "a" }] }), 0, { contentSource: "local" }],
    [
      "malformed blocks dropped",
      entry({ blocks: [{ text: "a" }], blocksEn: [] }),
      0,
      { contentSource: "notion-url", blocks: undefined, blocksEn: undefined },
    ],
    ["unsafe English page", entry({ notionUrlEn: "javascript:x" }), 0, { notionUrlEn: undefined }],
    [
      "placements filtered",
      entry({ placements: { "hub card 1": { active: true, style: "" }, "hub feature": { active: "yes" }, x: 3 } }),
      0,
      { placements: { "hub card 1": { active: true } } },
    ],
    ["overview default", entry({ showInOverview: null }), 0, { showInOverview: true }],
    ["related ids", entry({ relatedPluginIds: ["", 3, "a"] }), 0, { relatedPluginIds: ["a"] }],
    ["no related ids left", entry({ relatedPluginIds: [""] }), 0, { relatedPluginIds: undefined }],
  ])("%s", (_name, input, index, expected) => {
    const story = storyFromEntry(input, index, NOW) as unknown as Record<string, unknown>;
    const absent = Object.keys(expected).filter((key) => (expected as Record<string, unknown>)[key] === undefined);
    expect(story).toMatchObject(Object.fromEntries(Object.entries(expected).filter(([key]) => !absent.includes(key))));
    for (const key of absent) expect(story[key]).toBeUndefined();
  });

  it("video entries take the video fields and no Notion page when it is the video", () => {
    const video = "https://www.bilibili.com/video/BV1xx411c7mD";
    const story = storyFromEntry(
      entry({ videoUrl: video, targetUrl: video, videoAspect: '"9:16"', videoDurationSec: 12, posterMode: "black" }),
      0,
      NOW,
    );
    expect(story).toMatchObject({
      mediaType: "video",
      notionUrl: "",
      videoUrl: video,
      videoDurationSec: 12,
      videoJump: false,
      posterMode: "black",
      videoAspect: { preset: "9:16", zoom: 1, x: 50, y: 50 },
    });
    expect(storyFromEntry(entry({ videoUrl: video, videoAspect: "{bad" }), 0, NOW).videoAspect).toBeUndefined();
  });

  it.each([
    [null, undefined],
    ["1:1", { preset: "1:1", zoom: 1, x: 50, y: 50 }],
    ["4:3", { preset: "16:9", zoom: 1, x: 50, y: 50 }],
    [
      { preset: "2.35:1", zoom: -1, x: 120, y: 20, customRatio: 2 },
      { preset: "2.35:1", zoom: 1, x: 50, y: 20, customRatio: 2 },
    ],
  ])("normalizeVideoFraming(%j)", (input, expected) => {
    expect(normalizeVideoFraming(input)).toEqual(expected);
  });
});

describe("merging the service's stories", () => {
  const mapped = (fields: Partial<Story>) => ({ ...storyFromEntry(entry({ slug: "a" }), 0, NOW), ...fields }) as Story;

  it.each([
    ["service fields win", { title: "Old", contentSource: "local" }, { title: "New" }, { title: "New", contentSource: "local" }],
    ["dirty editor keeps the held post", { title: "Mine", editorDirty: true }, { title: "New" }, { title: "Mine" }],
    ["dirty picture stays", { imageSrc: "/mine.jpg", imageSrcDirty: true }, { imageSrc: "/theirs.jpg" }, { imageSrc: "/mine.jpg" }],
    ["clean picture follows", { imageSrc: "/mine.jpg" }, { imageSrc: "/theirs.jpg" }, { imageSrc: "/theirs.jpg" }],
    [
      "own Notion page stays",
      { notionUrl: "https://n.test/mine" },
      { notionUrl: "https://n.test/theirs" },
      { notionUrl: "https://n.test/mine" },
    ],
    [
      "dirty placements stay",
      { placements: { "hub card 2": { active: true } }, placementsDirty: true },
      { placements: { "hub card 1": { active: true } } },
      { placements: { "hub card 2": { active: true } } },
    ],
    [
      "empty service placements keep the held ones",
      { placements: { "hub card 2": { active: true } } },
      { placements: {} },
      { placements: { "hub card 2": { active: true } } },
    ],
    ["related ids from the held post when the service has none", { relatedPluginIds: ["x"] }, {}, { relatedPluginIds: ["x"] }],
  ])("%s", (_name, held, service, expected) => {
    const [merged] = mergeServiceStories([{ ...mapped({}), ...held } as Story], [mapped(service)]);
    expect(merged).toMatchObject(expected);
  });

  it("keeps the service's order and appends posts it did not send", () => {
    const local = { ...mapped({}), id: "local" } as Story;
    const list = mergeServiceStories([local, mapped({ id: "a" })], [mapped({ id: "b" }), mapped({ id: "a" })]);
    expect(list.map((post) => post.id)).toEqual(["b", "a", "local"]);
  });
});

describe("buildHubLayout", () => {
  it("lays out the built-in stories", () => {
    const layout = buildHubLayout(builtinStories());
    expect(layout.featureRotationStories.map((s) => s.id)).toEqual(["resolve-toolkit"]);
    expect(layout.editorRotationStories.map((s) => s.id)).toEqual(["creator-workflow-pack", "patch-rhythm-notes", "color-science-update"]);
    expect(layout.storyGrid.map((s) => s.id)).toEqual(["getting-started", "version-notes", "color-workflow-notes", "catalog-highlights"]);
    expect(layout.latestStories).toHaveLength(9);
  });

  it("leaves out stories that are not published", () => {
    const posts = builtinStories().map((post) => (post.id === "getting-started" ? { ...post, status: "scheduled" as const } : post));
    const layout = buildHubLayout(posts);
    expect(layout.storyGrid.map((s) => s.id)).not.toContain("getting-started");
    expect(layout.latestStories).toHaveLength(8);
  });
});

describe("built-in stories", () => {
  it("carry the first story's article from its exported page", () => {
    const [first, ...rest] = builtinStories();
    expect(first!.blocks!.map((b) => b.type)).toEqual([
      "heading",
      "callout",
      "paragraph",
      "image",
      "heading",
      "list",
      "columns",
      "table",
      "divider",
      "paragraph",
    ]);
    expect(first!.blocks![3]).toEqual({ type: "image", src: "/notion-html/toolkit-shelf.jpg", caption: "按用途分好的工具架" });
    expect(first!.blocksEn!.map((b) => b.type)).toEqual(["heading", "callout", "paragraph", "heading", "list", "paragraph"]);
    expect(rest.every((post) => post.blocks === undefined)).toBe(true);
    expect(
      builtinStories()
        .map((post) => post.updatedAt)
        .slice(4, 7),
    ).toEqual(["Today", "6 days ago", "7 days ago"]);
  });

  it("parseArticleExport reads callout tones, tables and columns", () => {
    const html = `<div class="page-body">
      <figure class="callout red_background"><p>  a  </p><ul><li>b</li></ul></figure>
      <figure class="callout"><p></p></figure>
      <figure class="image"><img src="https://cdn.test/x.png"></figure>
      <table><thead><tr><th>h</th></tr></thead><tbody><tr><td> </td></tr></tbody></table>
      <div class="column-list"><div class="column"><p>c</p></div><div class="column"><p> </p></div></div>
      <div><p>nested</p><ol><li>1</li><li> </li></ol></div></div>`;
    expect(parseArticleExport(html, "/assets/")).toEqual([
      { type: "callout", tone: "red", icon: "•", text: "a b" },
      { type: "callout", tone: "default", icon: "•", text: "" },
      { type: "image", src: "https://cdn.test/x.png" },
      { type: "columns", columns: [[{ type: "paragraph", text: "c" }]] },
      { type: "paragraph", text: "nested" },
      { type: "list", ordered: true, items: ["1"] },
    ]);
  });
});

describe("hostile addresses and HTML", () => {
  const allow = ["player.video.test"];
  it.each([
    // value, isSafeLink, checkLinkUrl, checkImageUrl, checkEmbedUrl
    ["java\tscript:alert(1)", false, null, null, null],
    ["JaVaScRiPt:alert(1)", false, null, null, null],
    [" javascript:alert(1)", false, null, null, null],
    ["javascript&colon;alert(1)", false, null, "javascript&colon;alert(1)", null],
    ["//evil.test/x", false, null, null, null],
    ["/\\evil.test/x", false, null, null, null],
    ["data:text/html;base64,PHNjcmlwdD4=", false, null, null, null],
    ["data:image/svg+xml;base64,PHN2Zz4=", false, null, null, null],
    ["DATA:image/PNG;base64,iVBO", false, null, "DATA:image/PNG;base64,iVBO", null],
    ["mailto:a@b.test", false, "mailto:a@b.test", null, null],
    ["/hub-samples/a.jpg", true, null, "/hub-samples/a.jpg", null],
    ["images/a.jpg", false, null, "images/a.jpg", null],
    ["index.html?window=admin", false, null, "index.html?window=admin", null],
    ["tel:+4412345", false, null, null, null],
    ["ftp://files.test/a.cube", false, null, null, null],
    ["http://player.video.test/p", true, "http://player.video.test/p", "http://player.video.test/p", null],
    ["https://other.test/p", true, "https://other.test/p", "https://other.test/p", null],
    [
      "  https://player.video.test/p?a=1 ",
      true,
      "https://player.video.test/p?a=1",
      "https://player.video.test/p?a=1",
      "https://player.video.test/p?a=1",
    ],
    ["", false, null, null, null],
  ])("%j", (value, safe, link, image, embed) => {
    expect(isSafeLink(value)).toBe(safe);
    expect(checkLinkUrl(value)).toBe(link);
    expect(checkImageUrl(value)).toBe(image);
    expect(checkEmbedUrl(value, allow)).toBe(embed);
  });

  it.each([
    ['<img src="/root.png">', "<img>"],
    ['<img src="images/a.png">', '<img src="images/a.png">'],
    ['<img src="https://cdn.test/a.png">', '<img src="https://cdn.test/a.png">'],
    ['<img src="data:image/svg+xml;base64,PHN2Zz4=">', "<img>"],
    ['<img src="data:image/gif;base64,R0lG">', '<img src="data:image/gif;base64,R0lG">'],
    ['<a href="java&#x09;script:alert(1)">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ['<a href="//evil.test">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ['<a href="?storyData=%7B%7D">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ['<a href="index.html?window=admin">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ['<a href="/index.html">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ['<a href="tel:+4412345">x</a><a href="ftp://f.test/a">y</a>', '<a rel="noopener noreferrer">x</a><a rel="noopener noreferrer">y</a>'],
    ['<a href="https://ivra.example/a">x</a>', '<a href="https://ivra.example/a" rel="noopener noreferrer">x</a>'],
    ['<a href="mailto:a@b.test" rel="opener">x</a>', '<a href="mailto:a@b.test" rel="noopener noreferrer">x</a>'],
    ['<p data-x="1" style="color:red" onclick="x()">a</p>', "<p>a</p>"],
    ["<script>alert(1)</script><iframe src=x></iframe><video></video><b>ok</b>", "<b>ok</b>"],
    ['<div><span title="t">t</span></div>', '<span title="t">t</span>'],
  ])("sanitizeArticleHtml(%j)", (html, expected) => {
    expect(sanitizeArticleHtml(html)).toBe(expected);
  });
});

describe("content loaders against the service", () => {
  beforeEach(() => {
    vi.restoreAllMocks();
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  it("loads the published entries, revalidates with the ETag and sends no token", async () => {
    const first = await loadContentEntries();
    expect(first.source).toBe("api");
    expect(first.entries.map((e) => e.id)).toContain("grading-night-exteriors");
    expect(first.entries.some((e) => e.id === "draft-ideas")).toBe(false);
    const second = await loadContentEntries();
    expect(second.entries).toEqual(first.entries);
    const requests = makerService().requests("/api/v1/content-entries");
    expect(requests[1]!.headers["if-none-match"]).toBeTruthy();
    expect(requests.every((r) => r.headers.authorization === undefined)).toBe(true);
  });

  it.each([
    ["503 with a cached copy", true, { entries: 1, error: "Request failed with status 503", warned: false }],
    ["503 without a cache", false, { entries: 0, error: "Request failed with status 503", warned: true }],
  ])("%s falls back", async (_name, cached, expected) => {
    if (cached) writeCacheEntry("content-entries", { items: [entry({ slug: "kept" })] }, "");
    makerService().addFault({ path: "/api/v1/content-entries", status: 503 });
    const result = await loadContentEntries();
    expect(result).toMatchObject({ source: "fallback", error: expected.error });
    expect(result.entries).toHaveLength(expected.entries);
    const warned = vi.mocked(console.warn).mock.calls.some(([text]) => String(text).startsWith("Content Entry API unavailable"));
    expect(warned).toBe(expected.warned);
  });

  it("does not read a huge answer and falls back with a clear error", async () => {
    makerService().addFault({
      path: "/api/v1/content-entries",
      contentType: "application/json",
      body: `{"items":[${"0,".repeat(4_300_000)}0]}`,
    });
    await expect(loadContentEntries()).resolves.toMatchObject({
      source: "fallback",
      error: "The service's answer is larger than 8 MiB and was not read",
    });
  });

  it.each([
    ["an empty list", '{"items":[]}', "Content API returned no published content entries"],
    ["an answer without items", '{"entries":[]}', "The content answer has no items list"],
  ])("%s is a fallback", async (_name, body, error) => {
    makerService().addFault({ path: "/api/v1/content-entries", body, contentType: "application/json" });
    expect(await loadContentEntries()).toMatchObject({ entries: [], source: "fallback", error });
  });

  it("skips entries without a slug", async () => {
    makerService().addFault({
      path: "/api/v1/content-entries",
      body: JSON.stringify({ items: [{ title: "x" }, entry({ slug: "ok" })] }),
      contentType: "application/json",
    });
    expect((await loadContentEntries()).entries.map((e) => e.id)).toEqual(["ok"]);
  });

  it("loads placements per position and records a fallback", async () => {
    const top = await loadPlacements("catalog_top");
    expect(top.source).toBe("api");
    expect(top.entries.every((p) => p.position === "catalog_top" && typeof p.id === "string")).toBe(true);
    makerService().addFault({ path: "/api/v1/marketing-placements", status: 500 });
    await placementsStore.getState().fetchMarketingPlacements();
    const state = placementsStore.getState();
    expect(state.marketingSource).toBe("fallback");
    expect(state.marketingError).toBe("Request failed with status 500");
    expect(state.placements.length).toBeGreaterThan(0);
  });

  it("contentEntriesStore keeps source and error", async () => {
    await contentEntriesStore.getState().fetchContentEntries();
    expect(contentEntriesStore.getState()).toMatchObject({ contentSource: "api", contentError: null });
    const loaded = contentEntriesStore.getState().entries;
    expect(loaded.length).toBeGreaterThan(0);
    makerService().addFault({ path: "/api/v1/content-entries", status: 502 });
    await contentEntriesStore.getState().fetchContentEntries();
    expect(contentEntriesStore.getState()).toMatchObject({ contentSource: "fallback", contentError: "Request failed with status 502" });
    // The copy cached by the first load stands in.
    expect(contentEntriesStore.getState().entries).toEqual(loaded);
  });

  it("lookupVideo answers a known video and the service's not-found code", async () => {
    await expect(lookupVideo("https://www.bilibili.com/video/BV1GJ411x7h7?p=1")).resolves.toMatchObject({
      title: "On the colour desk",
      duration: 212,
      pic: "https://images.ivra.example/colour-desk.jpg",
    });
    await expect(lookupVideo("https://www.bilibili.com/video/BV0000000000")).rejects.toMatchObject({ code: "BILIBILI_NOT_FOUND" });
    const asked = makerService().requests("/api/v1/bilibili/view");
    expect(asked.map((r) => new URL(r.path, "http://x").searchParams.get("url"))).toEqual([
      "https://www.bilibili.com/video/BV1GJ411x7h7?p=1",
      "https://www.bilibili.com/video/BV0000000000",
    ]);
    expect(asked.every((r) => r.headers.authorization === undefined)).toBe(true);
  });
});

describe("postsStore", () => {
  beforeEach(() => {
    vi.restoreAllMocks();
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  it("persists posts without the picture flag and the click counts", () => {
    postsStore.getState().setPosts([{ ...builtinStories()[0]!, imageSrcDirty: true }]);
    postsStore.getState().incrementClickCount("resolve-toolkit");
    const stored = JSON.parse(localStorage.getItem(POSTS_STORAGE_KEY)!);
    expect(stored.version).toBe(10);
    expect(Object.keys(stored.state).sort()).toEqual(["clickCounts", "posts"]);
    expect(stored.state.clickCounts).toEqual({ "resolve-toolkit": 1 });
    expect("imageSrcDirty" in stored.state.posts[0]).toBe(false);
  });

  it("migrates an older version and sets unreadable text aside", async () => {
    localStorage.setItem(
      POSTS_STORAGE_KEY,
      JSON.stringify({ state: { posts: [{ id: "x", title: "X", imageSrcDirty: true }], clickCounts: {} }, version: 9 }),
    );
    await postsStore.persist.rehydrate();
    expect(postsStore.getState().posts).toEqual([{ id: "x", title: "X" }]);

    postsStore.setState({ posts: builtinStories() });
    localStorage.setItem(POSTS_STORAGE_KEY, '{"state":{"posts":"nope"}}');
    await postsStore.persist.rehydrate();
    expect(localStorage.getItem(POSTS_STORAGE_KEY + ".unreadable")).toBe('{"state":{"posts":"nope"}}');
    expect(postsStore.getState().posts).toHaveLength(14);
  });

  it("hydrateFromApi merges the service's stories in front of the held ones and keeps them on failure", async () => {
    postsStore.setState({ posts: builtinStories() });
    await postsStore.getState().hydrateFromApi();
    const ids = postsStore.getState().posts.map((post) => post.id);
    expect(ids[0]).toBe("grading-night-exteriors");
    expect(ids.slice(-14)).toEqual(builtinStories().map((post) => post.id));

    const before = postsStore.getState().posts;
    makerService().addFault({ path: "/api/v1/content-entries", status: 503 });
    await postsStore.getState().hydrateFromApi();
    expect(postsStore.getState().posts).toBe(before);
    expect(console.warn).toHaveBeenCalledWith("Content Post API unavailable, keeping local posts: Request failed with status 503");
  });

  it("merges over a draft another window stored meanwhile", async () => {
    postsStore.setState({ posts: builtinStories() });
    const stored = JSON.parse(localStorage.getItem(POSTS_STORAGE_KEY)!);
    stored.state.posts.push({ ...builtinStories()[1]!, id: "other-window-draft", status: "draft" });
    localStorage.setItem(POSTS_STORAGE_KEY, JSON.stringify(stored));
    await postsStore.getState().hydrateFromApi();
    expect(postsStore.getState().posts.map((post) => post.id)).toContain("other-window-draft");
    expect(localStorage.getItem(POSTS_STORAGE_KEY)).toContain("other-window-draft");
  });
});

import { configure, act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";

import { builtinStories, postsStore, type Story } from "../../hub";
import { registerAuthCallbacks, toastStore } from "../../lib";
import { makerService } from "../../test/service";
import { KEPT_LOCAL, TAKEN_DOWN, listAdminContentEntries, saveStoryToService } from "./contentApi";
import { ContentEditor } from "./ContentEditor";
import { chooseRelated, relatedMatches } from "./RelatedPluginsPicker";
import { setFeatureStyle, togglePlacement } from "./PlacementMatrix";
import { clampPosition, previewHubLayout, resizedBox, PREVIEW_START } from "./previewLayout";
import {
  effectiveStatus,
  entryFromStory,
  findBvId,
  newPost,
  provisionalId,
  slugFromTitle,
  sortOrderFor,
  startsAtFor,
  uniqueSlug,
} from "./contentModel";

// These views render whole forms; a loaded machine needs more than a second.
configure({ asyncUtilTimeout: 5000 });

function story(patch: Partial<Story> = {}): Story {
  return {
    ...newPost([]),
    id: "night-grade",
    title: "Night grade",
    notionUrl: "https://www.notion.so/Night-0123456789abcdef0123456789abcdef",
    ...patch,
  };
}

beforeEach(() => {
  const { token } = makerService().session("staff@ivra.example");
  registerAuthCallbacks(
    () => token,
    () => {},
  );
});

describe("post model", () => {
  it.each([
    ["Hello, World!", "hello-world"],
    ["  --Ärger über Öl--  ", "rger-ber-l"],
    ["中文标题", ""],
    ["a".repeat(60), "a".repeat(48)],
  ])("slugFromTitle(%j) = %j", (title, slug) => {
    expect(slugFromTitle(title)).toBe(slug);
  });

  it.each([
    ["night", [], "night"],
    ["night", ["night"], "night-2"],
    ["night", ["night", "night-2", "night-3"], "night-4"],
    ["x".repeat(48), ["x".repeat(48)], `${"x".repeat(46)}-2`],
  ])("uniqueSlug(%j) against %j", (slug, taken, expected) => {
    const result = uniqueSlug(slug, new Set(taken));
    expect(result).toBe(expected);
    expect(result.length).toBeLessThanOrEqual(48);
  });

  it("gives a new post the smallest free provisional id", () => {
    expect(provisionalId([{ id: "a" }, { id: "b" }])).toBe("draft-content-3");
    expect(provisionalId([{ id: "draft-content-2" }, { id: "draft-content-3" }])).toBe("draft-content-4");
  });

  it.each([
    ["https://www.bilibili.com/video/BV1xx411c7mD?p=1", "BV1xx411c7mD"],
    ["BV1xx411c7mDX", null],
    ["no id", null],
  ])("findBvId(%j)", (text, id) => {
    expect(findBvId(text)).toBe(id);
  });

  it.each([
    [{ "hub card 3": { active: true } }, 33],
    [{ "hub feature": { active: false }, "hub editor pick": { active: true } }, 20],
    [{ "market side 2": { active: true } }, 100],
    [{}, 100],
  ])("sortOrder of %j is %d", (placements, order) => {
    expect(sortOrderFor(placements)).toBe(order);
  });

  it("reads the publish date for the effective status", () => {
    const now = new Date(2026, 4, 10, 12, 0);
    expect(effectiveStatus({ status: "published", publishDate: "2026-05-11" }, now)).toBe("scheduled");
    expect(effectiveStatus({ status: "published", publishDate: "2026-05-10T11:59" }, now)).toBe("published");
    expect(effectiveStatus({ status: "scheduled", publishDate: "not a date" }, now)).toBe("published");
    expect(effectiveStatus({ status: "archived", publishDate: "2099-01-01" }, now)).toBe("archived");
  });
});

describe("entryFromStory", () => {
  it("maps an image post", () => {
    const entry = entryFromStory(
      story({
        mediaType: "image",
        imageSrc: "https://img.example/a.png",
        videoUrl: "https://v.example",
        placements: { "hub card 3": { active: true } },
        kicker: "  ",
        type: "guide",
      }),
    )!;
    expect(entry).toMatchObject({
      title: "Night grade",
      summary: "—",
      type: "support",
      targetUrl: "https://www.notion.so/Night-0123456789abcdef0123456789abcdef",
      thumbnailUrl: "https://img.example/a.png",
      videoUrl: null,
      crop: '{"x":50,"y":45,"zoom":1}',
      kicker: null,
      sortOrder: 33,
      isPublished: false,
      startsAt: null,
      posterMode: null,
    });
  });

  it("maps a video post without a crop and with its framing as text", () => {
    const entry = entryFromStory(
      story({
        notionUrl: "",
        mediaType: "video",
        videoUrl: "https://www.bilibili.com/video/BV1xx411c7mD",
        videoAspect: { preset: "9:16", zoom: 1, x: 50, y: 50 },
        curatedBy: " Lin ",
        status: "published",
      }),
    )!;
    expect(entry).toMatchObject({
      targetUrl: "https://www.bilibili.com/video/BV1xx411c7mD",
      videoUrl: "https://www.bilibili.com/video/BV1xx411c7mD",
      crop: null,
      videoAspect: '{"preset":"9:16","zoom":1,"x":50,"y":50}',
      curatedBy: "Lin",
      videoJump: false,
      posterMode: "black",
      isPublished: true,
    });
  });

  it("sends a scheduled start as the UTC moment the local field names", () => {
    const entry = entryFromStory(story({ status: "scheduled", publishDate: "2026-07-01T09:30" }))!;
    expect(entry.startsAt).toBe(new Date(2026, 6, 1, 9, 30).toISOString());
    expect(startsAtFor("2026-07-01")).toBe(new Date(2026, 6, 1).toISOString());
  });

  it.each([
    ["an id that is not a slug", { id: "Night Grade" }],
    ["no link at all", { notionUrl: "" }],
    ["an unsafe link", { notionUrl: "javascript:alert(1)" }],
  ])("gives nothing for %s", (_name, patch) => {
    expect(entryFromStory(story(patch))).toBeNull();
  });

  it("an external link wins and makes an external-link entry", () => {
    expect(entryFromStory(story({ externalUrl: "https://shop.example/x" }))).toMatchObject({
      type: "external_link",
      targetUrl: "https://shop.example/x",
    });
  });
});

describe("saveStoryToService", () => {
  it("creates a new entry under the post's slug, then updates it", async () => {
    expect(await saveStoryToService(story({ status: "published" }))).toEqual({ synced: true });
    const created = (await listAdminContentEntries()).find((e) => e.slug === "night-grade")!;
    expect(created).toMatchObject({ isPublished: true, title: "Night grade" });
    expect(await saveStoryToService(story({ title: "Renamed" }))).toEqual({ synced: true });
    const patched = makerService()
      .requests("/api/v1/admin/content-entries")
      .filter((r) => r.method === "PATCH");
    expect(patched.map((r) => r.path)).toEqual([`/api/v1/admin/content-entries/${encodeURIComponent(created.id)}`]);
  });

  it("keeps a post without a link local, or takes its service copy down", async () => {
    expect(await saveStoryToService(story({ notionUrl: "" }))).toEqual({ synced: false, reason: KEPT_LOCAL });
    await saveStoryToService(story({ status: "published" }));
    expect(await saveStoryToService(story({ notionUrl: "", status: "published" }))).toMatchObject({
      synced: true,
      reason: TAKEN_DOWN,
      takenDown: true,
    });
    expect((await listAdminContentEntries()).find((e) => e.slug === "night-grade")!.isPublished).toBe(false);
  });

  it("never patches an entry that belongs to another post", async () => {
    await saveStoryToService(story());
    makerService().clearRequests();
    expect((await saveStoryToService(story({ title: "Other" }), { createOnly: true })).synced).toBe(false);
    expect(
      makerService()
        .requests("/api/v1/admin/content-entries")
        .filter((r) => r.method !== "GET"),
    ).toEqual([]);
  });

  it("reports a refused create as a failed save", async () => {
    makerService().addFault({
      path: "/api/v1/admin/content-entries",
      method: "POST",
      status: 409,
      code: "SLUG_TAKEN",
      message: "An entry with this slug exists",
    });
    expect(await saveStoryToService(story())).toEqual({ synced: false, reason: "An entry with this slug exists" });
    expect(
      makerService()
        .requests("/api/v1/admin/content-entries")
        .some((r) => r.method === "PATCH"),
    ).toBe(false);
  });
});

describe("placements, related add-ons and preview", () => {
  it("keeps the feature style when it is switched off", () => {
    let placements = togglePlacement({}, "hub feature");
    placements = setFeatureStyle(placements, "full-bleed");
    placements = togglePlacement(placements, "hub feature");
    expect(placements["hub feature"]).toEqual({ active: false, style: "full-bleed" });
  });

  it.each([
    [["a", "b"], "c", ["a", "b", "c"]],
    [["a", "b", "c"], "d", ["a", "b", "c"]],
    [["a", "b", "c"], "b", ["a", "c"]],
    [["a", "b", "c", "x"], "d", ["a", "b", "c"]],
  ])("choosing from %j the id %j gives %j", (chosen, id, expected) => {
    expect(chooseRelated(chosen, id)).toEqual(expected);
  });

  it("lists at most eight matches not already chosen", () => {
    const plugins = Array.from({ length: 12 }, (_, i) => ({ id: `lut-${i}`, name: `Look ${i}` }));
    expect(relatedMatches(plugins, ["lut-0"], " LOOK ").map((p) => p.id)).toEqual([
      "lut-1",
      "lut-2",
      "lut-3",
      "lut-4",
      "lut-5",
      "lut-6",
      "lut-7",
      "lut-8",
    ]);
    expect(relatedMatches(plugins, [], "  ")).toEqual([]);
  });

  it.each([
    [[5000, 5000], 1219, 950, { x: 999, y: 810 }],
    [[-40, -40], 1219, 950, { x: 16, y: 16 }],
  ])("moves to %j clamped in %dx%d", (to, w, h, expected) => {
    expect(clampPosition(to[0]!, to[1]!, w, h)).toEqual(expected);
  });

  it.each([
    ["grows freely inside a large window", 4000, 3000, 200, 300, { width: 1260, height: 1060 }],
    ["never shrinks under 960 × 950 in a large window", 4000, 3000, -800, -800, { width: 960, height: 950 }],
    ["the window edge less 24 px wins", 1219, 950, 200, 200, { width: 1219 - 92 - 24, height: 950 - 88 - 24 }],
    ["the edge wins over the minimum too", 900, 700, -300, -300, { width: 900 - 92 - 24, height: 700 - 88 - 24 }],
  ])("%s", (_name, w, h, dx, dy, size) => {
    expect(resizedBox(PREVIEW_START, dx, dy, w, h)).toMatchObject(size);
  });

  it.each([
    ["no hub placement: first of the latest", {}, (l: ReturnType<typeof previewHubLayout>) => l.latestStories[0]!.id === "draft"],
    [
      "hub feature: the only feature story",
      { "hub feature": { active: true } },
      (l: ReturnType<typeof previewHubLayout>) => l.featureRotationStories.map((s) => s.id).join() === "draft",
    ],
    [
      "hub card 2: the grid's second entry",
      { "hub card 2": { active: true } },
      (l: ReturnType<typeof previewHubLayout>) => l.storyGrid[1]!.id === "draft" && l.storyGrid.length === 4,
    ],
    [
      "editor pick only: out of the feature rotation",
      { "hub editor pick": { active: true } },
      (l: ReturnType<typeof previewHubLayout>) =>
        l.editorRotationStories.length === 1 && !l.featureRotationStories.some((s) => s.id === "draft"),
    ],
  ])("preview layout with %s", (_name, placements, check) => {
    const layout = previewHubLayout(story({ id: "draft", placements }), builtinStories());
    expect(check(layout)).toBe(true);
  });

  it.each([
    ["alone on hub card 2, between cards 1 and 3", { "hub card 2": { active: true } }, ["one", "draft", "three"]],
    ["alone on hub card 4 after cards 1 and 3", { "hub card 4": { active: true } }, ["one", "three", "draft"]],
    ["on hub card 1, which another post holds", { "hub card 1": { active: true } }, ["draft", "three"]],
    ["alone on hub cards 2 and 4", { "hub card 2": { active: true }, "hub card 4": { active: true } }, ["one", "draft", "three"]],
  ])("the preview grid with the post %s", (_name, placements, ids) => {
    const others = [
      story({ id: "one", status: "published", placements: { "hub card 1": { active: true } } as never }),
      story({ id: "three", status: "published", placements: { "hub card 3": { active: true } } as never }),
    ];
    const layout = previewHubLayout(story({ id: "draft", placements: placements as never }), others);
    expect(layout.storyGrid.map((s) => s.id)).toEqual(ids);
  });
});

function Harness() {
  const posts = postsStore((state) => state.posts);
  const [editing, setEditing] = useState<string | null>(null);
  const [crop, setCrop] = useState<string | null>(null);
  return (
    <ContentEditor
      posts={posts}
      editingContentId={editing}
      cropContentId={crop}
      setEditingContentId={setEditing}
      setCropContentId={setCrop}
      setContentPosts={postsStore.getState().setPosts}
      updateContentPost={postsStore.getState().updatePost}
    />
  );
}

// The editor panel renders the whole form; a loaded machine needs time.
describe("content editor", { timeout: 30000 }, () => {
  beforeEach(() => {
    postsStore.setState({ posts: builtinStories().slice(0, 3) });
  });

  const openNew = async () => {
    render(<Harness />);
    fireEvent.click(screen.getByRole("button", { name: /新建内容/ }));
    return screen.findByRole("dialog", { name: "Content editor" });
  };
  const titleField = (dialog: HTMLElement) => within(dialog).getByLabelText("大标题");

  it("removes a new post closed untouched", async () => {
    const dialog = await openNew();
    expect(postsStore.getState().posts[0]!.id).toBe("draft-content-4");
    fireEvent.click(within(dialog).getByRole("button", { name: "关闭内容编辑器" }));
    expect(screen.queryByRole("dialog", { name: "Content editor" })).toBeNull();
    expect(postsStore.getState().posts.map((p) => p.id)).toEqual(["resolve-toolkit", "creator-workflow-pack", "getting-started"]);
  });

  it("asks before leaving unsaved changes and restores the saved state", async () => {
    render(<Harness />);
    fireEvent.click(screen.getAllByRole("button", { name: /编辑/ })[0]!);
    const dialog = await screen.findByRole("dialog", { name: "Content editor" });
    const before = postsStore.getState().posts.find((p) => p.id === "resolve-toolkit")!;
    fireEvent.change(within(dialog).getByPlaceholderText("Tutorial / News / Guide..."), { target: { value: "Changed" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "关闭内容编辑器" }));
    const ask = await screen.findByRole("alertdialog", { name: "未儲存的更改" });
    fireEvent.click(within(ask).getByRole("button", { name: "離開" }));
    expect(screen.queryByRole("dialog", { name: "Content editor" })).toBeNull();
    const after = postsStore.getState().posts.find((p) => p.id === "resolve-toolkit")!;
    expect(after.kicker).toBe(before.kicker);
    // Back to the saved state, the post takes the service's changes again.
    expect(after.editorDirty).toBeFalsy();
  });

  it("Escape in a pane's import dialog closes only that dialog", async () => {
    render(<Harness />);
    fireEvent.click(screen.getAllByRole("button", { name: /编辑/ })[0]!);
    const dialog = await screen.findByRole("dialog", { name: "Content editor" });
    fireEvent.click(within(dialog).getByRole("tab", { name: "本地编辑" }));
    fireEvent.click(within(dialog).getAllByRole("button", { name: "导入 Notion HTML" })[0]!);
    await screen.findByRole("dialog", { name: "导入 Notion HTML" });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "导入 Notion HTML" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Content editor" })).toBeInTheDocument();
    expect(screen.queryByRole("alertdialog", { name: "未儲存的更改" })).toBeNull();
  });

  it("derives the id from the title, avoiding ids of other posts and slugs on the service", async () => {
    const dialog = await openNew();
    fireEvent.change(titleField(dialog), { target: { value: "Getting started" } });
    expect(postsStore.getState().posts[0]!.id).toBe("getting-started-2");
  });

  it("lets the id follow the title as it is typed, until the first save", async () => {
    const dialog = await openNew();
    for (const text of ["N", "Ni", "Night", "Night ex"]) fireEvent.change(titleField(dialog), { target: { value: text } });
    expect(postsStore.getState().posts[0]!.id).toBe("night-ex");
    fireEvent.change(titleField(dialog), { target: { value: "中文" } });
    expect(postsStore.getState().posts[0]!.id).toBe("night-ex");
  });

  it("checks the service's slugs again before the first create", async () => {
    const dialog = await openNew();
    // "draft-ideas" belongs to an entry already on the service.
    fireEvent.change(titleField(dialog), { target: { value: "Draft ideas" } });
    fireEvent.change(within(dialog).getByLabelText("Notion 页面 URL"), {
      target: { value: "https://www.notion.so/x-0123456789abcdef0123456789abcdef" },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "保存草稿" }));
    await waitFor(() => expect(toastStore.getState().toasts.some((t) => t.message === "草稿已保存到服务器")).toBe(true), {
      timeout: 15000,
    });
    const entries = await listAdminContentEntries();
    expect(entries.find((e) => e.slug === "draft-ideas")!.title).toBe("Draft ideas");
    expect(entries.find((e) => e.slug === "draft-ideas-2")).toBeDefined();
    expect(postsStore.getState().posts.some((p) => p.id === "draft-ideas-2")).toBe(true);
    expect(
      makerService()
        .requests("/api/v1/admin/content-entries")
        .some((r) => r.method === "PATCH"),
    ).toBe(false);
  });

  it("a publish without a link fails with the kept-local reason and keeps the edits", async () => {
    const dialog = await openNew();
    fireEvent.change(titleField(dialog), { target: { value: "Lonely post" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "发布" }));
    await waitFor(() => expect(within(dialog).getByRole("alert")).toHaveTextContent(KEPT_LOCAL));
    const post = postsStore.getState().posts.find((p) => p.id === "lonely-post")!;
    expect(post).toMatchObject({ status: "published", editorDirty: true, title: "Lonely post" });
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ type: "error", message: KEPT_LOCAL });
  });

  it("publishes a new post from a Notion page", async () => {
    const dialog = await openNew();
    fireEvent.change(titleField(dialog), { target: { value: "Night exteriors" } });
    fireEvent.change(within(dialog).getByLabelText("Notion 页面 URL"), {
      target: { value: "https://www.notion.so/Night-0123456789abcdef0123456789abcdef" },
    });
    // The preview's answer brings the page's blocks into the post; published
    // before it arrives, the post would take them afterwards as an edit.
    await within(dialog).findByText(/转换完成/, undefined, { timeout: 15000 });
    fireEvent.click(within(dialog).getByRole("button", { name: "发布" }));
    await waitFor(() => expect(toastStore.getState().toasts.some((t) => t.message === "已发布到服务器")).toBe(true), { timeout: 15000 });
    const entry = (await listAdminContentEntries()).find((e) => e.slug === "night-exteriors")!;
    expect(entry.isPublished).toBe(true);
    expect(postsStore.getState().posts.find((p) => p.id === "night-exteriors")!.editorDirty).toBe(false);
    expect(Array.isArray(entry.blocks) && entry.blocks.length > 0).toBe(true);
    expect(within(dialog).getByRole("button", { name: "保存修改" })).toBeInTheDocument();
  });

  it("takes a post offline, marked edited until the service holds it; deletes one for good", async () => {
    await saveStoryToService({ ...builtinStories()[2]!, notionUrl: "https://www.notion.so/x-0123456789abcdef0123456789abcdef" });
    render(<Harness />);
    fireEvent.click(screen.getByRole("button", { name: "删除 Getting started" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "下线" }));
    const offline = postsStore.getState().posts.find((p) => p.id === "getting-started")!;
    expect(offline).toMatchObject({ status: "archived", editorDirty: true });
    expect(Object.values(offline.placements).every((p) => !p.active)).toBe(true);
    await waitFor(async () => expect((await listAdminContentEntries()).find((e) => e.slug === "getting-started")!.isPublished).toBe(false));
    await waitFor(() => expect(postsStore.getState().posts.find((p) => p.id === "getting-started")!.editorDirty).toBe(false));

    fireEvent.click(screen.getByRole("button", { name: "删除 Getting started" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "彻底删除" }));
    await waitFor(() => expect(postsStore.getState().posts.some((p) => p.id === "getting-started")).toBe(false));
    expect((await listAdminContentEntries()).some((e) => e.slug === "getting-started")).toBe(false);
    expect(toastStore.getState().toasts.at(-1)!.message).toBe("已彻底删除");
  });

  it("a failed take-offline says so", async () => {
    makerService().addFault({ path: "/api/v1/admin/content-entries", method: "GET", status: 500, code: "BOOM", message: "down", times: 0 });
    render(<Harness />);
    fireEvent.click(screen.getByRole("button", { name: "删除 Getting started" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "下线" }));
    await waitFor(() => expect(toastStore.getState().toasts.at(-1)).toMatchObject({ type: "error", message: "down" }));
    await act(async () => postsStore.getState().hydrateFromApi());
    expect(postsStore.getState().posts.find((p) => p.id === "getting-started")!.status).toBe("archived");
  });
});

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { Picture, resetDesktopModeForTesting, setLang } from "../lib";
import { installFakeShell, type FakeShell } from "../platform/fake";
import { ArchivePopout, filterArchive } from "./ArchivePopout";
import { ArticleBody } from "./ArticleBody";
import { ArticlePopout } from "./ArticlePopout";
import { builtinStories } from "./builtinStories";
import { HubView, StoryRotator } from "./HubView";
import { HubVideoPlayer, clipLength, loopPoint } from "./HubVideoPlayer";
import { postsStore } from "./postsStore";
import type { Story } from "./storyModel";

function desktop(existing: string[] = ["main"]): FakeShell {
  const shell = installFakeShell();
  resetDesktopModeForTesting();
  const windows = [...existing];
  shell.answer("window:get-all-windows", () => [...windows]);
  shell.answer("webview:create-webview-window", (args) => {
    windows.push(args.label as string);
    return null;
  });
  for (const op of ["show", "set-focus", "set-title", "close"]) shell.answer(`window:${op}`, () => null);
  return shell;
}

const creates = (shell: FakeShell) => shell.calls.filter((c) => c.name === "webview:create-webview-window");
const story = (id: string, fields: Partial<Story> = {}): Story => ({ ...builtinStories()[1]!, id, title: `Title ${id}`, ...fields });
const video = (fields: Partial<Story> = {}) =>
  story("clip", { mediaType: "video", videoUrl: "https://www.bilibili.com/video/BV1xx411c7mD", ...fields });

function setWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
}

beforeEach(() => {
  postsStore.setState({ posts: builtinStories() });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("HubView", () => {
  it.each([
    [1181, 8],
    [1180, 9],
  ])("at an inner width of %i shows %i latest cards", (width, count) => {
    setWidth(width);
    const many = [...builtinStories(), ...Array.from({ length: 4 }, (_, i) => story(`extra-${i}`))];
    postsStore.setState({ posts: many });
    render(<HubView />);
    const latest = screen.getByRole("region", { name: "Latest notes" });
    expect(latest.querySelectorAll(".hub-card")).toHaveLength(count);
  });

  it("re-counts the latest cards on resize", () => {
    setWidth(1400);
    postsStore.setState({ posts: [...builtinStories(), story("x1"), story("x2")] });
    render(<HubView />);
    const latest = screen.getByRole("region", { name: "Latest notes" });
    expect(latest.querySelectorAll(".hub-card")).toHaveLength(8);
    setWidth(1000);
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(latest.querySelectorAll(".hub-card")).toHaveLength(9);
  });

  it("a card opens the article window; a second one retargets it", async () => {
    const shell = desktop();
    setWidth(1400);
    render(<HubView />);
    const grid = document.querySelector(".hub-grid")!;
    fireEvent.click(within(grid as HTMLElement).getByText("Getting started"));
    await vi.waitFor(() => expect(creates(shell)).toHaveLength(1));
    fireEvent.click(within(grid as HTMLElement).getByText("Version notes"));
    await vi.waitFor(() => expect(shell.emitted.map((e) => e.event)).toContain("article:open"));
    expect(creates(shell)).toHaveLength(1);
    expect(shell.emitted.find((e) => e.event === "article:open")!.payload).toMatchObject({ storyId: "version-notes" });
  });

  it("the archive buttons open the archive window, then focus it", async () => {
    const shell = desktop();
    render(<HubView />);
    fireEvent.click(screen.getByRole("button", { name: "Archive" }));
    await vi.waitFor(() => expect(creates(shell)).toHaveLength(1));
    expect(creates(shell)[0]!.args).toMatchObject({ url: "index.html?window=archive", width: 1219, minWidth: 960 });
    fireEvent.click(screen.getByRole("button", { name: "View archive" }));
    await vi.waitFor(() => expect(shell.calls.filter((c) => c.name === "window:set-focus")).toHaveLength(1));
    expect(creates(shell)).toHaveLength(1);
  });

  it("shows Chinese kickers in the Chinese UI", () => {
    setLang("zh");
    postsStore.setState({ posts: [story("w", { kicker: "Weekly" }), story("u", { kicker: "Untranslated" })] });
    render(<HubView />);
    const latest = screen.getByRole("region", { name: "最新笔记" });
    expect(within(latest).getByText("每周精选")).toBeInTheDocument();
    expect(within(latest).getByText("Untranslated")).toBeInTheDocument();
    setLang("en");
  });
});

describe("StoryRotator", () => {
  it("advances every 10 s, a dot restarts the wait, and hidden stages are unfocusable", () => {
    vi.useFakeTimers();
    const onSelect = vi.fn();
    const stories = [story("a"), story("b"), story("c")];
    render(<StoryRotator stories={stories} onSelect={onSelect} slotKicker="Editor pick" placementKey="hub editor pick" />);
    const stage = (id: string) => document.querySelector(`[data-story-id="${id}"]`)!;
    expect(stage("a")).toHaveClass("is-active");
    expect(stage("b")).toHaveAttribute("aria-hidden", "true");
    expect(stage("b")).toHaveAttribute("tabindex", "-1");
    act(() => void vi.advanceTimersByTime(10_000));
    expect(stage("b")).toHaveClass("is-active");
    act(() => void vi.advanceTimersByTime(6_000));
    fireEvent.click(screen.getByRole("button", { name: "Show Title a" }));
    expect(screen.getByRole("button", { name: "Show Title a" })).toHaveClass("is-pulsing");
    act(() => void vi.advanceTimersByTime(9_000));
    expect(stage("a")).toHaveClass("is-active");
    expect(screen.getByRole("button", { name: "Show Title a" })).not.toHaveClass("is-pulsing");
    act(() => void vi.advanceTimersByTime(1_000));
    expect(stage("b")).toHaveClass("is-active");
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.keyDown(stage("b"), { key: "Enter" });
    expect(onSelect).toHaveBeenCalledWith(stories[1]);
  });

  it("one story: no dots, no advance; the placement style becomes a class", () => {
    vi.useFakeTimers();
    const one = story("a", { placements: { "hub feature": { active: true, style: "cover" } } });
    const { container } = render(<StoryRotator stories={[one]} onSelect={() => {}} placementKey="hub feature" />);
    expect(screen.queryByRole("group", { name: /pages/ })).toBeNull();
    expect(container.querySelector(".hub-rotator")).toHaveClass("style-cover");
    expect(screen.getByRole("group", { name: "Hub story rotation" })).toBeInTheDocument();
  });

  it("a video stage does not open on Space or on a click inside the video", () => {
    desktop().answer("prepare_bilibili_video", () => new Promise(() => {}));
    const onSelect = vi.fn();
    render(<StoryRotator stories={[video()]} onSelect={onSelect} placementKey="hub feature" />);
    const stage = document.querySelector('[data-story-id="clip"]')!;
    fireEvent.keyDown(stage, { key: " " });
    fireEvent.click(stage.querySelector(".hub-video")!);
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.click(stage.querySelector(".hub-stage-text")!);
    expect(onSelect).toHaveBeenCalledTimes(1);
  });
});

describe("HubVideoPlayer", () => {
  it.each([
    [3, 0, 5, 3.8],
    [null, 12, 30, 10.8],
    [null, 1, 30, 0.25],
    [20, Number.NaN, 20, 18.8],
  ])("duration %s with a %s s file: clip %s s, loop at %s s", (duration, file, clip, point) => {
    expect(clipLength(duration)).toBe(clip);
    expect(loopPoint(clipLength(duration), file)).toBeCloseTo(point, 5);
  });

  it("drops a preparation that a newer run overtook, and has no element while inactive", async () => {
    const shell = desktop();
    const pending: Array<(url: string) => void> = [];
    shell.answer("prepare_bilibili_video", () => new Promise<string>((resolve) => pending.push(resolve)));
    const { rerender, container } = render(<HubVideoPlayer story={video()} />);
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    rerender(<HubVideoPlayer story={video({ videoUrl: "https://www.bilibili.com/video/BV1yy411c7mE" })} />);
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[0]!("http://127.0.0.1:1/media/old?token=t"));
    expect(container.querySelector("video")).toBeNull();
    await act(async () => pending[1]!("http://127.0.0.1:1/media/new?token=t"));
    const element = container.querySelector("video")!;
    expect(element.getAttribute("src")).toContain("/media/new");
    expect(element).toHaveAttribute("tabindex", "-1");
    expect(element).toHaveAttribute("controlslist", "nodownload noplaybackrate nofullscreen noremoteplayback");
    expect(element.hasAttribute("controls")).toBe(false);
    rerender(<HubVideoPlayer story={video({ videoUrl: "https://www.bilibili.com/video/BV1yy411c7mE" })} active={false} />);
    expect(container.querySelector("video")).toBeNull();
    expect(container.querySelector(".hub-video")).toHaveAttribute("data-play-state", "paused");
    expect(screen.getByRole("button", { name: "播放" })).toBeInTheDocument();
  });

  it("pauses at the loop point in detail mode and loops otherwise", async () => {
    const shell = desktop();
    shell.answer("prepare_bilibili_video", () => "http://127.0.0.1:1/media/BV1xx411c7mD?token=t");
    for (const autoLoop of [false, true]) {
      const { container, unmount } = render(
        <HubVideoPlayer story={video({ videoDurationSec: 3 })} detail={!autoLoop} autoLoop={autoLoop} />,
      );
      await vi.waitFor(() => expect(container.querySelector("video")).not.toBeNull());
      const element = container.querySelector("video")!;
      let paused = false;
      Object.defineProperty(element, "paused", { configurable: true, get: () => paused });
      Object.defineProperty(element, "duration", { configurable: true, value: 12 });
      element.play = vi.fn(async () => {
        paused = false;
      });
      element.pause = vi.fn(() => {
        paused = true;
        fireEvent(element, new Event("pause"));
      });
      fireEvent(element, new Event("playing"));
      expect(screen.getByRole("button", { name: "暂停" })).toBeInTheDocument();
      element.currentTime = 3.7;
      fireEvent(element, new Event("timeupdate"));
      expect(element.pause).not.toHaveBeenCalled();
      element.currentTime = 3.8;
      fireEvent(element, new Event("timeupdate"));
      if (autoLoop) {
        expect(element.currentTime).toBe(0);
        expect(element.play).toHaveBeenCalled();
      } else {
        expect(element.pause).toHaveBeenCalled();
        expect(screen.getByRole("button", { name: "播放" })).toBeInTheDocument();
      }
      unmount();
    }
  });

  it.each([
    ["waiting", "waiting"],
    ["stalled", "waiting"],
    ["ended", "ended"],
    ["error", "error"],
  ])("the %s event sets %s", async (event, state) => {
    const shell = desktop();
    shell.answer("prepare_bilibili_video", () => "http://127.0.0.1:1/media/x?token=t");
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(<HubVideoPlayer story={video()} />);
    await vi.waitFor(() => expect(container.querySelector("video")).not.toBeNull());
    fireEvent(container.querySelector("video")!, new Event(event));
    expect(container.querySelector(".hub-video")).toHaveAttribute("data-play-state", state);
    if (event === "error") expect(container.querySelector("video")).toBeNull();
  });

  it("a failed preparation shows the error state; a control press never reaches the card", async () => {
    const shell = desktop();
    let calls = 0;
    shell.answer("prepare_bilibili_video", () => {
      calls += 1;
      throw new Error("invalid Bilibili video URL");
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const onCard = vi.fn();
    const { container } = render(
      <div onClick={onCard}>
        <HubVideoPlayer story={video()} />
      </div>,
    );
    await vi.waitFor(() => expect(container.querySelector(".hub-video")).toHaveAttribute("data-play-state", "error"));
    expect(errors).toHaveBeenCalledWith("[hub-video] failed to prepare native playback", expect.anything());
    fireEvent.click(screen.getByRole("button", { name: "播放" }));
    fireEvent.click(screen.getByRole("button", { name: "打开声音" }));
    expect(screen.getByRole("button", { name: "静音" })).toBeInTheDocument();
    expect(onCard).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(calls).toBe(2));
    const space = new KeyboardEvent("keydown", { key: " ", bubbles: true, cancelable: true });
    container.querySelector(".hub-video-button")!.dispatchEvent(space);
    expect(space.defaultPrevented).toBe(true);
  });
});

describe("article and archive windows", () => {
  it("shows blocksEn in English, and the archive reader the primary blocks", () => {
    setLang("en");
    postsStore.setState({ posts: [{ ...builtinStories()[0]!, showInOverview: true }] });
    const article = render(<ArticlePopout storyId="resolve-toolkit" initialStory={null} />);
    expect(screen.getByRole("heading", { name: "Why tidy up" })).toBeInTheDocument();
    expect(screen.queryByText("为什么要整理")).toBeNull();
    article.unmount();
    render(<ArchivePopout />);
    expect(screen.getByRole("heading", { name: "为什么要整理" })).toBeInTheDocument();
  });

  it.each([
    ["blocks", builtinStories()[0]!.blocks, 1],
    ["no blocks", [], 0],
    ["only unreadable blocks", [null, 3], 0],
  ])("a story with %s draws its body card only when it has a block to show", (_name, blocks, cards) => {
    setLang("zh");
    postsStore.setState({ posts: [story("one", { blocks: blocks as Story["blocks"], blocksEn: undefined })] });
    const { container } = render(<ArticlePopout storyId="one" initialStory={null} />);
    expect(container.querySelectorAll(".hub-article-main")).toHaveLength(cards);
    expect(screen.getByRole("button", { name: "打开市场" })).toBeInTheDocument();
  });

  it("waits without a story and takes one from a valid article:open event", async () => {
    const shell = desktop(["main", "ivra-popout-article"]);
    render(<ArticlePopout storyId="nope" initialStory={"garbage" as unknown as Story} />);
    expect(screen.getByText("Loading the article…")).toBeInTheDocument();
    await act(async () => {
      await Promise.resolve();
      shell.deliver("article:open", { storyId: "x", story: 42 }, "main");
    });
    expect(screen.getByText("Loading the article…")).toBeInTheDocument();
    await act(async () =>
      shell.deliver("article:open", { storyId: "getting-started", story: { id: "getting-started", title: "Getting started" } }, "main"),
    );
    expect(screen.getByRole("heading", { level: 1, name: "Getting started" })).toBeInTheDocument();
  });

  it("opens with the focus on its close button, not on a related story", async () => {
    postsStore.setState({ posts: [story("plain"), story("other"), story("third")] });
    render(<ArticlePopout storyId="plain" initialStory={null} />);
    await act(() => new Promise((resolve) => setTimeout(resolve, 120)));
    expect(document.activeElement).toHaveClass("hub-article-close");
  });

  it("Open Market asks the main window for its market tab, then closes the article", async () => {
    const shell = desktop(["main", "ivra-popout-article"]);
    postsStore.setState({ posts: [story("plain")] });
    const onClose = vi.fn();
    render(<ArticlePopout storyId="plain" initialStory={null} onClose={onClose} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Open Market" })));
    await vi.waitFor(() => expect(onClose).toHaveBeenCalledOnce());
    expect(shell.emitted.map((e) => e.event)).toContain("sync:open-market");
  });

  it.each([
    ["javascript:alert(1)", "Open Market"],
    ["https://plugins.test/tool", "Open Related Plugin"],
  ])("externalUrl %s gives the %s card", (externalUrl, button) => {
    postsStore.setState({ posts: [story("ext", { externalUrl })] });
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    render(<ArticlePopout storyId="ext" initialStory={null} />);
    fireEvent.click(screen.getByRole("button", { name: button }));
    if (button === "Open Related Plugin") expect(open).toHaveBeenCalledWith("https://plugins.test/tool", "_blank", "noopener,noreferrer");
    else expect(open).not.toHaveBeenCalled();
  });

  it("the archive lists overview stories of any status and filters by title or kicker", () => {
    postsStore.setState({ posts: [...builtinStories(), story("local-draft", { status: "draft", kicker: "Draft kicker" })] });
    render(<ArchivePopout />);
    const rows = () => document.querySelectorAll(".hub-archive-row");
    expect(rows()).toHaveLength(10);
    expect(screen.queryByText("Resolve folder map")).toBeNull();
    fireEvent.change(screen.getByPlaceholderText("Search posts..."), { target: { value: "  DRAFT " } });
    expect(rows()).toHaveLength(1);
    expect(filterArchive(builtinStories(), "weekly").map((s) => s.id)).toEqual(["weekly-curation"]);
  });
});

describe("article link blocks", () => {
  it.each([
    ["an https address", "https://ivra.example/guide", "https://ivra.example/guide"],
    ["a mail address", "mailto:help@ivra.example", "mailto:help@ivra.example"],
    ["a javascript: address", "javascript:alert(1)", null],
    ["a relative address into our own pages", "index.html?window=admin", null],
    ["a root path", "/index.html?storyData=%7B%7D", null],
  ])("%s", (_name, href, expected) => {
    const article = story("links", { contentSource: "local", blocks: [{ type: "link", href, text: "Read more" }] });
    render(<ArticleBody story={article} lang="en" />);
    const link = screen.getByText("Read more");
    if (expected === null) {
      expect(link.closest("a")).toBeNull();
    } else {
      expect(link.closest("a")!.getAttribute("href")).toBe(expected);
      expect(link.closest("a")!.getAttribute("target")).toBe("_blank");
    }
  });
});

describe("a picture that cannot be loaded", () => {
  it("in an article gives way to the small broken-picture box, named by its caption or the title", () => {
    const article = story("pics", {
      contentSource: "local",
      blocks: [
        { type: "image", src: "https://cdn.example/missing.jpg", caption: "Before the grade" },
        { type: "image", src: "https://cdn.example/also-missing.jpg" },
      ],
    });
    render(<ArticleBody story={article} lang="en" />);
    const pictures = document.querySelectorAll(".hub-article-figure img");
    expect(pictures).toHaveLength(2);
    pictures.forEach((picture) => fireEvent.error(picture));
    expect(document.querySelectorAll(".hub-article-figure img")).toHaveLength(0);
    const broken = screen.getAllByRole("img");
    expect(broken.map((box) => box.className)).toEqual(["ivra-broken-picture", "ivra-broken-picture"]);
    expect(broken[0]).toHaveAccessibleName("Before the grade");
    expect(broken[1]).toHaveAccessibleName("Title pics");
  });

  it.each([
    ["en", "The picture could not be loaded"],
    ["zh", "图片无法加载"],
  ] as const)("without a name says so in %s, and keeps the place's own class", (lang, name) => {
    setLang(lang);
    try {
      render(<Picture className="admin-row-thumb" src="https://cdn.example/missing.jpg" alt="" />);
      fireEvent.error(document.querySelector("img")!);
      expect(screen.getByRole("img", { name })).toHaveClass("ivra-broken-picture", "admin-row-thumb");
    } finally {
      setLang("en");
    }
  });
});

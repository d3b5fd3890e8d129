import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { usePostsStore, type Story } from "../hub";
import { useInstallStore, type InstallStatus } from "../install";
import { toastStore } from "../lib";
import { useCatalogStore, type CatalogItem } from "../market";
import { ContentCard, contentCandidates } from "./ContentCard";
import { useUpdatePlugin } from "./useUpdatePlugin";

const opened = vi.hoisted(() => [] as string[]);
vi.mock("../lib/popouts", async (original) => ({
  ...(await original<typeof import("../lib/popouts")>()),
  openArticle: async (story: { id: string }) => {
    opened.push(story.id);
    return null;
  },
}));

const toasts = () => toastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);
const initialInstall = useInstallStore.getState();

function story(id: string, fields: Partial<Story> = {}): Story {
  return {
    id,
    kicker: "News",
    title: `Story ${id}`,
    body: "",
    status: "published",
    placements: { "installed side": { active: true } },
    imageSrc: "/hub-samples/a.jpg",
    crop: { x: 50, y: 50, zoom: 1 },
    ...fields,
  } as Story;
}

describe("content card", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    opened.length = 0;
  });
  afterEach(() => vi.useRealTimers());

  it("takes the first three published or scheduled posts placed on the manager's side", () => {
    const posts = [
      story("a"),
      story("draft", { status: "draft" }),
      story("off", { placements: { "installed side": { active: false } } }),
      story("market", { placements: { "market side 1": { active: true } } }),
      story("b", { status: "scheduled" }),
      story("c"),
      story("d"),
    ];
    expect(contentCandidates(posts).map((p) => p.id)).toEqual(["a", "b", "c"]);
  });

  it("rotates every 10 s, jumps by its dots and opens the shown post", async () => {
    usePostsStore.setState({ posts: [story("a"), story("b")] });
    render(<ContentCard />);
    expect(screen.getByRole("group", { name: "Manager side content" })).toHaveTextContent("Story a");
    act(() => vi.advanceTimersByTime(10_000));
    expect(screen.getByRole("group", { name: "Manager side content" })).toHaveTextContent("Story b");
    fireEvent.keyDown(screen.getByRole("button", { name: "Go to card 1" }), { key: "Enter" });
    expect(screen.getByRole("group", { name: "Manager side content" })).toHaveTextContent("Story a");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Story a/ })));
    expect(opened).toEqual(["a"]);
  });

  it("shows no dots for one post and an empty place for none", () => {
    usePostsStore.setState({ posts: [story("a")] });
    const view = render(<ContentCard />);
    expect(screen.queryByRole("group", { name: "Rotation pages" })).not.toBeInTheDocument();
    usePostsStore.setState({ posts: [] });
    view.rerender(<ContentCard />);
    expect(screen.queryByRole("group", { name: "Manager side content" })).not.toBeInTheDocument();
  });
});

function UpdateProbe({ id }: { id: string }) {
  const { update, dialog } = useUpdatePlugin();
  return (
    <>
      <button type="button" onClick={() => update(id)}>
        go
      </button>
      {dialog}
    </>
  );
}

describe("update of one add-on", () => {
  const item = { id: "teal", name: "Teal Orange", latestVersion: "2.0.0" } as CatalogItem;

  beforeEach(() => {
    useInstallStore.setState(initialInstall, true);
    useCatalogStore.setState({ plugins: [item] });
  });

  const run = async (id = "teal") => {
    render(<UpdateProbe id={id} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "go" })));
  };

  it.each<[string, boolean | Error, InstallStatus | undefined, string]>([
    ["started", true, undefined, "success: Update started for Teal Orange"],
    ["stopped with the status's error", false, { phase: "failed", error: "Checksum mismatch" }, "error: Checksum mismatch"],
    ["stopped without one", false, { phase: "failed" }, "error: Update failed"],
    ["rejected", new Error("Network down"), undefined, "error: Network down"],
  ])("%s", async (_name, outcome, status, message) => {
    const install = vi.fn(async () => {
      if (outcome instanceof Error) throw outcome;
      useInstallStore.setState({ catalogInstallStatus: status ? { teal: status } : {} });
      return outcome;
    });
    useInstallStore.setState({ installCatalogPlugin: install });
    await run();
    expect(toasts()).toEqual([message]);
  });

  it("names an add-on the catalogue lacks", async () => {
    await run("gone");
    expect(toasts()).toEqual(['error: Plugin "gone" not found in catalog.']);
  });

  it.each([
    ["approved", "Download anyway", ["install", "approve", "install"]],
    ["cancelled", "Cancel", ["install", "cancel"]],
  ])("asks before a large download: %s", async (_name, answer, expected) => {
    const calls: string[] = [];
    let first = true;
    useInstallStore.setState({
      installCatalogPlugin: vi.fn(async () => {
        calls.push("install");
        if (!first) return true;
        first = false;
        useInstallStore.setState({ catalogInstallStatus: { teal: { phase: "confirm-large-download", sizeBytes: 3 * 1024 ** 3 } } });
        return false;
      }),
      approveLargeDownload: () => void calls.push("approve"),
      cancelLargeDownload: () => void calls.push("cancel"),
    });
    await run();
    expect(screen.getByRole("alertdialog")).toHaveTextContent("This package is 3.0 GB");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: answer })));
    expect(calls).toEqual(expected);
  });
});

import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { authStore } from "../account";
import { builtinStories, postsStore } from "../hub";
import { installStore } from "../install";
import { resetDesktopModeForTesting } from "../lib";
import { installFakeShell } from "../platform/fake";
import { pageView } from "./pageView";
import { PopoutRouter, loadPopoutView, readPopoutQuery } from "./PopoutRouter";

describe("which view a page shows", () => {
  it.each([
    ["", "main"],
    ["?other=1", "main"],
    ["?window=article&story=s", "popout"],
    ["?window=archive", "popout"],
    ["?window=plugin-detail&plugin=p", "popout"],
    ["?window=admin", "popout"],
    ["?window=", "unknown"],
    ["?window=settings", "unknown"],
  ])("%j shows %s", (search, view) => {
    expect(pageView(search)).toBe(view);
  });
});

describe("readPopoutQuery", () => {
  const data = encodeURIComponent(JSON.stringify({ id: "s1", title: "T" }));
  it.each([
    [`?window=article&story=s1&storyData=${data}`, { kind: "article", story: "s1", storyData: { id: "s1", title: "T" }, plugin: "" }],
    ["?window=article&storyData=%7Bnope", { kind: "article", story: "", storyData: null, plugin: "" }],
    ["?window=article&storyData=%5B1%5D", { kind: "article", story: "", storyData: null, plugin: "" }],
    ["?window=plugin-detail&plugin=teal-orange", { kind: "plugin-detail", story: "", storyData: null, plugin: "teal-orange" }],
  ])("%s", (search, expected) => {
    expect(readPopoutQuery(search)).toEqual(expected);
  });
});

describe("PopoutRouter", () => {
  let started: string[];
  beforeEach(() => {
    started = [];
    const record = (name: string) => vi.fn(async () => void started.push(name));
    authStore.setState({ bootstrap: record("bootstrap") });
    installStore.setState({ loadManifest: record("loadManifest") });
    postsStore.setState({ hydrateFromApi: record("hydrateFromApi") });
  });

  it.each([
    [
      "article",
      `?window=article&story=s1&storyData=${encodeURIComponent(JSON.stringify({ id: "s1", title: "Night grade" }))}`,
      ["bootstrap", "loadManifest", "hydrateFromApi"],
      "Night grade hub article",
      "Close hub article",
    ],
    ["archive", "?window=archive", ["bootstrap", "loadManifest"], "Archive", "Close archive"],
    // The console waits for the session it restores before it shows anything;
    // the window's strip closes it.
    ["admin", "?window=admin", ["bootstrap", "loadManifest"], null, "Close"],
  ])("the %s popout starts its loads, renders its view and has one close button", async (_kind, search, loads, dialog, close) => {
    // As the window does: its view's code first, then one render that lays it out.
    await loadPopoutView(search);
    render(<PopoutRouter search={search} />);
    expect(started).toEqual(loads);
    if (dialog) expect(screen.getByRole("dialog", { name: dialog })).toBeInTheDocument();
    else expect(screen.getByText("Loading...")).toBeInTheDocument();
    expect(screen.getAllByRole("button", { name: /^Close/ }).map((b) => b.getAttribute("aria-label"))).toEqual([close]);
  });

  it("titles the article popout with its story", async () => {
    const search = `?window=article&storyData=${encodeURIComponent(JSON.stringify({ id: "s1", title: "Night grade" }))}`;
    await loadPopoutView(search);
    render(<PopoutRouter search={search} />);
    expect(screen.getAllByText("Night grade").length).toBeGreaterThan(0);
  });

  it("the window and its strip take the title of a related story opened in it", async () => {
    const shell = installFakeShell("ivra-popout-article");
    resetDesktopModeForTesting();
    shell.answer("window:set-title", () => null);
    postsStore.setState({ posts: [{ ...builtinStories()[0]!, id: "s2", title: "Day for night" }] });
    const search = `?window=article&story=s1&storyData=${encodeURIComponent(JSON.stringify({ id: "s1", title: "Night grade" }))}`;
    await loadPopoutView(search);
    render(<PopoutRouter search={search} />);
    fireEvent.click(screen.getByRole("button", { name: /Day for night/ }));
    expect(await screen.findByRole("dialog", { name: "Day for night hub article" })).toBeInTheDocument();
    expect(document.querySelector(".shell-popout-title")).toHaveTextContent("Day for night");
    await waitFor(() =>
      expect(shell.calls.filter((c) => c.name === "window:set-title").map((c) => c.args.title)).toEqual(["Day for night"]),
    );
    shell.uninstall();
    resetDesktopModeForTesting();
  });

  it("an unknown kind shows a plain panel", () => {
    render(<PopoutRouter search="?window=elsewhere" />);
    expect(screen.getByText("Unknown popout window")).toBeInTheDocument();
  });
});

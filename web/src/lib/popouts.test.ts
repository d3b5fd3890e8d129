import { describe, expect, it, vi } from "vitest";

import { installFakeShell, type FakeShell } from "../platform/fake";
import { resetDesktopModeForTesting } from "../lib";
import { makerService } from "../test/service";
import { POPOUT_EVENTS, openAdminConsolePopout, openArticle, openPluginDetailPopout, openPopout, adminPopoutOptions } from "./popouts";

// A shell with a list of windows that creation adds to.
function desktop(existing: string[] = ["main"], createError?: string): { shell: FakeShell; windows: string[] } {
  const shell = installFakeShell();
  resetDesktopModeForTesting();
  const windows = [...existing];
  shell.answer("window:get-all-windows", () => [...windows]);
  shell.answer("webview:create-webview-window", async (args) => {
    await new Promise((resolve) => setTimeout(resolve, 20));
    if (createError) throw new Error(createError);
    windows.push(args.label as string);
    return null;
  });
  for (const op of ["show", "set-focus", "set-title"]) shell.answer(`window:${op}`, () => null);
  return { shell, windows };
}

const names = (shell: FakeShell) => shell.calls.filter((c) => c.name !== "window:get-all-windows").map((c) => [c.name, c.args]);

const story = { id: "s 1", title: "Grading night", kicker: "Notes", blocks: [{ type: "p" }], blocksEn: [] };

describe("openPopout", () => {
  it("creates the window hidden with its options, then shows it", async () => {
    const { shell } = desktop();
    const window = await openAdminConsolePopout();
    expect(window.label).toBe("ivra-popout-admin");
    expect(names(shell)).toEqual([
      [
        "webview:create-webview-window",
        {
          label: "ivra-popout-admin",
          url: "index.html?window=admin",
          title: "Admin Console",
          width: 1219,
          height: 950,
          minWidth: 960,
          minHeight: 950,
        },
      ],
      ["window:show", { label: "ivra-popout-admin" }],
    ]);
  });

  it("focuses an open window instead of making a second", async () => {
    const { shell } = desktop(["main", "ivra-popout-admin"]);
    await openAdminConsolePopout();
    expect(names(shell)).toEqual([["window:set-focus", { label: "ivra-popout-admin" }]]);
  });

  it("a second open while the window is being made joins that creation", async () => {
    const { shell } = desktop();
    const [a, b] = await Promise.all([openAdminConsolePopout(), openAdminConsolePopout()]);
    expect(a).toBe(b);
    expect(shell.calls.filter((c) => c.name === "webview:create-webview-window")).toHaveLength(1);
    await openAdminConsolePopout();
    expect(shell.calls.filter((c) => c.name === "webview:create-webview-window")).toHaveLength(1);
  });

  it("rejects with the shell's text when creation fails, and a later open tries again", async () => {
    const { shell } = desktop(["main"], "no more windows");
    await expect(openPopout("admin", adminPopoutOptions())).rejects.toThrow("popout create failed: no more windows");
    expect(shell.calls.some((c) => c.name === "window:show")).toBe(false);
    await expect(openPopout("admin", adminPopoutOptions())).rejects.toThrow("popout create failed");
    expect(shell.calls.filter((c) => c.name === "webview:create-webview-window")).toHaveLength(2);
  });
});

describe("article and add-on detail", () => {
  it("opens a new article window with the story, without its bodies, in the address", async () => {
    const { shell } = desktop();
    await openArticle(story);
    const create = shell.calls.find((c) => c.name === "webview:create-webview-window")!;
    const url = new URL(create.args.url as string, "ivra://localhost/");
    expect(url.searchParams.get("window")).toBe("article");
    expect(url.searchParams.get("story")).toBe("s 1");
    expect(JSON.parse(url.searchParams.get("storyData")!)).toEqual({ id: "s 1", title: "Grading night", kicker: "Notes" });
    expect(create.args).toMatchObject({ title: "Grading night", width: 980, height: 950, minWidth: 720, minHeight: 950 });
    await vi.waitFor(() => expect(makerService().requests("/api/v1/track")).toHaveLength(1));
    const [view] = makerService()
      .requests("/api/v1/track")
      .map((r) => JSON.parse(r.body));
    expect(view).toMatchObject({ event: "content_view", postId: "s 1", title: "Grading night" });
  });

  it("retargets an open article window by event, title and focus", async () => {
    const { shell } = desktop(["main", "ivra-popout-article"]);
    await openArticle(story);
    expect(shell.emitted).toEqual([
      {
        target: null,
        event: POPOUT_EVENTS.articleOpen,
        payload: { storyId: "s 1", story: { id: "s 1", title: "Grading night", kicker: "Notes" } },
      },
    ]);
    expect(names(shell)).toEqual([
      ["window:set-title", { label: "ivra-popout-article", title: "Grading night" }],
      ["window:set-focus", { label: "ivra-popout-article" }],
    ]);
  });

  it("a second add-on retitles the one detail window and switches its content", async () => {
    const { shell } = desktop();
    await openPluginDetailPopout({ id: "film-emulation", name: "Film Emulation" });
    await openPluginDetailPopout({ id: "teal-orange", name: "Teal & Orange" });
    expect(shell.calls.filter((c) => c.name === "webview:create-webview-window").map((c) => c.args.url)).toEqual([
      "index.html?window=plugin-detail&plugin=film-emulation",
    ]);
    expect(shell.emitted).toEqual([{ target: null, event: "plugin-detail:open", payload: { pluginId: "teal-orange" } }]);
    expect(names(shell).slice(-2)).toEqual([
      ["window:set-title", { label: "ivra-popout-plugin-detail", title: "Teal & Orange" }],
      ["window:set-focus", { label: "ivra-popout-plugin-detail" }],
    ]);
  });
});

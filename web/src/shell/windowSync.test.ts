// The hub's posts in two windows, each with its own copy of every module and
// the real cross-window listeners, against the maker's-service stand-in.
import { describe, expect, it, vi } from "vitest";

import { createFakeDesktop, type FakeDesktop } from "../platform/fake";
import { makerService } from "../test/service";

async function openWindow(desktop: FakeDesktop, label: string) {
  vi.resetModules();
  const platform = await import("../platform");
  const apiClient = await import("../lib/apiClient");
  const hub = await import("../hub");
  const sync = await import("./startSyncListeners");
  platform.setShellBridgeForTesting(desktop.window(label).bridge);
  apiClient.setApiBaseUrlForTesting(makerService().origin);
  const stop = sync.startSyncListeners();
  await new Promise((resolve) => setTimeout(resolve, 0));
  return { hub, stop };
}

const contentAnnouncements = (desktop: FakeDesktop, label: string) =>
  desktop.window(label).emitted.filter((e) => e.event === "sync:content-changed").length;

// Waits until no window has announced anything for half a second (an echo
// loop never gets there) and answers each window's count.
async function settledAnnouncements(desktop: FakeDesktop, labels: string[]) {
  const read = () => new Map(labels.map((label) => [label, contentAnnouncements(desktop, label)]));
  let last = read();
  let quietSince = Date.now();
  const end = Date.now() + 10_000;
  while (Date.now() - quietSince < 500) {
    if (Date.now() > end) throw new Error(`announcements never ended: ${JSON.stringify([...read()])}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
    const now = read();
    if (JSON.stringify([...now]) !== JSON.stringify([...last])) {
      last = now;
      quietSince = Date.now();
    }
  }
  return last;
}

describe("hub posts across windows", { timeout: 30_000 }, () => {
  it("a draft added in one window survives the other's reload, and the announcements end", async () => {
    const desktop = createFakeDesktop();
    const main = await openWindow(desktop, "main");
    const article = await openWindow(desktop, "ivra-popout-article");
    try {
      const draft = { ...main.hub.builtinStories()[1]!, id: "desk-draft", title: "Draft", status: "draft" as const };
      main.hub.postsStore.getState().addPost(draft);

      // The article window reloads for the announcement (taking what main
      // stored, then the service's stories) and says so; main reloads for
      // that, ends up with the same posts, and the exchange stops.
      const counts = await settledAnnouncements(desktop, ["main", "ivra-popout-article"]);
      expect(counts.get("ivra-popout-article")).toBeGreaterThanOrEqual(1);
      expect(counts.get("main")).toBeGreaterThanOrEqual(2);
      for (const count of counts.values()) expect(count).toBeLessThanOrEqual(2);

      const ids = (window: typeof main) => window.hub.postsStore.getState().posts.map((post) => post.id);
      expect(ids(article)).toContain("desk-draft");
      expect(ids(article)[0]).toBe("grading-night-exteriors");
      expect(ids(main)).toEqual(ids(article));
      expect(localStorage.getItem(main.hub.POSTS_STORAGE_KEY)).toContain("desk-draft");
      expect(makerService().requests("/api/v1/content-entries").length).toBeGreaterThanOrEqual(2);
    } finally {
      main.stop();
      article.stop();
    }
  });
});

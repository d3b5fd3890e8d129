// Two windows, each with its own copy of every module, on one fake desktop.
import { afterEach, describe, expect, it, vi } from "vitest";

import { createFakeDesktop, type FakeDesktop } from "../platform/fake";

type Modules = {
  platform: typeof import("../platform");
  lib: typeof import("../lib");
  sync: typeof import("./startSyncListeners");
  install: typeof import("../install");
  market: typeof import("../market");
  hub: typeof import("../hub");
  account: typeof import("../account");
};

async function openWindow(desktop: FakeDesktop, label: string): Promise<Modules & { stop: () => void; flush: () => Promise<void> }> {
  vi.resetModules();
  const modules: Modules = {
    platform: await import("../platform"),
    lib: await import("../lib"),
    sync: await import("./startSyncListeners"),
    install: await import("../install"),
    market: await import("../market"),
    hub: await import("../hub"),
    account: await import("../account"),
  };
  (await import("./stringTables")).registerStringTables();
  modules.platform.setShellBridgeForTesting(desktop.window(label).bridge);
  const stop = modules.sync.startSyncListeners();
  const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
  await flush();
  return { ...modules, stop, flush };
}

// Puts a mock in place of a store action (a spy on the state object would be
// lost at the store's next update).
function mockAction<S extends object, K extends keyof S>(store: { setState(partial: Partial<S>): void }, name: K, impl?: () => unknown) {
  const mock = vi.fn(impl ?? (async () => {}));
  store.setState({ [name]: mock } as unknown as Partial<S>);
  return mock;
}

const stops: Array<() => void> = [];
afterEach(() => {
  for (const stop of stops.splice(0)) stop();
});

async function twoWindows() {
  const desktop = createFakeDesktop();
  const main = await openWindow(desktop, "main");
  const detail = await openWindow(desktop, "ivra-popout-plugin-detail");
  stops.push(main.stop, detail.stop);
  return { desktop, main, detail };
}

// Each window loads its own copy of every module, which takes a while the first time.
describe("sync between windows", { timeout: 30_000 }, () => {
  it("an install in main makes the detail popout reload its manifest and catalogue, without echo", async () => {
    const { desktop, main, detail } = await twoWindows();
    const mainLoads = mockAction(main.install.installStore, "loadManifest");
    const detailLoads = mockAction(detail.install.installStore, "loadManifest");
    const detailCatalog = mockAction(detail.market.catalogStore, "fetchCatalog");
    // The popout's reload finds the same manifest the main window wrote.
    detailLoads.mockImplementation(async () => {
      detail.install.installStore.setState({ manifest: { installations: [{ id: "a" }] } as never });
    });

    main.install.installStore.setState({ manifest: { installations: [{ id: "a" }] } as never });
    await main.flush();
    await main.flush();

    expect(detailLoads).toHaveBeenCalledOnce();
    expect(detailCatalog).toHaveBeenCalledOnce();
    expect(desktop.window("main").emitted).toEqual([{ target: null, event: "sync:install-changed", payload: null }]);
    // The copy the popout loads differs from its empty start, so it announces
    // once; main reloads for that (not for its own announcement), finds the
    // same data and the exchange ends.
    expect(desktop.window("ivra-popout-plugin-detail").emitted.map((e) => e.event)).toEqual(["sync:install-changed"]);
    expect(mainLoads).toHaveBeenCalledOnce();
  });

  it("a window does not act on its own announcements", async () => {
    const desktop = createFakeDesktop();
    const main = await openWindow(desktop, "main");
    stops.push(main.stop);
    const loads = mockAction(main.install.installStore, "loadManifest");
    const bootstraps = mockAction(main.account.authStore, "bootstrap");
    main.install.installStore.setState({ manifest: { installations: [] } as never });
    main.account.authStore.setState({ user: { id: "u", displayName: "U" } });
    await main.flush();
    expect(desktop.window("main").emitted.map((e) => e.event)).toEqual(["sync:install-changed", "sync:auth-changed"]);
    expect(loads).not.toHaveBeenCalled();
    expect(bootstraps).not.toHaveBeenCalled();
  });

  it("data that is JSON-identical announces nothing", async () => {
    const { desktop, main } = await twoWindows();
    main.hub.postsStore.setState({ posts: [{ id: "p", title: "T" }] as never });
    main.hub.postsStore.setState({ posts: [{ id: "p", title: "T" }] as never });
    main.account.authStore.setState({ user: null });
    await main.flush();
    expect(desktop.window("main").emitted.map((e) => e.event)).toEqual(["sync:content-changed"]);
  });

  it.each([
    ["auth", "sync:auth-changed", ["bootstrap", "fetchCatalog"]],
    ["content", "sync:content-changed", ["hydrateFromApi", "fetchContentEntries"]],
  ])("%s announcements reload what they name", async (_name, event, expected) => {
    const { main, detail, desktop } = await twoWindows();
    const called: string[] = [];
    const record = (name: string) => async () => {
      called.push(name);
    };
    mockAction(detail.account.authStore, "bootstrap", record("bootstrap"));
    mockAction(detail.market.catalogStore, "fetchCatalog", record("fetchCatalog"));
    mockAction(detail.hub.postsStore, "hydrateFromApi", record("hydrateFromApi"));
    mockAction(detail.hub.contentEntriesStore, "fetchContentEntries", record("fetchContentEntries"));
    await desktop.window("main").bridge.emit(event, null);
    await main.flush();
    expect(called.sort()).toEqual([...expected].sort());
  });

  it("a language change reaches the other window, which does not send it on", async () => {
    const { desktop, main, detail } = await twoWindows();
    main.lib.setLang("zh");
    await main.flush();
    expect(detail.lib.getLang()).toBe("zh");
    expect(detail.lib.t("common.cancel")).toBe("取消");
    expect(desktop.window("ivra-popout-plugin-detail").emitted).toEqual([]);
    expect(desktop.window("main").emitted).toEqual([{ target: null, event: "sync:lang-changed", payload: "zh" }]);
  });

  it("ignores a language that is neither en nor zh, and the back-end's events are not its own", async () => {
    const { desktop, detail } = await twoWindows();
    desktop.window("ivra-popout-plugin-detail").deliver("sync:lang-changed", "fr", "main");
    expect(detail.lib.getLang()).toBe("en");
    desktop.window("ivra-popout-plugin-detail").deliver("sync:lang-changed", "zh", null);
    expect(detail.lib.getLang()).toBe("zh");
  });
});

describe("starting and stopping", { timeout: 30_000 }, () => {
  it("runs once per window; stop ends watchers and listeners, also those registered late", async () => {
    const desktop = createFakeDesktop();
    const main = await openWindow(desktop, "main");
    const shell = desktop.window("main");
    expect(main.sync.startSyncListeners()).toBeTypeOf("function");
    main.install.installStore.setState({ manifest: { a: 1 } as never });
    await main.flush();
    expect(shell.emitted).toHaveLength(1); // the second start added nothing
    main.stop();
    main.install.installStore.setState({ manifest: { a: 2 } as never });
    const loads = mockAction(main.install.installStore, "loadManifest");
    desktop.window("other").bridge.emit("sync:install-changed", null);
    expect(shell.emitted).toHaveLength(1);
    expect(loads).not.toHaveBeenCalled();

    // A stop that comes before the shell confirms the listeners.
    const stopEarly = main.sync.startSyncListeners();
    stopEarly();
    await main.flush();
    desktop.window("other").bridge.emit("sync:install-changed", null);
    expect(loads).not.toHaveBeenCalled();
  });
});

// The platform module against a bridge object put where the shell puts its
// own (window.__IVRA__): what the module sends and what it makes of answers.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ShellBridge, ShellEventHandler } from "./bridge";
import {
  AppWindow,
  DOWNLOAD_PROGRESS_EVENT,
  UPDATE_PROGRESS_EVENT,
  allWindows,
  checkForUpdate,
  createWindow,
  currentWindow,
  downloadFromService,
  drawsBackdropBlur,
  emit,
  emitTo,
  exit,
  findWindow,
  getVersion,
  invoke,
  isDesktop,
  listen,
  message,
  onFileDrag,
  openUrl,
  relaunch,
  saveDialog,
  setShellBridgeForTesting,
  startDrag,
  type DownloadEvent,
  type FileDragEvent,
  type ShellEvent,
} from "./index";

interface PageBridge extends ShellBridge {
  // What the shell's event entry point does: runs this window's handlers.
  fire(event: string, payload: unknown, extra?: Record<string, unknown>): void;
  answers: Map<string, (args: Record<string, unknown>) => unknown>;
  listening(event: string): number;
}

function pageBridge(label = "main"): PageBridge {
  const handlers = new Map<string, Map<number, ShellEventHandler>>();
  const answers = new Map<string, (args: Record<string, unknown>) => unknown>();
  let next = 1;
  const answer = async (name: string, args?: Record<string, unknown>) => {
    const handler = answers.get(name);
    if (!handler) throw new Error(`no answer for ${name}`);
    return handler(args ?? {});
  };
  return {
    label,
    answers,
    invoke: vi.fn(answer),
    call: vi.fn(answer),
    listen: vi.fn(async (event: string, handler: ShellEventHandler) => {
      const id = next++;
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event)!.set(id, handler);
      return id;
    }),
    unlisten: vi.fn(async (event: string, id: number) => {
      handlers.get(event)?.delete(id);
      return null;
    }),
    emit: vi.fn(async () => null),
    emitTo: vi.fn(async () => null),
    fire(event, payload, extra = {}) {
      // The shell's delivery may carry fields the module does not know yet.
      for (const handler of Array.from(handlers.get(event)?.values() ?? [])) {
        handler({ event, payload, windowLabel: label, ...extra } as ShellEvent);
      }
    },
    listening: (event) => handlers.get(event)?.size ?? 0,
  };
}

let bridge: PageBridge;

function injectBridge(label = "main"): PageBridge {
  bridge = pageBridge(label);
  Object.defineProperty(window, "__IVRA__", { value: bridge, configurable: true, writable: true });
  return bridge;
}

beforeEach(() => {
  setShellBridgeForTesting(undefined);
});

afterEach(() => {
  delete (window as { __IVRA__?: unknown }).__IVRA__;
});

describe("outside the desktop app", () => {
  it.each([
    ["invoke", () => invoke("read_manifest"), "read_manifest: not running in the desktop app"],
    ["getVersion", () => getVersion(), "app:version: not running in the desktop app"],
    ["listen", () => listen("x", () => {}), "listen: not running in the desktop app"],
    ["emit", () => emit("x"), "emit: not running in the desktop app"],
    ["findWindow", () => findWindow("main"), "window:get-all-windows: not running in the desktop app"],
  ])("%s rejects", async (_name, run, text) => {
    expect(isDesktop()).toBe(false);
    await expect(run()).rejects.toThrow(text);
  });

  it("a test can force a plain browser even with a bridge present", () => {
    injectBridge();
    expect(isDesktop()).toBe(true);
    setShellBridgeForTesting(null);
    expect(isDesktop()).toBe(false);
  });
});

describe("backdrop blur", () => {
  it.each([
    ["a plain browser", undefined, true],
    ["a view that composites with GL", true, true],
    ["a view painted without GL compositing", false, false],
  ])("%s", (_name, compositing, blurred) => {
    if (compositing !== undefined) Object.assign(injectBridge(), { compositing });
    expect(drawsBackdropBlur()).toBe(blurred);
  });
});

describe("commands", () => {
  it("hands the name and the very argument object to the bridge", async () => {
    injectBridge().answers.set("save_package_chunk", (args) => (args.data as Uint8Array).byteLength);
    const args = { data: new Uint8Array(5), fileName: "p.zip" };
    await expect(invoke("save_package_chunk", args)).resolves.toBe(5);
    expect(bridge.invoke).toHaveBeenCalledWith("save_package_chunk", args);
    expect((vi.mocked(bridge.invoke).mock.calls[0]![1] as typeof args).data).toBe(args.data);
  });

  it("sends an empty object when there are no arguments and passes the error text on", async () => {
    injectBridge().answers.set("read_manifest", () => {
      throw new Error("Failed to read manifest: boom");
    });
    await expect(invoke("read_manifest")).rejects.toThrow("Failed to read manifest: boom");
    expect(bridge.invoke).toHaveBeenCalledWith("read_manifest", {});
    expect(bridge.call).not.toHaveBeenCalled();
  });

  it("takes only the program's command names and argument shapes", async () => {
    injectBridge();
    // @ts-expect-error: a name outside the command table does not type-check.
    await expect(invoke("no_such_command")).rejects.toThrow("no answer for no_such_command");
    // @ts-expect-error: save_package_chunk needs its file name.
    await expect(invoke("save_package_chunk", { data: new Uint8Array(1) })).rejects.toThrow();
  });
});

describe("events", () => {
  it("gives handlers the sender, null when the shell named none, until stopped", async () => {
    injectBridge("ivra-popout-article");
    const heard: Array<[unknown, string, string | null]> = [];
    const stop = await listen("article:open", (e) => heard.push([e.payload, e.windowLabel, e.sender]));
    bridge.fire("article:open", { storyId: "s1" }, { sender: "main" });
    bridge.fire("article:open", { storyId: "s2" });
    stop();
    await Promise.resolve();
    expect(bridge.unlisten).toHaveBeenCalledWith("article:open", 1);
    bridge.fire("article:open", { storyId: "s3" });
    expect(heard).toEqual([
      [{ storyId: "s1" }, "ivra-popout-article", "main"],
      [{ storyId: "s2" }, "ivra-popout-article", null],
    ]);
  });

  // Progress and dropped files come from the program only: the same names
  // sent by a window's page are not heard.
  it.each([
    {
      name: "update progress",
      event: UPDATE_PROGRESS_EVENT,
      payload: { event: "Finished" },
      hear: async (heard: unknown[]) => {
        bridge.answers.set("updater:check", () => ({ version: "0.3.0", currentVersion: "0.2.8", notes: null, pubDate: null }));
        const update = await checkForUpdate();
        let release = () => {};
        bridge.answers.set("updater:download-and-install", () => new Promise<null>((resolve) => (release = () => resolve(null))));
        const done = update!.downloadAndInstall((e) => heard.push(e));
        await new Promise((resolve) => setTimeout(resolve, 0));
        return async () => {
          release();
          await done;
        };
      },
    },
    {
      name: "download progress",
      event: DOWNLOAD_PROGRESS_EVENT,
      payload: { id: "", path: "/d/x.zip", bytes: 1, total: 2 },
      hear: async (heard: unknown[]) => {
        let release = () => {};
        bridge.answers.set("download:package", (args) => {
          const id = args.id as string;
          return new Promise((resolve) => {
            release = () => resolve({ stop: "completed" });
            bridge.fire(DOWNLOAD_PROGRESS_EVENT, { id, path: "/d/x.zip", bytes: 1, total: 2 }, { sender: "ivra-popout-article" });
            bridge.fire(DOWNLOAD_PROGRESS_EVENT, { id, path: "/d/x.zip", bytes: 2, total: 2 }, { sender: null });
          });
        });
        const done = downloadFromService({ url: "https://x/p", fileName: "x.zip" }, (p) => heard.push(p));
        await new Promise((resolve) => setTimeout(resolve, 0));
        return async () => {
          release();
          await done;
        };
      },
    },
    {
      name: "dropped files",
      event: "ivra://drag-drop",
      payload: { paths: ["/a.cube"], position: { x: 1, y: 2 } },
      hear: async (heard: unknown[]) => {
        const stop = await onFileDrag((e) => heard.push(e));
        return async () => stop();
      },
    },
  ])("hears $name from the program only", async ({ event, payload, hear }) => {
    injectBridge("main");
    const heard: unknown[] = [];
    const finish = await hear(heard);
    if (event !== DOWNLOAD_PROGRESS_EVENT) {
      bridge.fire(event, payload, { sender: "ivra-popout-article" });
      bridge.fire(event, payload, { sender: "main" });
      bridge.fire(event, payload, { sender: null });
    }
    await finish();
    expect(heard).toHaveLength(1);
  });

  it("sends to every window or to one, with null for no payload", async () => {
    injectBridge();
    await emit("sync:install-changed");
    await emit("sync:lang-changed", "zh");
    await emitTo("ivra-popout-plugin-detail", "plugin-detail:open", { pluginId: "p" });
    expect(vi.mocked(bridge.emit).mock.calls).toEqual([
      ["sync:install-changed", null],
      ["sync:lang-changed", "zh"],
    ]);
    expect(bridge.emitTo).toHaveBeenCalledWith("ivra-popout-plugin-detail", "plugin-detail:open", { pluginId: "p" });
  });
});

describe("windows", () => {
  const ops: Array<[string, (w: AppWindow) => Promise<unknown>, string, Record<string, unknown>]> = [
    ["show", (w) => w.show(), "window:show", {}],
    ["hide", (w) => w.hide(), "window:hide", {}],
    ["setFocus", (w) => w.setFocus(), "window:set-focus", {}],
    ["minimize", (w) => w.minimize(), "window:minimize", {}],
    ["close", (w) => w.close(), "window:close", {}],
    ["setTitle", (w) => w.setTitle("Story"), "window:set-title", { title: "Story" }],
    ["setSize", (w) => w.setSize(980, 950), "window:set-size", { width: 980, height: 950 }],
    ["isFullscreen", (w) => w.isFullscreen(), "window:is-fullscreen", {}],
    ["startDragging", (w) => w.startDragging(), "window:start-dragging", {}],
  ];

  it.each(ops)("%s addresses its window by label", async (_name, run, operation, args) => {
    injectBridge().answers.set(operation, () => null);
    await run(new AppWindow("ivra-popout-admin"));
    expect(bridge.call).toHaveBeenCalledWith(operation, { label: "ivra-popout-admin", ...args });
  });

  it("knows its own window and finds others among all windows", async () => {
    injectBridge("ivra-popout-archive").answers.set("window:get-all-windows", () => ["ivra-popout-archive", "main"]);
    expect(currentWindow().label).toBe("ivra-popout-archive");
    expect((await allWindows()).map((w) => w.label)).toEqual(["ivra-popout-archive", "main"]);
    expect((await findWindow("main"))?.label).toBe("main");
    expect(await findWindow("ivra-popout-admin")).toBeNull();
  });

  it("creates a popout with its options, or rejects with the shell's text", async () => {
    injectBridge().answers.set("webview:create-webview-window", (args) => {
      if (args.label === "taken") throw new Error("a window with the label taken already exists");
      return null;
    });
    const options = { url: "index.html?window=admin", title: "Admin Console", width: 1219, height: 950, minWidth: 960, minHeight: 950 };
    const created = await createWindow("ivra-popout-admin", options);
    expect(created.label).toBe("ivra-popout-admin");
    expect(bridge.call).toHaveBeenCalledWith("webview:create-webview-window", { label: "ivra-popout-admin", ...options });
    await expect(createWindow("taken", { url: "index.html" })).rejects.toThrow("already exists");
  });
});

describe("self-updater", () => {
  it("reports no update as null", async () => {
    injectBridge().answers.set("updater:check", () => null);
    expect(await checkForUpdate()).toBeNull();
  });

  it("maps the feed's fields and downloads with progress, listening only meanwhile", async () => {
    injectBridge().answers.set("updater:check", () => ({
      version: "0.3.0",
      currentVersion: "0.2.8",
      notes: "Fixes",
      pubDate: "2026-01-02",
    }));
    bridge.answers.set("updater:download-and-install", () => {
      bridge.fire(UPDATE_PROGRESS_EVENT, { event: "Started", data: { contentLength: 10 } });
      bridge.fire(UPDATE_PROGRESS_EVENT, { event: "Progress", data: { chunkLength: 10 } });
      return null;
    });
    const update = await checkForUpdate();
    expect(update).toMatchObject({ version: "0.3.0", currentVersion: "0.2.8", body: "Fixes", date: "2026-01-02" });
    const events: DownloadEvent[] = [];
    await update!.downloadAndInstall((e) => events.push(e));
    expect(events.map((e) => e.event)).toEqual(["Started", "Progress"]);
    expect(bridge.call).toHaveBeenLastCalledWith("updater:download-and-install", { version: "0.3.0" });
    await Promise.resolve();
    expect(bridge.listening(UPDATE_PROGRESS_EVENT)).toBe(0);
  });

  it("stops listening when the install fails", async () => {
    injectBridge().answers.set("updater:check", () => ({ version: "0.3.0", currentVersion: "0.2.8", notes: null, pubDate: null }));
    bridge.answers.set("updater:download-and-install", () => {
      throw new Error("signature did not verify");
    });
    const update = await checkForUpdate();
    await expect(update!.downloadAndInstall(() => {})).rejects.toThrow("signature did not verify");
    await Promise.resolve();
    expect(bridge.listening(UPDATE_PROGRESS_EVENT)).toBe(0);
  });
});

describe("files dragged onto the window", () => {
  it("reports each phase with paths and position until stopped", async () => {
    injectBridge();
    const seen: FileDragEvent[] = [];
    const stop = await onFileDrag((e) => seen.push(e));
    bridge.fire("ivra://drag-enter", { paths: ["/a.cube"], position: { x: 1, y: 2 } });
    bridge.fire("ivra://drag-drop", { paths: ["/a.cube"], position: { x: 3, y: 4 } });
    stop();
    await Promise.resolve();
    bridge.fire("ivra://drag-leave", { paths: [], position: { x: 0, y: 0 } });
    expect(seen).toEqual([
      { kind: "enter", paths: ["/a.cube"], position: { x: 1, y: 2 } },
      { kind: "drop", paths: ["/a.cube"], position: { x: 3, y: 4 } },
    ]);
    for (const kind of ["enter", "over", "drop", "leave"]) expect(bridge.listening(`ivra://drag-${kind}`)).toBe(0);
  });
});

describe("dialogs, links, process and drag", () => {
  it.each([
    [
      "saveDialog",
      () => saveDialog({ defaultPath: "/x.csv", filters: [{ name: "CSV", extensions: ["csv"] }] }),
      "dialog:save",
      { defaultPath: "/x.csv", filters: [{ name: "CSV", extensions: ["csv"] }] },
    ],
    ["message", () => message("Done", { kind: "info" }), "dialog:message", { message: "Done", kind: "info" }],
    ["openUrl", () => openUrl("https://ivra.example/terms"), "shell:open", { path: "https://ivra.example/terms" }],
    ["exit", () => exit(), "process:exit", { code: 0 }],
    ["relaunch", () => relaunch(), "process:restart", {}],
    [
      "startDrag",
      () => startDrag({ paths: ["/a/b.cube"], icon: "/tmp/p.png" }),
      "drag:start-drag",
      { items: ["/a/b.cube"], icon: "/tmp/p.png" },
    ],
    ["startDrag without icon", () => startDrag({ paths: ["/a/b.cube"] }), "drag:start-drag", { items: ["/a/b.cube"], icon: "" }],
  ])("%s", async (_name, run, operation, args) => {
    injectBridge().answers.set(operation, () => null);
    await run();
    expect(bridge.call).toHaveBeenCalledWith(operation, args);
  });
});

import { afterEach, describe, expect, it } from "vitest";

import { installFakeShell, type FakeShell } from "./fake";
import {
  UPDATE_PROGRESS_EVENT,
  checkForUpdate,
  createWindow,
  currentWindow,
  emit,
  emitTo,
  findWindow,
  getVersion,
  invoke,
  isDesktop,
  listen,
  onFileDrag,
  startDrag,
  type FileDragEvent,
  type DownloadEvent,
} from "./index";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
});

describe("outside the desktop app", () => {
  it("reports a plain browser and rejects calls", async () => {
    expect(isDesktop()).toBe(false);
    await expect(invoke("read_manifest")).rejects.toThrow("read_manifest: not running in the desktop app");
    await expect(getVersion()).rejects.toThrow("not running in the desktop app");
  });
});

describe("commands", () => {
  it("passes the argument object and gives the answer or the error text", async () => {
    shell = installFakeShell();
    shell.answer("get_platform", () => "macos");
    shell.answer("read_manifest", () => {
      throw new Error("Failed to read manifest: boom");
    });
    expect(isDesktop()).toBe(true);
    // @ts-expect-error: get_platform takes no arguments, but whatever is given is passed on.
    await expect(invoke<string>("get_platform", { a: 1 })).resolves.toBe("macos");
    await expect(invoke("read_manifest")).rejects.toThrow("Failed to read manifest: boom");
    // @ts-expect-error: only the program's command names type-check.
    await expect(invoke("nope")).rejects.toThrow("Command nope not found");
    expect(shell.calls.map((c) => [c.kind, c.name, c.args])).toEqual([
      ["invoke", "get_platform", { a: 1 }],
      ["invoke", "read_manifest", {}],
      ["invoke", "nope", {}],
    ]);
  });

  it("hands byte arguments over as they are", async () => {
    shell = installFakeShell();
    shell.answer("save_package_chunk", (args) => (args.data as Uint8Array).byteLength);
    await expect(invoke("save_package_chunk", { fileName: "p.zip", data: new Uint8Array(5) })).resolves.toBe(5);
  });
});

describe("events", () => {
  it("delivers to listeners until they stop, and sends to all or one window", async () => {
    shell = installFakeShell("ivra-popout-article");
    const heard: unknown[] = [];
    const stop = await listen<{ storyId: string }>("article:open", (e) => heard.push(e.payload.storyId));
    shell.deliver("article:open", { storyId: "s1" });
    stop();
    shell.deliver("article:open", { storyId: "s2" });
    expect(heard).toEqual(["s1"]);

    await emit("sync:lang-changed", "zh");
    await emitTo("main", "plugin-detail:open", { pluginId: "p" });
    expect(shell.emitted).toEqual([
      { target: null, event: "sync:lang-changed", payload: "zh" },
      { target: "main", event: "plugin-detail:open", payload: { pluginId: "p" } },
    ]);
  });
});

describe("windows", () => {
  it("addresses operations to a label and creates popouts", async () => {
    shell = installFakeShell();
    shell.answer("window:get-all-windows", () => ["main"]);
    shell.answer("webview:create-webview-window", () => null);
    shell.answer("window:show", () => null);
    shell.answer("window:set-title", () => null);
    expect(await findWindow("ivra-popout-admin")).toBeNull();
    const popout = await createWindow("ivra-popout-admin", { url: "index.html?window=admin", width: 1219, height: 950 });
    await popout.show();
    await currentWindow().setTitle("Story");
    expect(shell.calls.slice(1).map((c) => [c.name, c.args])).toEqual([
      ["webview:create-webview-window", { label: "ivra-popout-admin", url: "index.html?window=admin", width: 1219, height: 950 }],
      ["window:show", { label: "ivra-popout-admin" }],
      ["window:set-title", { label: "main", title: "Story" }],
    ]);
  });

  it("rejects a popout the shell cannot create with its error", async () => {
    shell = installFakeShell();
    shell.answer("webview:create-webview-window", () => {
      throw new Error("a window with the label ivra-popout-admin already exists");
    });
    await expect(createWindow("ivra-popout-admin", { url: "index.html?window=admin" })).rejects.toThrow("already exists");
  });
});

describe("self-updater", () => {
  it("reports no update as null", async () => {
    shell = installFakeShell();
    shell.answer("updater:check", () => null);
    expect(await checkForUpdate()).toBeNull();
  });

  it("downloads with progress events and stops listening afterwards", async () => {
    shell = installFakeShell();
    const fake = shell;
    fake.answer("updater:check", () => ({ version: "0.3.0", currentVersion: "0.2.8", notes: "Fixes", pubDate: null }));
    fake.answer("updater:download-and-install", () => {
      fake.deliver(UPDATE_PROGRESS_EVENT, { event: "Started", data: { contentLength: 10 } });
      fake.deliver(UPDATE_PROGRESS_EVENT, { event: "Progress", data: { chunkLength: 10 } });
      return null;
    });
    const update = await checkForUpdate();
    expect(update).toMatchObject({ version: "0.3.0", body: "Fixes" });
    const events: DownloadEvent[] = [];
    await update!.downloadAndInstall((e) => events.push(e));
    fake.deliver(UPDATE_PROGRESS_EVENT, { event: "Finished" });
    expect(events.map((e) => e.event)).toEqual(["Started", "Progress"]);
    expect(fake.calls.at(-1)).toEqual({ kind: "call", name: "updater:download-and-install", args: { version: "0.3.0" } });
  });
});

describe("files dragged onto the window", () => {
  it("reports each phase with paths and position until stopped", async () => {
    shell = installFakeShell();
    const seen: FileDragEvent[] = [];
    const stop = await onFileDrag((e) => seen.push(e));
    shell.deliver("ivra://drag-enter", { paths: ["/a.cube"], position: { x: 1, y: 2 } });
    shell.deliver("ivra://drag-drop", { paths: ["/a.cube"], position: { x: 3, y: 4 } });
    stop();
    shell.deliver("ivra://drag-leave", { paths: [], position: { x: 0, y: 0 } });
    expect(seen).toEqual([
      { kind: "enter", paths: ["/a.cube"], position: { x: 1, y: 2 } },
      { kind: "drop", paths: ["/a.cube"], position: { x: 3, y: 4 } },
    ]);
  });
});

describe("drag", () => {
  it("sends absolute paths and the drag image", async () => {
    shell = installFakeShell();
    shell.answer("drag:start-drag", () => null);
    await startDrag({ paths: ["/a/b.cube"], icon: "/tmp/drag-preview.png" });
    expect(shell.calls[0]).toEqual({ kind: "call", name: "drag:start-drag", args: { items: ["/a/b.cube"], icon: "/tmp/drag-preview.png" } });
  });
});

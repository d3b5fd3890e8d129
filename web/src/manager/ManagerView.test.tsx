import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Profiler, type ReactNode } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";

import { DISABLED_FOLDER, MANAGED_BASE_FOLDER, installStore, useInstallStore, type InstallationRecord } from "../install";
import { RESOLVE, TestBackend } from "../install/testBackend";
import { toastStore } from "../lib";
import { resetDragPlatformForTesting } from "../lib/controls/DragOut";
import { useFavoritesStore, useTagsStore } from "../market";
import { installFakeShell, type FakeShell } from "../platform/fake";
import { DRAG_TYPE } from "./dragPayload";
import { ManagerView } from "./ManagerView";
import { managerViewStore } from "./managerViewStore";
import { COLUMN_LAYOUT_KEY } from "./viewModel";
import { buildSidebarModel, configuredRoots, nodeRecords, offersFolderActions, parseDirId, type FolderNode } from "./sidebarModel";
import { platformWords } from "../lib/platformWords";

const LUT = `${RESOLVE}/LUT`;
const PG = `${RESOLVE}/PowerGrades`;
const SCRIPTS = "/home/tester/Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion/Scripts";
const initialInstall = useInstallStore.getState();

let backend: TestBackend;
let shell: FakeShell;

const toasts = () => toastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);
const node = (id: string) => document.querySelector<HTMLElement>(`[data-node-id="${CSS.escape(id)}"]`)!;
const rows = () => Array.from(document.querySelectorAll<HTMLElement>(".manager-row"));
const rowNames = () => rows().map((row) => row.getAttribute("aria-label"));
const commands = (name: string) => shell.calls.filter((c) => c.name === name);

// A LUT add-on the application installed, in its own folder of the LUT root.
const managedRecord = (id: string, fields: Partial<InstallationRecord> = {}): Partial<InstallationRecord> => ({
  pluginId: id,
  pluginName: id,
  pluginType: "lut",
  version: "1.0.0",
  hostApp: "davinci-resolve",
  installedAt: "2026-01-01T00:00:00.000Z",
  installRoot: LUT,
  installFolder: `${LUT}/ivraworks_${id}`,
  ivraManagedFolder: `${LUT}/ivraworks_${id}`,
  installedFiles: [`${LUT}/ivraworks_${id}/x.cube`],
  status: "installed",
  installStrategy: "copy-files",
  ...fields,
});

async function start(files: string[] = [], records: Partial<InstallationRecord>[] = [], wrap = (view: ReactNode) => view) {
  for (const path of files) backend.writeFile(path, `data of ${path}`);
  if (records.length > 0) {
    await installStore.getState().loadManifest();
    const manifest = installStore.getState().manifest;
    manifest.installations = records as InstallationRecord[];
    backend.writeFile(`/data/IVRA Manager/manifest.json`, JSON.stringify(manifest));
  }
  installStore.setState({ manifestLoaded: false });
  const view = render(wrap(<ManagerView />));
  await act(async () => installStore.getState().loadManifest());
  await waitFor(() => expect(managerViewStore.getState().autoScanned).toBe(true));
  await waitFor(() => expect(installStore.getState().isScanning).toBe(false));
  await act(async () => {});
  return view;
}

async function select(id: string, mode: "list" | "grid" = "list") {
  managerViewStore.setState({ viewMode: mode });
  await act(async () => fireEvent.click(node(id)));
}

// jsdom lays nothing out: the content area gets the height of a window.
const clientHeight = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!;
beforeAll(() => {
  Object.defineProperty(Element.prototype, "clientHeight", {
    configurable: true,
    get(this: Element) {
      return this.classList.contains("manager-content") ? 800 : 0;
    },
  });
});
afterAll(() => Object.defineProperty(Element.prototype, "clientHeight", clientHeight));

// For one test, what jsdom answers for one of the elements' sizes.
function sizeForTest(name: "clientWidth" | "clientHeight", size: (element: Element) => number) {
  const own = Object.getOwnPropertyDescriptor(Element.prototype, name)!;
  onTestFinished(() => {
    Object.defineProperty(Element.prototype, name, own);
  });
  Object.defineProperty(Element.prototype, name, {
    configurable: true,
    get(this: Element) {
      return size(this);
    },
  });
}

// The list's width as the window would have it: three cards fit in a row.
const withListWidth = () =>
  sizeForTest("clientWidth", (element) =>
    element.classList.contains("manager-virtual") || element.classList.contains("manager-content") ? 877 : 0,
  );

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  backend = new TestBackend();
  shell = installFakeShell();
  backend.attach(shell);
  for (const name of ["open_folder", "reveal_files", "save_drag_preview"]) shell.answer(name, () => null);
  shell.answer("get_platform", () => "linux");
  resetDragPlatformForTesting("linux");
  useInstallStore.setState(initialInstall, true);
  managerViewStore.setState({ selectedNode: null, autoScanned: false, viewMode: "grid" });
  useFavoritesStore.setState({ favoriteIds: [] });
  useTagsStore.setState({ tags: {}, pluginTags: {} });
  Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => {}) } });
});

afterEach(() => {
  vi.restoreAllMocks();
  delete (window as { __ivraDragPayload?: unknown }).__ivraDragPayload;
});

describe("start", () => {
  it("shows the loading panel, then the error panel whose Reload loads again", async () => {
    installStore.setState({ manifestLoaded: false });
    const view = render(<ManagerView />);
    expect(screen.getByRole("status")).toHaveTextContent("Loading...");
    const loadManifest = vi.fn(async () => {});
    installStore.setState({ manifestLoaded: true, manifestError: "Failed to read manifest: broken", loadManifest });
    view.rerender(<ManagerView />);
    expect(screen.getByRole("alert")).toHaveTextContent("Failed to load plugins");
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    expect(loadManifest).toHaveBeenCalledOnce();
  });

  it("shows the empty panel when nothing is installed", async () => {
    await start();
    expect(screen.getByText("尚未安裝任何插件")).toBeInTheDocument();
    expect(screen.getByText("前往 Market 瀏覽並安裝插件")).toBeInTheDocument();
  });

  it("keeps Refresh when nothing is known: files copied in since the start are found", async () => {
    await start();
    backend.writeFile(`${LUT}/Copied in.cube`, "lut");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Refresh" })));
    await waitFor(() => expect(screen.queryByText("尚未安裝任何插件")).toBeNull());
    expect(node("all")).toHaveTextContent("All Files1");
  });

  it("says which install root cannot be written, also with nothing installed", async () => {
    backend.readOnly.add(`${RESOLVE}/LUT`);
    await start();
    const note = await screen.findByRole("note");
    expect(note).toHaveTextContent(`IVRA Manager cannot write to ${RESOLVE}/LUT, so nothing can be installed there.`);
    expect(note).not.toHaveTextContent("PowerGrades");
  });

  it.each([
    ["on Refresh", "refresh"],
    ["when the manager is shown again", "shown"],
  ] as const)("takes the note away once the root can be written again, looked at %s", async (_name, how) => {
    backend.readOnly.add(`${RESOLVE}/LUT`);
    const view = await start([`${RESOLVE}/LUT/a.cube`]);
    expect(await screen.findByRole("note")).toHaveTextContent(`${RESOLVE}/LUT`);
    backend.readOnly.delete(`${RESOLVE}/LUT`);
    if (how === "refresh") {
      await act(async () => fireEvent.click(screen.getByTitle("Refresh installed plugins")));
    } else {
      view.rerender(<ManagerView active={false} />);
      view.rerender(<ManagerView active />);
    }
    await waitFor(() => expect(screen.queryByRole("note")).toBeNull());
  });

  it("scans once per run and refreshes after a failed scan", async () => {
    const refresh = vi.fn(async () => ({ removed: 0, message: "" }));
    installStore.setState({
      scanInstallRoots: vi.fn(async () => Promise.reject(new Error("scan broke"))),
      refreshFromInstallRoots: refresh,
    });
    installStore.setState({ manifestLoaded: true });
    const view = render(<ManagerView />);
    await waitFor(() => expect(refresh).toHaveBeenCalledOnce());
    view.unmount();
    render(<ManagerView />);
    await act(async () => {});
    expect(installStore.getState().scanInstallRoots).toHaveBeenCalledOnce();
    expect(toasts().filter((t) => t.startsWith("error"))).toEqual([]);
  });
});

describe("sidebar and listing", () => {
  const FILES = [`${LUT}/top.cube`, `${LUT}/Film/Kodak/k.cube`, `${LUT}/Film/f.cube`, `${LUT}/DCTL/d.dctl`, `${PG}/Looks/p.drx`];

  it("lists what the scan found, by folder, kind and search", async () => {
    await start(FILES);
    expect(node("all")).toHaveTextContent("All Files5");
    expect(node("type:lut")).toHaveTextContent("ALL LUT3");
    expect(node(`dir:lut:${LUT}`)).toHaveTextContent("LUT folder3");
    await select("type:lut");
    expect(rowNames()).toEqual(["top", "f", "k"]);
    expect(screen.getAllByRole("heading").map((h) => h.textContent)).toEqual(["本層檔案1", "子資料夾檔案2"]);
    await select(`dir:lut:${LUT}`);
    await select(`dir:lut:${LUT}/Film`);
    expect(rowNames()).toEqual(["f", "k"]);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "kod" } });
    expect(node(`dir:lut:${LUT}/Film/Kodak`)).toBeInTheDocument();
    expect(document.querySelector(`[data-node-id="${CSS.escape(`dir:lut:${LUT}/Film`)}"]`)).toHaveAttribute("aria-expanded", "true");
    expect(node("all")).toHaveTextContent("All Files1");
    expect(screen.queryByText("ALL PowerGrade")).not.toBeInTheDocument();
  });

  it("shows cards in grid mode and the discovered PowerGrade under PG", async () => {
    await start(FILES);
    await select("all", "grid");
    fireEvent.click(screen.getByRole("button", { name: "Filter by type" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "PG" }));
    expect(Array.from(document.querySelectorAll(".market-card")).map((c) => c.getAttribute("aria-label"))).toEqual(["p"]);
  });

  it("keeps a folder path with ':' selectable", async () => {
    await start([`${LUT}/Vol:2/a.cube`, `${LUT}/Vol/b.cube`]);
    await select(`dir:lut:${LUT}/Vol:2`);
    expect(rowNames()).toEqual(["a"]);
  });

  it.each([
    ["a name with a slash", "a/b", "error: Folder name must not contain / or \\ and must not be . or .."],
    ["a dot-dot name", "..", "error: Folder name must not contain / or \\ and must not be . or .."],
    ["an existing folder", "Film", 'error: Folder "Film" already exists'],
    ["a new folder", "Grain", 'success: Created folder "Grain"'],
  ])("new folder: %s", async (_name, typed, message) => {
    await start(FILES);
    fireEvent.contextMenu(node("type:lut"));
    fireEvent.click(screen.getByRole("menuitem", { name: "New Folder" }));
    const field = screen.getByPlaceholderText("New folder name");
    fireEvent.change(field, { target: { value: typed } });
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    await waitFor(() => expect(toasts()).toContain(message));
    expect(backend.exists(`${LUT}/a`)).toBe(false);
    // The DCTL and LUT kinds share the LUT root; a new folder goes to the kind
    // that was right-clicked, shows at once and is chosen.
    if (typed === "Grain") {
      await waitFor(() => expect(node(`dir:lut:${LUT}/Grain`)).toHaveTextContent("Grain0"));
      expect(node(`dir:lut:${LUT}/Grain`)).toHaveAttribute("aria-selected", "true");
      expect(document.querySelector(`[data-node-id="${CSS.escape(`dir:dctl:${LUT}/Grain`)}"]`)).toBeNull();
    }
  });

  it.each([
    ["the Menu key", { key: "ContextMenu" }],
    ["Shift+F10", { key: "F10", shiftKey: true }],
  ])("%s opens the context menu of the focused folder and of the focused row, walked by the arrows", async (_name, keys) => {
    await start(FILES);
    await select(`dir:lut:${LUT}`);
    const press = (key: string) => fireEvent.keyDown(document.activeElement ?? document.body, { key });
    const folder = node(`dir:lut:${LUT}/Film`);
    folder.focus();
    fireEvent.keyDown(folder, keys);
    const menu = screen.getByRole("menu");
    await waitFor(() => expect(within(menu).getAllByRole("menuitem")[0]).toHaveFocus());
    // The keyboard opened it: its first item shows the ring before any arrow is pressed.
    expect(within(menu).getAllByRole("menuitem")[0]).toHaveAttribute("data-key-focus");
    press("ArrowDown");
    expect(within(menu).getAllByRole("menuitem")[1]).toHaveFocus();
    press("Escape");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(folder).toHaveFocus();

    const row = rows()[0]!;
    row.focus();
    fireEvent.keyDown(row, keys);
    expect(within(screen.getByRole("menu")).getByRole("menuitem", { name: "Copy Path" })).toBeInTheDocument();
  });

  it("renames a folder but offers no rename on a root or the DCTL folder", async () => {
    await start(FILES);
    await select(`dir:lut:${LUT}`);
    for (const fixed of [`dir:lut:${LUT}`, `dir:dctl:${LUT}/DCTL`]) {
      fireEvent.contextMenu(node(fixed));
      expect(screen.queryByRole("menuitem", { name: "Rename" })).not.toBeInTheDocument();
      fireEvent.keyDown(document, { key: "Escape" });
    }
    fireEvent.contextMenu(node(`dir:lut:${LUT}/Film`));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const field = screen.getByPlaceholderText("Folder name");
    expect(field).toHaveValue("Film");
    fireEvent.change(field, { target: { value: "Cinema" } });
    await act(async () => fireEvent.blur(field));
    await waitFor(() => expect(toasts()).toContain('success: Renamed folder to "Cinema"'));
    expect(backend.exists(`${LUT}/Cinema/Kodak/k.cube`)).toBe(true);
  });

  it("gives the Scripts section its root: it opens and takes a new folder", async () => {
    await start([`${SCRIPTS}/Utility/tool.lua`]);
    expect(node("type:scripts")).toHaveTextContent("ALL Scripts1");
    fireEvent.contextMenu(node("type:scripts"));
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: platformWords.en.openInFileManager })));
    expect(commands("open_folder").map((c) => c.args)).toEqual([{ path: SCRIPTS }]);
    fireEvent.contextMenu(node("type:scripts"));
    fireEvent.click(screen.getByRole("menuitem", { name: "New Folder" }));
    const field = screen.getByPlaceholderText("New folder name");
    fireEvent.change(field, { target: { value: "Tools" } });
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    await waitFor(() => expect(toasts()).toContain('success: Created folder "Tools"'));
    expect(backend.nodes.get(`${SCRIPTS}/Tools`)?.kind).toBe("dir");
  });

  it("leaves what went to the Trash out of the counts", async () => {
    await start([`${LUT}/a.cube`, `${LUT}/b.cube`]);
    const installed = () => screen.getByTitle("Total installed").querySelector("dd")!.textContent;
    expect([node("all").textContent, installed()]).toEqual(["All Files2", "2"]);
    await select("all");
    fireEvent.contextMenu(rows()[0]!);
    fireEvent.click(screen.getByRole("menuitem", { name: "Move to Trash" }));
    await act(async () => fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Move to Trash" })));
    await waitFor(() => expect(rowNames()).toEqual(["b"]));
    expect([node("all").textContent, installed()]).toEqual(["All Files1", "1"]);
  });

  it("moves a folder's files to the Trash, counting what moved, and keeps the folder", async () => {
    await start(FILES);
    await select(`dir:lut:${LUT}`);
    backend.failOnce({ command: "move_to_trash", when: "before", match: (a) => String(a.path).endsWith("f.cube") });
    fireEvent.contextMenu(node(`dir:lut:${LUT}/Film`));
    fireEvent.click(screen.getByRole("menuitem", { name: "Move to Trash" }));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog).toHaveTextContent('Move "Film" to Trash?');
    expect(dialog).toHaveTextContent("(2 file(s))");
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Move to Trash" })));
    await waitFor(() => expect(toasts()).toContain("success: Moved 1 file(s) from directory to Trash"));
    expect(backend.trash).toEqual([`${LUT}/Film/Kodak/k.cube`]);
    expect(backend.exists(`${LUT}/Film`)).toBe(true);
  });

  it("shows how far a folder's Move to Trash is, and the folder it emptied leaves the sidebar", async () => {
    await start([`${LUT}/Cool/a.cube`, `${LUT}/Cool/b.cube`, `${LUT}/Cool/c.cube`, `${LUT}/Warm.cube`]);
    await select(`dir:lut:${LUT}`);
    const said: string[] = [];
    const unsubscribe = toastStore.subscribe((state) => {
      for (const toast of state.toasts) if (!said.includes(`${toast.type}: ${toast.message}`)) said.push(`${toast.type}: ${toast.message}`);
    });
    fireEvent.contextMenu(node(`dir:lut:${LUT}/Cool`));
    fireEvent.click(screen.getByRole("menuitem", { name: "Move to Trash" }));
    await act(async () => fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Move to Trash" })));
    await waitFor(() => expect(toasts()).toContain("success: Moved 3 file(s) from directory to Trash"));
    unsubscribe();
    expect(said.filter((line) => line.startsWith("loading: Moving"))).toEqual(
      [0, 1, 2, 3].map((done) => `loading: Moving the files of “Cool” to the Trash… ${done} of 3`),
    );
    await waitFor(() => expect(document.querySelector(`[data-node-id="${CSS.escape(`dir:lut:${LUT}/Cool`)}"]`)).toBeNull());
    expect(node(`dir:lut:${LUT}`)).toBeInTheDocument();
  });
});

describe("the folder forest", () => {
  const ROOTS = [LUT, PG, SCRIPTS];
  const underRoot = (path: string) => ROOTS.some((root) => path === root || path.startsWith(`${root}/`));
  const allNodes = () => {
    const { manifest, scannedDirs } = installStore.getState();
    const model = buildSidebarModel(manifest.installations, scannedDirs, configuredRoots(manifest));
    const out: Array<{ kind: string; node: FolderNode }> = [];
    const walk = (kind: string, nodes: FolderNode[]) =>
      nodes.forEach((node) => {
        out.push({ kind, node });
        walk(kind, node.children);
      });
    for (const group of model.typeGroups) walk(group.type, group.roots);
    return { model, nodes: out };
  };
  const menuLabels = (element: HTMLElement) => {
    fireEvent.contextMenu(element);
    const labels = screen.getAllByRole("menuitem").map((item) => item.textContent ?? "");
    fireEvent.keyDown(document, { key: "Escape" });
    return labels;
  };

  it.each([
    ["a LUT", `${LUT}/Looks/Warm.cube`, "lut", `${LUT}/Looks`],
    ["a DCTL", `${LUT}/DCTL/Tools/Grain.dctl`, "dctl", `${LUT}/DCTL/Tools`],
    ["a PowerGrade", `${PG}/Stills/Skin.drx`, "powergrade", `${PG}/Stills`],
    ["a Fusion script", `${SCRIPTS}/Utility/Tool.lua`, "scripts", `${SCRIPTS}/Utility`],
  ])("after disabling %s and a rescan, holds only folders under roots, each taking what it counts", async (_name, path, kind, folder) => {
    await start([path, `${LUT}/Looks/Cool.cube`, `${PG}/Base.drx`]);
    const id = `discovered:${path}`;
    await act(async () => installStore.getState().togglePluginEnabled(id));
    // A file in the disabled folder that no record knows the place of.
    backend.writeFile(`${DISABLED_FOLDER}/Stray.cube`, "stray");
    await act(async () => void (await installStore.getState().scanInstallRoots()));

    const { model, nodes } = allNodes();
    expect(nodes.filter(({ node }) => !underRoot(node.dirPath)).map(({ node }) => node.dirPath)).toEqual([]);
    const home = nodes.find((n) => n.kind === kind && n.node.dirPath === folder)!;
    expect(home.node.files.map((r) => r.pluginId)).toContain(id);
    for (const { node } of nodes) expect(nodeRecords(node)).toHaveLength(node.totalCount);
    // The stray file is listed under its kind but has no folder.
    const lut = model.typeGroups.find((g) => g.type === "lut")!;
    expect(lut.unplaced.map((r) => r.pluginName)).toEqual(["Stray"]);
    expect(lut.totalCount).toBe(lut.roots.reduce((sum, r) => sum + r.totalCount, 0) + 1);
    const roots = configuredRoots(installStore.getState().manifest);
    for (const refused of [RESOLVE, MANAGED_BASE_FOLDER, DISABLED_FOLDER, "/home/tester", "/data/IVRA Manager"]) {
      expect(offersFolderActions(refused, roots)).toBe(false);
    }

    // Its folder lists it, disabled.
    const folderId = `dir:${kind}:${folder}`;
    if (!document.querySelector(`[data-node-id="${CSS.escape(folderId)}"]`))
      await select(`dir:${kind}:${folder.slice(0, folder.lastIndexOf("/"))}`);
    await select(folderId, "list");
    const name = path.slice(path.lastIndexOf("/") + 1).replace(/\.[^.]*$/, "");
    expect(rowNames()).toContain(name);
    // Seen from its root, it lies in a sub-folder.
    await select(`dir:${kind}:${kind === "powergrade" ? PG : kind === "scripts" ? SCRIPTS : LUT}`, "list");
    const order = Array.from(document.querySelectorAll(".manager-content .manager-group-head, .manager-content .manager-row"), (e) =>
      e.classList.contains("manager-row") ? e.getAttribute("aria-label") : "head",
    );
    const heads = Array.from(document.querySelectorAll(".manager-content .manager-group-head"), (e) => e.textContent ?? "");
    expect(heads.at(-1)).toContain("子資料夾檔案");
    expect(order.indexOf(name)).toBeGreaterThan(order.lastIndexOf("head"));

    for (const element of Array.from(document.querySelectorAll<HTMLElement>('[data-node-id^="dir:"]'))) {
      const path = parseDirId(element.dataset.nodeId!)!.path;
      expect(underRoot(path)).toBe(true);
      const labels = menuLabels(element);
      if (!labels.includes("Move to Trash")) continue;
      const count = element.querySelector(".manager-count")!.textContent;
      fireEvent.contextMenu(element);
      fireEvent.click(screen.getByRole("menuitem", { name: "Move to Trash" }));
      expect(screen.getByRole("alertdialog")).toHaveTextContent(`(${count} file(s))`);
      fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    }
  });

  it("moves to the Trash only the records a folder counts: not another kind's, nor the application's own", async () => {
    await start(
      [`${LUT}/Looks/Warm.cube`, `${LUT}/Cool.cube`, `${LUT}/DCTL/Grain.dctl`, `${LUT}/ivraworks_own/x.cube`],
      [managedRecord("own")],
    );
    await select(`dir:lut:${LUT}`);
    fireEvent.contextMenu(node(`dir:lut:${LUT}`));
    fireEvent.click(screen.getByRole("menuitem", { name: "Move to Trash" }));
    expect(screen.getByRole("alertdialog")).toHaveTextContent("(2 file(s))");
    await act(async () => fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Move to Trash" })));
    await waitFor(() => expect(toasts()).toContain("success: Moved 2 file(s) from directory to Trash"));
    expect([...backend.trash].sort()).toEqual([`${LUT}/Cool.cube`, `${LUT}/Looks/Warm.cube`]);
    expect(backend.exists(`${LUT}/DCTL/Grain.dctl`)).toBe(true);
    expect(backend.exists(`${LUT}/ivraworks_own/x.cube`)).toBe(true);
  });
});

describe("row actions", () => {
  it("disables and enables a file from its menu, and moves it to the Trash", async () => {
    await start([`${LUT}/a.cube`]);
    await select("all");
    const menu = async (label: string) => {
      fireEvent.contextMenu(rows()[0]!);
      await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: label })));
    };
    await menu("Disable");
    await waitFor(() => expect(toasts()).toContain("success: a disabled"));
    expect(backend.exists(`${LUT}/a.cube`)).toBe(false);
    expect(rows()[0]).toHaveClass("manager-row-disabled");
    await menu("Enable");
    await waitFor(() => expect(toasts()).toContain("success: a enabled"), {
      onTimeout: (e) => new Error(`${e.message}\n${toasts().join("\n")}`),
    });
    expect([...backend.nodes.keys()].filter((k) => k.endsWith(".cube"))).toEqual([`${LUT}/a.cube`]);
    await menu("Move to Trash");
    expect(screen.getByRole("alertdialog")).toHaveTextContent('Move "a" to Trash?');
    await act(async () => fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Move to Trash" })));
    await waitFor(() => expect(backend.trash).toEqual([`${LUT}/a.cube`]));
  });

  it.each([
    ["Copy Path", "info: Path copied to clipboard"],
    [platformWords.en.revealInFileManager, null],
  ])("%s", async (label, message) => {
    await start([`${LUT}/a.cube`]);
    await select("all");
    fireEvent.contextMenu(rows()[0]!);
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: label })));
    if (message) expect(toasts()).toContain(message);
    else expect(commands("open_folder").map((c) => c.args)).toEqual([{ path: `${LUT}/a.cube` }]);
  });

  it("renames the record, leaving the file where it is", async () => {
    await start([`${LUT}/a.cube`]);
    await select("all");
    fireEvent.contextMenu(rows()[0]!);
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const field = screen.getByRole("textbox", { name: "Name" });
    fireEvent.change(field, { target: { value: "  Warm  " } });
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    expect(toasts()).toContain('info: Renamed to "Warm"');
    expect(rowNames()).toEqual(["Warm"]);
  });
});

describe("selection and batch actions", () => {
  const many = Array.from({ length: 450 }, (_, i) => `${LUT}/f${String(i).padStart(3, "0")}.cube`);

  it("Select All takes every page; reveal sends them in one call", async () => {
    await start(many);
    await select("all");
    expect(screen.getByText("1/3")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Page 3" }));
    fireEvent.contextMenu(rows()[0]!);
    fireEvent.click(screen.getByRole("menuitem", { name: "多選" }));
    fireEvent.click(screen.getByRole("button", { name: /Select All/ }));
    expect(screen.getByText("☑ 450")).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: platformWords.en.revealInFileManager })));
    expect(commands("reveal_files")).toHaveLength(1);
    expect((commands("reveal_files")[0]!.args.paths as string[]).length).toBe(450);
  });

  it("returns to page 1 when the sort changes", async () => {
    await start(many);
    await select("all");
    fireEvent.click(screen.getByRole("button", { name: "Page 3" }));
    expect(screen.getByText("3/3")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Sort by" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Size" }));
    expect(screen.getByText("1/3")).toBeInTheDocument();
  });

  it("goes on past a failed removal and reports it once", async () => {
    await start([`${LUT}/a.cube`, `${LUT}/b.cube`, `${LUT}/c.cube`]);
    await select("all");
    backend.failOnce({
      command: "move_to_trash",
      when: "before",
      message: "Trash is full",
      match: (a) => String(a.path).endsWith("b.cube"),
    });
    fireEvent.contextMenu(rows()[0]!);
    fireEvent.click(screen.getByRole("menuitem", { name: "多選" }));
    fireEvent.click(screen.getByRole("button", { name: /Select All/ }));
    fireEvent.click(screen.getByRole("button", { name: "Remove selected" }));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog).toHaveTextContent("Move 3 selected items to Trash?");
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Move to Trash (3)" })));
    await waitFor(() => expect(toasts()).toContain("error: 1 of 3 item(s) failed: Move to trash failed: Trash is full"));
    expect(backend.trash).toEqual([`${LUT}/a.cube`, `${LUT}/c.cube`]);
    // The selection is emptied; multi-select stays on for the next batch.
    expect(screen.getByText("☑ 0")).toBeInTheDocument();
  });

  it("counts a batch's failures over the records it tried, and stays in multi-select", async () => {
    installStore.setState({
      scanInstallRoots: async () => ({ discovered: 0, message: "" }),
      refreshFromInstallRoots: async () => ({ removed: 0, message: "" }),
    });
    await start(
      [`${LUT}/ivraworks_one/x.cube`, `${LUT}/ivraworks_two/x.cube`, `${LUT}/ivraworks_off/x.cube`],
      [managedRecord("one"), managedRecord("two"), managedRecord("off", { status: "disabled" })],
    );
    await select("ivra");
    backend.failOnce({
      command: "rename_file",
      when: "before",
      message: "Device busy",
      match: (a) => String(a.source).includes("ivraworks_one"),
    });
    fireEvent.contextMenu(rows()[0]!);
    fireEvent.click(screen.getByRole("menuitem", { name: "多選" }));
    fireEvent.click(screen.getByRole("button", { name: /Select All/ }));
    expect(screen.getByText("☑ 3")).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Disable selected" })));
    // "off" is already disabled and is not tried: one of the two tried failed.
    await waitFor(() =>
      expect(toasts().filter((t) => t.startsWith("error: "))).toEqual([
        expect.stringMatching(/^error: 1 of 2 item\(s\) failed: .*Device busy/),
      ]),
    );
    expect(installStore.getState().manifest.installations.find((r) => r.pluginId === "two")?.status).toBe("disabled");
    expect(screen.getByText("☑ 0")).toBeInTheDocument();
    expect(screen.getAllByRole("checkbox").length).toBeGreaterThan(0);
  });

  it("empties the selection when the node changes", async () => {
    await start([`${LUT}/a.cube`, `${PG}/p.drx`]);
    await select("all");
    fireEvent.contextMenu(rows()[0]!);
    fireEvent.click(screen.getByRole("menuitem", { name: "多選" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select a" }));
    expect(screen.getByText("☑ 1")).toBeInTheDocument();
    await select("type:powergrade");
    expect(screen.getByText("☑ 0")).toBeInTheDocument();
  });
});

describe("column headers", () => {
  it("moves a dragged header onto another and stores the order", async () => {
    localStorage.setItem(COLUMN_LAYOUT_KEY, JSON.stringify({ columnOrder: ["type-capsule", "name", "status", "date", "size"] }));
    await start([`${LUT}/a.cube`]);
    await select("all");
    const headers = () => Array.from(document.querySelectorAll<HTMLElement>("[data-column-id]")).map((h) => h.dataset.columnId);
    expect(headers()).toEqual(["type-capsule", "name", "tags", "status", "date", "size"]);
    const at = (id: string) => document.querySelector(`[data-column-id="${id}"]`)!;
    let under = at("size");
    document.elementFromPoint = () => under;
    fireEvent.mouseDown(at("name"), { button: 0 });
    fireEvent.mouseMove(document, { clientX: 1, clientY: 1 });
    expect(at("size")).toHaveClass("drop-right");
    fireEvent.mouseUp(document, { clientX: 1, clientY: 1 });
    expect(headers()).toEqual(["type-capsule", "tags", "status", "date", "size", "name"]);
    expect(JSON.parse(localStorage.getItem(COLUMN_LAYOUT_KEY)!).columnOrder).toEqual(headers());
    under = at("tags");
    fireEvent.mouseDown(at("tags"), { button: 0 });
    fireEvent.mouseUp(document, { clientX: 1, clientY: 1 });
    expect(headers()).toEqual(["type-capsule", "tags", "status", "date", "size", "name"]);
  });
});

describe("drop-in from the desktop", () => {
  let now = 1_000_000;
  const dropAt = async (paths: string[], inside = true) => {
    document.elementFromPoint = () => (inside ? screen.getByTestId("manager-content") : document.body);
    await act(async () => shell.deliver("ivra://drag-drop", { paths, position: { x: 400, y: 300 } }));
    await waitFor(() => expect(installStore.getState().isScanning).toBe(false));
  };

  beforeEach(() => {
    vi.spyOn(Date, "now").mockImplementation(() => now);
  });

  it("copies a .cube once within 300 ms, and reports it existing later", async () => {
    backend.writeFile("/home/tester/Desktop/look.cube", "LUT");
    await start([`${LUT}/a.cube`]);
    await dropAt(["/home/tester/Desktop/look.cube"]);
    await waitFor(() => expect(toasts()).toContain("success: 已复制 look.cube 到达芬奇目录"));
    expect(backend.text(`${LUT}/look.cube`)).toBe("LUT");
    now += 200;
    await dropAt(["/home/tester/Desktop/look.cube"]);
    expect(commands("copy_package_files")).toHaveLength(1);
    now += 1000;
    await dropAt(["/home/tester/Desktop/look.cube"]);
    await waitFor(() => expect(toasts()).toContain("info: 文件已存在，跳过 1 个（未覆盖）"));
    expect(commands("refresh_resolve_dctl_lists")).toHaveLength(1);
  });

  it("says how many were copied and how many were already there", async () => {
    backend.writeFile("/home/tester/Desktop/a.cube", "new");
    backend.writeFile("/home/tester/Desktop/b.cube", "LUT");
    await start([`${LUT}/a.cube`]);
    await dropAt(["/home/tester/Desktop/a.cube", "/home/tester/Desktop/b.cube"]);
    await waitFor(() => expect(toasts()).toContain("success: 已复制 1 个到达芬奇目录（1 个已存在跳过）"));
    expect(backend.text(`${LUT}/a.cube`)).toBe(`data of ${LUT}/a.cube`);
    expect(backend.text(`${LUT}/b.cube`)).toBe("LUT");
  });

  it.each([
    ["an unsupported kind", ["/home/tester/notes.txt"], "info: 不支持的格式 — 仅支持 .cube / .dctl / .dctle / .drx"],
    ["a failed copy", ["/home/tester/missing.cube"], "error: 复制失败 — 请检查目录权限"],
  ])("%s", async (_name, paths, message) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await start([`${LUT}/a.cube`]);
    await dropAt(paths);
    await waitFor(() => expect(toasts()).toContain(message));
    expect(toasts().some((t) => t.startsWith("success"))).toBe(false);
  });

  it("copies a folder of .drx files under the PowerGrades root, and ignores drops outside", async () => {
    backend.writeFile("/home/tester/Grades/one.drx", "1");
    backend.writeFile("/home/tester/Grades/sub/two.drx", "2");
    await start([`${LUT}/a.cube`]);
    await dropAt(["/home/tester/Grades"], false);
    expect(commands("copy_package_files")).toHaveLength(0);
    await dropAt(["/home/tester/Grades"]);
    await waitFor(() => expect(backend.text(`${PG}/Grades/sub/two.drx`)).toBe("2"));
    expect(toasts()).toContain("success: 已复制 Grades 到达芬奇目录");
  });

  it("makes no root that is not there: a drop for it is refused and nothing is made", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    backend.writeFile("/home/tester/Desktop/skin.drx", "pg");
    await start([`${LUT}/a.cube`]);
    // The PowerGrades folder's disk has gone since the manager started.
    for (const key of Array.from(backend.nodes.keys())) if (key === PG || key.startsWith(`${PG}/`)) backend.nodes.delete(key);
    await dropAt(["/home/tester/Desktop/skin.drx"]);
    await waitFor(() => expect(toasts()).toContain("error: 复制失败 — 请检查目录权限"));
    expect(backend.exists(PG)).toBe(false);
  });

  it("shows the overlay while files are over the content area", async () => {
    await start([`${LUT}/a.cube`]);
    document.elementFromPoint = () => screen.getByTestId("manager-content");
    await act(async () => shell.deliver("ivra://drag-enter", { paths: ["/x/a.cube", "/x/b.drx"], position: { x: 1, y: 1 } }));
    expect(screen.getByText("松开以安装").parentElement).toHaveTextContent("🎞️松开以安装LUT / PowerGrade");
    await act(async () => shell.deliver("ivra://drag-leave", { paths: [], position: { x: 0, y: 0 } }));
    expect(screen.queryByText("松开以安装")).not.toBeInTheDocument();
  });
});

describe("moving a file by dragging it onto a folder", () => {
  const drag = (element: Element, type: "dragStart" | "dragOver" | "drop" | "dragEnd", types: string[] = [DRAG_TYPE]) => {
    const data = new Map<string, string>();
    const dataTransfer = {
      types,
      setData: (k: string, v: string) => data.set(k, v),
      getData: (k: string) => data.get(k) ?? "",
      effectAllowed: "",
      dropEffect: "",
    };
    fireEvent[type](element, { dataTransfer });
  };

  it.each([
    ["with the row's payload", true, false, `${LUT}/Film/a.cube`],
    ["after the drag ended", true, true, `${LUT}/a.cube`],
    ["without a payload", false, false, `${LUT}/a.cube`],
  ])("%s", async (_name, startDrag, endFirst, expected) => {
    await start([`${LUT}/a.cube`, `${LUT}/Film/f.cube`]);
    await select(`dir:lut:${LUT}`);
    const row = rows().find((r) => r.getAttribute("aria-label") === "a")!;
    if (startDrag) drag(row, "dragStart");
    if (endFirst) drag(row, "dragEnd");
    const folder = node(`dir:lut:${LUT}/Film`);
    drag(folder, "dragOver");
    await act(async () => drag(folder, "drop"));
    await waitFor(() => expect(backend.exists(expected)).toBe(true));
    if (expected.includes("Film")) expect(toasts()).toContain('success: Moved file to "Film"');
    expect(window.__ivraDragPayload ?? null).toBeNull();
  });

  it("a folder ignores files dragged in from outside", async () => {
    await start([`${LUT}/a.cube`, `${LUT}/Film/f.cube`]);
    await select(`dir:lut:${LUT}`);
    window.__ivraDragPayload = `${LUT}/a.cube`;
    const folder = node(`dir:lut:${LUT}/Film`);
    await act(async () => drag(folder, "drop", ["Files"]));
    expect(backend.exists(`${LUT}/a.cube`)).toBe(true);
  });
});

describe("windowed rendering", () => {
  it("keeps the page small at 10,000 rows and shows the slice scrolled to", async () => {
    const records = Array.from({ length: 10_000 }, (_, i) =>
      managedRecord(`${i}`, { pluginId: `p${i}`, pluginName: `Pack ${String(i).padStart(5, "0")}` }),
    );
    installStore.setState({
      scanInstallRoots: async () => ({ discovered: 0, message: "" }),
      refreshFromInstallRoots: async () => ({ removed: 0, message: "" }),
    });
    await start([], records);
    await select("ivra");
    expect(rows().length).toBeGreaterThan(5);
    expect(rows().length).toBeLessThan(60);
    expect(rowNames()[0]).toBe("Pack 00000");
    const content = screen.getByTestId("manager-content");
    const virtual = document.querySelector<HTMLElement>(".manager-virtual")!;
    expect(parseInt(virtual.style.height, 10)).toBeGreaterThan(10_000 * 40);
    await act(async () => {
      content.scrollTop = 46 * 5000;
      fireEvent.scroll(content);
    });
    await waitFor(() => expect(rowNames()).toContain("Pack 05000"));
    expect(rows().length).toBeLessThan(60);
  });

  it.each([
    // 800 px show 18 rows (46 px each), drawn with 2 more below.
    ["list", 20, () => rows().length],
    // 800 px show 3 rows of cards (334 px each), drawn with 1 more below.
    ["grid", 4, () => document.querySelectorAll(".manager-card-row").length],
  ] as const)("draws the %s rows in view and %i in all from the top", async (mode, drawn, count) => {
    withListWidth();
    const records = Array.from({ length: 300 }, (_, i) => managedRecord(`p${i}`));
    installStore.setState({
      scanInstallRoots: async () => ({ discovered: 0, message: "" }),
      refreshFromInstallRoots: async () => ({ removed: 0, message: "" }),
    });
    await start([], records);
    await select("ivra", mode);
    expect(count()).toBe(drawn);
    if (mode === "grid") expect(document.querySelectorAll(".market-card").length).toBe(drawn * 3);
  });

  it("fills the content area as the pagination bar comes and goes with the node", async () => {
    // Here the bar takes half the area; nothing tells the list of the change
    // after the click, as no size is ever observed.
    sizeForTest("clientHeight", (element) => {
      if (!element.classList.contains("manager-content")) return 0;
      return document.querySelector(".manager-pagination") ? 400 : 800;
    });
    const files = [
      ...Array.from({ length: 250 }, (_, i) => `${LUT}/Many/m${String(i).padStart(3, "0")}.cube`),
      ...Array.from({ length: 30 }, (_, i) => `${LUT}/Few/f${String(i).padStart(2, "0")}.cube`),
    ];
    await start(files);
    const rowsFor = (height: number) => Math.ceil(height / 46);
    for (const [id, bar, height] of [
      ["all", true, 400],
      [`dir:lut:${LUT}/Few`, false, 800],
      ["all", true, 400],
      [`dir:lut:${LUT}/Many`, true, 400],
      [`dir:lut:${LUT}/Few`, false, 800],
    ] as const) {
      await select(id);
      expect(!!document.querySelector(".manager-pagination")).toBe(bar);
      expect(rows().length).toBeGreaterThanOrEqual(rowsFor(height) - 1);
      expect(rows().length).toBeLessThanOrEqual(rowsFor(height) + 4);
    }
  });
});

describe("rows kept between lists", () => {
  const FILES = [`${LUT}/top.cube`, `${LUT}/Film/f.cube`, `${LUT}/Film/k.cube`, `${LUT}/DCTL/d.dctl`];
  const items = () => Array.from(document.querySelectorAll(".manager-virtual-item"));

  it("shows another node's files in the elements already there", async () => {
    await start(FILES);
    await select("all");
    const before = items();
    await select("type:lut");
    expect(rowNames()).toEqual(["top", "f", "k"]);
    for (const item of items()) expect(before).toContain(item);
    await select("type:dctl");
    expect(rowNames()).toEqual(["d"]);
    for (const item of items()) expect(before).toContain(item);
  });

  const menuItem = (name: string) => () => {
    fireEvent.contextMenu(rows()[0]!);
    if (name) fireEvent.click(screen.getByRole("menuitem", { name }));
  };
  it.each([
    ["its menu", menuItem(""), () => screen.queryByRole("menu")],
    ["its rename field", menuItem("Rename"), () => screen.queryByRole("textbox", { name: "Name" })],
    ["its trash question", menuItem("Move to Trash"), () => screen.queryByRole("alertdialog")],
    ["its tag menu", () => fireEvent.click(within(rows()[0]!).getByRole("button", { name: "Add tag" })), () => screen.queryByRole("menu")],
  ])("a row given another file drops %s, also when the file comes back", async (_name, openIt, shown) => {
    await start(FILES);
    await select("type:lut");
    openIt();
    expect(shown()).toBeInTheDocument();
    await select("type:dctl");
    expect(rowNames()).toEqual(["d"]);
    expect(shown()).not.toBeInTheDocument();
    await select("type:lut");
    expect(rowNames()).toEqual(["top", "f", "k"]);
    expect(shown()).not.toBeInTheDocument();
  });

  it("a row given another file opens that file's tag menu, with nothing typed for the last one", async () => {
    useTagsStore.getState().addTag("Warm");
    const warm = Object.values(useTagsStore.getState().tags)[0]!;
    await start(FILES);
    await select("type:lut");
    const addTag = () => fireEvent.click(within(rows()[0]!).getByRole("button", { name: "Add tag" }));
    addTag();
    fireEvent.click(screen.getByRole("menuitem", { name: "New tag" }));
    fireEvent.change(screen.getByPlaceholderText("Tag name..."), { target: { value: "Cold" } });
    await select("type:dctl");
    useTagsStore.getState().assignTag(rows()[0]!.getAttribute("data-plugin-id")!, warm.id);
    addTag();
    const menu = screen.getByRole("menu");
    expect(screen.queryByPlaceholderText("Tag name...")).not.toBeInTheDocument();
    expect(within(menu).getByRole("menuitem", { name: 'Remove tag "Warm"' })).toBeInTheDocument();
    fireEvent.click(within(menu).getByRole("menuitem", { name: 'Remove tag "Warm"' }));
    expect(useTagsStore.getState().pluginTags[rows()[0]!.getAttribute("data-plugin-id")!] ?? []).toEqual([]);
  });
});

describe("what a click redraws", () => {
  const FILES = [`${LUT}/top.cube`, `${LUT}/Film/f.cube`, `${LUT}/Film/Kodak/k.cube`, `${LUT}/Film/Kodak/k2.cube`, `${PG}/Looks/p.drx`];
  const selected = () => Array.from(document.querySelectorAll(".is-selected")).map((e) => e.getAttribute("data-node-id"));
  const count = (id: string) => node(id).querySelector(".manager-count")?.textContent;
  const stat = (title: string) => screen.getByTitle(title).querySelector("dd")!.textContent;

  it("marks only the chosen node, whether it lies above, below or beside the last one", async () => {
    await start(FILES);
    for (const id of [
      "all",
      `dir:lut:${LUT}`,
      `dir:lut:${LUT}/Film`,
      `dir:lut:${LUT}/Film/Kodak`,
      `dir:lut:${LUT}/Film`,
      `dir:lut:${LUT}`,
      `dir:lut:${LUT}/Film/Kodak`,
      `dir:powergrade:${PG}/Looks`,
      "type:lut",
      `dir:lut:${LUT}/Film`,
    ]) {
      await select(id);
      expect(selected()).toEqual([id]);
      if (id.startsWith("dir:")) expect(node(id)).toHaveAttribute("aria-selected", "true");
    }
  });

  it("opens and closes a folder below others, and marks the folder a file is dragged over", async () => {
    await start(FILES);
    await select(`dir:lut:${LUT}`);
    const film = node(`dir:lut:${LUT}/Film`);
    const chevron = within(film).getByRole("button", { hidden: true });
    fireEvent.click(chevron);
    expect(film).toHaveAttribute("aria-expanded", "true");
    expect(count(`dir:lut:${LUT}/Film/Kodak`)).toBe("2");
    fireEvent.click(chevron);
    expect(film).toHaveAttribute("aria-expanded", "false");
    expect(document.querySelector(`[data-node-id="${CSS.escape(`dir:lut:${LUT}/Film/Kodak`)}"]`)).toBeNull();
    fireEvent.click(chevron);
    const kodak = node(`dir:lut:${LUT}/Film/Kodak`);
    fireEvent.dragEnter(kodak, { dataTransfer: { types: [DRAG_TYPE], dropEffect: "none" } });
    expect(kodak).toHaveClass("is-drop-target");
    fireEvent.dragEnter(film, { dataTransfer: { types: [DRAG_TYPE], dropEffect: "none" } });
    expect([kodak.classList.contains("is-drop-target"), film.classList.contains("is-drop-target")]).toEqual([false, true]);
  });

  it.each<[string, () => Promise<unknown>, string[], Record<string, string | undefined>, string]>([
    [
      "a file added",
      async () => {
        backend.writeFile(`${LUT}/Film/a.cube`, "LUT_3D_SIZE 2");
        await installStore.getState().scanInstallRoots();
      },
      ["a", "f", "k", "k2"],
      { [`dir:lut:${LUT}/Film`]: "4", all: "6" },
      "6",
    ],
    [
      "a file moved to the Trash",
      () => installStore.getState().uninstallPlugin(`discovered:${LUT}/Film/f.cube`),
      ["k", "k2"],
      { [`dir:lut:${LUT}/Film`]: "2", all: "4" },
      "4",
    ],
    [
      "a file disabled",
      () => installStore.getState().togglePluginEnabled(`discovered:${LUT}/Film/f.cube`),
      ["f", "k", "k2"],
      { [`dir:lut:${LUT}/Film`]: "3", all: "5" },
      "5",
    ],
    [
      "a file given a new name",
      () => installStore.getState().renamePlugin(`discovered:${LUT}/Film/Kodak/k.cube`, "Agfa"),
      ["f", "Agfa", "k2"],
      { [`dir:lut:${LUT}/Film`]: "3", all: "5" },
      "5",
    ],
  ])("the list, the tree and the counts follow %s", async (_name, change, listed, counts, installed) => {
    await start(FILES);
    await select(`dir:lut:${LUT}`);
    await select(`dir:lut:${LUT}/Film`);
    expect(rowNames()).toEqual(["f", "k", "k2"]);
    await act(async () => {
      await change();
    });
    await waitFor(() => expect(rowNames()).toEqual(listed));
    for (const [id, n] of Object.entries(counts)) expect([id, count(id)]).toEqual([id, n]);
    expect(stat("Total installed")).toBe(installed);
    if (_name === "a file disabled") {
      expect(rows()[0]).toHaveClass("manager-row-disabled");
      expect(stat("Disabled")).toBe("1");
    }
  });

  it("follows a folder given a new name: the tree shows it and its files are listed under it", async () => {
    await start(FILES);
    await select(`dir:lut:${LUT}`);
    await select(`dir:lut:${LUT}/Film`);
    await select(`dir:lut:${LUT}/Film/Kodak`);
    await act(async () => installStore.getState().renameDir(`${LUT}/Film/Kodak`, `${LUT}/Film/Fuji`));
    await waitFor(() => expect(node(`dir:lut:${LUT}/Film/Fuji`)).toHaveTextContent("Fuji2"));
    expect(document.querySelector(`[data-node-id="${CSS.escape(`dir:lut:${LUT}/Film/Kodak`)}"]`)).toBeNull();
    await select(`dir:lut:${LUT}/Film/Fuji`);
    expect(rowNames()).toEqual(["k", "k2"]);
    expect(selected()).toEqual([`dir:lut:${LUT}/Film/Fuji`]);
  });

  it("keeps the selection, the search and the node while another tab is shown", async () => {
    const view = await start(FILES);
    await select(`dir:lut:${LUT}`);
    await select(`dir:lut:${LUT}/Film`);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "k" } });
    expect(rowNames()).toEqual(["k", "k2"]);
    fireEvent.contextMenu(rows()[0]!);
    fireEvent.click(screen.getByRole("menuitem", { name: "多選" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select k" }));
    view.rerender(<ManagerView active={false} />);
    view.rerender(<ManagerView active />);
    expect(rowNames()).toEqual(["k", "k2"]);
    expect(screen.getByText("☑ 1")).toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: "Select k" })).toBeChecked();
    expect(selected()).toEqual([`dir:lut:${LUT}/Film`]);
    // The selection is drawn on the row it belongs to, and only there.
    fireEvent.click(screen.getByRole("checkbox", { name: "Select k2" }));
    expect(rows().map((row) => row.classList.contains("manager-row-selected"))).toEqual([true, true]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select k" }));
    expect(rows().map((row) => row.classList.contains("manager-row-selected"))).toEqual([false, true]);
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.getByRole("searchbox")).toHaveValue("k");
  });

  it.each(["list", "grid"] as const)(
    "places the %s shown again after an empty view without rendering it twice in the click",
    async (mode) => {
      withListWidth();
      const phases: string[] = [];
      await start(FILES, [], (view) => (
        <Profiler id="manager" onRender={(_id, phase) => phases.push(phase)}>
          {view}
        </Profiler>
      ));
      await select(`dir:lut:${LUT}`, mode);
      await select(`dir:lut:${LUT}/Film`, mode);
      for (const id of ["favorites", `dir:lut:${LUT}/Film`, "recent", `dir:lut:${LUT}`]) {
        phases.length = 0;
        await select(id, mode);
        expect(phases).not.toContain("nested-update");
      }
      expect(rows().length + document.querySelectorAll(".market-card").length).toBe(4);
    },
  );

  it("switches between list and grid showing the same files, selection and counts", async () => {
    await start(FILES);
    await select(`dir:lut:${LUT}`);
    await select(`dir:lut:${LUT}/Film`);
    for (const mode of ["grid", "list", "grid"]) {
      await act(async () => fireEvent.click(screen.getByTitle(mode === "grid" ? "Switch to grid view" : "Switch to list view")));
      const shown =
        mode === "grid" ? Array.from(document.querySelectorAll(".market-card")).map((c) => c.getAttribute("aria-label")) : rowNames();
      expect(shown).toEqual(["f", "k", "k2"]);
      expect(count(`dir:lut:${LUT}/Film`)).toBe("3");
      expect(selected()).toEqual([`dir:lut:${LUT}/Film`]);
    }
  });
});

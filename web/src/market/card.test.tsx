import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createDefaultManifest, installStore, type InstallationRecord as EngineRecord, type InstallPhase } from "../install";
import { setLang, toastStore } from "../lib";
import { mapCatalogItem } from "./catalogModel";
import { cardMenuItems } from "./cardManage";
import {
  actionButton,
  capsuleStyle,
  capsuleTone,
  cardAction,
  cardMode,
  cardStatus,
  progressText,
  typeCapsule,
  type CardAction,
  type InstallProgress,
  type ProgressText,
} from "./cardModel";
import { resetDragPlatformForTesting } from "../lib/controls/DragOut";
import { favoritesStore } from "./favoritesStore";
import { PluginCard } from "./PluginCard";
import { marketEn, marketZh } from "./strings";
import { platformWords } from "../lib/platformWords";

const LUT_ROOT = "/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT";
const PG_ROOT = "/Library/Application Support/Blackmagic Design/DaVinci Resolve/PowerGrades";

function record(fields: Partial<EngineRecord> & Pick<EngineRecord, "pluginId" | "status">): EngineRecord {
  return {
    pluginName: fields.pluginId,
    pluginType: "LUT",
    version: "1.0.0",
    hostApp: "davinci-resolve",
    installedAt: "2026-01-01T00:00:00.000Z",
    installRoot: LUT_ROOT,
    installFolder: `${LUT_ROOT}/IVRA/${fields.pluginId}`,
    ivraManagedFolder: `${LUT_ROOT}/IVRA/${fields.pluginId}`,
    installedFiles: [],
    installStrategy: "copy-files",
    ...fields,
  };
}

// An item with a published package unless a case says otherwise.
const item = (fields: Record<string, unknown>) =>
  mapCatalogItem({ slug: "x", name: "X", description: "", latestPackageId: "pkg-x", latestPackageSha256: "a".repeat(64), ...fields });
const toasts = () => toastStore.getState().toasts.map(({ type, message }) => ({ type, message }));
const initialEngine = installStore.getState();

function holdManifest(...records: EngineRecord[]) {
  installStore.setState({ manifest: { ...createDefaultManifest(), installations: records } });
}

beforeEach(() => {
  installStore.setState(initialEngine, true);
  holdManifest();
  favoritesStore.setState({ favoriteIds: [] });
  resetDragPlatformForTesting();
});

describe("card model", () => {
  it.each<[string, Partial<EngineRecord> | undefined, string]>([
    ["no record", undefined, "needs-attention"],
    ["a failed record", { status: "failed" }, "needs-attention"],
    ["an installed record with an error", { status: "installed", lastError: "copy failed" }, "needs-attention"],
    ["a disabled record", { status: "disabled" }, "disabled"],
    ["an installed record", { status: "installed" }, "enabled"],
    ["an installed record with an empty error", { status: "installed", lastError: "" }, "enabled"],
  ])("the status of %s", (_name, given, expected) => {
    expect(cardStatus(given ? ({ pluginId: "x", ...given } as EngineRecord) : undefined)).toBe(expected);
  });

  it.each<[string | undefined, string | undefined, string, string]>([
    [undefined, `${LUT_ROOT}/Kodak 2383.cube`, "LUT", "lut"],
    [undefined, `${LUT_ROOT}/DCTL/grain.dctl`, "DCTL", "dctl"],
    [undefined, `${LUT_ROOT}/DCTL/grain.DCTLE`, "DCTLE", "dctle"],
    [undefined, `${PG_ROOT}/portrait.drx`, "PG", "pg"],
    [undefined, `${LUT_ROOT}/notes.txt`, "TXT", "default"],
    [undefined, `${LUT_ROOT}/Film.Looks/readme`, "FILE", "default"],
    [undefined, `${LUT_ROOT}/.hidden`, "FILE", "default"],
    [undefined, undefined, "FILE", "default"],
    ["powergrade", `${PG_ROOT}/portrait.drx`, "powergrade", "default"],
    ["lut", `${LUT_ROOT}/a.cube`, "lut", "lut"],
  ])("type %s at %s shows the capsule %s styled %s", (pluginType, installFolder, capsule, style) => {
    expect(typeCapsule({ pluginType, installFolder } as EngineRecord)).toBe(capsule);
    expect(capsuleStyle(capsule)).toBe(style);
  });

  it.each([
    ["LUT", "rose"],
    ["lut", "rose"],
    ["DCTL", "teal"],
    ["PG", "teal"],
    ["FILE", "teal"],
  ])("a %s capsule gives the tone %s", (capsule, tone) => {
    expect(capsuleTone(capsule)).toBe(tone);
  });

  it.each([
    [undefined, undefined, "market"],
    [undefined, { pluginId: "x", status: "installed" }, "manager"],
    ["market", { pluginId: "x", status: "installed" }, "market"],
    ["manager", undefined, "manager"],
  ] as const)("mode %s with record %j is %s", (mode, given, expected) => {
    expect(cardMode(mode, given as EngineRecord | undefined)).toBe(expected);
  });

  it("offers the update on the button only in the market", () => {
    expect(cardAction({ status: "installed" }, true, "market")).toBe("update");
    expect(cardAction({ status: "installed" }, true, "manager")).toBe("remove");
  });

  it.each<[string, "installed" | "disabled" | "removed" | "failed" | undefined, boolean, CardAction]>([
    ["a disabled add-on with a package", "disabled", true, "enable"],
    ["a disabled add-on without a package", "disabled", false, "enable"],
    ["an add-on never installed without a package", undefined, false, "unavailable"],
    ["a removed add-on without a package", "removed", false, "unavailable"],
    ["a failed add-on without a package", "failed", false, "unavailable"],
    ["an installed add-on without a package", "installed", false, "remove"],
    ["an add-on never installed with a package", undefined, true, "install"],
    ["a removed add-on with a package", "removed", true, "reinstall"],
  ])("%s offers %s", (_name, status, installable, expected) => {
    expect(cardAction(status ? { status } : undefined, false, "market", installable)).toBe(expected);
    expect(cardAction(status ? { status } : undefined, true, "market", installable)).toBe(
      status === "installed" && installable ? "update" : expected,
    );
  });

  it.each<[string, InstallProgress, ProgressText | null]>([
    [
      "a download of known size",
      { phase: "downloading", bytesDownloaded: 512, totalBytes: 2048, percent: 25 },
      { phase: "market.phaseDownloading", amount: "25%" },
    ],
    [
      "a download of known size without its share",
      { phase: "downloading", bytesDownloaded: 1024, totalBytes: 4096 },
      { phase: "market.phaseDownloading", amount: "25%" },
    ],
    [
      "a download of unknown size",
      { phase: "downloading", bytesDownloaded: 3 * 1048576 + 209716 },
      { phase: "market.phaseDownloading", amount: "3.2 MB" },
    ],
    [
      "a download of a few kilobytes",
      { phase: "downloading", bytesDownloaded: 2048 },
      { phase: "market.phaseDownloading", amount: "2 KB" },
    ],
    ["a download that has not reported yet", { phase: "downloading" }, { phase: "market.phaseDownloading", amount: "" }],
    [
      "the check of the download",
      { phase: "verifying", bytesDownloaded: 10, totalBytes: 10, percent: 100 },
      { phase: "market.phaseVerifying", amount: "" },
    ],
    ["the copying of the files", { phase: "installing" }, { phase: "market.phaseInstalling", amount: "" }],
    ["no install", { phase: "idle" }, null],
    ["a failed install", { phase: "failed" }, null],
  ])("the progress of %s", (_name, progress, expected) => {
    expect(progressText(progress)).toEqual(expected);
  });

  const PHASES: InstallPhase[] = ["idle", "confirm-large-download", "downloading", "verifying", "installing", "installed", "failed"];
  const LABELS: Record<CardAction, string> = {
    update: "detail.update",
    remove: "market.remove",
    reinstall: "detail.reinstall",
    install: "detail.install",
    enable: "market.enable",
    unavailable: "market.noPackage",
  };
  const busy = (phase: InstallPhase) => ["downloading", "verifying", "installing"].includes(phase);
  it.each((Object.keys(LABELS) as CardAction[]).flatMap((action) => PHASES.map((phase) => [action, phase] as const)))(
    "the %s button in phase %s",
    (action, phase) => {
      const waiting = ["update", "reinstall", "install"].includes(action) && busy(phase);
      expect(actionButton(action, phase)).toEqual({
        label: waiting ? "detail.installing" : LABELS[action],
        disabled: waiting || action === "unavailable",
        title: action === "update" ? "detail.updateAvailable" : undefined,
      });
    },
  );
});

describe("card context menu", () => {
  const handlers = { reveal: vi.fn(), toggle: vi.fn(), copyPath: vi.fn(), rename: vi.fn(), trash: vi.fn(), multiSelect: vi.fn() };

  afterEach(() => setLang("en"));

  it.each([
    ["installed", "en", "Disable"],
    ["disabled", "en", "Enable"],
    ["failed", "en", "Disable"],
    ["installed", "zh", "Disable"],
    ["disabled", "zh", "Enable"],
  ] as const)("for a %s record in %s reads Reveal, %s, Copy Path, Rename, Move to Trash, a separator and 多選", (status, lang, toggle) => {
    setLang(lang);
    const rows = cardMenuItems(status, handlers);
    expect(rows.map((row) => (row.separator ? "---" : row.label))).toEqual([
      platformWords.en.revealInFileManager,
      toggle,
      "Copy Path",
      "Rename",
      "Move to Trash",
      "---",
      "多選",
    ]);
    expect(rows.filter((row) => row.danger).map((row) => row.id)).toEqual(["trash"]);
  });

  it("has every key of the card in both string tables", () => {
    const keys = (Object.keys(marketEn) as (keyof typeof marketEn)[]).filter((key) => key.startsWith("manager."));
    expect(keys.length).toBeGreaterThanOrEqual(6);
    expect(keys.filter((key) => !marketZh[key])).toEqual([]);
  });
});

describe("manager-mode card", () => {
  afterEach(() => vi.useRealTimers());

  const powergrade = item({ slug: "portrait-powergrade", name: "Portrait", type: "POWERGRADE", latestVersion: "1.2.0" });
  const installedPg = record({
    pluginId: "portrait-powergrade",
    status: "installed",
    pluginName: "Portrait",
    pluginType: "powergrade",
    installFolder: `${PG_ROOT}/IVRA/portrait-powergrade`,
    installedFiles: ["portrait_en.drx"],
  });

  it("carries the star, the badges, the update capsule and the tag picker, and no View button", () => {
    holdManifest(installedPg);
    const onUpdate = vi.fn();
    render(<PluginCard plugin={powergrade} installation={installedPg} hasUpdate onUpdate={onUpdate} onView={() => {}} />);
    const card = screen.getByRole("article", { name: "Portrait" });
    expect(card).toHaveClass("market-card-manager");
    expect(within(card).getByText("Enabled")).toHaveClass("market-status-badge");
    expect(within(card).getByText("Draggable")).toHaveAttribute("title", "Press and hold, then drag to DaVinci Resolve");
    expect(within(card).queryByRole("button", { name: "View" })).toBeNull();
    expect(within(card).getByRole("button", { name: "Add tag" })).toBeInTheDocument();
    expect(within(card).getByRole("button", { name: "Remove" })).toBeEnabled();
    fireEvent.click(within(card).getByRole("button", { name: "Update" }));
    expect(onUpdate).toHaveBeenCalledWith("portrait-powergrade");

    fireEvent.click(within(card).getByRole("button", { name: "Add to favorites" }));
    expect(favoritesStore.getState().favoriteIds).toEqual(["portrait-powergrade"]);
    expect(within(card).getByRole("button", { name: "Remove from favorites" })).toHaveClass("market-card-star-on");
  });

  it("shows the selection checkbox only when asked, and reports the id", () => {
    const onToggleSelect = vi.fn();
    const view = render(<PluginCard plugin={powergrade} installation={installedPg} onToggleSelect={onToggleSelect} />);
    expect(screen.queryByRole("checkbox")).toBeNull();
    view.rerender(<PluginCard plugin={powergrade} installation={installedPg} showCheckbox isSelected onToggleSelect={onToggleSelect} />);
    expect(screen.getByRole("checkbox", { name: "Select Portrait" })).toBeChecked();
    expect(screen.getByRole("article")).toHaveClass("market-card-selected");
    fireEvent.click(screen.getByRole("checkbox"));
    expect(onToggleSelect).toHaveBeenCalledWith("portrait-powergrade");
  });

  it("shows a discovered .cube file as a LUT capsule without version, language or install", async () => {
    const found = record({
      pluginId: "discovered:lut:kodak",
      pluginName: "Kodak 2383.cube",
      pluginType: "",
      installFolder: `${LUT_ROOT}/Kodak 2383.cube`,
      installStrategy: "discovered",
      status: "disabled",
    });
    const install = vi.fn(async () => ({ installed: true, hasDrx: false }) as const);
    const toggle = vi.fn(async () => {});
    installStore.setState({ installCatalogItem: install, togglePluginEnabled: toggle });
    holdManifest(found);
    render(<PluginCard installation={found} />);
    const card = screen.getByRole("article", { name: "Kodak 2383.cube" });
    expect(within(card).getByText("LUT")).toHaveClass("market-type-capsule", "market-capsule-lut");
    expect(card).toHaveClass("market-tone-rose", "market-card-disabled");
    expect(card.querySelector(".market-card-version")).toBeNull();
    expect(card.querySelector(".market-lang-tag")).toBeNull();
    expect(within(card).getByText("Disabled")).toBeInTheDocument();
    expect(within(card).queryByRole("button", { name: "Install" })).toBeNull();
    await act(async () => fireEvent.click(within(card).getByRole("button", { name: "Enable" })));
    expect(toggle).toHaveBeenCalledWith("discovered:lut:kodak");
    expect(install).not.toHaveBeenCalled();
  });

  it("offers no install for an add-on without a package, and a catalogue add-on that is disabled is enabled, not downloaded", async () => {
    const install = vi.fn(async () => ({ installed: true, hasDrx: false }) as const);
    const toggle = vi.fn(async () => {});
    installStore.setState({ installCatalogItem: install, togglePluginEnabled: toggle });
    const { unmount } = render(<PluginCard plugin={item({ slug: "blur", name: "Lens Blur OFX", latestPackageId: null })} />);
    const bare = screen.getByRole("article", { name: "Lens Blur OFX" });
    expect(within(bare).queryByRole("button", { name: "Install" })).toBeNull();
    expect(within(bare).getByText(marketEn["market.noPackage"])).toBeInTheDocument();
    unmount();

    holdManifest(record({ pluginId: "grain", status: "disabled" }));
    render(<PluginCard plugin={item({ slug: "grain", name: "Grain" })} mode="market" />);
    const card = screen.getByRole("article", { name: "Grain" });
    expect(within(card).queryByRole("button", { name: "Install" })).toBeNull();
    await act(async () => fireEvent.click(within(card).getByRole("button", { name: "Enable" })));
    expect(toggle).toHaveBeenCalledWith("grain");
    expect(install).not.toHaveBeenCalled();
  });

  it("names the add-on in its toasts as the card shows it, and says why an install failed", async () => {
    setLang("zh");
    const install = vi.fn(async (_item: unknown, _language: unknown, hooks?: { onStart?(): void }) => {
      hooks?.onStart?.();
      expect(toasts()).toEqual([{ type: "loading", message: "正在安装 镜头模糊..." }]);
      installStore.setState({
        catalogInstallStatus: {
          blur: { phase: "failed", error: "SHA-256 checksum mismatch", errorKind: "checksum", message: "SHA-256 checksum mismatch" },
        },
      });
      return { installed: false, stop: "failed" } as const;
    });
    installStore.setState({ installCatalogItem: install as never });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<PluginCard plugin={item({ slug: "blur", name: "Lens Blur OFX", nameLoc: { CN: "镜头模糊" } })} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "安装" })));
    expect(toastStore.getState().toasts).toEqual([
      expect.objectContaining({ type: "error", title: "镜头模糊 安装失败", message: marketZh["market.failureChecksum"] }),
    ]);
    warn.mockRestore();
    setLang("en");
  });

  it("shows how far the download is, by share or by bytes, on the card", () => {
    installStore.setState({
      catalogInstallStatus: { x: { phase: "downloading", bytesDownloaded: 40, totalBytes: 160, percent: 25 } },
    } as never);
    const { rerender } = render(<PluginCard plugin={item({})} />);
    expect(screen.getByRole("button", { name: "Downloading 25%" })).toBeDisabled();
    installStore.setState({ catalogInstallStatus: { x: { phase: "downloading", bytesDownloaded: 5 * 1048576 } } } as never);
    rerender(<PluginCard plugin={item({})} />);
    expect(screen.getByRole("button", { name: "Downloading 5.0 MB" })).toBeDisabled();
  });

  it("arms for a drag after a hold on the card, and never from a button", () => {
    vi.useFakeTimers();
    holdManifest(installedPg);
    render(<PluginCard plugin={powergrade} installation={installedPg} />);
    const card = screen.getByRole("article");
    fireEvent.mouseDown(within(card).getByRole("button", { name: "Remove" }), { button: 0 });
    act(() => vi.advanceTimersByTime(300));
    expect(card).not.toHaveClass("m10-drag-armed");
    fireEvent.mouseDown(card.querySelector(".market-card-title")!, { button: 0 });
    act(() => vi.advanceTimersByTime(300));
    expect(card).toHaveClass("m10-drag-armed");
    fireEvent.mouseUp(document);
    expect(card).not.toHaveClass("m10-drag-armed");
  });

  it("does not arm a market card", () => {
    vi.useFakeTimers();
    holdManifest(installedPg);
    render(<PluginCard mode="market" plugin={powergrade} installation={installedPg} />);
    fireEvent.mouseDown(screen.getByRole("article").querySelector(".market-card-title")!, { button: 0 });
    act(() => vi.advanceTimersByTime(300));
    expect(screen.getByRole("article")).not.toHaveClass("m10-drag-armed");
  });
});

describe("manager card menu actions", () => {
  const teal = item({ slug: "teal-orange", name: "Teal & Orange", type: "LUT" });
  const installed = record({ pluginId: "teal-orange", status: "installed", pluginName: "Teal & Orange" });

  function openMenu() {
    fireEvent.contextMenu(screen.getByRole("article"), { clientX: 40, clientY: 40 });
    return screen.getByRole("menu");
  }
  const choose = async (label: string) => {
    const row = within(openMenu()).getByRole("menuitem", { name: label });
    await act(async () => fireEvent.click(row));
  };

  it("multi-select turns on through the card's handler and closes the menu", async () => {
    const onToggleMultiSelect = vi.fn();
    holdManifest(installed);
    render(<PluginCard plugin={teal} installation={installed} onToggleMultiSelect={onToggleMultiSelect} />);
    await choose("多選");
    expect(onToggleMultiSelect).toHaveBeenCalledOnce();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["installed", "Disable", async () => {}, { type: "success", message: "Teal & Orange disabled" }],
    ["disabled", "Enable", async () => {}, { type: "success", message: "Teal & Orange enabled" }],
    ["installed", "Disable", async () => Promise.reject(new Error("folder busy")), { type: "error", message: "folder busy" }],
    ["disabled", "Enable", async () => Promise.reject(new Error("")), { type: "error", message: "Failed to enable Teal & Orange" }],
  ] as const)("a %s record's %s reports how it went", async (status, label, toggle, expected) => {
    const spy = vi.fn(toggle);
    const given = { ...installed, status };
    installStore.setState({ togglePluginEnabled: spy } as never);
    holdManifest(given);
    render(<PluginCard plugin={teal} installation={given} />);
    await choose(label);
    await waitFor(() => expect(toasts()).toEqual([expected]));
    expect(spy).toHaveBeenCalledWith("teal-orange");
  });

  it("reveals the folder in a plain browser as a message, and warns without one", async () => {
    holdManifest(installed);
    const view = render(<PluginCard plugin={teal} installation={installed} />);
    await choose(platformWords.en.revealInFileManager);
    expect(toasts()).toEqual([{ type: "info", message: `Install folder: ${LUT_ROOT}/IVRA/teal-orange` }]);
    view.unmount();
    const bare = { ...installed, installFolder: "" };
    holdManifest(bare);
    toastStore.getState().dismissAll();
    render(<PluginCard plugin={teal} installation={bare} />);
    await choose(platformWords.en.revealInFileManager);
    expect(toasts()).toEqual([{ type: "warning", message: "Install folder not found in manifest. Install the plugin first." }]);
  });

  it.each([
    ["copies the folder", async () => {}, { type: "info", message: "Path copied to clipboard" }],
    ["reports a refused clipboard", async () => Promise.reject(new Error("denied")), { type: "error", message: "Failed to copy path" }],
  ])("Copy Path %s", async (_name, write, expected) => {
    const writeText = vi.fn(write);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    holdManifest(installed);
    render(<PluginCard plugin={teal} installation={installed} />);
    await choose("Copy Path");
    await waitFor(() => expect(toasts()).toEqual([expected]));
    expect(writeText).toHaveBeenCalledWith(`${LUT_ROOT}/IVRA/teal-orange`);
  });

  it.each([
    ["Enter commits a new name", "Warm Teal", "Enter", ["teal-orange", "Warm Teal"], { type: "info", message: 'Renamed to "Warm Teal"' }],
    [
      "leaving the field commits",
      "  Warm Teal ",
      "blur",
      ["teal-orange", "Warm Teal"],
      { type: "info", message: 'Renamed to "Warm Teal"' },
    ],
    ["Escape cancels", "Warm Teal", "Escape", null, null],
    ["an empty name cancels", "   ", "Enter", null, null],
    ["the same name cancels", "Teal & Orange", "Enter", null, null],
  ] as const)("Rename: %s", async (_name, typed, end, call, expected) => {
    const rename = vi.fn(async () => {});
    installStore.setState({ renamePlugin: rename } as never);
    holdManifest(installed);
    render(<PluginCard plugin={teal} installation={installed} />);
    await choose("Rename");
    const field = screen.getByRole("textbox", { name: "Name" });
    expect(field).toHaveFocus();
    expect(field).toHaveValue("Teal & Orange");
    fireEvent.change(field, { target: { value: typed } });
    await act(async () => {
      if (end === "blur") fireEvent.blur(field);
      else fireEvent.keyDown(field, { key: end });
    });
    expect(screen.queryByRole("textbox", { name: "Name" })).toBeNull();
    if (call) expect(rename).toHaveBeenCalledExactlyOnceWith(...call);
    else expect(rename).not.toHaveBeenCalled();
    await waitFor(() => expect(toasts()).toEqual(expected ? [expected] : []));
  });

  it("Move to Trash asks with the card's name, then removes", async () => {
    const uninstall = vi.fn(async () => {});
    installStore.setState({ uninstallPlugin: uninstall } as never);
    holdManifest(installed);
    render(<PluginCard plugin={teal} installation={installed} />);
    await choose("Move to Trash");
    expect(screen.getByText('Move "Teal & Orange" to Trash?')).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Move to Trash" })));
    expect(uninstall).toHaveBeenCalledWith("teal-orange");
    await waitFor(() =>
      expect(toasts()).toEqual([
        { type: "success", message: "Teal & Orange moved to Trash. Remember to empty your Trash to free up space." },
      ]),
    );
  });
});

describe("market card", () => {
  it("reads its button from the live record, so a removed add-on offers Reinstall", () => {
    const teal = item({ slug: "teal-orange", name: "Teal", type: "LUT" });
    holdManifest(record({ pluginId: "teal-orange", status: "removed" }));
    render(<PluginCard mode="market" plugin={teal} />);
    expect(screen.getByRole("button", { name: "Reinstall" })).toBeEnabled();
    expect(screen.queryByRole("button", { name: "Add to favorites" })).toBeNull();
  });

  it("follows the UI language until a package language is picked", () => {
    const film = item({ slug: "look", name: "Look", type: "LUT", languages: ["CN", "EN"] });
    render(<PluginCard mode="market" plugin={film} />);
    const picker = () => screen.getByRole("button", { name: /Look/ });
    expect(picker()).toHaveTextContent("English");
    act(() => setLang("zh"));
    expect(picker()).toHaveTextContent("简体");
    fireEvent.click(picker());
    fireEvent.click(screen.getByRole("menuitemradio", { name: "ENG" }));
    act(() => setLang("en"));
    expect(picker()).toHaveTextContent("English");
    act(() => setLang("zh"));
    expect(picker()).toHaveTextContent("ENG");
    act(() => setLang("en"));
  });

  it("offers a picker for two languages; the choice is stored and passed to the install", async () => {
    const install = vi.fn(async () => ({ installed: true, hasDrx: false }) as const);
    installStore.setState({ installCatalogItem: install });
    const film = item({ slug: "look", name: "Look", type: "LUT", languages: ["CN", "EN"] });
    render(<PluginCard mode="market" plugin={film} />);
    fireEvent.click(screen.getByRole("button", { name: "Install language for Look" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Simplified" }));
    expect(localStorage.getItem("ivra_market_lang_look")).toBe("CN");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Install" })));
    expect(install).toHaveBeenCalledWith(film, "CN", expect.anything());
  });
});

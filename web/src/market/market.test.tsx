import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createDefaultManifest, installStore, type InstallationRecord } from "../install";
import { applyLang, Failure, toastStore, writeCacheEntry } from "../lib";
import { makerService } from "../test/service";
import { mapCatalogItem } from "./catalogModel";
import { catalogStore } from "./catalogStore";
import { installFromCard, installLanguageArgument } from "./cardInstall";
import { contextMenuPosition, optionMenuPosition } from "../lib";
import { ROTATOR_MOCK_STORY, railStories, type RailStory } from "./MarketRail";
import { ALL, DEFAULT_SORT, MarketView, marketFilter, refreshCatalog } from "./MarketView";
import { PluginCard, cardAction } from "./PluginCard";

// An item with a published package unless a case says otherwise.
const item = (fields: Record<string, unknown>) =>
  mapCatalogItem({ slug: "x", name: "X", description: "", latestPackageId: "pkg-x", latestPackageSha256: "a".repeat(64), ...fields });

const catalogue = [
  item({ slug: "film", name: "Film", type: "DCTL", latestVersion: "1.9.0" }),
  item({ slug: "teal", name: "Teal", type: "LUT", latestVersion: "1.10.0", tags: ["look"] }),
  item({ slug: "pg", name: "Portrait", type: "POWERGRADE" }),
  item({ slug: "script", name: "Script", type: "SCRIPT" }),
  item({ slug: "sfx", name: "Whoosh", type: "SFX" }),
];
const records = [
  { pluginId: "film", status: "installed" },
  { pluginId: "teal", status: "disabled" },
] as InstallationRecord[];

function resetStores() {
  catalogStore.setState({ plugins: [], catalogSource: "loading", catalogError: null, catalogCachedAt: null });
  installStore.setState({ manifest: createDefaultManifest() });
}

describe("market filters", () => {
  it.each([
    [{ type: "PowerGrade" }, ["pg"]],
    [{ type: "Apps" }, ["pg", "script"]],
    [{ type: "SFX" }, ["sfx"]],
    [{ type: "3rd Party" }, ["sfx"]],
    [{ status: "已经安装" }, ["film"]],
    [{ status: "未安装" }, ["teal", "pg", "script", "sfx"]],
    [{ search: "LOOK" }, ["teal"]],
    [{ sort: "新的", type: "LUT" }, ["teal"]],
    [{ sort: "新的", status: "未安装", type: "LUT" }, ["teal"]],
    [{ sort: "最多下载" }, ["film", "teal", "pg", "script", "sfx"]],
  ])("%j keeps %j", (given, ids) => {
    const filters = { type: ALL, status: ALL, sort: DEFAULT_SORT, search: "", ...given };
    expect(marketFilter(catalogue, records, filters).map((i) => i.id)).toEqual(ids);
  });

  it("sorts 新的 by version, 1.10 after 1.9", () => {
    const filters = { type: ALL, status: ALL, sort: "新的", search: "" };
    expect(marketFilter(catalogue.slice(0, 2), [], filters).map((i) => i.id)).toEqual(["teal", "film"]);
  });
});

describe("menu geometry", () => {
  it.each([
    [{ x: 100, y: 100 }, 3, { x: 100, y: 100 }],
    [{ x: 900, y: 100 }, 3, { x: 792, y: 100 }],
    [{ x: 100, y: 700 }, 5, { x: 100, y: 588 }],
    [{ x: 50, y: 50 }, 40, { x: 50, y: 8 }],
  ])("context menu at %j with %i items goes to %j in 1000x760", (at, count, expected) => {
    expect(contextMenuPosition(at, count, 1000, 760)).toEqual(expected);
  });

  it("keeps the option menu inside the window", () => {
    expect(optionMenuPosition({ bottom: 100, left: 2 }, 800)).toEqual({ top: 108, left: 8 });
    expect(optionMenuPosition({ bottom: 700, left: 50 }, 800)).toEqual({ top: 600, left: 50 });
  });
});

describe("rail stories", () => {
  it("takes published or scheduled stories with an active market-side placement", () => {
    const posts: RailStory[] = [
      { id: "a", title: "A", status: "published", placements: { "market side 2": { active: true } } },
      { id: "b", title: "B", status: "draft", placements: { "market side 1": { active: true } } },
      { id: "c", title: "C", status: "scheduled", placements: { "market side 1": { active: false } } },
      { id: "d", title: "D", status: "scheduled", placements: { "hub card 1": { active: true }, "market side 3": { active: true } } },
    ];
    expect(railStories(posts).map((p) => p.id)).toEqual(["a", "d"]);
    expect(ROTATOR_MOCK_STORY.id).toBe("market-rotator-mock");
  });
});

describe("MarketView", () => {
  beforeEach(resetStores);

  it("lists the published catalogue and opens a detail from View", async () => {
    const onView = vi.fn();
    render(<MarketView openPluginDetailPopout={onView} />);
    await waitFor(() => expect(screen.getAllByRole("article")).toHaveLength(4));
    const ids = screen.getAllByRole("article").map((card) => card.getAttribute("data-plugin-id"));
    expect(ids).toEqual(expect.arrayContaining(["film-emulation", "teal-orange", "portrait-powergrade", "lens-blur"]));
    fireEvent.click(screen.getAllByRole("button", { name: "View" })[0]!);
    expect(onView).toHaveBeenCalledWith(expect.objectContaining({ id: expect.any(String) }));
  });

  it("shows the error panel with the failure when nothing is held", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    makerService().addFault({ path: "/api/v1/plugins", status: 500, message: "service down", times: 0 });
    render(<MarketView />);
    expect(await screen.findByText("Failed to load catalog")).toBeInTheDocument();
    expect(screen.getByText("service down")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Reload catalog" })).toBeInTheDocument();
  });

  it("says it is offline, not that something broke, when the service cannot be reached", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    makerService().addFault({ path: "/api/v1/plugins", drop: true, times: 0 });
    const view = render(<MarketView />);
    expect(await screen.findByText("Offline")).toBeInTheDocument();
    expect(screen.queryByText("Failed to load catalog")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Reload catalog" })).toBeInTheDocument();
    view.unmount();

    // With a saved catalogue the cards stay, under a notice of when it was saved.
    writeCacheEntry("catalog", { items: [{ id: "a", slug: "a", name: "Saved LUT", type: "LUT" }], total: 1 });
    render(<MarketView />);
    expect(await screen.findByText(/^Offline — showing the catalogue as it was on /)).toBeInTheDocument();
    expect(screen.getByText("Saved LUT")).toBeInTheDocument();
  });

  it("shows the empty panel for an empty catalogue and the no-match panel for a filter", async () => {
    makerService().addFault({ path: "/api/v1/plugins", body: JSON.stringify({ items: [] }), contentType: "application/json" });
    const view = render(<MarketView />);
    expect(await screen.findByText("No plugins yet")).toBeInTheDocument();
    view.unmount();
    render(<MarketView />);
    fireEvent.change(await screen.findByRole("searchbox", { name: "Search plugins" }), { target: { value: "zzzz" } });
    expect(screen.getByText("No plugins match your filters")).toBeInTheDocument();
  });
});

describe("refresh toasts", () => {
  beforeEach(resetStores);
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["success", false, { type: "success", message: "Catalog refreshed", duration: 4000 }],
    ["fallback", true, { type: "error", title: "Catalog refresh failed", message: "gone", duration: 6000 }],
  ])("after %s", async (_name, failing, expected) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    writeCacheEntry("catalog", { items: [{ slug: "c", name: "Cached", description: "" }], total: 1 });
    if (failing) makerService().addFault({ path: "/api/v1/plugins", status: 500, message: "gone", times: 0 });
    await refreshCatalog();
    expect(toastStore.getState().toasts).toEqual([expect.objectContaining(expected)]);
    if (failing) expect(catalogStore.getState().plugins.map((p) => p.id)).toEqual(["c"]);
  });
});

describe("card install", () => {
  beforeEach(resetStores);

  it.each([
    [{ type: "DCTL", languages: ["CN", "EN"] }, "EN", "ALL"],
    [{ type: "LUT", languages: [] }, "EN", "ALL"],
    [{ type: "LUT", languages: ["CN", "EN"] }, "CN", "CN"],
  ])("language argument of %j with %s chosen is %s", (fields, chosen, expected) => {
    const plugin = item(fields);
    expect(installLanguageArgument(plugin, plugin.languages, chosen)).toBe(expected);
  });

  it.each<[Pick<InstallationRecord, "pluginId" | "status"> | undefined, boolean, string]>([
    [undefined, false, "install"],
    [{ pluginId: "x", status: "installed" }, false, "remove"],
    [{ pluginId: "x", status: "installed" }, true, "update"],
    [{ pluginId: "x", status: "removed" }, false, "reinstall"],
    [{ pluginId: "x", status: "disabled" }, false, "enable"],
  ])("record %j with update %s shows %s", (record, hasUpdate, action) => {
    expect(cardAction(record, hasUpdate)).toBe(action);
  });

  type Engine = ReturnType<typeof installStore.getState>["installCatalogItem"];
  const started =
    (result: Awaited<ReturnType<Engine>>): Engine =>
    async (_item, _language, hooks) => {
      hooks?.onStart?.();
      return result;
    };
  it.each<[string, Engine, { type: string; message: string; duration: number; title?: string }]>([
    [
      "installed",
      started({ installed: true, hasDrx: false }),
      { type: "success", message: "X installed successfully (English)", duration: 4000 },
    ],
    [
      "installed with a still",
      started({ installed: true, hasDrx: true }),
      { type: "success", message: "X installed successfully (English) — drag the card to DaVinci Resolve to use", duration: 4000 },
    ],
    ["failed", started({ installed: false, stop: "failed" }), { type: "error", message: "Failed to install X", duration: 6000 }],
    [
      "busy before it started",
      async () => ({ installed: false, stop: "busy" }),
      { type: "error", message: "Failed to install X", duration: 6000 },
    ],
    [
      "rejection",
      async () => Promise.reject(new Failure("disk full", "no-space")),
      { type: "error", title: "Failed to install X", message: "The disk is full. Free up some space and try again.", duration: 10000 },
    ],
    [
      "rejection the program cannot explain",
      async () => Promise.reject(new Error("Request failed with status 500")),
      { type: "error", title: "Failed to install X", message: "Request failed with status 500", duration: 10000 },
    ],
  ])("outcome %s gives its toast", async (_name, install, expected) => {
    installStore.setState({ installCatalogItem: install });
    const plugin = item({ type: "LUT", languages: ["EN"] });
    await installFromCard(plugin, ["EN"], "EN");
    expect(toastStore.getState().toasts).toEqual([expect.objectContaining(expected)]);
  });

  it("shows Installing only once the install starts, and nothing when sign-in is given up", async () => {
    let signIn!: (result: Awaited<ReturnType<Engine>>) => void;
    let start!: () => void;
    installStore.setState({
      installCatalogItem: (_item, _language, hooks) =>
        new Promise((resolve) => {
          signIn = resolve;
          start = () => hooks?.onStart?.();
        }),
    });
    const plugin = item({ type: "LUT" });
    const first = installFromCard(plugin, [], "EN");
    expect(toastStore.getState().toasts).toEqual([]);
    signIn({ installed: false, stop: "sign-in" });
    expect(await first).toBe("sign-in");
    expect(toastStore.getState().toasts).toEqual([]);

    const second = installFromCard(plugin, [], "EN");
    start();
    expect(toastStore.getState().toasts).toEqual([expect.objectContaining({ type: "loading", message: "Installing X..." })]);
    signIn({ installed: false, stop: "confirm-large-download" });
    expect(await second).toBe("confirm-large-download");
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it.each([
    {
      lang: "en",
      installed: false,
      said: ["Installing X...", "Downloading X… 40%", "Verifying X…", "Installing X..."],
      done: "X installed successfully",
    },
    {
      lang: "en",
      installed: true,
      said: ["Updating X...", "Downloading X… 40%", "Verifying X…", "Updating X..."],
      done: "X updated to 2.1.0",
    },
    {
      lang: "zh",
      installed: true,
      said: ["正在更新 X...", "正在下载 X… 40%", "正在校验 X…", "正在更新 X..."],
      done: "X 已更新到 2.1.0",
    },
  ] as const)(
    "the toast follows the card's phase and share ($lang, installed before: $installed)",
    async ({ lang, installed, said, done }) => {
      const status = (s: object) => installStore.setState({ catalogInstallStatus: { x: s as never } });
      const seen: string[] = [];
      const unsubscribe = toastStore.subscribe((state) => {
        const message = state.toasts[0]?.message;
        if (message && seen.at(-1) !== message) seen.push(message);
      });
      installStore.setState({
        manifest: { ...createDefaultManifest(), installations: installed ? ([{ pluginId: "x", status: "installed" }] as never) : [] },
        catalogInstallStatus: {},
        installCatalogItem: async (_item, _language, hooks) => {
          hooks?.onStart?.();
          status({ phase: "downloading", bytesDownloaded: 40, totalBytes: 100, percent: 40 });
          status({ phase: "downloading", bytesDownloaded: 40, totalBytes: 100, percent: 40 });
          status({ phase: "verifying" });
          status({ phase: "installing" });
          status({ phase: "installed" });
          return { installed: true, hasDrx: false };
        },
      });
      applyLang(lang);
      try {
        await installFromCard(item({ type: "SFX", latestVersion: "2.1.0" }), [], "EN");
      } finally {
        applyLang("en");
        unsubscribe();
      }
      expect(seen).toEqual([...said, done]);
    },
  );

  it("asks before a large download on the card, then installs again", async () => {
    const install = vi.fn<Engine>(async () => {
      if (install.mock.calls.length === 1) {
        installStore.setState({ catalogInstallStatus: { x: { phase: "confirm-large-download", sizeBytes: 200 * 1024 * 1024 } } });
        return { installed: false, stop: "confirm-large-download" };
      }
      installStore.setState({ catalogInstallStatus: { x: { phase: "installed" } } });
      return { installed: true, hasDrx: false };
    });
    const approve = vi.fn();
    installStore.setState({ installCatalogItem: install, approveLargeDownload: approve });
    render(<PluginCard plugin={item({ type: "LUT" })} />);
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    expect(await screen.findByText("This package is about 200 MB. Downloading it uses bandwidth — continue?")).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Download anyway" })));
    expect(approve).toHaveBeenCalledWith("x");
    await waitFor(() => expect(install).toHaveBeenCalledTimes(2));
  });

  it("names the phase on a busy card", () => {
    installStore.setState({ catalogInstallStatus: { x: { phase: "verifying" } } } as never);
    render(<PluginCard plugin={item({})} />);
    expect(screen.getByRole("button", { name: "Verifying" })).toBeDisabled();
  });
});

describe("shared controls", () => {
  it("the option picker picks, and closes on a press outside", async () => {
    const { OptionPicker } = await import("../lib/controls");
    const onChange = vi.fn();
    render(<OptionPicker value="A" options={["A", "B"]} ariaLabel="Pick" onChange={onChange} />);
    fireEvent.click(screen.getByRole("button", { name: "Pick" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "B" }));
    expect(onChange).toHaveBeenCalledWith("B");
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Pick" }));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("the context menu runs an item, and Escape closes it", async () => {
    const { ContextMenu } = await import("../lib/controls");
    const onClose = vi.fn();
    const run = vi.fn();
    render(
      <ContextMenu
        position={{ x: 5, y: 5 }}
        onClose={onClose}
        items={[
          { id: "a", label: "Alpha", onClick: run },
          { id: "s", separator: true },
        ]}
      />,
    );
    fireEvent.click(screen.getByRole("menuitem", { name: "Alpha" }));
    expect(run).toHaveBeenCalledOnce();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe("rail rotator", () => {
  afterEach(() => vi.useRealTimers());

  it("shows a story whose picture does not load in its tone's wash, not as a dark frame", async () => {
    const probes: HTMLImageElement[] = [];
    vi.stubGlobal(
      "Image",
      class {
        onerror: (() => void) | null = null;
        src = "";
        constructor() {
          probes.push(this as unknown as HTMLImageElement);
        }
      },
    );
    try {
      const { MarketRail } = await import("./MarketRail");
      const stories = [
        { id: "a", title: "First", body: "", kicker: "Tutorial", imageSrc: "https://images.example/gone.jpg" },
        { id: "b", title: "Second", body: "", kicker: "News", imageSrc: "/hub-samples/b.jpg" },
        { id: "c", title: "Third", body: "", kicker: "News" },
      ];
      const { container } = render(<MarketRail stories={stories} localizeKicker={(k) => k} />);
      const pictures = () => Array.from(container.querySelectorAll<HTMLElement>(".market-rail-picture"));
      expect(pictures().map((p) => p.classList.contains("market-rail-picture-none"))).toEqual([false, false, true]);
      act(() => probes.find((p) => p.src === "https://images.example/gone.jpg")!.onerror!(new Event("error")));
      expect(pictures().map((p) => p.classList.contains("market-rail-picture-none"))).toEqual([true, false, true]);
      expect(pictures()[1]!.querySelector<HTMLElement>(".market-rail-picture-fill")!.style.backgroundImage).toBe(
        'url("/hub-samples/b.jpg")',
      );
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    [1, "", ""],
    [1.5, "", "scale(1.5)"],
  ])("a story framed at zoom %s covers its square frame, scaled %j", async (zoom, size, transform) => {
    const { MarketRailRotator } = await import("./MarketRail");
    const stories = [{ id: "a", title: "Wide", body: "", kicker: "News", imageSrc: "/hub-samples/wide.jpg", crop: { x: 30, y: 40, zoom } }];
    const { container } = render(<MarketRailRotator stories={stories} localizeKicker={(k) => k} />);
    const fill = container.querySelector<HTMLElement>(".market-rail-picture-fill")!;
    // The sheet's cover is what fills the frame: no size of the element's own overrides it.
    expect(fill.style.backgroundSize).toBe(size);
    expect(fill.style.transform).toBe(transform);
    expect(fill.style.backgroundPosition).toBe("30% 40%");
  });

  it("advances every 10 s and a dot does not restart the timer", async () => {
    vi.useFakeTimers();
    const { MarketRailRotator } = await import("./MarketRail");
    const stories = [
      { id: "a", title: "First", body: "", kicker: "Tutorial" },
      { id: "b", title: "Second", body: "", kicker: "New" },
    ];
    render(<MarketRailRotator stories={stories} localizeKicker={(k) => k} />);
    expect(screen.getByText("First")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(6_000));
    fireEvent.click(screen.getByRole("button", { name: "Show Second" }));
    expect(screen.getByRole("button", { name: "Show Second" })).toHaveClass("market-rail-dot-pulse");
    act(() => vi.advanceTimersByTime(260));
    expect(screen.getByRole("button", { name: "Show Second" })).not.toHaveClass("market-rail-dot-pulse");
    act(() => vi.advanceTimersByTime(3_740));
    expect(screen.getByText("First")).toBeInTheDocument();
  });
});

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { authStore, type User } from "../account";
import { contentEntriesStore, placementsStore, postsStore } from "../hub";
import { installStore } from "../install";
import { resetDesktopModeForTesting } from "../lib";
import { catalogStore, tagsStore } from "../market";
import { installFakeShell } from "../platform/fake";
import { resetAppVersionForTesting, updateStore } from "../settings";
import { makerService } from "../test/service";
import { AppShell, WindowButtonRoom, topBarClass } from "./AppShell";
import { popoutStripClass } from "./PopoutRouter";

type Store = { setState(partial: object): void; getState(): object };

function mockAction(store: Store, name: string, impl: () => unknown = async () => {}) {
  const mock = vi.fn(impl);
  store.setState({ [name]: mock });
  return mock;
}

const initial = new Map<Store, object>();
for (const store of [
  authStore,
  installStore,
  tagsStore,
  catalogStore,
  contentEntriesStore,
  postsStore,
  placementsStore,
  updateStore,
] as Store[]) {
  initial.set(store, store.getState());
}

let actions: Record<string, ReturnType<typeof vi.fn>>;

beforeEach(() => {
  for (const [store, state] of initial) store.setState(state);
  resetAppVersionForTesting();
  actions = {
    loadManifest: mockAction(installStore, "loadManifest"),
    loadFromStorage: mockAction(tagsStore, "loadFromStorage"),
    fetchCatalog: mockAction(catalogStore, "fetchCatalog"),
    fetchContentEntries: mockAction(contentEntriesStore, "fetchContentEntries"),
    hydrateFromApi: mockAction(postsStore, "hydrateFromApi"),
    fetchMarketingPlacements: mockAction(placementsStore, "fetchMarketingPlacements"),
    checkNow: mockAction(updateStore, "checkNow"),
  };
});

afterEach(() => {
  vi.useRealTimers();
});

const admin = { id: "u1", displayName: "Staff member with a rather long name", isAdmin: true };

function signInOnBootstrap(user: User | null) {
  return mockAction(authStore, "bootstrap", async () => {
    authStore.setState({ user, token: user ? "tok" : null, isBootstrapping: false });
  });
}

const tracked = () =>
  makerService()
    .requests("/api/v1/track")
    .map((r) => JSON.parse(r.body) as { event: string; action?: string });

describe("start-up", () => {
  it("starts every load, reports the launch and shows the version", async () => {
    const bootstrap = signInOnBootstrap(null);
    render(<AppShell />);
    // The market tab asks for the catalogue too when it mounts; the store makes that one request.
    const once = Object.values(actions).filter((a) => a !== actions.checkNow && a !== actions.fetchCatalog);
    for (const action of once) expect(action).toHaveBeenCalledOnce();
    expect(actions.fetchCatalog).toHaveBeenCalled();
    expect(bootstrap).toHaveBeenCalledOnce();
    await vi.waitFor(() => expect(tracked().map((e) => e.event)).toEqual(["app_launch"]));
    expect(await screen.findByText("ivraworks vdev")).toHaveAttribute("aria-hidden", "true");
  });

  it("in the desktop application shows the shell's version and the full-screen state", async () => {
    const shell = installFakeShell();
    resetDesktopModeForTesting();
    shell.answer("app:version", () => "0.2.8");
    shell.answer("window:is-fullscreen", () => true);
    for (const op of ["show", "set-focus"]) shell.answer(`window:${op}`, () => null);
    shell.answer("event:listen", () => null);
    const { container } = render(<AppShell />);
    expect(await screen.findByText("ivraworks v0.2.8")).toBeInTheDocument();
    await vi.waitFor(() => expect(container.querySelector(".shell-app-frame")).toHaveClass("is-fullscreen"));
  });

  it("goes to the market tab and comes forward when an article asks for the market", async () => {
    const shell = installFakeShell();
    resetDesktopModeForTesting();
    shell.answer("app:version", () => "0.2.8");
    shell.answer("window:is-fullscreen", () => false);
    for (const op of ["show", "set-focus"]) shell.answer(`window:${op}`, () => null);
    signInOnBootstrap(null);
    render(<AppShell />);
    const market = within(screen.getByRole("navigation", { name: "Primary spaces" })).getByRole("button", { name: "Market" });
    expect(market).not.toHaveAttribute("aria-current");
    await act(async () => {});
    const shown = shell.calls.filter((c) => c.name === "window:show").length;
    await act(async () => shell.deliver("sync:open-market", null, "ivra-popout-article"));
    expect(market).toHaveAttribute("aria-current", "page");
    expect(shell.calls.filter((c) => c.name === "window:show").length).toBe(shown + 1);
  });

  // A Linux window has the desktop's own title bar: no empty room for the
  // macOS window buttons at the top bar's start.
  it.each([
    { platform: "macos", room: true, className: "shell-topbar" },
    { platform: "linux", room: false, className: "shell-topbar has-native-title-bar" },
  ] as const)("on $platform the top bar and the popout strip keep room for window buttons: $room", ({ platform, room, className }) => {
    const { container } = render(<WindowButtonRoom platform={platform} />);
    expect(container.querySelector(".shell-window-controls") !== null).toBe(room);
    expect(topBarClass(platform)).toBe(className);
    expect(popoutStripClass(platform)).toBe(className.replace("shell-topbar", "shell-popout-strip"));
  });

  it.each([
    ["signed in", admin, 1],
    ["signed out", null, 0],
  ])("a start that ends %s checks for updates 3 s later: %i", async (_name, user, checks) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    signInOnBootstrap(user);
    render(<AppShell />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2999);
    });
    expect(actions.checkNow).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(actions.checkNow).toHaveBeenCalledTimes(checks);
    // Signing in later schedules nothing.
    act(() => authStore.setState({ user: admin, token: "t2" }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(actions.checkNow).toHaveBeenCalledTimes(checks);
  });

  it("leaving the view cancels a pending update check", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    signInOnBootstrap(admin);
    const { unmount } = render(<AppShell />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    unmount();
    await vi.advanceTimersByTimeAsync(5000);
    expect(actions.checkNow).not.toHaveBeenCalled();
  });
});

describe("tabs", () => {
  const surfaceStates = (container: HTMLElement) =>
    Array.from(container.querySelectorAll<HTMLElement>(".shell-surface")).map((s) => [
      s.dataset.surface,
      s.hidden,
      s.childElementCount > 0,
    ]);

  it("shows the four tabs in order, mounts a tab when it is first visited and reports navigation", async () => {
    signInOnBootstrap(null);
    const user = userEvent.setup();
    const { container } = render(<AppShell />);
    const strip = screen.getByRole("navigation", { name: "Primary spaces" });
    const tabs = within(strip).getAllByRole("button");
    expect(tabs.map((tab) => tab.textContent)).toEqual(["Hub", "Market", "Manager", "ZENTO+"]);
    expect(tabs[3]).toHaveClass("ivra-font-display");
    expect(container.querySelector(".node-toggle-surface")).not.toBeNull();
    expect(tabs[0]).toHaveAttribute("aria-current", "page");
    // Only the first tab is there at the start.
    expect(surfaceStates(container)).toEqual([
      ["hub", false, true],
      ["market", true, false],
      ["installed", true, false],
      ["node", true, false],
    ]);
    actions.hydrateFromApi!.mockClear();
    actions.fetchCatalog!.mockClear();

    await user.click(tabs[1]!);
    expect(tabs[1]).toHaveAttribute("aria-current", "page");
    expect(surfaceStates(container)).toEqual([
      ["hub", true, true],
      ["market", false, true],
      ["installed", true, false],
      ["node", true, false],
    ]);
    expect(actions.hydrateFromApi).toHaveBeenCalledOnce();
    // The tab change asks for the catalogue, and so does the market as it mounts.
    expect(actions.fetchCatalog).toHaveBeenCalled();
    await vi.waitFor(() =>
      expect(tracked().filter((e) => e.event === "app_action")).toEqual([expect.objectContaining({ action: "navigate-market" })]),
    );
    // The market waits for its catalogue, whose fetch is stubbed here.
    const market = container.querySelector<HTMLElement>("[data-surface=market]")!;
    expect(within(market).getByText("Loading catalog...")).toBeInTheDocument();
  });

  it("a surface is seen once the faces its text draws are in, at the start and on a first visit", async () => {
    signInOnBootstrap(null);
    const user = userEvent.setup();
    const { container } = render(<AppShell />);
    const surface = (id: string) => container.querySelector<HTMLElement>(`[data-surface=${id}]`)!;
    await vi.waitFor(() => expect(surface("hub")).not.toHaveClass("is-fonts-pending"));
    await user.click(screen.getByRole("button", { name: "Market" }));
    await vi.waitFor(() => expect(surface("market")).not.toHaveClass("is-fonts-pending"));
    // A tab not yet visited has nothing to wait for.
    expect(surface("installed")).not.toHaveClass("is-fonts-pending");
  });

  it("a visited tab keeps its state while another is shown", async () => {
    signInOnBootstrap(null);
    const user = userEvent.setup();
    const { container } = render(<AppShell />);
    const tabs = within(screen.getByRole("navigation", { name: "Primary spaces" })).getAllByRole("button");
    const content = (id: string) => container.querySelector<HTMLElement>(`[data-surface=${id}]`)!.firstElementChild;
    const hub = content("hub");
    await user.click(tabs[1]!);
    const market = content("market");
    expect(market).not.toBeNull();
    await user.click(tabs[0]!);
    await user.click(tabs[1]!);
    // The very same elements: neither surface was mounted again.
    expect(content("market")).toBe(market);
    expect(content("hub")).toBe(hub);
  });

  it("the manager and ZENTO+, which work for the whole run, are mounted once the start is over", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    signInOnBootstrap(null);
    const { container } = render(<AppShell />);
    const mounted = () => surfaceStates(container).map(([id, , has]) => [id, has]);
    expect(mounted()).toEqual([
      ["hub", true],
      ["market", false],
      ["installed", false],
      ["node", false],
    ]);
    // The boot overlay is gone at the latest 8 s after the start.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(8000);
    });
    await vi.waitFor(() =>
      expect(mounted()).toEqual([
        ["hub", true],
        ["market", false],
        ["installed", true],
        ["node", true],
      ]),
    );
  });

  it("asks for the Chinese face once the start is over, not while the first screen answers", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const load = vi.fn((_font: string, _text?: string) => Promise.resolve([] as FontFace[]));
    Object.defineProperty(document, "fonts", { configurable: true, value: { load, status: "loaded", ready: Promise.resolve() } });
    try {
      signInOnBootstrap(null);
      render(<AppShell />);
      const chinese = () => load.mock.calls.filter(([font, text]) => font.endsWith('16px "JiangChengYuanTi"') && text === "中");
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1000);
      });
      expect(chinese()).toEqual([]);
      // The boot overlay is gone at the latest 8 s after the start.
      await act(async () => {
        await vi.advanceTimersByTimeAsync(7000);
      });
      expect(chinese().map(([font]) => font)).toEqual(['400 16px "JiangChengYuanTi"', '600 16px "JiangChengYuanTi"']);
    } finally {
      delete (document as { fonts?: unknown }).fonts;
    }
  });
});

describe("account menu", () => {
  it("opens with the focus on its first row and closes on Escape, the focus back on the chevron", async () => {
    signInOnBootstrap(null);
    const user = userEvent.setup();
    render(<AppShell />);
    const chevron = screen.getByRole("button", { name: "Account menu" });
    await user.click(chevron);
    const menu = screen.getByRole("menu");
    await act(() => new Promise((resolve) => setTimeout(resolve, 120)));
    expect(within(menu).getAllByRole("menuitem")[0]).toHaveFocus();
    await user.keyboard("{ArrowDown}");
    expect(within(menu).getAllByRole("menuitem")[1]).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(chevron).toHaveFocus();
  });

  it("signed out: the button opens the sign-in dialog; the chevron opens the menu", async () => {
    signInOnBootstrap(null);
    const user = userEvent.setup();
    render(<AppShell />);
    const main = screen.getByRole("button", { name: /Sign In\s*Click to sign in/ });
    await user.click(main);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(authStore.getState()).toMatchObject({ isAuthModalOpen: true, authModalMode: "login" });
    act(() => authStore.getState().closeAuthModal());

    await user.click(screen.getByRole("button", { name: "Account menu" }));
    const rows = within(screen.getByRole("menu")).getAllByRole("menuitem");
    expect(rows.map((row) => row.querySelector(".shell-account-row-label")!.textContent)).toEqual([
      "Account",
      "Settings",
      "Support",
      "Buy me a coffee",
      "Sign In",
    ]);
    expect(rows[2]).toHaveTextContent("Help · diagnostics");
    expect(rows[3]).toHaveTextContent("Support IVRA");
  });

  it("signed in as staff: name and role, the admin row, outside presses close, sign out goes to the hub", async () => {
    signInOnBootstrap(admin);
    const logout = mockAction(authStore, "logout", async () => authStore.setState({ user: null, token: null }));
    const user = userEvent.setup();
    render(<AppShell />);
    const main = await screen.findByTitle("Account menu");
    expect(main.querySelector(".shell-account-name")).toHaveTextContent(admin.displayName);
    expect(main).toHaveTextContent("Admin");
    await user.click(within(screen.getByRole("navigation")).getByText("Market"));
    await user.click(main);
    const labels = () =>
      within(screen.getByRole("menu"))
        .getAllByRole("menuitem")
        .map((r) => r.querySelector(".shell-account-row-label")!.textContent);
    expect(labels()).toEqual(["Account", "Settings", "Support", "Buy me a coffee", "Admin Console", "Sign Out"]);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();

    await user.click(main);
    await user.click(screen.getByText("Sign Out"));
    expect(logout).toHaveBeenCalledOnce();
    await vi.waitFor(() => expect(screen.getByText("Hub")).toHaveAttribute("aria-current", "page"));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("a plain user has no admin row; rows open their overlay and report it", async () => {
    signInOnBootstrap({ id: "u2", displayName: "", isAdmin: false });
    const user = userEvent.setup();
    render(<AppShell />);
    const main = await screen.findByTitle("Account menu");
    expect(main.querySelector(".shell-account-name")).toHaveTextContent("Sign In");
    expect(main).toHaveTextContent("User");
    await user.click(main);
    expect(screen.queryByText("Admin Console")).toBeNull();
    await user.click(screen.getByText("Settings"));
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.click(main);
    await user.click(screen.getByText("Buy me a coffee"));
    expect(screen.getByRole("dialog", { name: "Support IVRA" })).toBeInTheDocument();
    await vi.waitFor(() =>
      expect(
        tracked()
          .filter((e) => e.event === "app_action")
          .map((e) => e.action),
      ).toEqual(["open-settings"]),
    );
  });
});

import {
  Suspense,
  useCallback,
  useEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { ChevronDown } from "lucide-react";

import { AuthDialog, authStore, listenForSignInHandoff, preloadQrEncoder, useAuthStore } from "../account";
import { HubView, contentEntriesStore, placementsStore, postsStore } from "../hub";
import { installStore, preloadInstallEngines } from "../install";
import {
  BUILD_PLATFORM,
  type PlatformName,
  SYNC_EVENTS,
  SurfaceErrorBoundary,
  ToastContainer,
  dragWindowFromRegion,
  isDesktopMode,
  startAction as start,
  startWindowDrag,
  t,
  trackAppAction,
  trackAppLaunch,
  useLang,
  openAdminConsolePopout,
  openPluginDetailPopout,
  preloadDragPreview,
} from "../lib";
import { catalogStore, tagsStore } from "../market";
import { currentWindow, listenUntilStopped } from "../platform";
import { UpdateDialog, getAppVersion, updateStore } from "../settings";
import { AccountArea } from "./AccountMenu";
import { BootOverlay } from "./BootOverlay";
import { lazyView, whenIdle } from "./lazyView";
import { MAIN_WINDOW_CHINESE_FACES, drawnFontsReady, facesReady, shownTextFontsReady } from "./pageFonts";
import { startSyncListeners } from "./startSyncListeners";
import { useScrollIndicator } from "./useScrollIndicator";
import "./shell.css";

export type TabId = "hub" | "market" | "installed" | "node";
export type OverlayId = "none" | "account" | "settings" | "support";

const PRIMARY_TABS: { id: TabId; labelKey: string }[] = [
  { id: "hub", labelKey: "topbar.hub" },
  { id: "market", labelKey: "topbar.market" },
  { id: "installed", labelKey: "topbar.manager" },
];
const NODE_TAB = { id: "node" as const, labelKey: "topbar.node" };
const TABS = [...PRIMARY_TABS, NODE_TAB];

const UPDATE_CHECK_DELAY_MS = 3000;

// Tabs other than the first, and the overlays, are code of their own: the
// first screen evaluates only the shell and the hub. Each is loaded when it is
// first shown, and all of them once the start is over, so that a tab or an
// overlay shown later waits for nothing.
const Market = lazyView(() => import("../market/lazy").then((views) => views.MarketView));
const Manager = lazyView(() => import("../manager").then((area) => area.ManagerView));
const NodeToggle = lazyView(() => import("../node").then((area) => area.NodeToggleView));
const Settings = lazyView(() => import("../settings/lazy").then((views) => views.SettingsView));
const Support = lazyView(() => import("../settings/lazy").then((views) => views.SupportView));
const Coffee = lazyView(() => import("../settings/lazy").then((views) => views.CoffeeDialog));
const Account = lazyView(() => import("../account/lazy").then((views) => views.AccountOverlay));
const LATER_VIEWS = [Market, Manager, NodeToggle, Settings, Support, Coffee, Account];

function preloadLaterViews(): Promise<void> {
  return Promise.all([
    ...LATER_VIEWS.map((view) => view.preload()),
    preloadDragPreview(),
    preloadQrEncoder(),
    preloadInstallEngines(),
  ]).then(() => undefined);
}

// Settles once the start's preloading has loaded every later view (the
// whole-program tests wait for it before they switch tabs).
let markPreloaded: () => void = () => undefined;
const preloaded = new Promise<void>((resolve) => (markPreloaded = resolve));
export const laterViewsPreloaded = (): Promise<void> => preloaded;

// Tabs that work for the whole run whether shown or not (the ZENTO+ engine
// answers the global hotkeys; the manager's first scan of Resolve's folders)
// are mounted once the start is over; the others when first visited.
const SERVES_THE_RUN: readonly TabId[] = ["installed", "node"];

// Runs inside the surface's suspense boundary, so it sees the surface's own
// content: the first time that content is on show it stays unseen until the
// faces its text draws have loaded. A passive effect, since the surface's
// element is attached only after its children's layout effects have run.
function SettleFonts({ target, active, onSettled }: { target: RefObject<HTMLElement | null>; active: boolean; onSettled: () => void }) {
  useEffect(() => {
    const element = target.current;
    if (!active || !element) return;
    let live = true;
    // The pending surface is not laid out (see shell.css) until its text
    // has asked for its faces; then it is laid out unseen.
    void shownTextFontsReady(element)
      .then(() => {
        element.classList.add("is-fonts-laid-out");
        return drawnFontsReady(element);
      })
      .then(() => {
        if (live) onSettled();
      });
    return () => {
      live = false;
    };
  }, [target, active, onSettled]);
  return null;
}

// An overlay whose code loads when it is first opened; until then (only if
// it is opened before the start's preloading is over) nothing is shown.
function LaterOverlay({ children }: { children: ReactNode }) {
  return <Suspense fallback={null}>{children}</Suspense>;
}

// A tab's surface: mounted from its first visit on (so it keeps its state
// while another tab is shown), displayed only while its tab is active.
function TabSurface({
  id,
  active,
  mounted,
  className = "",
  children,
}: {
  id: TabId;
  active: boolean;
  mounted: boolean;
  className?: string;
  children: ReactNode;
}) {
  const ref = useRef<HTMLElement>(null);
  // The surface on show at the first render is part of the window's first
  // screen, which is laid out unseen until the faces it draws are in (the
  // page's start waits for them); only a surface first shown later waits
  // for its own.
  const [settled, setSettled] = useState(active);
  const settle = useCallback(() => setSettled(true), []);
  return (
    <section
      ref={ref}
      className={`shell-surface${className}${mounted && !settled ? " is-fonts-pending" : ""}`}
      data-surface={id}
      hidden={!active}
    >
      {mounted ? (
        <Suspense fallback={null}>
          {children}
          {settled ? null : <SettleFonts target={ref} active={active} onSettled={settle} />}
        </Suspense>
      ) : null}
    </section>
  );
}

// The main window: top bar with tabs and account menu, the four surfaces,
// the overlays and the boot animation.
// Room for the macOS window buttons at the top bar's start; a Linux window
// has the desktop's own title bar above, and its top bar starts at its edge.
export const topBarClass = (platform: PlatformName) => `shell-topbar${platform === "macos" ? "" : " has-native-title-bar"}`;

export function WindowButtonRoom({ platform }: { platform: PlatformName }) {
  return platform === "macos" ? <div className="shell-window-controls" role="group" aria-label="IVRA Manager window controls" /> : null;
}

export function AppShell() {
  useLang();
  const user = useAuthStore((state) => state.user);
  const openAuthModal = useAuthStore((state) => state.openAuthModal);
  const [activeTab, setActiveTab] = useState<TabId>("hub");
  const [visited, setVisited] = useState<ReadonlySet<TabId>>(() => new Set(["hub"]));
  const [overlay, setOverlay] = useState<OverlayId>("none");
  const [coffeeOpen, setCoffeeOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [bootPhase, setBootPhase] = useState<"intro" | "done">("intro");
  const [version, setVersion] = useState("—");
  const [fullscreen, setFullscreen] = useState(false);
  const mainRef = useRef<HTMLElement>(null);
  const firstTab = useRef(true);

  // Start-up, once.
  useEffect(() => {
    void trackAppLaunch();
    start(() => installStore.getState().loadManifest({ recoverInterrupted: true }));
    start(() => tagsStore.getState().loadFromStorage());
    start(() => catalogStore.getState().fetchCatalog());
    start(() => contentEntriesStore.getState().fetchContentEntries());
    start(() => postsStore.getState().hydrateFromApi());
    start(() => placementsStore.getState().fetchMarketingPlacements());
    start(() => authStore.getState().bootstrap());
    const stopSync = startSyncListeners();
    // Sign-ins made in article and archive windows are kept here.
    const stopHandoff = isDesktopMode()
      ? listenForSignInHandoff((answer) => start(() => authStore.getState().acceptSignInHandoff(answer)))
      : () => {};

    // The automatic update check: only for a start that ends signed in.
    let decided = false;
    let updateTimer: ReturnType<typeof setTimeout> | undefined;
    const decide = (state: ReturnType<typeof authStore.getState>) => {
      if (decided || state.isBootstrapping) return;
      decided = true;
      if (state.user && state.token) {
        updateTimer = setTimeout(() => start(() => updateStore.getState().checkNow()), UPDATE_CHECK_DELAY_MS);
      }
    };
    const stopWatchingSession = authStore.subscribe(decide);
    decide(authStore.getState());

    let mounted = true;
    void getAppVersion().then((text) => {
      if (mounted) setVersion(text);
    });

    const readFullscreen = () => {
      if (!isDesktopMode()) return;
      try {
        void currentWindow()
          .isFullscreen()
          .then((value) => {
            if (mounted) setFullscreen(value === true);
          })
          .catch(() => undefined);
      } catch {
        // no window to ask
      }
    };
    readFullscreen();
    window.addEventListener("resize", readFullscreen);

    return () => {
      mounted = false;
      stopSync();
      stopHandoff();
      stopWatchingSession();
      clearTimeout(updateTimer);
      window.removeEventListener("resize", readFullscreen);
    };
  }, []);

  useEffect(() => {
    if (firstTab.current) {
      firstTab.current = false;
      return;
    }
    start(() => postsStore.getState().hydrateFromApi());
    start(() => catalogStore.getState().fetchCatalog());
  }, [activeTab]);

  useEffect(() => {
    setVisited((seen) => (seen.has(activeTab) ? seen : new Set([...seen, activeTab])));
  }, [activeTab]);
  useEffect(() => {
    if (bootPhase !== "done") return;
    setVisited((seen) => new Set([...seen, ...SERVES_THE_RUN]));
    // The work that serves the run starts here, the scan's Chinese notices
    // with it: the Chinese face is asked for now rather than while the first
    // screen is answering its first clicks (a tab or a toast shown earlier
    // asks for the faces its own text draws).
    void facesReady(MAIN_WINDOW_CHINESE_FACES, "中");
    return whenIdle(() => {
      preloadLaterViews().then(markPreloaded, (error: unknown) => console.error(error));
    });
  }, [bootPhase]);
  const isMounted = (tab: TabId) => tab === activeTab || visited.has(tab);

  const changeTab = useCallback((tab: TabId) => {
    setActiveTab(tab);
    setMenuOpen(false);
    void trackAppAction(`navigate-${tab}`);
  }, []);

  // An article's "Open Market" in its popout brings this window forward on the market tab.
  useEffect(
    () =>
      listenUntilStopped(SYNC_EVENTS.openMarket, () => {
        changeTab("market");
        try {
          const own = currentWindow();
          void own.show().catch(() => undefined);
          void own.setFocus().catch(() => undefined);
        } catch {
          // outside the application there is no window to bring forward
        }
      }),
    [changeTab],
  );

  const openOverlay = useCallback((id: Exclude<OverlayId, "none">) => {
    setOverlay(id);
    setMenuOpen(false);
    void trackAppAction(`open-${id}`);
  }, []);
  const closeOverlay = useCallback(() => setOverlay("none"), []);

  const scroll = useScrollIndicator(mainRef, [activeTab, coffeeOpen]);

  const onTopBarMouseDown = (event: ReactMouseEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    const target = event.target as HTMLElement;
    if (target.closest(".shell-tabs, .shell-account-area")) return;
    startWindowDrag();
  };

  const accountActions = {
    onAccount: () => openOverlay("account"),
    onSettings: () => openOverlay("settings"),
    onSupport: () => openOverlay("support"),
    onCoffee: () => setCoffeeOpen(true),
    onAdmin: () => {
      void openAdminConsolePopout().catch((error: unknown) => console.error(error));
    },
    onSignOut: () => {
      void Promise.resolve(authStore.getState().logout()).finally(() => setActiveTab("hub"));
    },
    onSignIn: () => openAuthModal("login"),
  };
  const openDetail = (plugin: { id: string; name: string }) => {
    void openPluginDetailPopout(plugin).catch((error: unknown) => console.error(error));
  };

  return (
    <SurfaceErrorBoundary name="IVRA Manager">
      <div className={`shell-app-frame${fullscreen ? " is-fullscreen" : ""}`} data-ivra-drag-region="" onMouseDown={dragWindowFromRegion}>
        <div className="m10-shell-surface" data-ivra-drag-region="" onMouseDown={dragWindowFromRegion}>
          <header className={topBarClass(BUILD_PLATFORM)} onMouseDown={onTopBarMouseDown}>
            <WindowButtonRoom platform={BUILD_PLATFORM} />
            <nav className="shell-tabs" aria-label="Primary spaces">
              {TABS.map((tab) => (
                <button
                  key={tab.id}
                  type="button"
                  className={`shell-tab${activeTab === tab.id ? " is-active" : ""}${tab.id === "node" ? " shell-tab-node ivra-font-display" : ""}`}
                  aria-current={activeTab === tab.id ? "page" : undefined}
                  data-tab={tab.id}
                  onClick={() => changeTab(tab.id)}
                >
                  {t(tab.labelKey)}
                </button>
              ))}
            </nav>
            <div className="shell-topbar-spacer" />
            <AccountArea user={user} menuOpen={menuOpen} setMenuOpen={setMenuOpen} actions={accountActions} />
          </header>
          <main ref={mainRef} className="shell-main-content">
            <TabSurface id="hub" active={activeTab === "hub"} mounted={isMounted("hub")}>
              <SurfaceErrorBoundary name="Hub">
                <HubView onOpenMarket={() => changeTab("market")} />
              </SurfaceErrorBoundary>
            </TabSurface>
            <TabSurface id="market" active={activeTab === "market"} mounted={isMounted("market")}>
              <SurfaceErrorBoundary name="Market">
                <Market.View openPluginDetailPopout={openDetail} />
              </SurfaceErrorBoundary>
            </TabSurface>
            <TabSurface id="installed" active={activeTab === "installed"} mounted={isMounted("installed")}>
              <SurfaceErrorBoundary name="Manager">
                <Manager.View active={activeTab === "installed"} />
              </SurfaceErrorBoundary>
            </TabSurface>
            <TabSurface id="node" className=" node-toggle-surface" active={activeTab === "node"} mounted={isMounted("node")}>
              <SurfaceErrorBoundary name="ZENTO+">
                <NodeToggle.View active={activeTab === "node"} />
              </SurfaceErrorBoundary>
            </TabSurface>
            {scroll.canScroll ? (
              <div
                className={`shell-scroll-indicator${scroll.isBottom ? " is-bottom" : ""}${scroll.nudging ? " is-nudging" : ""}`}
                aria-hidden="true"
              >
                <ChevronDown size={16} />
              </div>
            ) : null}
          </main>
        </div>
      </div>
      <div className="shell-watermark" aria-hidden="true">
        {`ivraworks v${version}`}
      </div>
      <AuthDialog />
      <LaterOverlay>{coffeeOpen ? <Coffee.View open onClose={() => setCoffeeOpen(false)} /> : null}</LaterOverlay>
      <LaterOverlay>{overlay === "account" ? <Account.View onClose={closeOverlay} /> : null}</LaterOverlay>
      <LaterOverlay>{overlay === "settings" ? <Settings.View onClose={closeOverlay} /> : null}</LaterOverlay>
      <LaterOverlay>{overlay === "support" ? <Support.View onClose={closeOverlay} /> : null}</LaterOverlay>
      {bootPhase === "intro" ? <BootOverlay onDone={() => setBootPhase("done")} /> : null}
      <ToastContainer fontsReady={shownTextFontsReady} />
      <UpdateDialog />
    </SurfaceErrorBoundary>
  );
}

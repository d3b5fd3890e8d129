import { Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { AuthDialog, authStore } from "../account";
import { postsStore, type Story } from "../hub";
import { installStore } from "../install";
import {
  BUILD_PLATFORM,
  LoadingPanel,
  type PlatformName,
  SurfaceErrorBoundary,
  TitleBar,
  ToastContainer,
  dragWindowFromRegion,
  isDesktopMode,
  startAction as run,
  t,
  useLang,
  isPopoutKind,
  type PopoutKind,
} from "../lib";
import { currentWindow } from "../platform";
import { lazyView } from "./lazyView";
import { startSyncListeners } from "./startSyncListeners";
import { shownTextFontsReady } from "./pageFonts";
import "./shell.css";

// Each popout's view is code of its own, which only its window loads. The
// article, the archive and an add-on's detail are loaded before the window's
// first render (see loadPopoutView); the console shows its loading panel
// meanwhile.
const Article = lazyView(() => import("../hub/lazy").then((views) => views.ArticlePopout));
const Archive = lazyView(() => import("../hub/lazy").then((views) => views.ArchivePopout));
const PluginDetail = lazyView(() => import("../market/lazy").then((views) => views.PluginDetailPopout));
const AdminConsole = lazyView(() => import("../admin").then((area) => area.AdminConsole));

const PRELOAD: Record<Exclude<PopoutKind, "admin">, () => Promise<void>> = {
  article: Article.preload,
  archive: Archive.preload,
  "plugin-detail": PluginDetail.preload,
};

// Loads the code of the popout the address asks for, so that its first
// render lays out the whole view (the window is shown once the faces that
// render draws have loaded). The console is not waited for: its frame and
// loading panel come first.
export function loadPopoutView(search: string): Promise<void> {
  const kind = readPopoutQuery(search).kind;
  if (!isPopoutKind(kind) || kind === "admin") return Promise.resolve();
  return PRELOAD[kind]().catch((error: unknown) => console.error(error));
}

export interface PopoutQuery {
  kind: string;
  story: string;
  storyData: Story | null;
  plugin: string;
}

export function readPopoutQuery(search: string): PopoutQuery {
  const query = new URLSearchParams(search);
  let storyData: Story | null = null;
  const data = query.get("storyData");
  if (data) {
    try {
      const parsed: unknown = JSON.parse(data);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed) && typeof (parsed as Story).id === "string") {
        storyData = parsed as Story;
      }
    } catch {
      storyData = null;
    }
  }
  return { kind: query.get("window") ?? "", story: query.get("story") ?? "", storyData, plugin: query.get("plugin") ?? "" };
}

function closeOwnWindow(): void {
  if (!isDesktopMode()) return;
  try {
    void currentWindow()
      .close()
      .catch(() => undefined);
  } catch {
    // nothing to close
  }
}

// The strip leaves room for the macOS window buttons; a Linux window has the
// desktop's own title bar above.
export const popoutStripClass = (platform: PlatformName) => `shell-popout-strip${platform === "macos" ? "" : " has-native-title-bar"}`;

// A popout's window surface: a drag strip with its title, and a close button
// where the view inside has none of its own (the article, the archive and an
// add-on's detail each close their window from their own button).
function PopoutFrame({ title, closable, children }: { title: string; closable: boolean; children: ReactNode }) {
  useLang();
  return (
    <div className="shell-popout-frame">
      <TitleBar
        className={popoutStripClass(BUILD_PLATFORM)}
        titleClassName="shell-popout-title"
        title={title}
        onClose={closable ? closeOwnWindow : undefined}
        data-ivra-drag-region=""
        onMouseDown={dragWindowFromRegion}
      />
      <div className="shell-popout-body">{children}</div>
    </div>
  );
}

export function UnknownPopout() {
  return (
    <div className="shell-popout-frame shell-popout-unknown">
      <div className="ivra-glass-card shell-unknown-panel">Unknown popout window</div>
    </div>
  );
}

function popoutTitle(kind: PopoutKind, query: PopoutQuery): string {
  switch (kind) {
    case "article":
      return typeof query.storyData?.title === "string" ? query.storyData.title : "";
    case "archive":
      return t("hub.archive");
    case "plugin-detail":
      return "";
    case "admin":
      return t("account.adminConsole");
  }
}

export function PopoutRouter({ search = window.location.search }: { search?: string }) {
  useLang();
  const query = useMemo(() => readPopoutQuery(search), [search]);
  const kind = isPopoutKind(query.kind) ? query.kind : null;
  // The article window shows one story after another (a related story, or
  // one another window sends): its title and strip follow the one on show.
  const [articleTitle, setArticleTitle] = useState<string | null>(null);
  // The window was created with the title of the story in its address.
  const windowTitle = useRef(query.storyData?.title ?? null);
  const showArticleTitle = useCallback((title: string) => {
    setArticleTitle(title);
    if (windowTitle.current === title || !isDesktopMode()) return;
    windowTitle.current = title;
    try {
      void currentWindow()
        .setTitle(title)
        .catch(() => undefined);
    } catch {
      // no window to title
    }
  }, []);

  useEffect(() => {
    run(() => authStore.getState().bootstrap());
    run(() => installStore.getState().loadManifest());
    if (kind === "article") run(() => postsStore.getState().hydrateFromApi());
    return startSyncListeners();
  }, [kind]);

  let view: ReactNode;
  if (kind === "article") view = <Article.View storyId={query.story} initialStory={query.storyData} onStoryShown={showArticleTitle} />;
  else if (kind === "archive") view = <Archive.View />;
  else if (kind === "plugin-detail") view = <PluginDetail.View pluginId={query.plugin} />;
  else if (kind === "admin") view = <AdminConsole.View />;

  return (
    <>
      <SurfaceErrorBoundary name={kind ?? "Popout"}>
        {kind ? (
          <PopoutFrame title={(kind === "article" ? articleTitle : null) ?? popoutTitle(kind, query)} closable={kind === "admin"}>
            <Suspense fallback={<LoadingPanel />}>{view}</Suspense>
          </PopoutFrame>
        ) : (
          <UnknownPopout />
        )}
      </SurfaceErrorBoundary>
      <AuthDialog />
      <ToastContainer fontsReady={shownTextFontsReady} />
    </>
  );
}

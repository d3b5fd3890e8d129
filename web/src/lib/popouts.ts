// The popout windows: one window per kind at most, created hidden with the
// main window's look and shown once the shell reports it created. Any area
// opens one here; the shell's PopoutRouter draws what a popout shows.

import { emit, findWindow, createWindow, type AppWindow } from "../platform";
import { errorMessage, Failure, failureKind } from "./failure";
import { t } from "./i18n";
import { trackContentView } from "./usageTracker";

export type PopoutKind = "article" | "archive" | "plugin-detail" | "admin";

export const POPOUT_KINDS: PopoutKind[] = ["article", "archive", "plugin-detail", "admin"];

export const POPOUT_LABELS: Record<PopoutKind, string> = {
  article: "ivra-popout-article",
  archive: "ivra-popout-archive",
  "plugin-detail": "ivra-popout-plugin-detail",
  admin: "ivra-popout-admin",
};

export const POPOUT_EVENTS = {
  articleOpen: "article:open",
  pluginDetailOpen: "plugin-detail:open",
} as const;

export interface PopoutOptions {
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
}

/** The fields of a story that opening it reads; the rest travels along as it is. */
export interface StoryLike {
  id: string;
  title?: string | null;
  blocks?: unknown;
  blocksEn?: unknown;
}

export interface PluginLike {
  id: string;
  name: string;
}

export function isPopoutKind(value: unknown): value is PopoutKind {
  return typeof value === "string" && (POPOUT_KINDS as string[]).includes(value);
}

// A story as it travels to the article window: without its bodies.
export function storyWithoutBlocks<S extends StoryLike>(story: S): Omit<S, "blocks" | "blocksEn"> {
  const { blocks: _blocks, blocksEn: _blocksEn, ...rest } = story;
  return rest;
}

export function articlePopoutOptions<S extends StoryLike>(story: S): PopoutOptions {
  const data = encodeURIComponent(JSON.stringify(storyWithoutBlocks(story)));
  return {
    url: `index.html?window=article&story=${encodeURIComponent(story.id)}&storyData=${data}`,
    title: story.title ?? "",
    width: 980,
    height: 950,
    minWidth: 720,
    minHeight: 950,
  };
}

export function archivePopoutOptions(): PopoutOptions {
  return { url: "index.html?window=archive", title: t("hub.archive"), width: 1219, height: 950, minWidth: 960, minHeight: 950 };
}

export function pluginDetailPopoutOptions(plugin: PluginLike): PopoutOptions {
  return {
    url: `index.html?window=plugin-detail&plugin=${encodeURIComponent(plugin.id)}`,
    title: plugin.name,
    width: 1219,
    height: 950,
    minWidth: 960,
    minHeight: 950,
  };
}

export function adminPopoutOptions(): PopoutOptions {
  return { url: "index.html?window=admin", title: t("account.adminConsole"), width: 1219, height: 950, minWidth: 960, minHeight: 950 };
}

export function findPopout(kind: PopoutKind): Promise<AppWindow | null> {
  return findWindow(POPOUT_LABELS[kind]);
}

// Opens of a kind that arrive while its window is being made join that one.
const opening = new Map<PopoutKind, Promise<AppWindow>>();

export function openPopout(kind: PopoutKind, options: PopoutOptions): Promise<AppWindow> {
  const pending = opening.get(kind);
  if (pending) return pending;
  const run = (async () => {
    const existing = await findPopout(kind);
    if (existing) {
      await existing.setFocus().catch(() => undefined);
      return existing;
    }
    let created: AppWindow;
    try {
      created = await createWindow(POPOUT_LABELS[kind], options);
    } catch (error) {
      throw new Failure(`popout create failed: ${errorMessage(error, String(error))}`, failureKind(error), { cause: error });
    }
    await created.show().catch(() => undefined);
    return created;
  })();
  opening.set(kind, run);
  const settle = () => {
    if (opening.get(kind) === run) opening.delete(kind);
  };
  run.then(settle, settle);
  return run;
}

// Points an open window of the kind at new content, or opens it.
async function retargetOrOpen(
  kind: PopoutKind,
  options: PopoutOptions,
  retarget: (window: AppWindow) => Promise<void>,
): Promise<AppWindow> {
  const pending = opening.get(kind);
  if (pending) {
    const window = await pending;
    await retarget(window);
    return window;
  }
  const existing = await findPopout(kind);
  if (!existing) return openPopout(kind, options);
  await retarget(existing);
  return existing;
}

export function openArticlePopout<S extends StoryLike>(story: S): Promise<AppWindow> {
  return retargetOrOpen("article", articlePopoutOptions(story), async (window) => {
    await emit(POPOUT_EVENTS.articleOpen, { storyId: story.id, story: storyWithoutBlocks(story) }).catch(() => undefined);
    await window.setTitle(story.title ?? "").catch(() => undefined);
    await window.setFocus().catch(() => undefined);
  });
}

export async function openArticle<S extends StoryLike>(story: S): Promise<AppWindow> {
  void trackContentView({ id: story.id, title: story.title ?? "" });
  return openArticlePopout(story);
}

export function openPluginDetailPopout(plugin: PluginLike): Promise<AppWindow> {
  return retargetOrOpen("plugin-detail", pluginDetailPopoutOptions(plugin), async (window) => {
    await emit(POPOUT_EVENTS.pluginDetailOpen, { pluginId: plugin.id }).catch(() => undefined);
    await window.setTitle(plugin.name).catch(() => undefined);
    await window.setFocus().catch(() => undefined);
  });
}

export function openAdminConsolePopout(): Promise<AppWindow> {
  return openPopout("admin", adminPopoutOptions());
}

export function openArchivePopout(): Promise<AppWindow> {
  return openPopout("archive", archivePopoutOptions());
}

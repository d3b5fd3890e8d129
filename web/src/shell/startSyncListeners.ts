// Keeps this window in step with the others: it announces changes of the
// session user, the manifest and the hub posts, and reloads them when another
// window announces a change. A window ignores its own announcements, and a
// reload that yields the same data announces nothing, so nothing echoes.

import { authStore } from "../account";
import { postsStore, contentEntriesStore } from "../hub";
import { installStore } from "../install";
import {
  SYNC_EVENTS,
  applyLang,
  broadcastAuthChanged,
  broadcastContentChanged,
  broadcastInstallChanged,
  isLang,
  startAction as run,
} from "../lib";
import { catalogStore } from "../market";
import { currentWindow, listenUntilStopped, type ShellEvent, type UnlistenFn } from "../platform";
import { sameJson } from "./sameJson";

let running = false;

function ownLabel(): string | null {
  try {
    return currentWindow().label;
  } catch {
    return null;
  }
}

export function startSyncListeners(): () => void {
  if (running) return () => {};
  running = true;
  let stopped = false;
  const self = ownLabel();

  const watchers = [
    authStore.subscribe((state, previous) => {
      if (state.user !== previous.user && !sameJson(state.user, previous.user)) void broadcastAuthChanged();
    }),
    installStore.subscribe((state, previous) => {
      if (state.manifest !== previous.manifest && !sameJson(state.manifest, previous.manifest)) {
        void broadcastInstallChanged();
      }
    }),
    postsStore.subscribe((state, previous) => {
      if (state.posts !== previous.posts && !sameJson(state.posts, previous.posts)) void broadcastContentChanged();
    }),
  ];

  const handlers: Record<string, (event: ShellEvent) => void> = {
    [SYNC_EVENTS.authChanged]: () => {
      run(() => authStore.getState().bootstrap());
      run(() => catalogStore.getState().fetchCatalog());
    },
    [SYNC_EVENTS.langChanged]: (event) => {
      if (isLang(event.payload)) applyLang(event.payload);
    },
    [SYNC_EVENTS.installChanged]: () => {
      run(() => installStore.getState().loadManifest());
      run(() => catalogStore.getState().fetchCatalog());
    },
    [SYNC_EVENTS.contentChanged]: () => {
      run(() => postsStore.getState().hydrateFromApi());
      run(() => contentEntriesStore.getState().fetchContentEntries());
    },
  };

  const unlisteners: UnlistenFn[] = [];
  for (const [name, handle] of Object.entries(handlers)) {
    unlisteners.push(
      listenUntilStopped(name, (event) => {
        if (stopped || (event.sender !== null && event.sender === self)) return;
        handle(event);
      }),
    );
  }

  return () => {
    if (stopped) return;
    stopped = true;
    running = false;
    for (const stop of watchers) stop();
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
}

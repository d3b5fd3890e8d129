// Events that keep the windows in step. Each goes to every window; sending
// never fails towards the caller.

import { emit } from "../platform";

export const SYNC_EVENTS = {
  authChanged: "sync:auth-changed",
  langChanged: "sync:lang-changed",
  installChanged: "sync:install-changed",
  contentChanged: "sync:content-changed",
  // A popout asks the main window to show its market tab.
  openMarket: "sync:open-market",
} as const;

export type SyncEventName = (typeof SYNC_EVENTS)[keyof typeof SYNC_EVENTS];

export async function broadcastSyncEvent(name: SyncEventName, payload?: unknown): Promise<void> {
  try {
    await emit(name, payload);
  } catch {
    // Outside the application, or a shell that refused: the other windows
    // simply stay as they are.
  }
}

export const broadcastAuthChanged = () => broadcastSyncEvent(SYNC_EVENTS.authChanged);
export const broadcastLangChanged = (lang: "en" | "zh") => broadcastSyncEvent(SYNC_EVENTS.langChanged, lang);
export const broadcastInstallChanged = () => broadcastSyncEvent(SYNC_EVENTS.installChanged);
export const broadcastContentChanged = () => broadcastSyncEvent(SYNC_EVENTS.contentChanged);
export const broadcastOpenMarket = () => broadcastSyncEvent(SYNC_EVENTS.openMarket);

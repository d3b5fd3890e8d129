export { AppShell, PRIMARY_TABS, type TabId, type OverlayId } from "./AppShell";
export { BootOverlay } from "./BootOverlay";
export { PopoutRouter } from "./PopoutRouter";
export * from "./PopoutWindows";
export { startSyncListeners } from "./startSyncListeners";

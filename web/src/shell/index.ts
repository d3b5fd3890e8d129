export { AppShell, PRIMARY_TABS, type TabId, type OverlayId } from "./AppShell";
export { BootOverlay } from "./BootOverlay";
export { PopoutRouter, UnknownPopout } from "./PopoutRouter";
export { pageView } from "./pageView";
export { registerStringTables } from "./stringTables";
export { startSyncListeners } from "./startSyncListeners";
// Only automation builds call it; a release build leaves it out of the bundle.
export { installTestHooks } from "./testHooks";

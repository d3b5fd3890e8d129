export { AppShell } from "./AppShell";
export { PopoutRouter, UnknownPopout, loadPopoutView } from "./PopoutRouter";
export { MAIN_BACKDROP, POPOUT_BACKDROP, installBackdropBitmap } from "./backdrop";
export { MAIN_FIRST_SCREEN_FAMILIES, POPOUT_FIRST_SCREEN_FAMILIES, drawnFontsReady, firstScreenFontsReady } from "./pageFonts";
export { pageView } from "./pageView";
export { registerStringTables } from "./stringTables";
// Only automation builds call it; a release build leaves it out of the bundle.
export { installTestHooks } from "./testHooks";

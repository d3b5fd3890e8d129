import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { drawsBackdropBlur } from "./platform";
import {
  AppShell,
  MAIN_BACKDROP,
  POPOUT_BACKDROP,
  PopoutRouter,
  UnknownPopout,
  drawnFontsReady,
  MAIN_FIRST_SCREEN_FAMILIES,
  POPOUT_FIRST_SCREEN_FAMILIES,
  firstScreenFontsReady,
  installBackdropBitmap,
  installTestHooks,
  loadPopoutView,
  pageView,
  registerStringTables,
} from "./shell";
import "./index.css";

performance.mark("ivra:main");
const root = document.getElementById("root");
registerStringTables();
// Floating layers that rely on blurring what lies beneath take a dense fill
// where the engine draws no blur.
document.documentElement.classList.toggle("ivra-flat-glass", !drawsBackdropBlur());
const view = pageView(window.location.search);
installBackdropBitmap(view === "main" ? MAIN_BACKDROP : POPOUT_BACKDROP);
performance.mark("ivra:backdrop");

function renderFirstScreen(root: HTMLElement) {
  flushSync(() =>
    createRoot(root).render(
      <StrictMode>{view === "main" ? <AppShell /> : view === "popout" ? <PopoutRouter /> : <UnknownPopout />}</StrictMode>,
    ),
  );
  performance.mark("ivra:rendered");
  const families = view === "main" ? MAIN_FIRST_SCREEN_FAMILIES : POPOUT_FIRST_SCREEN_FAMILIES;
  void Promise.all([firstScreenFontsReady(root, families), drawnFontsReady(root)]).then(() => {
    performance.mark("ivra:shown");
    root.style.removeProperty("visibility");
  });
}

if (root) {
  if (__IVRA_TEST_HOOKS__) installTestHooks();
  // The first screen is laid out unseen and shown once the faces it draws
  // have loaded, asked for by its text as well as by its layout. A popout
  // first loads its own view's code, which the main window never loads.
  root.style.visibility = "hidden";
  if (view === "popout") void loadPopoutView(window.location.search).then(() => renderFirstScreen(root));
  else renderFirstScreen(root);
}

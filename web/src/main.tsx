import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { drawsBackdropBlur } from "./platform";
import { AppShell, PopoutRouter, UnknownPopout, drawnFontsReady, installTestHooks, pageView, registerStringTables } from "./shell";
import "./index.css";

const root = document.getElementById("root");
registerStringTables();
// Floating layers that rely on blurring what lies beneath take a dense fill
// where the engine draws no blur.
document.documentElement.classList.toggle("ivra-flat-glass", !drawsBackdropBlur());

if (root) {
  if (__IVRA_TEST_HOOKS__) installTestHooks();
  const view = pageView(window.location.search);
  // The first screen is laid out unseen and shown once the faces it draws
  // have loaded.
  root.style.visibility = "hidden";
  flushSync(() =>
    createRoot(root).render(
      <StrictMode>{view === "main" ? <AppShell /> : view === "popout" ? <PopoutRouter /> : <UnknownPopout />}</StrictMode>,
    ),
  );
  void drawnFontsReady(root).then(() => root.style.removeProperty("visibility"));
}

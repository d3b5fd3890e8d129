import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { drawsBackdropBlur } from "./platform";
import { AppShell, PopoutRouter, UnknownPopout, installTestHooks, pageFontsReady, pageView, registerStringTables } from "./shell";
import "./index.css";

const root = document.getElementById("root");
registerStringTables();
// Floating layers that rely on blurring what lies beneath take a dense fill
// where the engine draws no blur.
document.documentElement.classList.toggle("ivra-flat-glass", !drawsBackdropBlur());

if (root) {
  if (__IVRA_TEST_HOOKS__) installTestHooks();
  const view = pageView(window.location.search);
  void pageFontsReady().then(() =>
    createRoot(root).render(
      <StrictMode>{view === "main" ? <AppShell /> : view === "popout" ? <PopoutRouter /> : <UnknownPopout />}</StrictMode>,
    ),
  );
}

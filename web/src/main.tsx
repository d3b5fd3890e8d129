import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { drawsBackdropBlur } from "./platform";
import {
  AppShell,
  MAIN_BACKDROP,
  POPOUT_BACKDROP,
  MAIN_WINDOW_CHINESE_FACES,
  PopoutRouter,
  UnknownPopout,
  drawnFontsReady,
  facesReady,
  shownTextFontsReady,
  installBackdropBitmap,
  installTestHooks,
  pageView,
  registerStringTables,
} from "./shell";
import "./index.css";

const root = document.getElementById("root");
registerStringTables();
// Floating layers that rely on blurring what lies beneath take a dense fill
// where the engine draws no blur.
document.documentElement.classList.toggle("ivra-flat-glass", !drawsBackdropBlur());
const view = pageView(window.location.search);
installBackdropBitmap(view === "main" ? MAIN_BACKDROP : POPOUT_BACKDROP);

if (root) {
  if (__IVRA_TEST_HOOKS__) installTestHooks();
  // The first screen is unseen until the faces it draws have loaded: its
  // text asks for them before it is laid out, then it is laid out unseen.
  root.style.visibility = "hidden";
  root.style.setProperty("content-visibility", "hidden");
  const chinese = view === "main" ? facesReady(MAIN_WINDOW_CHINESE_FACES, "中") : Promise.resolve();
  flushSync(() =>
    createRoot(root).render(
      <StrictMode>{view === "main" ? <AppShell /> : view === "popout" ? <PopoutRouter /> : <UnknownPopout />}</StrictMode>,
    ),
  );
  void Promise.all([shownTextFontsReady(root), chinese])
    .then(() => {
      root.style.removeProperty("content-visibility");
      return drawnFontsReady(root);
    })
    .then(() => root.style.removeProperty("visibility"));
}

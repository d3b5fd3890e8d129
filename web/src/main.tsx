import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { AppShell, PopoutRouter, UnknownPopout, installTestHooks, pageFontsReady, pageView, registerStringTables } from "./shell";
import "./index.css";

const root = document.getElementById("root");
registerStringTables();

if (root) {
  if (__IVRA_TEST_HOOKS__) installTestHooks();
  const view = pageView(window.location.search);
  void pageFontsReady().then(() =>
    createRoot(root).render(
      <StrictMode>{view === "main" ? <AppShell /> : view === "popout" ? <PopoutRouter /> : <UnknownPopout />}</StrictMode>,
    ),
  );
}

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { AppShell } from "./shell/AppShell";
import { PopoutRouter, UnknownPopout } from "./shell/PopoutRouter";
import { pageView } from "./shell/pageView";
import { registerStringTables } from "./shell/stringTables";
import { installTestHooks } from "./shell/testHooks";
import "./index.css";

const root = document.getElementById("root");
registerStringTables();

if (root) {
  if (__IVRA_TEST_HOOKS__) installTestHooks();
  const view = pageView(window.location.search);
  createRoot(root).render(
    <StrictMode>{view === "main" ? <AppShell /> : view === "popout" ? <PopoutRouter /> : <UnknownPopout />}</StrictMode>,
  );
}

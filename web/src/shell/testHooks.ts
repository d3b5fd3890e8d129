// Hooks for the whole-program tests of automation builds; a release build
// never includes this module.

import { installStore } from "../install";
import { toast, updateToast, openAdminConsolePopout, openArticle, openPluginDetailPopout, openPopout } from "../lib";
import { commandFaults, commandTrace } from "../platform/commandFaults";
import { laterViewsPreloaded } from "./AppShell";

export function installTestHooks(): void {
  Object.defineProperty(window, "__ivraTest", {
    value: Object.freeze({
      openPopout,
      openArticle,
      openPluginDetailPopout,
      openAdminConsolePopout,
      toast,
      updateToast,
      installStore,
      commandFaults,
      commandTrace,
      laterViewsPreloaded,
    }),
    configurable: false,
    enumerable: false,
  });
}

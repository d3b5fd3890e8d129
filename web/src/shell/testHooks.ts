// Hooks for the whole-program tests of automation builds; a release build
// never includes this module.

import { toast } from "../lib";
import { openAdminConsolePopout, openArticle, openPluginDetailPopout, openPopout } from "./PopoutWindows";

export function installTestHooks(): void {
  Object.defineProperty(window, "__ivraTest", {
    value: Object.freeze({ openPopout, openArticle, openPluginDetailPopout, openAdminConsolePopout, toast }),
    configurable: false,
    enumerable: false,
  });
}

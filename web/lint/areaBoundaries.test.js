import { RuleTester } from "eslint";
import { describe, it } from "vitest";

import { areaBoundaries } from "./areaBoundaries.js";

RuleTester.describe = describe;
RuleTester.it = it;

const tester = new RuleTester({ languageOptions: { ecmaVersion: 2022, sourceType: "module" } });
const at = (file) => `/repo/web/src/${file}`;

tester.run("area-boundaries", areaBoundaries, {
  valid: [
    { name: "another area through its index", filename: at("market/MarketView.tsx"), code: 'import { installStore } from "../install";' },
    { name: "the index named as a file", filename: at("market/MarketView.tsx"), code: 'import { x } from "../install/index";' },
    { name: "an inner module of the same area", filename: at("market/MarketView.tsx"), code: 'import { x } from "./controls/TagPicker";' },
    { name: "any module of lib", filename: at("hub/HubView.tsx"), code: 'import { t } from "../lib/i18n";' },
    { name: "lib reaching platform", filename: at("lib/commandBridge.ts"), code: 'import { invoke } from "../platform";' },
    {
      name: "the registry reading a strings module",
      filename: at("shell/stringTables.ts"),
      code: 'import { hubEn } from "../hub/strings";',
    },
    { name: "the test set-up", filename: at("test/setup.ts"), code: 'import { registerStringTables } from "../shell/stringTables";' },
    {
      name: "a test using another area's fake back-end",
      filename: at("manager/ManagerView.test.tsx"),
      code: 'import { TestBackend } from "../install/testBackend";',
    },
    {
      name: "a view loaded when first shown, through its area's lazy entry",
      filename: at("shell/AppShell.tsx"),
      code: 'const view = import("../market/lazy");',
    },
    {
      name: "a test of another area's lazy view",
      filename: at("shell/AppShell.test.tsx"),
      code: 'import { MarketView } from "../market/lazy";',
    },
    { name: "a package", filename: at("lib/i18n.ts"), code: 'import { useSyncExternalStore } from "react";' },
  ],
  invalid: [
    {
      name: "an area reaching into another's inner module",
      filename: at("hub/HubView.tsx"),
      code: 'import { openArticle } from "../shell/PopoutWindows";',
      errors: [{ messageId: "inner" }],
    },
    {
      name: "a re-export of another area's inner module",
      filename: at("market/index.ts"),
      code: 'export { formatSize } from "../install/download";',
      errors: [{ messageId: "inner" }],
    },
    {
      name: "a dynamic import of another area's inner module",
      filename: at("shell/AppShell.tsx"),
      code: 'const view = import("../admin/AdminConsole");',
      errors: [{ messageId: "inner" }],
    },
    {
      name: "a strings module read by anyone but the registry",
      filename: at("market/MarketView.tsx"),
      code: 'import { hubEn } from "../hub/strings";',
      errors: [{ messageId: "inner" }],
    },
    {
      name: "a view importing another area's test fake",
      filename: at("manager/ManagerView.tsx"),
      code: 'import { TestBackend } from "../install/testBackend";',
      errors: [{ messageId: "inner" }],
    },
    {
      name: "lib importing an area, even through its index",
      filename: at("lib/strings.ts"),
      code: 'import { accountEn } from "../account";',
      errors: [{ messageId: "upward" }],
    },
    {
      name: "platform importing an area",
      filename: at("platform/index.ts"),
      code: 'import { useAuthStore } from "../account/authStore";',
      errors: [{ messageId: "upward" }],
    },
    {
      name: "a static import of another area's lazy entry",
      filename: at("shell/AppShell.tsx"),
      code: 'import { MarketView } from "../market/lazy";',
      errors: [{ messageId: "lazyStatic" }],
    },
    {
      name: "a re-export of another area's lazy entry",
      filename: at("admin/index.ts"),
      code: 'export { MarketView } from "../market/lazy";',
      errors: [{ messageId: "lazyStatic" }],
    },
    {
      name: "lib loading an area's lazy entry",
      filename: at("lib/popouts.ts"),
      code: 'const view = import("../hub/lazy");',
      errors: [{ messageId: "upward" }],
    },
    {
      name: "the entry module reaching into the shell",
      filename: at("main.tsx"),
      code: 'import { AppShell } from "./shell/AppShell";',
      errors: [{ messageId: "inner" }],
    },
  ],
});

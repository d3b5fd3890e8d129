// Lint rules for the front-end: the recommended JavaScript and TypeScript sets,
// React's rules of hooks, no import cycles, and our own rule for which area may
// import which (lint/areaBoundaries.js). Formatting is prettier's job.

import js from "@eslint/js";
import { createTypeScriptImportResolver } from "eslint-import-resolver-typescript";
import importX from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

import areas from "./lint/areaBoundaries.js";

export default tseslint.config({ ignores: ["dist/", "licenses/", "node_modules/"] }, js.configs.recommended, tseslint.configs.recommended, {
  files: ["**/*.{ts,tsx,js}"],
  languageOptions: { globals: { ...globals.browser, ...globals.node } },
  plugins: { "import-x": importX, "react-hooks": reactHooks, ivra: areas },
  settings: {
    "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
    "import-x/resolver-next": [createTypeScriptImportResolver({ project: "./tsconfig.json" })],
  },
  rules: {
    "ivra/area-boundaries": "error",
    "import-x/no-cycle": ["error", { ignoreExternal: true }],
    "react-hooks/rules-of-hooks": "error",
    "react-hooks/exhaustive-deps": "error",
    // Names that start with "_" are left unused on purpose (a key taken out
    // of an object by destructuring, an argument a signature must have).
    "@typescript-eslint/no-unused-vars": [
      "error",
      { argsIgnorePattern: "^_", varsIgnorePattern: "^_", destructuredArrayIgnorePattern: "^_", ignoreRestSiblings: true },
    ],
  },
});

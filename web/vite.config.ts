import { createReadStream, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createLogger } from "vite";
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

import { FONT_ASSETS } from "./fonts.ts";

const require = createRequire(import.meta.url);

// The origin of the maker's HTTP service comes from the build setting that
// also fills the page's connect-src (CMake passes it on); test builds turn on
// the page's test hooks, which a release build never carries.
const makerServiceOrigin = process.env.IVRA_MAKER_SERVICE_ORIGIN ?? "https://api.ivra.example";
const testHooks = process.env.IVRA_WEB_TEST_HOOKS === "1";
// The maker's website, whose policy pages the sign-in dialog links to.
const makerWebsite = process.env.IVRA_MAKER_WEBSITE ?? "https://ivra.example";
// The video site's embeddable player, the one host a story may embed.
const videoPlayerOrigin = process.env.IVRA_VIDEO_PLAYER_ORIGIN ?? "https://player.bilibili.com";
// The desktop the program is built for; its texts name that desktop's facilities.
const platform = process.env.IVRA_PLATFORM ?? (process.platform === "darwin" ? "macos" : "linux");

// Serves and emits the web fonts under their fixed "/fonts/" keys, straight
// from their npm packages.
function fontAssets(): Plugin {
  const byKey = new Map(FONT_ASSETS.map((font) => [font.key, require.resolve(font.source)]));
  return {
    name: "ivra-font-assets",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const match = /^\/fonts\/([^/?#]+)/.exec(req.url ?? "");
        const file = match ? byKey.get(match[1]!) : undefined;
        if (!file) return next();
        res.setHeader("Content-Type", "font/woff2");
        createReadStream(file).pipe(res);
      });
    },
    generateBundle() {
      for (const [key, file] of byKey) {
        this.emitFile({ type: "asset", fileName: `fonts/${key}`, source: readFileSync(file) });
      }
    },
  };
}

// The style sheet names the fonts by their fixed keys, which only exist once
// the bundle is written; the bundler's note that it left them alone is noise.
const levelArg = process.argv.indexOf("--logLevel");
const level = levelArg >= 0 ? process.argv[levelArg + 1] : undefined;
const logger = createLogger(level === "warn" || level === "error" || level === "silent" ? level : "info");
const warn = logger.warn.bind(logger);
const warnOnce = logger.warnOnce.bind(logger);
const isFontNote = (msg: string) => /^\s*\/fonts\/\S+ referenced in .* didn't resolve at build time/.test(msg);
logger.warn = (msg, options) => (isFontNote(msg) ? undefined : warn(msg, options));
logger.warnOnce = (msg, options) => (isFontNote(msg) ? undefined : warnOnce(msg, options));

// Assets are referenced by relative path: the shell serves them from its own
// URL scheme, where every window loads the same index.html.
export default defineConfig({
  base: "./",
  customLogger: logger,
  plugins: [react(), tailwindcss(), fontAssets()],
  define: {
    __IVRA_MAKER_SERVICE_ORIGIN__: JSON.stringify(makerServiceOrigin),
    __IVRA_TEST_HOOKS__: JSON.stringify(testHooks),
    __IVRA_MAKER_WEBSITE__: JSON.stringify(makerWebsite),
    __IVRA_VIDEO_PLAYER_ORIGIN__: JSON.stringify(videoPlayerOrigin),
    __IVRA_PLATFORM__: JSON.stringify(platform),
  },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // The shell checks every script against the page's policy by its hash
    // (every script file of the build, chunks loaded later too); keep
    // everything in files (no inlined module preload helper).
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // One style sheet for every window: the font faces and design tokens are
    // in it, and a view loaded later brings no sheet that could reorder the
    // cascade.
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        // A view loaded when first shown comes from its area's lazy entry;
        // its chunk is named after the area ("market-views-…").
        chunkFileNames: (chunk) => {
          const area = /\/src\/([^/]+)\/lazy\.tsx?$/.exec(chunk.facadeModuleId ?? "")?.[1];
          return area ? `assets/${area}-views-[hash].js` : "assets/[name]-[hash].js";
        },
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  // The tests also run the maker's-service stand-in, which lives beside web/.
  server: { fs: { allow: [".", "../stand-ins/maker-service", "../bench"] } },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    // One generous deadline per case: a loaded machine makes the suite
    // slower, not red.
    testTimeout: 30000,
    include: ["src/**/*.test.{ts,tsx}", "lint/**/*.test.js", "../stand-ins/maker-service/**/*.test.ts"],
  },
});

// @vitest-environment node
//
// Builds the front-end as the program packs it and reads which code the
// main window's first screen evaluates: the entry chunk and every chunk it
// imports statically. The other tabs, the overlays, the popouts' views, the
// console, the QR encoder, the drag preview's snapshot library, the HTML
// sanitizer and the install engine's actions must each be left to a chunk of
// its own that is loaded with import().

import { fileURLToPath } from "node:url";
import { build, type Rolldown } from "vite";
import { beforeAll, describe, expect, it } from "vitest";

type Chunk = Rolldown.OutputChunk;

const webRoot = fileURLToPath(new URL("../..", import.meta.url));
let chunks: Map<string, Chunk>;
let firstScreen: Set<string>;

function staticClosure(entry: Chunk): Set<string> {
  const seen = new Set<string>();
  const visit = (name: string) => {
    if (seen.has(name)) return;
    seen.add(name);
    chunks.get(name)?.imports.forEach(visit);
  };
  visit(entry.fileName);
  return seen;
}

const modulesOf = (names: Iterable<string>) => [...names].flatMap((name) => Object.keys(chunks.get(name)?.modules ?? {}));
const relative = (id: string) => id.replaceAll("\\", "/").replace(/^.*\/web\//, "");

beforeAll(async () => {
  const output = await build({
    root: webRoot,
    configFile: `${webRoot}vite.config.ts`,
    logLevel: "silent",
    build: { write: false },
  });
  const bundles = (Array.isArray(output) ? output : [output]) as Rolldown.RolldownOutput[];
  chunks = new Map(
    bundles.flatMap((bundle) =>
      bundle.output.filter((item): item is Chunk => item.type === "chunk").map((chunk) => [chunk.fileName, chunk]),
    ),
  );
  const entries = [...chunks.values()].filter((chunk) => chunk.isEntry);
  expect(entries).toHaveLength(1);
  firstScreen = new Set(modulesOf(staticClosure(entries[0]!)).map(relative));
}, 120_000);

describe("the main window's first screen", () => {
  it("evaluates the shell and the hub", () => {
    for (const module of ["src/main.tsx", "src/shell/AppShell.tsx", "src/hub/HubView.tsx", "src/shell/BootOverlay.tsx"]) {
      expect(firstScreen, module).toContain(module);
    }
  });

  const later: [string, RegExp][] = [
    ["the market tab", /^src\/market\/MarketView\.tsx$/],
    ["the manager tab", /^src\/manager\/ManagerView\.tsx$/],
    ["the ZENTO+ tab", /^src\/node\/NodeToggleView\.tsx$/],
    ["the settings overlay", /^src\/settings\/SettingsView\.tsx$/],
    ["the support overlay", /^src\/settings\/SupportView\.tsx$/],
    ["the account overlay", /^src\/account\/AccountOverlay\.tsx$/],
    ["the add-on detail popout", /^src\/market\/PluginDetailPopout\.tsx$/],
    ["the article popout", /^src\/hub\/ArticlePopout\.tsx$/],
    ["the archive popout", /^src\/hub\/ArchivePopout\.tsx$/],
    ["the console", /^src\/admin\/AdminConsole\.tsx$/],
    ["the QR encoder", /node_modules\/qrcode\//],
    ["the drag preview's snapshot library", /node_modules\/html-to-image\//],
    ["the HTML sanitizer", /node_modules\/dompurify\//],
    ["the catalogue installs", /^src\/install\/catalogInstall\.ts$/],
    ["the disable, enable, rename and removal of add-ons", /^src\/install\/maintenance\.ts$/],
    ["the walk of the install folders", /^src\/install\/rootScan\.ts$/],
  ];

  it.each(later)("leaves %s to a chunk loaded when first needed", (_what, module) => {
    expect([...firstScreen].filter((id) => module.test(id))).toEqual([]);
    const loadedLater = modulesOf([...chunks.keys()].filter((name) => !firstScreen.has(name)))
      .map(relative)
      .filter((id) => module.test(id));
    expect(loadedLater.length).toBeGreaterThan(0);
  });
});

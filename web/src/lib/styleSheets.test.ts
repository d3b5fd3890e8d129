// Every custom property a style sheet reads is one that the sheets define or
// that a view sets on an element: an unknown name draws nothing at all.

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = join(__dirname, "..");

function filesUnder(folder: string, pattern: RegExp): string[] {
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && pattern.test(entry.name))
    .map((entry) => join(entry.parentPath, entry.name));
}

describe("style sheets", () => {
  it("read only custom properties that are defined somewhere", () => {
    const sheets = filesUnder(SRC, /\.css$/).map((path) => [path, readFileSync(path, "utf8")] as const);
    const views = filesUnder(SRC, /\.tsx?$/).map((path) => readFileSync(path, "utf8"));
    const defined = new Set<string>();
    for (const [, text] of sheets) for (const [, name] of text.matchAll(/(--[\w-]+)\s*:/g)) defined.add(name!);
    // Set from a view, as `style={{ "--x": … }}` or `setProperty("--x", …)`.
    for (const text of views) for (const [, name] of text.matchAll(/["'`](--[\w-]+)["'`]/g)) defined.add(name!);
    const unknown = sheets.flatMap(([path, text]) =>
      [...text.matchAll(/var\(\s*(--[\w-]+)/g)]
        .map(([, name]) => name!)
        .filter((name) => !defined.has(name))
        .map((name) => `${path.slice(SRC.length + 1)}: ${name}`),
    );
    expect([...new Set(unknown)]).toEqual([]);
  });

  it("never take the ring away from a control the keyboard has focused", () => {
    const hidden = filesUnder(SRC, /\.css$/).flatMap((path) => {
      const text = readFileSync(path, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
      return [...text.matchAll(/([^{}]+)\{([^{}]*)\}/g)]
        .filter(([, head, body]) => head!.includes(":focus-visible") && /(^|;)\s*outline\s*:\s*(none|0)\s*(;|$)/.test(body!))
        .map(([, head]) => `${path.slice(SRC.length + 1)}: ${head!.trim()}`);
    });
    expect(hidden).toEqual([]);
  });
});

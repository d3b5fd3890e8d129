// Where the engine draws no backdrop blur (html.ivra-flat-glass), a layer
// that floats over other content and relies on blur to hide what lies
// beneath must be given a dense fill there, or the text beneath runs into
// its own.

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = join(__dirname, "..");

interface Rule {
  selectors: string[];
  declarations: Map<string, string>;
}

function rulesOf(text: string): Rule[] {
  const plain = text.replace(/\/\*[\s\S]*?\*\//g, "");
  // Innermost blocks only: a rule inside @media is read like any other.
  return [...plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map(([, head, body]) => ({
    selectors: head!.split(",").map((s) => s.trim().replace(/\s+/g, " ")),
    declarations: new Map(
      body!
        .split(";")
        .map((part) => part.split(/:(.*)/s))
        .filter((pair) => pair.length >= 2 && pair[0]!.trim() !== "")
        .map(([name, value]) => [name!.trim(), value!.trim()] as [string, string]),
    ),
  }));
}

function sheets(): Rule[] {
  return readdirSync(SRC, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith(".css"))
    .flatMap((entry) => rulesOf(readFileSync(join(entry.parentPath, entry.name), "utf8")));
}

function backgroundOf(declarations: Map<string, string>): string | undefined {
  return declarations.get("background-color") ?? declarations.get("background");
}

/** A background that lets what lies beneath show through. */
function translucent(value: string): boolean {
  if (/var\(--ivra-surface-glass|var\(--ivra-window-tint/.test(value)) return true;
  const alpha = /rgba\([^)]*,\s*([\d.]+)\s*\)/.exec(value);
  return alpha !== null && Number(alpha[1]) < 0.9;
}

function dense(value: string): boolean {
  return value.includes("var(--ivra-flat-glass-fill)") || !translucent(value);
}

/** The classes of layers drawn over other content that lean on a blur. */
function floatingLayers(rules: readonly Rule[]): Map<string, string> {
  const byClass = new Map<string, Map<string, string>>();
  for (const rule of rules)
    for (const selector of rule.selectors) {
      if (!/^\.[\w-]+$/.test(selector)) continue;
      const merged = byClass.get(selector) ?? new Map<string, string>();
      for (const [name, value] of rule.declarations) merged.set(name, value);
      byClass.set(selector, merged);
    }
  const layers = new Map<string, string>();
  for (const [selector, declarations] of byClass) {
    const blurred = declarations.has("backdrop-filter");
    const floats = /^(fixed|absolute|sticky)$/.test(declarations.get("position") ?? "") || declarations.has("z-index");
    const background = backgroundOf(declarations);
    if (blurred && floats && background !== undefined && translucent(background)) layers.set(selector, background);
  }
  return layers;
}

function withoutDenseFill(rules: readonly Rule[]): string[] {
  const filled = new Set<string>();
  for (const rule of rules) {
    const background = backgroundOf(rule.declarations);
    if (background === undefined || !dense(background)) continue;
    for (const selector of rule.selectors) {
      const match = /^html\.ivra-flat-glass (\.[\w-]+)$/.exec(selector);
      if (match) filled.add(match[1]!);
    }
  }
  return [...floatingLayers(rules).keys()].filter((selector) => !filled.has(selector)).sort();
}

describe("floating layers without compositing", () => {
  it.each([
    [
      "a menu with only its blur",
      ".m { position: fixed; background: var(--ivra-surface-glass-strong); backdrop-filter: blur(4px); }",
      [".m"],
    ],
    [
      "a menu that shares its rule with another",
      ".a, .m { position: fixed; } .m { background: rgba(5, 6, 8, 0.62); backdrop-filter: blur(4px); } html.ivra-flat-glass .a { background-color: var(--ivra-flat-glass-fill); }",
      [".m"],
    ],
    [
      "a menu given the dense fill",
      ".m { position: absolute; background: rgba(5, 6, 8, 0.62); backdrop-filter: blur(4px); } html.ivra-flat-glass .m { background-color: var(--ivra-flat-glass-fill); }",
      [],
    ],
    [
      "a flat rule that stays translucent",
      ".m { z-index: 3; background: rgba(5, 6, 8, 0.62); backdrop-filter: blur(4px); } html.ivra-flat-glass .m { background-color: rgba(0, 0, 0, 0.4); }",
      [".m"],
    ],
    ["a card in the page's flow", ".c { background: var(--ivra-surface-glass); backdrop-filter: blur(4px); }", []],
  ])("finds %s", (_name, css, expected) => {
    expect(withoutDenseFill(rulesOf(css))).toEqual(expected);
  });

  it("gives every floating layer of the sheets a dense fill", () => {
    const rules = sheets();
    expect(floatingLayers(rules).has(".ivra-option-menu")).toBe(true);
    expect(withoutDenseFill(rules)).toEqual([]);
  });

  it("fills those layers fully: no text beneath shows through, however faintly", () => {
    const index = readFileSync(join(SRC, "index.css"), "utf8");
    const fill = /--ivra-flat-glass-fill:\s*([^;]+);/.exec(index)?.[1]?.trim() ?? "";
    const alpha = /^rgba\([^)]*,\s*([\d.]+)\s*\)$/.exec(fill);
    expect(fill).toMatch(/^(#[0-9a-f]{6}|rgb\(|rgba\()/i);
    if (alpha) expect(Number(alpha[1])).toBe(1);
  });
});

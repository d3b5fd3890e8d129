import { describe, expect, it } from "vitest";

import type { TranslationOf } from "../lib/i18n";
import { STRING_TABLES } from "./stringTables";

describe("string tables", () => {
  it.each(STRING_TABLES.map((pair) => [pair.name, pair] as const))(
    "the %s pair has the same keys and keeps placeholders",
    (_name, { en, zh }) => {
      expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
      for (const key of Object.keys(en)) {
        const holes = (text: string) => (text.match(/\{\w+\}/g) ?? []).sort();
        expect(holes(zh[key]!), key).toEqual(holes(en[key]!));
      }
    },
  );

  it("no key is in two pairs", () => {
    const owner = new Map<string, string>();
    const clashes: string[] = [];
    for (const pair of STRING_TABLES) {
      for (const key of Object.keys(pair.en)) {
        const earlier = owner.get(key);
        if (earlier) clashes.push(`${key} (${earlier}, ${pair.name})`);
        owner.set(key, pair.name);
      }
    }
    expect(clashes).toEqual([]);
  });
});

describe("a Chinese table typed against its English one", () => {
  type English = { readonly "demo.one": "One"; readonly "demo.two": "Two" };

  it("fails to compile without one of the English keys or with a key English lacks", () => {
    // @ts-expect-error "demo.two" is missing
    const missing: TranslationOf<English> = { "demo.one": "一" };
    // @ts-expect-error "demo.three" is not an English key
    const stray: TranslationOf<English> = { "demo.one": "一", "demo.two": "二", "demo.three": "三" };
    const complete: TranslationOf<English> = { "demo.one": "一", "demo.two": "二" };
    expect([missing, stray, complete].map((table) => Object.keys(table).length)).toEqual([1, 3, 2]);
  });
});

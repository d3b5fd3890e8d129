import { describe, expect, it } from "vitest";
import { sameJson } from "./sameJson";

// What comparing the two texts answers: the rule the cheaper walk must keep.
function byText(a: unknown, b: unknown): boolean {
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

const cyclic: Record<string, unknown> = { a: 1 };
cyclic.self = cyclic;
const cyclicToo: Record<string, unknown> = { a: 1 };
cyclicToo.self = cyclicToo;
const shared = { records: [{ id: "a", size: 1 }] };

const cases: [string, unknown, unknown][] = [
  ["equal nested data", { a: [1, { b: "x" }], c: null }, { a: [1, { b: "x" }], c: null }],
  ["a deep difference", { a: [1, { b: "x" }] }, { a: [1, { b: "y" }] }],
  ["members in another order", { a: 1, b: 2 }, { b: 2, a: 1 }],
  ["integer keys come first either way", { b: 1, 2: 0 }, { 2: 0, b: 1 }],
  ["an undefined member against none", { a: 1, b: undefined }, { a: 1 }],
  ["an undefined member against null", { a: undefined }, { a: null }],
  ["a function member against none", { a: 1, f: () => 1 }, { a: 1 }],
  ["undefined in an array against null", [1, undefined], [1, null]],
  ["a symbol in an array against null", [Symbol("s")], [null]],
  ["NaN against null", { n: NaN }, { n: null }],
  ["Infinity against null", [Infinity], [null]],
  ["minus zero against zero", [-0], [0]],
  ["a string against a number", ["1"], [1]],
  ["true against 1", [true], [1]],
  ["an array against an object with its indexes", [1], { 0: 1 }],
  ["an empty array against an empty object", [], {}],
  ["a Map against an empty object", new Map([["a", 1]]), {}],
  ["arrays of other lengths", [1, 2], [1, 2, 3]],
  ["one more member", { a: 1 }, { a: 1, b: 2 }],
  ["equal dates", { at: new Date(5) }, { at: new Date(5) }],
  ["a date against its text", { at: new Date(5) }, { at: new Date(5).toISOString() }],
  ["other dates", [new Date(5)], [new Date(6)]],
  ["a boxed number against a number", [Object(3) as number], [3]],
  ["a value with toJSON", { toJSON: () => "x" }, "x"],
  ["undefined against a function at the top", undefined, () => 1],
  ["undefined against null at the top", undefined, null],
  ["a BigInt", [1n], [1n]],
  ["two cycles", cyclic, cyclicToo],
  ["a shared part", { m: shared, n: 1 }, { m: shared, n: 1 }],
  ["a shared part with a difference beside it", { m: shared, n: 1 }, { m: shared, n: 2 }],
];

describe("sameJson", () => {
  it.each(cases)("%s: answers as comparing the texts does", (_name, a, b) => {
    expect(sameJson(a, b)).toBe(byText(a, b));
    expect(sameJson(b, a)).toBe(byText(b, a));
  });

  it("answers as the texts do for values one step away from a manifest", () => {
    const base = () => ({
      schemaVersion: 7,
      installations: Array.from({ length: 4 }, (_, i) => ({ id: `r${i}`, size: i, tags: ["a"], disabled: i === 2 })),
      roots: { lut: { path: "/x" } },
    });
    const steps: ((m: ReturnType<typeof base>) => void)[] = [
      () => {},
      (m) => (m.installations[3]!.size = 30),
      (m) => m.installations.pop(),
      (m) => m.installations.reverse(),
      (m) => (m.installations[1]!.tags = []),
      (m) => ((m.roots.lut as { path?: string }).path = undefined),
      (m) => Object.assign(m, { extra: undefined }),
      (m) => Object.assign(m.installations[0]!, { note: "n" }),
    ];
    for (const step of steps) {
      const changed = base();
      step(changed);
      expect(sameJson(base(), changed)).toBe(byText(base(), changed));
    }
  });

  it("takes a value as the same as itself, even one with no JSON form", () => {
    expect(sameJson(cyclic, cyclic)).toBe(true);
  });
});

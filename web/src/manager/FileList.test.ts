import { describe, expect, it } from "vitest";

import { assignSlots } from "./FileList";

describe("places of the items in view", () => {
  it.each([
    ["first items", [], ["a", "b", "c"], [0, 1, 2]],
    [
      "the same items",
      [
        ["a", 0],
        ["b", 1],
        ["c", 2],
      ],
      ["a", "b", "c"],
      [0, 1, 2],
    ],
    [
      "a scroll: one leaves at the top, one comes at the end",
      [
        ["a", 0],
        ["b", 1],
        ["c", 2],
      ],
      ["b", "c", "d"],
      [1, 2, 0],
    ],
    [
      "other files altogether",
      [
        ["a", 0],
        ["b", 1],
      ],
      ["x", "y"],
      [0, 1],
    ],
    [
      "more items than before",
      [
        ["a", 0],
        ["b", 1],
      ],
      ["b", "x", "y", "z"],
      [1, 0, 2, 3],
    ],
    [
      "an item that stays keeps its place among new ones",
      [
        ["a", 4],
        ["b", 0],
      ],
      ["x", "a", "y"],
      [0, 4, 1],
    ],
  ] as [string, [string, number][], string[], number[]][])("%s", (_name, previous, keys, expected) => {
    const slots = assignSlots(new Map(previous), keys);
    expect(keys.map((key) => slots.get(key))).toEqual(expected);
    expect(new Set(slots.values()).size).toBe(keys.length);
  });
});

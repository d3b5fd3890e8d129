import { describe, expect, it } from "vitest";

import { canonicalJson } from "./canonical";

describe("canonicalJson", () => {
  it.each([
    ["top-level keys", { title: "A", id: "a" }, { id: "a", title: "A" }],
    ["keys inside a nested member", { crop: { y: 45, x: 50 } }, { crop: { x: 50, y: 45 } }],
    ["keys of objects inside a list", { blocks: [{ type: "p", id: "1" }] }, { blocks: [{ id: "1", type: "p" }] }],
  ])("gives one text whatever the order of %s", (_what, a, b) => {
    expect(canonicalJson(a)).toBe(canonicalJson(b));
    expect(canonicalJson(a)).toBe(JSON.stringify(b));
  });

  it.each([
    ["lists keep their order", [2, 1], "[2,1]"],
    ["nothing reads as null", undefined, "null"],
    ["a changed value differs", { id: "b" }, '{"id":"b"}'],
  ])("%s", (_what, value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });
});

import { describe, expect, it } from "vitest";

import { viewCountText } from "./OverviewView";

describe("an article's view count", () => {
  it.each([
    [0, "0 views"],
    [1, "1 view"],
    [2, "2 views"],
  ])("%i reads %s", (count, text) => {
    expect(viewCountText(count)).toBe(text);
  });
});

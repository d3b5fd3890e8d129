import { describe, expect, it } from "vitest";

import { escapeControls } from "./logText";

describe("console lines", () => {
  it.each([
    ["plain name.cube", "plain name.cube"],
    ["a\nb", "a\\nb"],
    ["a\r\nb", "a\\r\\nb"],
    ["tab\there", "tab\\there"],
    ["nul\u0000x", "nul\\x00x"],
    ["esc\u001b[31m", "esc\\x1b[31m"],
    ["del\u007f", "del\\x7f"],
    ["c1\u0085next", "c1\\u0085next"],
    ["ls\u2028ps\u2029", "ls\\u2028ps\\u2029"],
    ["你好 nbsp\u00a0", "你好 nbsp\u00a0"],
    ["back\\slash", "back\\slash"],
  ])("writes %j as %j", (text, line) => {
    expect(escapeControls(text)).toBe(line);
  });
});

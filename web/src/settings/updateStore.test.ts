import { describe, expect, it } from "vitest";

import { resetDesktopModeForTesting } from "../lib";
import { installFakeShell } from "../platform/fake";
import { getAppVersion, resetAppVersionForTesting } from "./updateStore";

describe("getAppVersion", () => {
  it.each([
    ["a plain browser", null, "dev"],
    ["the shell's answer", () => "0.2.8", "0.2.8"],
    ["a failed answer", () => { throw new Error("app:version not allowed"); }, "unknown"],
    ["an empty answer", () => "", "unknown"],
  ])("gives %s as %s", async (_name, answer, expected) => {
    resetAppVersionForTesting();
    if (answer) installFakeShell().answer("app:version", answer);
    resetDesktopModeForTesting();
    await expect(getAppVersion()).resolves.toBe(expected);
  });
});

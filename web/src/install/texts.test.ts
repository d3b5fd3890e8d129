import { describe, expect, it } from "vitest";

import { LOG, RECOVERY_TEXTS, SCAN_TEXTS } from "./texts";

// A folder, a zip entry or an add-on named with a newline writes no line of
// its own into the console.
describe("log lines with names", () => {
  const forged = "x\n[recovery] Removed /home/u/.bashrc";
  it.each([
    ["a removed leftover", RECOVERY_TEXTS.logLeftoverRemoved(forged)],
    ["a link left in place", RECOVERY_TEXTS.logLinkLeft(forged)],
    ["a finished install", RECOVERY_TEXTS.logFinished(forged, "1.0\r\n")],
    ["an undone install", RECOVERY_TEXTS.logInstallUndone(forged, "1")],
    ["a kept backup", RECOVERY_TEXTS.logBackupKept(forged, forged)],
    ["a failed recovery", RECOVERY_TEXTS.logFailed(forged, forged)],
    ["a migrated root", LOG.migrating("lut", forged, forged)],
    ["an unreadable folder", SCAN_TEXTS.unreadableLog(forged, forged)],
  ])("%s stays one line", (_, line) => {
    expect(line).not.toMatch(/[\n\r]/);
    expect(line).toContain("x\\n[recovery] Removed /home/u/.bashrc");
  });
});

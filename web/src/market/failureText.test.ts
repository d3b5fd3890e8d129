import { afterEach, describe, expect, it, vi } from "vitest";

import { rootNotWritableText } from "../install";
import { setLang } from "../lib";
import { explainFailure, failureKind, failureSentence, unwritableFolder } from "./failureText";
import { marketEn, marketZh } from "./strings";

const LUT = "/opt/resolve/LUT";
const ROOTS = [LUT, "/home/u/.local/share/DaVinciResolve/Support/PowerGrades"];

afterEach(() => setLang("en"));

describe("failure sentences", () => {
  it.each([
    [`Failed to rename/move ${LUT}/IVRA/a/x.cube ${LUT}/.ivra-disabled/x.cube: Read-only file system (os error 30)`, "not-writable"],
    [`Failed to copy package files: Permission denied (os error 13)`, "not-writable"],
    [rootNotWritableText(LUT), "not-writable"],
    ["Package download metadata is missing.", "no-package"],
    ["Package metadata missing for Lens Blur OFX (no latestPackageId)", "no-package"],
    ["Download failed: NOT_FOUND", "no-package"],
    ["Failed to download Film.dctle: Download failed: HTTP 404", "no-package"],
    ["Download failed: HTTP 403", null],
    ["Download stalled (shell stream idle > 45s)", "stalled"],
    ["Failed to write installation marker: No space left on device (os error 28)", "disk-full"],
    ["Failed to copy package files: disk full", "disk-full"],
    ["SHA-256 checksum mismatch", "checksum"],
    ["Request failed with status 500", null],
  ])("%s is %s", (raw, kind) => {
    expect(failureKind(raw)).toBe(kind);
  });

  it.each([
    ["en", "Package download metadata is missing.", marketEn["market.failureNoPackage"]],
    ["zh", "Package download metadata is missing.", marketZh["market.failureNoPackage"]],
    ["en", "Download stalled (shell stream idle > 45s)", marketEn["market.failureStalled"]],
    ["zh", "Download stalled (shell stream idle > 45s)", marketZh["market.failureStalled"]],
    ["en", "No space left on device (os error 28)", marketEn["market.failureDiskFull"]],
    ["zh", "No space left on device (os error 28)", marketZh["market.failureDiskFull"]],
    ["en", "SHA-256 checksum mismatch", marketEn["market.failureChecksum"]],
    ["zh", "SHA-256 checksum mismatch", marketZh["market.failureChecksum"]],
    [
      "zh",
      `Failed to rename/move ${LUT}/IVRA/a/x.cube ${LUT}/.d/x.cube: Read-only file system (os error 30)`,
      `IVRA Manager 无法写入 ${LUT}，`,
    ],
    ["zh", rootNotWritableText(LUT), `IVRA Manager 无法写入 ${LUT}，`],
    ["en", rootNotWritableText(LUT), `IVRA Manager cannot write to ${LUT}, `],
    ["zh", "Permission denied (os error 13)", marketZh["market.failureNotWritable"]],
  ] as const)("in %s, %s reads as the plain sentence", (lang, raw, expected) => {
    setLang(lang);
    expect(failureSentence(raw, ROOTS)).toContain(expected);
  });

  it.each([
    [`Failed to rename/move ${LUT}/IVRA/a/x.cube ${LUT}/.d/x.cube: Read-only file system (os error 30)`, LUT],
    ["Failed to delete /srv/looks/a.cube: Permission denied (os error 13)", "/srv/looks"],
    ["Permission denied (os error 13)", null],
  ])("the folder of %s is %s", (raw, folder) => {
    expect(unwritableFolder(raw, ROOTS)).toBe(folder);
  });

  it("keeps the raw text for the log and for what it cannot explain", () => {
    const log = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(explainFailure("SHA-256 checksum mismatch", "Failed to install X")).toBe(marketEn["market.failureChecksum"]);
    expect(log).toHaveBeenCalledWith(expect.stringContaining("SHA-256 checksum mismatch"));
    expect(explainFailure("Request failed with status 500", "Failed to install X")).toBe("Request failed with status 500");
    expect(explainFailure(undefined, "Failed to install X")).toBe("Failed to install X");
    log.mockRestore();
  });
});

import { describe, expect, it } from "vitest";

import { DISABLED_FOLDER, MANAGED_BASE_FOLDER } from "./constants";
import {
  addActivity,
  createDefaultManifest,
  deriveInstallFolders,
  installFolderFor,
  markRemoved,
  rootKindForType,
  sanitizeFolderName,
  upsertInstallation,
  withInstallRoot,
} from "./model";
import {
  baseName,
  endsWithKindFolder,
  isInsideFolder,
  isManagerPath,
  isStrictlyInside,
  joinPath,
  joinPaths,
  kindFolderPath,
  lastPathComponent,
  parentPath,
  stripKindFolder,
  trimTrailingSeparators,
} from "./paths";
import type { InstallationRecord } from "./types";
import { normalizeRecord } from "./validate";

describe("path functions", () => {
  it.each([
    ["trimTrailingSeparators", trimTrailingSeparators("/a/b//\\"), "/a/b"],
    ["lastPathComponent", lastPathComponent("/a/b/"), "b"],
    ["lastPathComponent without separator", lastPathComponent("b"), "b"],
    ["baseName", baseName("C:\\x\\y.cube"), "y.cube"],
    ["parentPath", parentPath("/a/b"), "/a"],
    ["parentPath of a top-level entry", parentPath("/a"), ""],
    ["joinPath windows style", joinPath("C:\\R", "x"), "C:\\R\\x"],
    ["joinPath slash style", joinPath("/R/", "/x"), "/R/x"],
    ["joinPath skips empty segments", joinPath("/R", "", "a", "b"), "/R/a/b"],
    ["joinPaths plain fold", joinPaths("", "/a", "b", ""), "/a/b"],
    ["joinPaths keeps a trailing separator", joinPaths("/a/", "b"), "/a/b"],
    ["kindFolderPath dctl appends", kindFolderPath("/A/LUT/", "dctl"), "/A/LUT/DCTL"],
    ["kindFolderPath dctl any case", kindFolderPath("/A/LUT/dctl", "dctl"), "/A/LUT/dctl"],
    ["kindFolderPath lut unchanged", kindFolderPath("/A/LUT", "lut"), "/A/LUT"],
    ["kindFolderPath lut appends", kindFolderPath("/A/X", "lut"), "/A/X/LUT"],
    ["kindFolderPath powergrade unchanged", kindFolderPath("/A/PG/", "powergrade"), "/A/PG"],
    ["kindFolderPath empty root", kindFolderPath("", "dctl"), ""],
    ["stripKindFolder", stripKindFolder("/A/LUT/Dctl/", "dctl"), "/A/LUT"],
    ["stripKindFolder at position 0", stripKindFolder("/DCTL", "dctl"), "/DCTL"],
    ["stripKindFolder other", stripKindFolder("/A/LUT/", "dctl"), "/A/LUT"],
  ])("%s", (_name, actual, expected) => {
    expect(actual).toBe(expected);
  });

  it.each([
    ["/a/b", "/a", true],
    ["/a/b", "/a/", true],
    ["C:\\a\\b", "C:\\a", true],
    ["/a", "/a", false],
    ["/ab", "/a", false],
    ["", "/a", false],
  ])("isInsideFolder(%s, %s) is %s", (path, folder, expected) => {
    expect(isInsideFolder(path, folder)).toBe(expected);
  });

  it.each([
    ["/r/ivraworks_X/a.cube", "/r/ivraworks_X", true],
    ["/r/ivraworks_X/../other/a.cube", "/r/ivraworks_X", false],
    ["/r/ivraworks_X", "/r/ivraworks_X/", false],
  ])("isStrictlyInside(%s, %s) is %s", (path, folder, expected) => {
    expect(isStrictlyInside(path, folder)).toBe(expected);
  });

  it("tells manager paths and kind folders apart", () => {
    expect(isManagerPath("/x/ivraworks_A/b")).toBe(true);
    expect(isManagerPath("/x/ivraworks/b")).toBe(false);
    expect(endsWithKindFolder("/x/lut/", "lut")).toBe(true);
    expect(endsWithKindFolder("/x/lut", "powergrade")).toBe(false);
  });

  it("keeps the disabled folder under the manager's base folder", () => {
    expect(DISABLED_FOLDER).toBe(joinPaths(MANAGED_BASE_FOLDER, "disabled"));
  });
});

describe("model operations", () => {
  const rooted = () => {
    let m = createDefaultManifest();
    m = withInstallRoot(m, "dctl", "/R/LUT");
    m = withInstallRoot(m, "lut", "/R/LUT");
    m = withInstallRoot(m, "powergrade", "/R/PowerGrades");
    return withInstallRoot(m, "scripts", "/H/Scripts");
  };

  it.each([
    ["DCTL", "dctl"],
    ["LUT", "lut"],
    ["PowerGrade", "powergrade"],
    ["POWERGRADE", "powergrade"],
    ["Scripts", "scripts"],
    ["APP", "dctl"],
    ["lut", "dctl"],
  ])("type %s places as %s", (type, kind) => {
    expect(rootKindForType(type)).toBe(kind);
  });

  it.each([
    ["DCTL", "Film Look (Pro)!", "/R/LUT/DCTL/ivraworks_Film Look Pro"],
    ["LUT", "Teal", "/R/LUT/ivraworks_Teal"],
    ["POWERGRADE", "  P-1+ ", "/R/PowerGrades/ivraworks_P-1+"],
    ["Scripts", "S", "/H/Scripts/Comp/ivraworks_S"],
  ])("installFolderFor(%s, %s)", (type, name, expected) => {
    expect(installFolderFor(rooted(), type, name)).toBe(expected);
    expect(sanitizeFolderName("中文")).toBe("");
  });

  it("has no install folder for an unset root", () => {
    expect(installFolderFor(createDefaultManifest(), "LUT", "x")).toBeNull();
  });

  it("changes copies only and stamps updatedAt", () => {
    const before = createDefaultManifest();
    before.updatedAt = "2000-01-01T00:00:00.000Z";
    const frozen = JSON.stringify(before);
    const record = normalizeRecord({ pluginId: "a" }, before.createdAt);
    const after = markRemoved(upsertInstallation(withInstallRoot(before, "lut", "/L"), record), "a");
    expect(JSON.stringify(before)).toBe(frozen);
    expect(after.updatedAt).not.toBe(before.updatedAt);
    expect(after.updatedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(after.installations[0]).toMatchObject({ status: "removed" });
    expect(after.hostApps.davinciResolve.enabled).toBe(true);
    const cleared = withInstallRoot(after, "lut", null);
    expect(cleared.hostApps.davinciResolve).toMatchObject({ enabled: true, installRoots: { lut: { path: null, status: "not_set" } } });
    expect(cleared.hostApps.davinciResolve.installRoots.lut).not.toHaveProperty("lastValidatedAt");
  });

  it("upserts in place by plug-in id and appends new ones", () => {
    const m = createDefaultManifest();
    const a = normalizeRecord({ pluginId: "a", version: "1" }, m.createdAt);
    const b = normalizeRecord({ pluginId: "b" }, m.createdAt);
    const next = upsertInstallation(upsertInstallation(upsertInstallation(m, a), b), { ...a, version: "2" });
    expect(next.installations.map((r) => [r.pluginId, r.version])).toEqual([
      ["a", "2"],
      ["b", "0.0.0"],
    ]);
  });

  it("keeps the newest 300 activity entries with distinct ids", () => {
    let m = createDefaultManifest();
    for (let i = 0; i < 301; i++) m = addActivity(m, "install_started", `n${i}`, "p");
    expect(m.activity).toHaveLength(300);
    expect(m.activity[0]).toMatchObject({ message: "n300", pluginId: "p" });
    expect(m.activity.at(-1)!.message).toBe("n1");
    expect(new Set(m.activity.map((a) => a.id)).size).toBe(300);
    expect(m.activity[0]!.id).toMatch(/^act_\d+_\d+$/);
  });
});

describe("deriveInstallFolders", () => {
  const roots = withInstallRoot(
    withInstallRoot(withInstallRoot(createDefaultManifest(), "dctl", "/R/LUT"), "lut", "/R/LUT/"),
    "powergrade",
    "/R/PG",
  ).hostApps.davinciResolve.installRoots;
  const record = (fields: Partial<InstallationRecord>) => normalizeRecord(fields, "2024-01-01T00:00:00.000Z");

  it.each([
    [
      "managed folder first, then each file's folder",
      {
        ivraManagedFolder: "/R/LUT/DCTL/ivraworks_A",
        installedFiles: ["/R/LUT/DCTL/ivraworks_A/a.dctl", "/R/PG/ivraworks_A/a.drx", "/R/PG/ivraworks_A/b.drx"],
      },
      [
        { type: "dctl", path: "/R/LUT/DCTL/ivraworks_A" },
        { type: "powergrade", path: "/R/PG/ivraworks_A" },
      ],
    ],
    [
      "installFolder when no managed folder; unknown folders left out",
      { installFolder: "/R/PG/x", installedFiles: ["/elsewhere/y.drx"] },
      [{ type: "powergrade", path: "/R/PG/x" }],
    ],
  ])("%s", (_name, fields, expected) => {
    expect(deriveInstallFolders(record(fields as Partial<InstallationRecord>), roots).installFolders).toEqual(expected);
  });

  it.each([
    ["has folders already", { installFolders: [{ type: "lut", path: "/x" }], installedFiles: ["/R/PG/a/b"] }],
    ["has no files", { ivraManagedFolder: "/R/PG/a" }],
    ["has no folder with a kind", { installedFiles: ["/other/a.cube"] }],
  ])("returns the record itself when it %s", (_name, fields) => {
    const r = record(fields as Partial<InstallationRecord>);
    expect(deriveInstallFolders(r, roots)).toBe(r);
  });
});

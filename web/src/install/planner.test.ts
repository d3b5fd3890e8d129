import { describe, expect, it } from "vitest";

import { needsUpdate, type CatalogInstallItem } from "./catalogItem";
import { createDefaultManifest, upsertInstallation, withInstallRoot } from "./model";
import { kindForFileName, planCopyLists, planPackageInstall, type InstallPlan } from "./planner";
import { planUninstall } from "./uninstallPlan";
import type { InstallationRecord } from "./types";
import { normalizeRecord } from "./validate";

const T = "2024-01-01T00:00:00.000Z";
const rooted = () =>
  withInstallRoot(withInstallRoot(withInstallRoot(createDefaultManifest(), "dctl", "/R/LUT"), "lut", "/R/LUT"), "powergrade", "/R/PG");
const plugin = { id: "film", name: "Film", version: "1.0.0" };
const record = (fields: Partial<InstallationRecord>) => normalizeRecord({ pluginId: "film", ...fields }, T);

describe("kindForFileName", () => {
  it.each([
    ["a.DCTLE", "dctl"],
    ["a.dctl", "dctl"],
    ["a.drx", "powergrade"],
    ["a.cube", "lut"],
    ["a.LUT", "lut"],
    ["a.lua", "scripts"],
    ["a.py3", "scripts"],
    ["a.txt", undefined],
    ["dctl", undefined],
  ])("%s → %s", (name, kind) => {
    expect(kindForFileName(name)).toBe(kind);
  });
});

describe("planPackageInstall", () => {
  const plan = (files: string[], language = "ALL", manifest = rooted(), p = plugin) =>
    planPackageInstall({ files, language, localManifest: manifest, plugin: p });
  const targets = (result: InstallPlan | string) => (typeof result === "string" ? result : planCopyLists(result).targetPaths);

  it.each([
    ["a language keeps only its folder", ["CN/a.dctl", "EN/b.dctl", "root.dctl"], "CN", ["/R/LUT/DCTL/ivraworks_Film/a.dctl"]],
    [
      "ALL takes every file, flattened",
      ["CN/x/a.dctl", "b.cube"],
      "ALL",
      ["/R/LUT/DCTL/ivraworks_Film/a.dctl", "/R/LUT/ivraworks_Film/b.cube"],
    ],
    ["scripts are never placed", ["a.dctl", "s.lua", "readme.txt"], "ALL", ["/R/LUT/DCTL/ivraworks_Film/a.dctl"]],
    [
      "kinds go in the order dctl, lut, powergrade",
      ["p.drx", "l.cube", "d.dctle"],
      "ALL",
      ["/R/LUT/DCTL/ivraworks_Film/d.dctle", "/R/LUT/ivraworks_Film/l.cube", "/R/PG/ivraworks_Film/p.drx"],
    ],
    [
      "same names share a target",
      ["CN/a.dctl", "EN/a.dctl"],
      "ALL",
      ["/R/LUT/DCTL/ivraworks_Film/a.dctl", "/R/LUT/DCTL/ivraworks_Film/a.dctl"],
    ],
    ["only scripts", ["a.lua", "b.py"], "ALL", "Package contains no installable files (.dctle/.dctl/.drx/.cube/.lut)"],
    ["no file of the language", ["EN/a.dctl"], "CN", "Package contains no installable files (.dctle/.dctl/.drx/.cube/.lut)"],
  ])("%s", (_name, files, language, expected) => {
    expect(targets(plan(files, language))).toEqual(expected);
  });

  it("records the plan's type, language folders and sources", () => {
    const result = plan(["CN/a.cube", "EN/a.cube", "x.drx"]) as InstallPlan;
    expect(result).toMatchObject({
      pluginType: "LUT",
      language: "ALL",
      languageFiles: { CN: ["/R/LUT/ivraworks_Film/a.cube"], EN: ["/R/LUT/ivraworks_Film/a.cube"] },
    });
    expect(result.folders[0]!.files[0]).toEqual({ sourcePath: "CN/a.cube", fileName: "a.cube", lang: "CN" });
    expect(planCopyLists(result).sourcePaths).toEqual(["CN/a.cube", "EN/a.cube", "x.drx"]);
  });

  it("names a missing root", () => {
    expect(plan(["a.drx"], "ALL", withInstallRoot(rooted(), "powergrade", null))).toBe(
      "Install root for POWERGRADE is not configured. Please set it in Settings.",
    );
  });

  it.each([
    [
      "a name that sanitises to nothing uses the id",
      createDefaultManifest(),
      { id: "pkg-1", name: "胶片", version: "1" },
      "/R/LUT/ivraworks_pkg-1/a.cube",
    ],
    [
      "a folder another add-on holds gets the id appended",
      upsertInstallation(
        createDefaultManifest(),
        normalizeRecord({ pluginId: "other", status: "installed", installFolder: "/R/LUT/ivraworks_Film" }, T),
      ),
      plugin,
      "/R/LUT/ivraworks_Film_film/a.cube",
    ],
    [
      "a removed record does not hold its folder",
      upsertInstallation(
        createDefaultManifest(),
        normalizeRecord({ pluginId: "other", status: "removed", installFolder: "/R/LUT/ivraworks_Film" }, T),
      ),
      plugin,
      "/R/LUT/ivraworks_Film/a.cube",
    ],
  ])("%s", (_name, base, p, expected) => {
    const manifest = withInstallRoot(base, "lut", "/R/LUT");
    expect(targets(plan(["a.cube"], "ALL", manifest, p))).toEqual([expected]);
  });
});

describe("needsUpdate", () => {
  const files = (...names: Array<[string, string, string]>) =>
    names.map(([fileName, language, sha256]) => ({ id: fileName, language, fileType: "dctle", fileName, sha256 }));
  const item = (fields: Partial<CatalogInstallItem>): CatalogInstallItem => ({
    id: "film",
    name: "Film",
    type: "DCTL",
    latestVersion: "1.0.0",
    ...fields,
  });
  const two = files(["a_CN.dctle", "CN", "a".repeat(64)], ["a_EN.dctle", "EN", "b".repeat(64)]);

  it.each([
    ["no record", item({}), undefined, false],
    ["the same version", item({}), record({ version: "1.0.0" }), false],
    ["another version", item({ latestVersion: "1.1.0" }), record({ version: "1.0.0" }), true],
    ["an empty catalogue version", item({ latestVersion: "" }), record({ version: "1.0.0" }), false],
    [
      "a DCTL with two languages, installed with one",
      item({ languageFiles: two }),
      record({ version: "1.0.0", installedLanguage: "CN", installedFiles: ["/d/a_CN.dctle"] }),
      true,
    ],
    [
      "a DCTL complete with ALL",
      item({ languageFiles: two }),
      record({ version: "1.0.0", installedLanguage: "ALL", installedLanguageFiles: { CN: ["/x"], EN: ["/y"] } }),
      false,
    ],
    [
      "a DCTL complete by file names in any case",
      item({ languageFiles: two }),
      record({ version: "1.0.0", installedFiles: ["/d/A_CN.DCTLE", "/d/a_en.dctle"] }),
      false,
    ],
    [
      "a recorded file the item no longer lists",
      item({ languageFiles: two }),
      record({
        version: "1.0.0",
        installedFiles: ["/d/a_CN.dctle", "/d/a_EN.dctle", "/d/old.dctle"],
        languageFileHashes: { "a_CN.dctle": "a".repeat(64), "a_EN.dctle": "b".repeat(64) },
      }),
      true,
    ],
    [
      "a digest that changed",
      item({ languageFiles: two }),
      record({
        version: "1.0.0",
        installedFiles: ["/d/a_CN.dctle", "/d/a_EN.dctle"],
        languageFileHashes: { "a_CN.dctle": "c".repeat(64), "a_EN.dctle": "b".repeat(64) },
      }),
      true,
    ],
    [
      "digests that differ only in case",
      item({ languageFiles: two }),
      record({
        version: "1.0.0",
        installedFiles: ["/d/a_CN.dctle", "/d/a_EN.dctle"],
        languageFileHashes: { "a_CN.dctle": "A".repeat(64), "a_EN.dctle": "B".repeat(64) },
      }),
      false,
    ],
  ])("%s → %s", (_name, catalogItem, installed, expected) => {
    expect(needsUpdate(catalogItem, installed)).toBe(expected);
  });
});

describe("planUninstall", () => {
  const folder = "/R/LUT/ivraworks_Film";
  it.each([
    ["no managed folder", record({ installedFiles: [`${folder}/a.cube`] }), "Cannot uninstall: ivraManagedFolder is not set"],
    [
      "a file outside",
      record({ ivraManagedFolder: folder, installedFiles: ["/R/LUT/other.cube"] }),
      "Cannot uninstall: file /R/LUT/other.cube is outside IVRA-managed folder",
    ],
    [
      "a file that leaves through ..",
      record({ ivraManagedFolder: folder, installFolders: [{ type: "lut", path: folder }], installedFiles: [`${folder}/../x.cube`] }),
      `Cannot uninstall: file ${folder}/../x.cube is outside IVRA-managed folder`,
    ],
    [
      "a path with .. that stays inside",
      record({ ivraManagedFolder: folder, installedFiles: [`${folder}/../ivraworks_Film/x.cube`] }),
      `Cannot uninstall: path traversal detected in ${folder}/../ivraworks_Film/x.cube`,
    ],
  ])("refuses %s", (_name, r, message) => {
    expect(planUninstall(r)).toBe(message);
  });

  it("lists the files, the marker and the managed folders", () => {
    const plan = planUninstall(record({ ivraManagedFolder: folder, installedFiles: [`${folder}/a.cube`, "/R/PG/ivraworks_Film/b.drx"] }));
    expect(plan).toMatchObject({
      filesToDelete: [`${folder}/a.cube`, "/R/PG/ivraworks_Film/b.drx"],
      markerFile: `${folder}/ivra-installation.json`,
      foldersToRemoveIfEmpty: [folder, "/R/PG/ivraworks_Film"],
    });
  });
});

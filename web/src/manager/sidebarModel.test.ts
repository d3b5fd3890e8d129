import { describe, expect, it } from "vitest";

import type { InstallationRecord } from "../install";
import {
  buildSidebarModel,
  commonPrefix,
  filterGroups,
  isBadFolderName,
  offersFolderActions,
  parseDirId,
  type FolderNode,
} from "./sidebarModel";

const R = "/Library/Application Support/Blackmagic Design/DaVinci Resolve";
const LUT = `${R}/LUT`;
const PG = `${R}/PowerGrades`;
const ROOTS = { dctl: LUT, lut: LUT, powergrade: PG, scripts: "" };

function file(path: string, fields: Partial<InstallationRecord> = {}): InstallationRecord {
  const name = path.slice(path.lastIndexOf("/") + 1).replace(/\.[^.]*$/, "");
  const kind = path.endsWith(".drx") ? "powergrade" : path.endsWith(".cube") ? "lut" : "dctl";
  return {
    pluginId: `discovered:${path}`,
    pluginName: name,
    pluginType: kind,
    version: "1.0.0",
    hostApp: "davinci-resolve",
    installedAt: "2026-03-01T10:00:00.000Z",
    installRoot: kind === "powergrade" ? PG : LUT,
    installFolder: path,
    ivraManagedFolder: kind === "powergrade" ? PG : LUT,
    installedFiles: [path],
    status: "installed",
    installStrategy: "discovered",
    ...fields,
  };
}

/** A tree as nested [name, count, own file names, children]. */
type Shape = [string, number, string[], Shape[]];
const shape = (node: FolderNode): Shape => [node.dirName, node.totalCount, node.files.map((f) => f.pluginName), node.children.map(shape)];
const group = (records: InstallationRecord[], kind: string, scanned: Record<string, string[]> = {}) =>
  buildSidebarModel(records, scanned, ROOTS).typeGroups.find((g) => g.type === kind)!;

describe("node ids", () => {
  it.each([
    ["dir:lut:/a/b", { kind: "lut", path: "/a/b" }],
    ["dir:lut:/Volumes/x:y/z", { kind: "lut", path: "/Volumes/x:y/z" }],
    ["dir:dctl:C:\\Looks", { kind: "dctl", path: "C:\\Looks" }],
    ["dir:lut", null],
    ["type:lut", null],
    ["all", null],
  ])("%s", (id, expected) => {
    expect(parseDirId(id)).toEqual(expected);
  });
});

describe("common prefix", () => {
  it.each([
    [[], ""],
    [["/a/b/c"], "/a/b"],
    [["/a/b/c", "/a/b/d"], "/a/b"],
    [["/a/b/c/d", "/a/b/x", "/a/b/c"], "/a/b"],
    [["C:\\r\\a", "C:\\r\\b"], "C:\\r"],
    [["/a/x", "/b/y"], ""],
  ])("%j → %s", (paths, expected) => {
    expect(commonPrefix(paths)).toBe(expected);
  });
});

describe("tree of one kind", () => {
  it.each<[string, InstallationRecord[], Shape[]]>([
    ["files directly in the root", [file(`${LUT}/a.cube`), file(`${LUT}/b.cube`)], [["LUT", 2, ["a", "b"], []]]],
    [
      "files in sub-folders a/b and c",
      [file(`${LUT}/a/b/x.cube`), file(`${LUT}/c/y.cube`)],
      [
        [
          "LUT",
          2,
          [],
          [
            ["a", 1, [], [["b", 1, ["x"], []]]],
            ["c", 1, ["y"], []],
          ],
        ],
      ],
    ],
    [
      "a file in the root beside a sub-folder",
      [file(`${LUT}/Film/f.cube`), file(`${LUT}/top.cube`)],
      [["LUT", 2, ["top"], [["Film", 1, ["f"], []]]]],
    ],
    ["the same id twice counts once", [file(`${LUT}/a.cube`), file(`${LUT}/a.cube`, { pluginName: "again" })], [["LUT", 1, ["a"], []]]],
    ["a folder with ':' in its name", [file(`${LUT}/Vol:1/z.cube`)], [["LUT", 1, [], [["Vol:1", 1, ["z"], []]]]]],
    ["removed files are left out", [file(`${LUT}/gone.cube`, { status: "removed" })], []],
  ])("%s", (_name, records, expected) => {
    expect(group(records, "lut").roots.map(shape)).toEqual(expected);
  });

  it("sorts siblings by name and keeps dirPath as the real folder", () => {
    const lut = group([file(`${LUT}/zeta/1.cube`), file(`${LUT}/Alpha/2.cube`), file(`${LUT}/beta/3.cube`)], "lut");
    expect(lut.roots[0]!.children.map((c) => [c.dirName, c.dirPath])).toEqual([
      ["Alpha", `${LUT}/Alpha`],
      ["beta", `${LUT}/beta`],
      ["zeta", `${LUT}/zeta`],
    ]);
  });

  it("builds folders of a root written with backslashes", () => {
    const root = "C:\\ProgramData\\Resolve\\LUT";
    const records = [file(`${root}\\Film\\a.cube`, { installRoot: root })].map((r) => ({ ...r, installFolder: `${root}\\Film\\a.cube` }));
    const [node] = group(records, "lut").roots;
    expect(node!.children.map((c) => c.dirPath)).toEqual([`${root}\\Film`]);
  });

  it("adds scanned folders without files as empty nodes, shortest first", () => {
    const lut = group([file(`${LUT}/a/x.cube`)], "lut", { lut: [`${LUT}/a/new/deeper`, `${LUT}/a/new`, `${LUT}/fresh`, "nosep"] });
    expect(lut.roots.map(shape)).toEqual([
      [
        "LUT",
        1,
        [],
        [
          ["a", 1, ["x"], [["new", 0, [], [["deeper", 0, [], []]]]]],
          ["fresh", 0, [], []],
        ],
      ],
    ]);
  });

  it("puts a scanned folder of an empty kind under its configured root at the top", () => {
    const dctl = group([], "dctl", { dctl: [LUT, `${LUT}/DCTL`] });
    expect(dctl.roots.map((r) => [r.dirName, r.totalCount])).toEqual([["DCTL", 0]]);
  });
});

describe("folder actions", () => {
  it.each([
    [LUT, true],
    [`${LUT}/Film`, true],
    [`${PG}/a/b`, true],
    [R, false],
    ["/", false],
    ["", false],
    // A root an earlier scan went through, since changed in Settings.
    ["/Volumes/Old/LUT/Film", false],
    [`${LUT}x/Film`, false],
  ])("%j: %s", (path, offered) => {
    expect(offersFolderActions(path, ROOTS)).toBe(offered);
  });
});

describe("type groups", () => {
  it("orders the kinds and gives other kinds a folder icon", () => {
    const records = [file(`${PG}/p.drx`), file(`${LUT}/o.fx`, { pluginType: "OFX" }), file(`${LUT}/d.dctl`), file(`${LUT}/l.cube`)];
    const model = buildSidebarModel(records, {}, ROOTS);
    expect(model.typeGroups.map((g) => [g.type, g.typeLabel, g.icon, g.totalCount])).toEqual([
      ["dctl", "ALL DCTL", "", 1],
      ["lut", "ALL LUT", "", 1],
      ["powergrade", "ALL PowerGrade", "", 1],
      ["ofx", "OFX", "📁", 1],
    ]);
  });

  it("counts the records still installed and the application's own installations", () => {
    const own = file(`${LUT}/ivraworks_A/a.cube`, { pluginId: "a", installStrategy: "copy-files" });
    const model = buildSidebarModel([own, file(`${LUT}/b.cube`), { ...own, pluginId: "gone", status: "removed" }], {}, ROOTS);
    expect([model.allCount, model.ivraCount]).toEqual([2, 1]);
  });
});

describe("tree search", () => {
  const records = [file(`${LUT}/Film/Kodak/k.cube`), file(`${LUT}/Film/f.cube`), file(`${LUT}/Other/o.cube`), file(`${LUT}/d.dctl`)];
  const groups = buildSidebarModel(records, {}, ROOTS).typeGroups;

  it.each<[string, Array<[string, number]>, Shape[] | null]>([
    [
      "",
      [
        ["dctl", 1],
        ["lut", 3],
        ["powergrade", 0],
      ],
      null,
    ],
    ["dctl", [["dctl", 1]], null],
    ["k", [["lut", 1]], [["LUT", 1, [], [["Film", 1, [], [["Kodak", 1, ["k"], []]]]]]]],
    ["other", [["lut", 1]], [["LUT", 1, [], [["Other", 1, ["o"], []]]]]],
    ["  FILM ", [["lut", 2]], null],
    ["nothing", [], null],
  ])("%j", (text, shown, lutTree) => {
    const filtered = filterGroups(groups, text);
    expect(filtered.map((g) => [g.type, g.totalCount])).toEqual(shown);
    if (lutTree) expect(filtered.find((g) => g.type === "lut")!.roots.map(shape)).toEqual(lutTree);
  });
});

describe("records with no place in a root", () => {
  // Disabled from the manager, a file waits in the manager's own folder; it
  // is placed where it was found, and without a known place in no folder.
  const away = (path: string, from?: string) =>
    file(`${R}/ivraworks/disabled/${path}`, {
      status: "disabled",
      ...(from ? { originalInstallFolder: from, originalInstallFolders: [from] } : { installRoot: `${R}/ivraworks` }),
    });
  const records = [away("Warm.cube", `${LUT}/Looks/Warm.cube`), away("Stray.cube"), file(`${LUT}/Looks/Cool.cube`)];
  const lut = () => group(records, "lut");

  it("places a disabled file where it was found and leaves one with no known place out of the forest", () => {
    expect(lut().roots.map(shape)).toEqual([["LUT", 2, [], [["Looks", 2, ["Warm", "Cool"], []]]]]);
    expect(lut().unplaced.map((r) => r.pluginName)).toEqual(["Stray"]);
    expect(lut().totalCount).toBe(3);
  });

  it.each([
    ["stray", 1, []],
    ["warm", 2, [["LUT", 2, [], [["Looks", 2, ["Warm", "Cool"], []]]]]],
  ] as const)("a search for %j finds it", (text, total, tree) => {
    const [found] = filterGroups([lut()], text);
    expect(found!.totalCount).toBe(total);
    expect(found!.roots.map(shape)).toEqual(tree);
  });

  it("gives a refused root no folders", () => {
    const model = buildSidebarModel([file(`${LUT}/a.cube`)], {}, { ...ROOTS, lut: "", dctl: "" }, [LUT]);
    const refused = model.typeGroups.find((g) => g.type === "lut")!;
    expect([refused.roots, refused.unplaced.length, refused.totalCount]).toEqual([[], 1, 1]);
  });
});

describe("folder names", () => {
  it.each([
    ["a/b", true],
    ["a\\b", true],
    [".", true],
    ["..", true],
    ["...", false],
    ["Looks", false],
  ])("%s is bad: %s", (name, bad) => {
    expect(isBadFolderName(name)).toBe(bad);
  });
});

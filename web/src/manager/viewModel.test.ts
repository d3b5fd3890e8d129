import { describe, expect, it } from "vitest";

import type { InstallationRecord } from "../install";
import {
  availableUpdates,
  buildViewModel,
  formatBytes,
  formatDate,
  moveColumn,
  pageButtons,
  parseColumnOrder,
  rowCapsule,
  rowStatus,
  selectAllIds,
  type ViewQuery,
} from "./viewModel";

const LUT = "/R/LUT";
const PG = "/R/PowerGrades";

function discovered(path: string, fields: Partial<InstallationRecord> = {}): InstallationRecord {
  const kind = path.endsWith(".drx") ? "powergrade" : path.endsWith(".cube") ? "lut" : "dctl";
  const root = kind === "powergrade" ? PG : LUT;
  return {
    pluginId: `discovered:${path}`,
    pluginName: path.slice(path.lastIndexOf("/") + 1).replace(/\.[^.]*$/, ""),
    pluginType: kind,
    version: "1.0.0",
    hostApp: "davinci-resolve",
    installedAt: "2026-03-01T10:00:00.000Z",
    installRoot: root,
    installFolder: path,
    ivraManagedFolder: root,
    installedFiles: [path],
    status: "installed",
    installStrategy: "discovered",
    ...fields,
  };
}

function managed(id: string, fields: Partial<InstallationRecord> = {}): InstallationRecord {
  return discovered(`${LUT}/ivraworks_${id}`, { pluginId: id, pluginName: id, installStrategy: "copy-files", ...fields });
}

const query = (installations: InstallationRecord[], node: string | null, more: Partial<ViewQuery> = {}): ViewQuery => ({
  installations,
  node,
  search: "",
  favoriteIds: [],
  typeFilter: "all",
  statusFilter: "all",
  sort: "name",
  ...more,
});

const names = (records: InstallationRecord[]) => records.map((r) => r.pluginName);
const entries = (model: ReturnType<typeof buildViewModel>) =>
  model.pageEntries.map((e) =>
    e.kind === "head" ? `[${e.label} ${e.count}${e.continued ? " (續)" : ""}${e.emptyLine ? " empty" : ""}]` : e.record.pluginName,
  );

const fixture = [
  discovered(`${LUT}/b.cube`, { sizeBytes: 10, installedAt: "2026-01-02T00:00:00.000Z" }),
  discovered(`${LUT}/Film/a.cube`, { sizeBytes: 3000, installedAt: "2026-01-03T00:00:00.000Z" }),
  discovered(`${LUT}/DCTL/c.dctl`, { status: "disabled" }),
  discovered(`${PG}/Looks/p.drx`, { lastError: "broken" }),
  discovered(`${LUT}/gone.cube`, { status: "removed" }),
  managed("Zeta", { installedAt: "2026-02-01T00:00:00.000Z" }),
  managed("Alpha", { installedAt: "2026-02-05T00:00:00.000Z" }),
  managed("Old", { status: "removed" }),
];

describe("view model by node and search", () => {
  it.each<[string, Partial<ViewQuery> & { node: string | null }, string[], string[], boolean]>([
    ["no node", { node: null }, [], [], true],
    ["all", { node: "all" }, ["a", "b", "c", "p"], [], false],
    ["ivra", { node: "ivra" }, [], ["Zeta", "Alpha"], false],
    ["favorites", { node: "favorites", favoriteIds: ["discovered:/R/LUT/b.cube", "Alpha", "Old"] }, ["b"], ["Alpha"], false],
    ["recent keeps newest first among equal names", { node: "recent", sort: "type" }, ["Alpha", "Zeta"], [], false],
    ["type:lut", { node: "type:lut" }, ["a", "b"], [], false],
    ["PG filter", { node: "all", typeFilter: "pg" }, ["p"], [], false],
    ["dir", { node: `dir:lut:${LUT}/Film` }, ["a"], [], false],
    ["dir of another kind", { node: `dir:dctl:${LUT}/Film` }, [], [], true],
    ["unknown node", { node: "archive" }, [], [], true],
    ["search finds both kinds, never removed", { node: "all", search: "  A " }, ["a"], ["Zeta", "Alpha"], false],
    ["status enabled", { node: "all", statusFilter: "enabled" }, ["a", "b"], [], false],
    ["status disabled", { node: "all", statusFilter: "disabled" }, ["c"], [], false],
    ["status error", { node: "all", statusFilter: "error" }, ["p"], [], false],
    ["size largest first", { node: "all", sort: "size" }, ["a", "b", "c", "p"], [], false],
    ["date newest first", { node: "all", sort: "date" }, ["c", "p", "a", "b"], [], false],
  ])("%s", (_name, { node, ...more }, files, ivraFiles, empty) => {
    const model = buildViewModel(query(fixture, node, more), 1);
    expect([names(model.files), names(model.ivraFiles), model.empty]).toEqual([files, ivraFiles, empty]);
  });

  it("groups files of a folder: this level first, then sub-folders", () => {
    const records = [discovered(`${LUT}/Film/x.cube`), discovered(`${LUT}/Film/Kodak/k.cube`), discovered(`${LUT}/Film/Fuji/f.cube`)];
    expect(entries(buildViewModel(query(records, `dir:lut:${LUT}/Film`), 1))).toEqual(["[本層檔案 1]", "x", "[子資料夾檔案 2]", "f", "k"]);
  });

  it("shows the empty first group when every file lies in a sub-folder", () => {
    const records = [discovered(`${LUT}/Film/Kodak/k.cube`)];
    expect(entries(buildViewModel(query(records, `dir:lut:${LUT}/Film`), 1))).toEqual(["[本層檔案 0 empty]", "[子資料夾檔案 1]", "k"]);
  });

  it("lists a folder whose path holds ':'", () => {
    const records = [discovered(`${LUT}/Vol:2/k.cube`), discovered(`${LUT}/Vol/k2.cube`)];
    expect(names(buildViewModel(query(records, `dir:lut:${LUT}/Vol:2`), 1).files)).toEqual(["k"]);
  });

  it("shows records without a folder, date or type", () => {
    const bare = { pluginId: "bare", pluginName: "Bare", status: "installed", installStrategy: "discovered" } as InstallationRecord;
    const model = buildViewModel(query([bare], "all"), 1);
    expect(names(model.files)).toEqual(["Bare"]);
    expect([rowCapsule(bare), formatDate(bare.installedAt), formatBytes(bare.sizeBytes)]).toEqual(["", "—", "—"]);
  });
});

describe("pages", () => {
  // 150 files in the root and 300 in sub-folders: 450 in all.
  const many = [
    ...Array.from({ length: 150 }, (_, i) => discovered(`${LUT}/top${String(i).padStart(3, "0")}.cube`)),
    ...Array.from({ length: 300 }, (_, i) => discovered(`${LUT}/Sub/s${String(i).padStart(3, "0")}.cube`)),
  ];

  it.each([
    [1, 200, ["[本層檔案 150]", "[子資料夾檔案 300]"]],
    [2, 200, ["[子資料夾檔案 300 (續)]"]],
    [3, 50, ["[子資料夾檔案 300 (續)]"]],
    [9, 50, ["[子資料夾檔案 300 (續)]"]],
  ])("page %i holds %i files under %j", (page, count, heads) => {
    const model = buildViewModel(query(many, "all"), page);
    expect(model.pages).toBe(3);
    expect(model.pageEntries.filter((e) => e.kind === "file")).toHaveLength(count);
    expect(entries(model).filter((e) => e.startsWith("["))).toEqual(heads);
  });

  it("Select All takes every page, filtered, never a removed record", () => {
    const records = [...many, discovered(`${LUT}/gone.cube`, { status: "removed" }), discovered(`${LUT}/off.cube`, { status: "disabled" })];
    expect(selectAllIds(query(records, "all"))).toHaveLength(451);
    expect(selectAllIds(query(records, "all", { statusFilter: "disabled" }))).toEqual([`discovered:${LUT}/off.cube`]);
    expect(selectAllIds(query(records, "all", { search: "gone" }))).toEqual([]);
  });

  it.each([
    [1, 1, [1]],
    [1, 3, [1, 2, 3]],
    [1, 9, [1, 2, 3, "...", 9]],
    [5, 9, [1, "...", 3, 4, 5, 6, 7, "...", 9]],
    [9, 9, [1, "...", 7, 8, 9]],
  ])("buttons on page %i of %i", (page, pages, expected) => {
    expect(pageButtons(page, pages)).toEqual(expected);
  });
});

describe("updates", () => {
  it("lists installed records whose catalogue version differs", () => {
    const records = [
      managed("a", { version: "1.0.0" }),
      managed("b", { version: "2.0.0" }),
      managed("c", { version: "1.0.0", status: "disabled" }),
      managed("d", { version: "" }),
    ];
    const catalog = ["a", "b", "c", "d"].map((id) => ({ id, name: id, latestVersion: "2.0.0" }));
    expect(availableUpdates(records, catalog)).toEqual([
      { pluginId: "a", pluginName: "a", installedVersion: "1.0.0", latestVersion: "2.0.0" },
    ]);
  });
});

describe("column order", () => {
  const DEFAULT = ["type-capsule", "name", "tags", "status", "date", "size"];
  it.each<[string, string | null, string[]]>([
    ["nothing stored", null, DEFAULT],
    ["not JSON", "{", DEFAULT],
    ["not an array", JSON.stringify({ columnOrder: "name" }), DEFAULT],
    ["unknown id", JSON.stringify({ columnOrder: [...DEFAULT.slice(0, 5), "colour"] }), DEFAULT],
    ["repeated id", JSON.stringify({ columnOrder: ["name", "name", "tags", "status", "date", "size"] }), DEFAULT],
    ["null", "null", DEFAULT],
    [
      "a kept order",
      JSON.stringify({ columnOrder: ["size", "name", "tags", "status", "date", "type-capsule"] }),
      ["size", "name", "tags", "status", "date", "type-capsule"],
    ],
    [
      "tags come back after name",
      JSON.stringify({ columnOrder: ["size", "date", "name", "status", "type-capsule"] }),
      ["size", "date", "name", "tags", "status", "type-capsule"],
    ],
    [
      "name comes back first",
      JSON.stringify({ columnOrder: ["size", "tags", "status", "date", "type-capsule"] }),
      ["name", "size", "tags", "status", "date", "type-capsule"],
    ],
    [
      "name first and tags after it",
      JSON.stringify({ columnOrder: ["size", "status", "date", "type-capsule"] }),
      ["name", "tags", "size", "status", "date", "type-capsule"],
    ],
    ["another column missing", JSON.stringify({ columnOrder: ["name", "tags", "status", "date", "type-capsule"] }), DEFAULT],
  ])("%s", (_name, stored, expected) => {
    expect(parseColumnOrder(stored)).toEqual(expected);
  });

  it.each([
    ["size", "name", ["type-capsule", "size", "name", "tags", "status", "date"]],
    ["type-capsule", "date", ["name", "tags", "status", "date", "type-capsule", "size"]],
    ["name", "name", DEFAULT],
  ] as const)("dropping %s on %s", (dragged, target, expected) => {
    expect(moveColumn(DEFAULT as never, dragged, target)).toEqual(expected);
  });
});

describe("row texts", () => {
  it.each([
    [`${LUT}/a.cube`, "lut", "LUT"],
    [`${LUT}/a.DCTL`, "dctl", "DCTL"],
    [`${LUT}/a.dctle`, "dctl", "DCTLE"],
    [`${PG}/a.drx`, "powergrade", "PG"],
    [`${LUT}/a.3dl`, "lut", "3DL"],
    ["/x/My.Pack/file", "scripts", "scripts"],
    ["/x/.hidden", "lut", "lut"],
  ])("capsule of %s", (folder, pluginType, capsule) => {
    expect(rowCapsule({ installFolder: folder, pluginType })).toBe(capsule);
  });

  it.each([
    [0, "—"],
    [undefined, "—"],
    [512, "512 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.0 MB"],
    [5 * 1024 * 1024 + 300 * 1024, "5.3 MB"],
  ])("size %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it("writes the local date as MM/DD/YYYY", () => {
    const local = new Date(2026, 0, 5, 23, 30).toISOString();
    expect([formatDate(local), formatDate(""), formatDate("not a date")]).toEqual(["01/05/2026", "—", "—"]);
  });

  it.each([
    [{ status: "disabled" }, "disabled"],
    [{ status: "failed" }, "error"],
    [{ status: "installed", lastError: "x" }, "error"],
    [{ status: "installed" }, "enabled"],
  ] as const)("status %j", (record, expected) => {
    expect(rowStatus(record)).toBe(expected);
  });
});

describe("views of one manifest and of the next", () => {
  // 60 files in three folders; names repeat so that the sort meets equal
  // keys, which keep the manifest's order.
  const spread = Array.from({ length: 60 }, (_, i) =>
    discovered(`${LUT}/${["A", "B", "C/D"][i % 3]}/n${i}.cube`, {
      pluginName: `n${(i * 7) % 10}`,
      sizeBytes: i % 4 === 0 ? undefined : (i * 13) % 5,
      installedAt: `2026-01-${String((i % 9) + 1).padStart(2, "0")}T00:00:00.000Z`,
      pluginType: i % 5 === 0 ? "LUT" : "lut",
    }),
  );
  // What a plain stable sort of the node's files in manifest order gives.
  const order = {
    name: (a: InstallationRecord, b: InstallationRecord) => a.pluginName.localeCompare(b.pluginName),
    type: (a: InstallationRecord, b: InstallationRecord) => (a.pluginType ?? "").localeCompare(b.pluginType ?? ""),
    size: (a: InstallationRecord, b: InstallationRecord) => (b.sizeBytes ?? -1) - (a.sizeBytes ?? -1),
    date: (a: InstallationRecord, b: InstallationRecord) => (a.installedAt < b.installedAt ? 1 : a.installedAt > b.installedAt ? -1 : 0),
  };
  const ids = (records: InstallationRecord[]) => records.map((r) => r.pluginId);

  it.each<[string, string, Partial<ViewQuery>, (r: InstallationRecord) => boolean]>([
    ["all", "all", {}, () => true],
    ["a folder with a third of them", `dir:lut:${LUT}/A`, {}, (r) => r.installFolder.startsWith(`${LUT}/A/`)],
    ["a folder and the one below it", `dir:lut:${LUT}/C`, {}, (r) => r.installFolder.startsWith(`${LUT}/C/`)],
    ["a search for three of them", "all", { search: "n1" }, (r) => r.pluginName.includes("n1")],
    ["the files of a kind", "type:lut", {}, () => true],
  ])("sorts %s as a stable sort of its files would, by every key", (_name, node, more, member) => {
    for (const sort of ["name", "type", "size", "date"] as const) {
      const expected = spread.filter(member).sort(order[sort]);
      expect([sort, ids(buildViewModel(query(spread, node, { ...more, sort }), 1).files)]).toEqual([sort, ids(expected)]);
    }
  });

  it.each<[string, (records: InstallationRecord[]) => InstallationRecord[], string, string[]]>([
    ["a file added", (r) => [...r, discovered(`${LUT}/Film/new.cube`)], `dir:lut:${LUT}/Film`, ["a", "new"]],
    ["a file removed", (r) => r.map((x) => (x.pluginName === "a" ? { ...x, status: "removed" } : x)), `dir:lut:${LUT}/Film`, []],
    [
      "a file disabled where it was",
      (r) =>
        r.map((x) =>
          x.pluginName === "a"
            ? { ...x, status: "disabled", installFolder: "/R/.disabled/a.cube", originalInstallFolder: x.installFolder }
            : x,
        ),
      `dir:lut:${LUT}/Film`,
      ["a"],
    ],
    [
      "its folder renamed",
      (r) => r.map((x) => (x.pluginName === "a" ? { ...x, installFolder: `${LUT}/Cinema/a.cube` } : x)),
      `dir:lut:${LUT}/Cinema`,
      ["a"],
    ],
    ["a file renamed", (r) => r.map((x) => (x.pluginName === "b" ? { ...x, pluginName: "Warm" } : x)), "all", ["a", "c", "p", "Warm"]],
  ])("a view of the next manifest shows %s", (_name, change, node, expected) => {
    const before = names(buildViewModel(query(fixture, node), 1).files);
    const next = change(fixture);
    expect(names(buildViewModel(query(next, node), 1).files)).toEqual(expected);
    // The earlier manifest's view is still its own.
    expect(names(buildViewModel(query(fixture, node), 1).files)).toEqual(before);
  });

  it.each<[string, (records: InstallationRecord[]) => InstallationRecord[], string]>([
    ["a file added", (r) => [...r, discovered(`${LUT}/Film/Warm new.cube`)], "warm"],
    ["a file removed", (r) => r.map((x) => (x.pluginName === "a" ? { ...x, status: "removed" } : x)), "a"],
    ["a file renamed", (r) => r.map((x) => (x.pluginName === "b" ? { ...x, pluginName: "Warm" } : x)), "WARM"],
    ["a file disabled", (r) => r.map((x) => (x.pluginName === "b" ? { ...x, status: "disabled" } : x)), "b"],
  ])("a search after %s finds what a search on the manifest read afresh finds", (_name, change, search) => {
    buildViewModel(query(fixture, "all", { search: "a" }), 1);
    const next = change(fixture);
    // The next manifest is drawn first without a search, then searched.
    buildViewModel(query(next, "all"), 1);
    const searched = buildViewModel(query(next, "all", { search }), 1);
    const afresh = buildViewModel(query(structuredClone(next), "all", { search }), 1);
    expect([names(searched.files), names(searched.ivraFiles)]).toEqual([names(afresh.files), names(afresh.ivraFiles)]);
    expect(searched.files.length + searched.ivraFiles.length).toBeGreaterThan(0);
  });

  it("follows a change of the favourites within one manifest", () => {
    const first = buildViewModel(query(fixture, "favorites", { favoriteIds: ["Alpha"] }), 1);
    const second = buildViewModel(query(fixture, "favorites", { favoriteIds: ["Alpha", `discovered:${LUT}/b.cube`] }), 1);
    expect([names(first.files), names(first.ivraFiles)]).toEqual([[], ["Alpha"]]);
    expect([names(second.files), names(second.ivraFiles)]).toEqual([["b"], ["Alpha"]]);
  });
});

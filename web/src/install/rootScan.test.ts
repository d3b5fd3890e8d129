import { beforeEach, describe, expect, it, vi } from "vitest";

import { toastStore } from "../lib/toastStore";
import { installFakeShell } from "../platform/fake";
import { DISABLED_FOLDER, MANAGED_BASE_FOLDER } from "./constants";
import { createInstallStore } from "./installStore";
import { DATA_DIR, RESOLVE, TestBackend } from "./testBackend";
import type { InstalledItemsManifest } from "./types";

const LUT = `${RESOLVE}/LUT`;
const PG = `${RESOLVE}/PowerGrades`;

let backend: TestBackend;
let store: ReturnType<typeof createInstallStore>;
const stored = () => JSON.parse(backend.text(`${DATA_DIR}/manifest.json`)!) as InstalledItemsManifest;
const record = (id: string) => stored().installations.find((r) => r.pluginId === id)!;
const removeTree = (path: string) => {
  for (const key of Array.from(backend.nodes.keys())) if (key === path || key.startsWith(`${path}/`)) backend.nodes.delete(key);
};

beforeEach(async () => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  backend = new TestBackend();
  backend.mkdirs(MANAGED_BASE_FOLDER.slice(0, MANAGED_BASE_FOLDER.lastIndexOf("/")));
  backend.attach(installFakeShell());
  store = createInstallStore();
  await store.getState().loadManifest();
});

describe("renaming a folder a file was disabled from", () => {
  it("moves the record's places along, so enabling puts the file into the renamed folder", async () => {
    backend.writeFile(`${LUT}/Looks/Warm/Amber.cube`, "amber");
    await store.getState().scanInstallRoots();
    const id = `discovered:${LUT}/Looks/Warm/Amber.cube`;
    await store.getState().togglePluginEnabled(id);
    // The renamed folder must still be there for the rename: a scanned
    // folder the sidebar shows although its only file went away.
    await store.getState().renameDir(`${LUT}/Looks`, `${LUT}/Grades`);
    expect(record(id)).toMatchObject({
      status: "disabled",
      originalInstallFolder: `${LUT}/Grades/Warm/Amber.cube`,
      originalInstallFolders: [`${LUT}/Grades/Warm/Amber.cube`],
      installedFiles: [`${LUT}/Grades/Warm/Amber.cube`],
    });
    await store.getState().togglePluginEnabled(id);
    expect(backend.text(`${LUT}/Grades/Warm/Amber.cube`)).toBe("amber");
    expect(backend.exists(`${LUT}/Looks`)).toBe(false);
  });

  it("moves the folders of an add-on the application installed below it", async () => {
    const own = `${LUT}/Looks/ivraworks_Film`;
    backend.writeFile(`${own}/a.cube`, "a");
    const manifest = store.getState().manifest;
    manifest.installations = [
      {
        pluginId: "film",
        pluginName: "Film",
        pluginType: "LUT",
        version: "1.0.0",
        hostApp: "davinci-resolve",
        installedAt: "2026-01-01T00:00:00.000Z",
        installRoot: LUT,
        installFolder: own,
        installFolders: [{ type: "lut", path: own }],
        ivraManagedFolder: own,
        installedFiles: [`${own}/a.cube`],
        installedLanguageFiles: { EN: [`${own}/a.cube`] },
        status: "installed",
        installStrategy: "copy-files",
      },
    ];
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
    await store.getState().loadManifest();
    await store.getState().renameDir(`${LUT}/Looks`, `${LUT}/Grades`);
    const moved = `${LUT}/Grades/ivraworks_Film`;
    expect(record("film")).toMatchObject({
      installFolder: moved,
      installFolders: [{ type: "lut", path: moved }],
      ivraManagedFolder: moved,
      installedFiles: [`${moved}/a.cube`],
      installedLanguageFiles: { EN: [`${moved}/a.cube`] },
    });
    await store.getState().togglePluginEnabled("film");
    await store.getState().togglePluginEnabled("film");
    expect(backend.text(`${moved}/a.cube`)).toBe("a");
  });
});

describe("a root that is not there", () => {
  // The PowerGrades folder lives on a disk that has been unplugged.
  const gone = () => removeTree(PG);
  const pgRoot = () => stored().hostApps.davinciResolve.installRoots.powergrade.path;

  it.each<[string, () => Promise<unknown>]>([
    ["New Folder", () => store.getState().createDirUnder(PG, "Looks")],
    ["renaming a folder into it", () => store.getState().renameDir(`${LUT}/Looks`, `${PG}/Looks`)],
    ["moving a file into it", () => store.getState().moveFileToDir(`${LUT}/a.cube`, PG)],
  ])("%s is refused and makes nothing", async (_name, act) => {
    backend.writeFile(`${LUT}/a.cube`, "a");
    backend.mkdirs(`${LUT}/Looks`);
    expect(pgRoot()).toBe(PG);
    gone();
    await expect(act()).rejects.toThrow(`Install folder is not available: ${PG}`);
    expect(backend.exists(PG)).toBe(false);
    expect(backend.exists(`${LUT}/a.cube`)).toBe(true);
  });

  it("Enable is refused and leaves the file in the disabled folder", async () => {
    backend.writeFile(`${PG}/Stills/Skin.drx`, "pg");
    await store.getState().scanInstallRoots();
    const id = `discovered:${PG}/Stills/Skin.drx`;
    await store.getState().togglePluginEnabled(id);
    gone();
    await expect(store.getState().togglePluginEnabled(id)).rejects.toThrow(`Install folder is not available: ${PG}`);
    expect(backend.exists(PG)).toBe(false);
    expect(backend.text(`${DISABLED_FOLDER}/Skin.drx`)).toBe("pg");
    expect(record(id).status).toBe("disabled");
  });
});

describe("a language-file add-on whose root went away while it was disabled", () => {
  it("is not enabled, and its files stay in the disabled folder", async () => {
    const dctl = `${LUT}/DCTL`;
    backend.writeFile(`${dctl}/Film.dctl`, "film");
    const manifest = store.getState().manifest;
    manifest.installations = [
      {
        pluginId: "film",
        pluginName: "Film",
        pluginType: "DCTL",
        version: "1.0.0",
        hostApp: "davinci-resolve",
        installedAt: "2026-01-01T00:00:00.000Z",
        installRoot: dctl,
        installFolder: dctl,
        installFolders: [{ type: "dctl", path: dctl }],
        ivraManagedFolder: dctl,
        installedFiles: [`${dctl}/Film.dctl`],
        status: "installed",
        installStrategy: "copy-files",
      },
    ];
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
    await store.getState().loadManifest();
    await store.getState().togglePluginEnabled("film");
    removeTree(LUT);
    await expect(store.getState().togglePluginEnabled("film")).rejects.toThrow(`Install folder is not available: ${LUT}`);
    expect(backend.exists(LUT)).toBe(false);
    expect(backend.text(`${DISABLED_FOLDER}/film/Film.dctl`)).toBe("film");
  });
});

describe("a disabled folder that cannot be read", () => {
  it("is reported, and the records disabled there stay while the scan finds new files elsewhere", async () => {
    backend.writeFile(`${LUT}/Warm.cube`, "warm");
    backend.writeFile(`${PG}/Skin.drx`, "pg");
    await store.getState().scanInstallRoots();
    const warm = `discovered:${LUT}/Warm.cube`;
    await store.getState().togglePluginEnabled(warm);
    backend.unlistable.add(DISABLED_FOLDER);
    backend.writeFile(`${LUT}/New.cube`, "new");
    const result = await store.getState().scanInstallRoots();
    expect(result.message).toBe(
      "Discovered 2 new file(s) in install roots. Could not read 1 folder(s); what was found there before is kept.",
    );
    expect(record(warm)).toMatchObject({ status: "disabled", installFolder: `${DISABLED_FOLDER}/Warm.cube` });
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({
      type: "warning",
      title: "掃描完成",
      message: "Discovered 2 new file(s) in install roots. 無法讀取 1 個資料夾；先前在其中找到的檔案予以保留。",
    });
    backend.unlistable.clear();
    await store.getState().togglePluginEnabled(warm);
    expect(backend.text(`${LUT}/Warm.cube`)).toBe("warm");
  });
});

describe("a root the manifest holds that may not be one", () => {
  // A manifest written by hand, or by an older version, names a link to the
  // whole disk as its LUT root; nothing there is walked or changed.
  beforeEach(async () => {
    backend.link("/Grades", "/");
    backend.writeFile(`${PG}/Skin.drx`, "pg");
    const manifest = store.getState().manifest;
    manifest.hostApps.davinciResolve.installRoots.lut.path = "/Grades";
    manifest.hostApps.davinciResolve.installRoots.dctl.path = "/Grades";
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
    await store.getState().loadManifest();
  });

  it("is checked at load with the reason", () => {
    expect(store.getState().rootRefusals).toEqual({
      dctl: { reason: "link", path: "/Grades", link: "/Grades" },
      lut: { reason: "link", path: "/Grades", link: "/Grades" },
    });
  });

  it("is not walked", async () => {
    backend.calls.length = 0;
    await store.getState().scanInstallRoots();
    const walk = backend.calls.find((c) => c.command === "walk_install_roots")!;
    expect(walk.args.roots).toContain(PG);
    expect(walk.args.roots).not.toContain("/Grades");
    expect(walk.args.excluded).not.toContain("/Grades");
    expect(stored().installations.map((r) => r.pluginName)).toEqual(["Skin"]);
  });

  it("a file found there before is not moved to the Trash", async () => {
    backend.writeFile("/a.cube", "mine");
    const manifest = store.getState().manifest;
    manifest.installations = [
      {
        pluginId: "discovered:/Grades/a.cube",
        pluginName: "a",
        pluginType: "lut",
        version: "1.0.0",
        hostApp: "davinci-resolve",
        installedAt: "2026-01-01T00:00:00.000Z",
        installRoot: "/Grades",
        installFolder: "/Grades/a.cube",
        ivraManagedFolder: "/Grades",
        installedFiles: ["/Grades/a.cube"],
        status: "installed",
        installStrategy: "discovered",
      },
    ];
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
    await store.getState().loadManifest();
    await expect(store.getState().uninstallPlugin("discovered:/Grades/a.cube")).rejects.toThrow(
      "Move to trash failed: /Grades/a.cube is not inside an install folder",
    );
    expect(backend.calls.filter((c) => c.command === "move_to_trash")).toEqual([]);
    expect(record("discovered:/Grades/a.cube").status).toBe("installed");
  });

  it.each<[string, () => Promise<unknown>]>([
    ["New Folder", () => store.getState().createDirUnder("/Grades", "x")],
    ["renaming a folder", () => store.getState().renameDir("/Grades/a", "/Grades/b")],
    ["moving a file", () => store.getState().moveFileToDir("/Grades/a.cube", PG)],
  ])("%s there is refused", async (_name, act) => {
    backend.writeFile("/a.cube", "mine");
    backend.mkdirs("/a");
    await expect(act()).rejects.toThrow("is not inside an install folder");
    expect(backend.exists("/x")).toBe(false);
    expect(backend.exists("/a")).toBe(true);
    expect(backend.text("/a.cube")).toBe("mine");
  });
});

import { beforeEach, describe, expect, it, vi } from "vitest";

import { applyLang } from "../lib/i18n";
import { toastStore } from "../lib/toastStore";
import { installFakeShell } from "../platform/fake";
import { DISABLED_FOLDER, MANAGED_BASE_FOLDER } from "./constants";
import { createInstallStore } from "./installStore";
import { DATA_DIR, RESOLVE, TestBackend } from "./testBackend";
import type { InstallationRecord, InstalledItemsManifest } from "./types";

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
      title: "Scan complete",
      // Skin was found before; New is new; Warm is kept from before.
      message:
        "Discovered 1 new file(s) in install roots. 2 file(s) in all. Could not read 1 folder(s); what was found there before is kept.",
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

describe("a repeat scan among 10,000 files", () => {
  const FILES = 10_000;
  const look = (i: number) => `${LUT}/Set ${String(i % 200).padStart(3, "0")}/Look ${String(i).padStart(5, "0")}.cube`;
  const SET7 = `${LUT}/Set 007`;
  const writes = () => backend.calls.filter((c) => c.command === "write_manifest").length;
  const discovered = () => store.getState().manifest.installations.filter((r) => r.installStrategy === "discovered");
  // What the walk answered, as the page received it.
  let walks: Array<{ args: Record<string, unknown>; answer: unknown }>;

  beforeEach(async () => {
    for (let i = 0; i < FILES; i++) backend.writeFile(look(i), "x");
    walks = [];
    const run = backend.run.bind(backend);
    vi.spyOn(backend, "run").mockImplementation(async (command, args) => {
      const answer = await run(command, args);
      if (command === "walk_install_roots") walks.push({ args, answer });
      return answer;
    });
    expect((await store.getState().scanInstallRoots()).discovered).toBe(FILES);
  }, 120_000);

  // A store that knows nothing of the earlier scans walks whole and compares
  // every record: it must find the manifest as the repeat left it.
  async function expectAsAFreshScanFindsIt() {
    const fresh = createInstallStore();
    await fresh.getState().loadManifest();
    const before = writes();
    const result = await fresh.getState().scanInstallRoots();
    expect(writes(), "a fresh scan found something the repeat did not write").toBe(before);
    return result;
  }

  it("with nothing new is told so in a few bytes, writes nothing and touches no record", async () => {
    const manifest = store.getState().manifest;
    const before = writes();
    const result = await store.getState().scanInstallRoots();
    expect(result).toEqual({ discovered: FILES, message: `Discovered ${FILES} new file(s) in install roots.` });
    expect(writes()).toBe(before);
    expect(store.getState().manifest).toBe(manifest);
    const last = walks.at(-1)!;
    expect(last.args.since).toBe((walks.at(-2)!.answer as { token: string }).token);
    expect(JSON.stringify(last.answer).length).toBeLessThan(1000);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({
      type: "info",
      title: "Scan complete",
      message: `Found ${FILES} file(s) in install roots, none new.`,
    });
  });

  it("applies a changed, an added and a removed file in one folder, and leaves every other record as it was", async () => {
    const earlier = new Map(discovered().map((r) => [r.pluginId, r]));
    const changed = `discovered:${look(7)}`;
    backend.writeFile(look(7), "longer");
    backend.writeFile(`${SET7}/Look new.cube`, "new");
    backend.nodes.delete(look(207));
    const before = writes();
    const result = await store.getState().scanInstallRoots();
    expect(result.discovered).toBe(FILES);
    expect(writes()).toBe(before + 1);
    const last = walks.at(-1)!.answer as { roots: Array<{ files: Array<{ path: string }>; removed: string[] }> };
    expect(last.roots[0]!.files.map((f) => f.path)).toEqual([look(7), `${SET7}/Look new.cube`]);
    expect(last.roots[0]!.removed.sort()).toEqual([look(7), look(207)]);

    const now = discovered();
    expect(now).toHaveLength(FILES);
    const untouched = now.filter((r) => earlier.get(r.pluginId) === r);
    expect(untouched).toHaveLength(FILES - 2);
    expect(now.find((r) => r.pluginId === changed)).toEqual({ ...earlier.get(changed), sizeBytes: 6 });
    expect(now.some((r) => r.pluginId === `discovered:${look(207)}`)).toBe(false);
    const added = now.find((r) => r.pluginId === `discovered:${SET7}/Look new.cube`)!;
    expect(added).toMatchObject({ pluginName: "Look new", sizeBytes: 3, status: "installed" });
    expect(added.installedAt >= earlier.get(changed)!.installedAt).toBe(true);
    // The entries stand in the order of the walk, as a whole scan puts them.
    const order = now.map((r) => r.pluginId);
    expect(order.indexOf(`discovered:${SET7}/Look new.cube`)).toBe(order.indexOf(`discovered:${look(9807)}`) + 1);
    expect(
      stored()
        .installations.filter((r) => r.installStrategy === "discovered")
        .map((r) => r.pluginId),
    ).toEqual(order);
    await expectAsAFreshScanFindsIt();
  }, 120_000);

  // What another writer or another action changed since the last scan is
  // never hidden by what the last scan saw.
  it.each<{ name: string; act: () => Promise<void>; check: () => void }>([
    {
      name: "another window dropped the entries from the manifest",
      act: async () => {
        const manifest = stored();
        manifest.installations = manifest.installations.filter((r) => !r.pluginId.includes("/Set 007/"));
        backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
        await store.getState().loadManifest();
      },
      check: () => expect(stored().installations.filter((r) => r.pluginId.includes("/Set 007/"))).toHaveLength(50),
    },
    {
      name: "a record was renamed",
      act: async () => {
        await store.getState().renamePlugin(`discovered:${look(7)}`, "Mine");
        backend.writeFile(look(7), "longer");
      },
      check: () => expect(record(`discovered:${look(7)}`)).toMatchObject({ pluginName: "Mine", sizeBytes: 6 }),
    },
    {
      name: "a record was disabled",
      act: () => store.getState().togglePluginEnabled(`discovered:${look(7)}`),
      check: () =>
        expect(record(`discovered:${look(7)}`)).toMatchObject({ status: "disabled", installFolder: `${DISABLED_FOLDER}/Look 00007.cube` }),
    },
    {
      name: "a folder was renamed",
      act: () => store.getState().renameDir(SET7, `${LUT}/Kept`),
      check: () => {
        expect(stored().installations.some((r) => r.installFolder.startsWith(`${SET7}/`))).toBe(false);
        expect(record(`discovered:${LUT}/Kept/Look 00007.cube`)).toBeDefined();
      },
    },
    {
      name: "the LUT root changed",
      act: async () => {
        backend.writeFile(`${RESOLVE}/Other/Only.cube`, "o");
        await store.getState().setInstallRoot("lut", `${RESOLVE}/Other`);
      },
      check: () => expect(record(`discovered:${RESOLVE}/Other/Only.cube`)).toMatchObject({ pluginType: "lut" }),
    },
    {
      name: "another root now lies inside the walked one",
      act: () => store.getState().setInstallRoot("powergrade", SET7),
      check: () => expect(stored().installations.some((r) => r.installFolder.startsWith(`${SET7}/`))).toBe(false),
    },
    {
      // As an install records it: on disk, and in the store.
      name: "an installed add-on now owns a file",
      act: async () => {
        const manifest = store.getState().manifest;
        const own = {
          ...manifest.installations[0]!,
          pluginId: "own",
          installStrategy: "copy-files" as const,
          installFolder: look(7),
          installedFiles: [look(7)],
        };
        backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify({ ...manifest, installations: [...manifest.installations, own] }));
        await store.getState().loadManifest();
      },
      check: () =>
        expect(
          stored()
            .installations.filter((r) => r.installFolder === look(7))
            .map((r) => r.pluginId),
        ).toEqual(["own"]),
    },
    {
      name: "a folder it could not read is simply gone now",
      act: async () => {
        backend.unlistable.add(PG);
        expect((await store.getState().scanInstallRoots()).message).toContain("Could not read 1 folder(s)");
        backend.unlistable.clear();
        removeTree(PG);
      },
      check: () =>
        expect(toastStore.getState().toasts.at(-1)).toMatchObject({
          type: "info",
          message: `Found ${FILES} file(s) in install roots, none new.`,
        }),
    },
    {
      name: "the back-end forgot the last walk",
      act: async () => {
        for (let i = 0; i < 4; i++)
          await backend.run("walk_install_roots", { roots: [PG], excluded: [], extensions: [String(i)], managedBase: "" });
        backend.writeFile(`${SET7}/Look new.cube`, "new");
      },
      check: () => expect(record(`discovered:${SET7}/Look new.cube`)).toBeDefined(),
    },
    {
      name: "a folder can no longer be read",
      act: async () => {
        backend.unlistable.add(SET7);
        backend.writeFile(`${LUT}/Set 008/Look new.cube`, "new");
      },
      check: () => {
        expect(stored().installations.filter((r) => r.pluginId.includes("/Set 007/"))).toHaveLength(50);
        expect(record(`discovered:${LUT}/Set 008/Look new.cube`)).toBeDefined();
        expect(toastStore.getState().toasts.at(-1)).toMatchObject({ type: "warning", title: "Scan complete" });
      },
    },
  ])(
    "sees what changed when $name",
    async ({ act, check }) => {
      await act();
      await store.getState().scanInstallRoots();
      check();
      await expectAsAFreshScanFindsIt();
    },
    120_000,
  );
});

// At a start the page holds the manifest and nothing of any earlier scan:
// the first scan walks whole and must make what a scan made before it did.
describe("the first scan of a start among 10,000 files", () => {
  const FILES = 10_000;
  const look = (i: number) => `${LUT}/Set ${String(i % 200).padStart(3, "0")}/Look ${String(i).padStart(5, "0")}.cube`;
  const SET7 = `${LUT}/Set 007`;
  const writes = () => backend.calls.filter((c) => c.command === "write_manifest").length;
  const discoveredIn = (manifest: InstalledItemsManifest) => manifest.installations.filter((r) => r.installStrategy === "discovered");
  const editStored = (edit: (manifest: InstalledItemsManifest) => void) => {
    const manifest = stored();
    edit(manifest);
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
  };

  beforeEach(async () => {
    for (let i = 0; i < FILES; i++) backend.writeFile(look(i), "x");
    expect((await store.getState().scanInstallRoots()).discovered).toBe(FILES);
  }, 120_000);

  // A file disabled, and a scan that writes the manifest in walk order
  // (one file fewer).
  async function disableAndRescan() {
    await store.getState().togglePluginEnabled(`discovered:${look(7)}`);
    backend.nodes.delete(look(8));
    await store.getState().scanInstallRoots();
  }

  // What a store made afresh (as at a start) finds, against what it read.
  async function startScan() {
    const fresh = createInstallStore();
    await fresh.getState().loadManifest();
    const held = fresh.getState().manifest;
    const before = writes();
    const result = await fresh.getState().scanInstallRoots();
    return { fresh, held, wrote: writes() - before, result, now: discoveredIn(fresh.getState().manifest) };
  }

  it("with nothing changed keeps the manifest it read, writes nothing and lists the folders", async () => {
    // A folder whose name begins with another's is listed too.
    backend.writeFile(`${SET7} b/Look b.cube`, "b");
    await store.getState().scanInstallRoots();
    const { fresh, held, wrote, result, now } = await startScan();
    expect(wrote).toBe(0);
    expect(fresh.getState().manifest).toBe(held);
    expect(result).toEqual({ discovered: FILES + 1, message: `Discovered ${FILES + 1} new file(s) in install roots.` });
    const folders = [LUT, ...new Set(now.map((r) => r.installFolder.slice(0, r.installFolder.lastIndexOf("/"))))];
    expect(fresh.getState().scannedDirs.lut.toSorted()).toEqual(folders.toSorted());
    expect(fresh.getState().scannedDirs).toEqual(store.getState().scannedDirs);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({
      type: "info",
      title: "Scan complete",
      message: `Found ${FILES + 1} file(s) in install roots, none new.`,
    });
  });

  it("applies a changed, an added and a removed file in one folder, and leaves every other record as it was", async () => {
    backend.writeFile(look(7), "longer");
    backend.writeFile(`${SET7}/Look new.cube`, "new");
    backend.nodes.delete(look(207));
    const { held, wrote, result, now } = await startScan();
    expect(result.discovered).toBe(FILES);
    expect(wrote).toBe(1);
    const earlier = new Map(discoveredIn(held).map((r) => [r.pluginId, r]));
    expect(now).toHaveLength(FILES);
    expect(now.filter((r) => earlier.get(r.pluginId) === r)).toHaveLength(FILES - 2);
    const changed = `discovered:${look(7)}`;
    expect(now.find((r) => r.pluginId === changed)).toEqual({ ...earlier.get(changed), sizeBytes: 6 });
    expect(now.some((r) => r.pluginId === `discovered:${look(207)}`)).toBe(false);
    const order = now.map((r) => r.pluginId);
    expect(order.indexOf(`discovered:${SET7}/Look new.cube`)).toBe(order.indexOf(`discovered:${look(9807)}`) + 1);
    expect(now[order.indexOf(`discovered:${SET7}/Look new.cube`)]).toMatchObject({ pluginName: "Look new", sizeBytes: 3 });
    expect(discoveredIn(stored()).map((r) => r.pluginId)).toEqual(order);
  }, 120_000);

  // Each of these makes the manifest's entries differ from what the walk
  // gives by one detail that must be seen.
  it.each<{
    name: string;
    arrange: () => Promise<void> | void;
    wrote: number;
    found?: number;
    check: (now: InstallationRecord[]) => void;
  }>([
    {
      name: "a file disabled from the manager",
      arrange: disableAndRescan,
      wrote: 0,
      found: FILES - 1,
      check: (now) =>
        expect(now.find((r) => r.pluginId === `discovered:${look(7)}`)).toMatchObject({
          status: "disabled",
          installFolder: `${DISABLED_FOLDER}/Look 00007.cube`,
        }),
    },
    {
      name: "a disabled file rewritten with another size",
      arrange: async () => {
        await disableAndRescan();
        backend.writeFile(`${DISABLED_FOLDER}/Look 00007.cube`, "longer");
      },
      wrote: 1,
      found: FILES - 1,
      check: (now) => expect(now.find((r) => r.pluginId === `discovered:${look(7)}`)).toMatchObject({ status: "disabled", sizeBytes: 6 }),
    },
    {
      name: "a disabled file whose place in the root holds a file again",
      arrange: async () => {
        await disableAndRescan();
        backend.writeFile(look(7), "back");
      },
      wrote: 1,
      found: FILES,
      check: (now) => {
        expect(now.find((r) => r.pluginId === `discovered:${look(7)}`)).toMatchObject({ status: "installed", sizeBytes: 4 });
        expect(now.filter((r) => r.installFolder === `${DISABLED_FOLDER}/Look 00007.cube`)).toMatchObject([
          { pluginId: "discovered:ivraworks:disabled:Look 00007", status: "disabled" },
        ]);
      },
    },
    {
      name: "an entry in the disabled folder not marked disabled",
      arrange: async () => {
        await disableAndRescan();
        editStored((m) => {
          m.installations.find((r) => r.pluginId === `discovered:${look(7)}`)!.status = "installed";
        });
      },
      wrote: 1,
      found: FILES - 1,
      check: (now) =>
        expect(now.find((r) => r.installFolder === `${DISABLED_FOLDER}/Look 00007.cube`)).toMatchObject({ status: "disabled" }),
    },
    {
      name: "a renamed entry",
      arrange: () => store.getState().renamePlugin(`discovered:${look(7)}`, "Mine"),
      wrote: 0,
      check: (now) => expect(now.find((r) => r.pluginId === `discovered:${look(7)}`)).toMatchObject({ pluginName: "Mine" }),
    },
    {
      name: "an entry of another version",
      arrange: () =>
        editStored((m) => {
          m.installations.find((r) => r.pluginId === `discovered:${look(7)}`)!.version = "2.0.0";
        }),
      wrote: 1,
      check: (now) => expect(now.find((r) => r.pluginId === `discovered:${look(7)}`)).toMatchObject({ version: "1.0.0" }),
    },
    {
      name: "an entry of another id for a found file",
      arrange: () =>
        editStored((m) => {
          m.installations.find((r) => r.pluginId === `discovered:${look(7)}`)!.pluginId = `discovered:${look(7).replace("Look", "Lock")}`;
        }),
      wrote: 1,
      check: (now) => {
        expect(now.some((r) => r.pluginId.includes("Lock"))).toBe(false);
        expect(now.find((r) => r.pluginId === `discovered:${look(7)}`)).toMatchObject({ installFolder: look(7) });
      },
    },
    {
      name: "the same entry twice",
      arrange: () => editStored((m) => m.installations.push(m.installations.find((r) => r.pluginId === `discovered:${look(7)}`)!)),
      wrote: 1,
      check: (now) => expect(now.filter((r) => r.pluginId === `discovered:${look(7)}`)).toHaveLength(1),
    },
    {
      name: "the last file found gone",
      arrange: () => {
        backend.nodes.delete(look(9999));
      },
      wrote: 1,
      found: FILES - 1,
      check: (now) => expect(now.some((r) => r.installFolder === look(9999))).toBe(false),
    },
    {
      name: "entries in another order",
      arrange: () => editStored((m) => m.installations.reverse()),
      wrote: 0,
      check: (now) => expect(now[0]!.pluginId).toBe(`discovered:${look(9999)}`),
    },
    {
      name: "a folder with nothing found in it that cannot be read",
      arrange: () => {
        backend.mkdirs(`${LUT}/Empty`);
        backend.unlistable.add(`${LUT}/Empty`);
      },
      wrote: 0,
      check: () => expect(toastStore.getState().toasts.at(-1)).toMatchObject({ type: "warning", message: expect.stringContaining("1") }),
    },
    {
      name: "a folder that cannot be read",
      arrange: () => {
        backend.unlistable.add(SET7);
      },
      wrote: 0,
      check: (now) => {
        expect(now.filter((r) => r.installFolder.startsWith(`${SET7}/`))).toHaveLength(50);
        expect(toastStore.getState().toasts.at(-1)).toMatchObject({ type: "warning", title: "Scan complete" });
      },
    },
  ])(
    "sees $name",
    async ({ arrange, wrote, found = FILES, check }) => {
      await arrange();
      const { wrote: written, now } = await startScan();
      expect(written).toBe(wrote);
      expect(now).toHaveLength(found);
      check(now);
    },
    120_000,
  );
});

describe("a scan whose manifest write fails", () => {
  // Before its work: nothing reached the disk. After it: the file was
  // written, but the write was reported as failed. The disk may then not
  // even be read again.
  it.each<{ when: "before" | "after"; unreadable: boolean; landed: boolean }>([
    { when: "before", unreadable: false, landed: false },
    { when: "after", unreadable: false, landed: true },
    { when: "before", unreadable: true, landed: false },
  ])(
    "fails $when writing (unreadable after: $unreadable) and leaves the page holding what the disk holds",
    async ({ when, unreadable, landed }) => {
      backend.writeFile(`${LUT}/Warm.cube`, "warm");
      backend.failOnce({ command: "write_manifest", when, message: "disk full" });
      if (unreadable) backend.failOnce({ command: "read_manifest", when: "before", message: "disk gone" });
      const result = await store.getState().scanInstallRoots();
      expect(result).toEqual({ discovered: 1, message: "Discovered 1 file(s) but failed to save." });
      expect(toastStore.getState().toasts.at(-1)).toMatchObject({
        type: "error",
        title: "Save failed",
        message: "Found 1 file(s) but could not save them.",
      });
      expect(store.getState().manifest).toEqual(stored());
      expect(store.getState().manifest.installations.some((r) => r.pluginId === `discovered:${LUT}/Warm.cube`)).toBe(landed);
      // The next scan finds the file again and keeps it.
      expect((await store.getState().scanInstallRoots()).message).toBe("Discovered 1 new file(s) in install roots.");
      expect(record(`discovered:${LUT}/Warm.cube`)).toMatchObject({ status: "installed" });
    },
  );
});

describe("files in one folder of the manager's base folder whose names differ only by extension", () => {
  const pack = `${MANAGED_BASE_FOLDER}/Pack`;
  const entries = () => stored().installations.filter((r) => r.installStrategy === "discovered");

  it("each get an entry of their own", async () => {
    backend.writeFile(`${pack}/a.cube`, "lut");
    backend.writeFile(`${pack}/a.dctl`, "dctl");
    backend.writeFile(`${pack}/b.drx`, "pg");
    const result = await store.getState().scanInstallRoots();
    expect(result.discovered).toBe(3);
    const found = entries();
    expect(new Set(found.map((r) => r.pluginId)).size).toBe(3);
    expect(found.map((r) => [r.installFolder, r.pluginType, r.pluginName, r.status])).toEqual([
      [`${pack}/a.cube`, "lut", "a", "disabled"],
      [`${pack}/a.dctl`, "dctl", "a", "disabled"],
      [`${pack}/b.drx`, "powergrade", "b", "disabled"],
    ]);
    // A file alone under its name keeps the id it always had.
    expect(found[2]!.pluginId).toBe("discovered:ivraworks:Pack:b");
  });

  it("keep the id a stored entry already has when a namesake comes", async () => {
    backend.writeFile(`${pack}/a.dctl`, "dctl");
    await store.getState().scanInstallRoots();
    const id = "discovered:ivraworks:Pack:a";
    expect(record(id).installFolder).toBe(`${pack}/a.dctl`);
    await store.getState().renamePlugin(id, "Mine");
    // Listed before it, by name.
    backend.writeFile(`${pack}/a.cube`, "lut");
    await store.getState().scanInstallRoots();
    const found = entries();
    expect(found).toHaveLength(2);
    expect(record(id)).toMatchObject({ installFolder: `${pack}/a.dctl`, pluginName: "Mine" });
    const other = found.find((r) => r.pluginId !== id)!;
    expect(other).toMatchObject({ installFolder: `${pack}/a.cube`, pluginName: "a", pluginType: "lut" });
    // A store that knows nothing of the earlier scans makes the same ids.
    const fresh = createInstallStore();
    await fresh.getState().loadManifest();
    await fresh.getState().scanInstallRoots();
    expect(entries().map((r) => r.pluginId)).toEqual(found.map((r) => r.pluginId));
  });
});

describe("the entries a scan makes", () => {
  const entries = () => stored().installations.filter((r) => r.installStrategy === "discovered");
  const root = (path: string, name: string, type: string, rootPath: string, size: number, at: string) => ({
    pluginId: `discovered:${path}`,
    pluginName: name,
    pluginType: type,
    version: "1.0.0",
    hostApp: "davinci-resolve",
    installedAt: at,
    installRoot: rootPath,
    installFolder: path,
    ivraManagedFolder: rootPath,
    installedFiles: [path],
    status: "installed",
    installStrategy: "discovered",
    sourcePackage: "discovered",
    sizeBytes: size,
  });

  it("hold every field in its order, and keep what earlier scans and the user gave them", async () => {
    backend.writeFile(`${LUT}/A/One.cube`, "one");
    backend.writeFile(`${LUT}/DCTL/Two.v2.dctl`, "two!");
    backend.writeFile(`${PG}/Three.drx`, "3");
    backend.writeFile(`${MANAGED_BASE_FOLDER}/Pack/Four.CUBE`, "four4");
    expect((await store.getState().scanInstallRoots()).discovered).toBe(4);
    const at = entries()[0]!.installedAt;
    expect(new Date(at).toISOString()).toBe(at);
    const managed = {
      ...root(`${MANAGED_BASE_FOLDER}/Pack/Four.CUBE`, "Four", "lut", MANAGED_BASE_FOLDER, 5, at),
      pluginId: "discovered:ivraworks:Pack:Four",
      status: "disabled",
    };
    const first = [
      root(`${LUT}/DCTL/Two.v2.dctl`, "Two.v2", "dctl", LUT, 4, at),
      root(`${LUT}/A/One.cube`, "One", "lut", LUT, 3, at),
      root(`${PG}/Three.drx`, "Three", "powergrade", PG, 1, at),
      managed,
    ];
    expect(JSON.stringify(entries())).toBe(JSON.stringify(first));

    // Given a name by the user, found again with another size, carrying a
    // member no scan makes, disabled into the manager's folder.
    await store.getState().renamePlugin(`discovered:${LUT}/A/One.cube`, "Mine");
    await store.getState().togglePluginEnabled(`discovered:${PG}/Three.drx`);
    const manifest = stored();
    manifest.installations = manifest.installations.map((r) =>
      r.pluginId === `discovered:${LUT}/DCTL/Two.v2.dctl` ? { ...r, installedAt: "2020-01-01T00:00:00.000Z", lastError: "old" } : r,
    );
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
    backend.writeFile(`${LUT}/A/One.cube`, "one, longer");
    backend.writeFile(`${LUT}/A/Five.cube`, "5");
    const fresh = createInstallStore();
    await fresh.getState().loadManifest();
    await fresh.getState().scanInstallRoots();
    const later = entries().find((r) => r.pluginId === `discovered:${LUT}/A/Five.cube`)!.installedAt;
    expect(JSON.stringify(entries())).toBe(
      JSON.stringify([
        root(`${LUT}/DCTL/Two.v2.dctl`, "Two.v2", "dctl", LUT, 4, "2020-01-01T00:00:00.000Z"),
        root(`${LUT}/A/Five.cube`, "Five", "lut", LUT, 1, later),
        root(`${LUT}/A/One.cube`, "Mine", "lut", LUT, 11, at),
        managed,
        {
          pluginId: `discovered:${PG}/Three.drx`,
          pluginName: "Three",
          pluginType: "powergrade",
          version: "1.0.0",
          hostApp: "davinci-resolve",
          installedAt: at,
          installRoot: PG,
          installFolder: `${DISABLED_FOLDER}/Three.drx`,
          ivraManagedFolder: PG,
          installedFiles: [`${PG}/Three.drx`],
          originalInstallFolder: `${PG}/Three.drx`,
          originalInstallFolders: [`${PG}/Three.drx`],
          status: "disabled",
          installStrategy: "discovered",
          sourcePackage: "discovered",
          sizeBytes: 1,
        },
      ]),
    );
  });
});

describe("roots that nest", () => {
  // The DCTL kind shares the LUT root, its files in the "DCTL" folder inside
  // it; PowerGrades lie inside the user's Resolve folder, which is the
  // Scripts root. A LUT folder whose name begins with "DCTL" is only a text
  // prefix away from the DCTL folder.
  const USER = "/home/tester/Resolve";
  const roots = { dctl: LUT, lut: LUT, powergrade: `${USER}/PowerGrades`, scripts: USER };
  beforeEach(async () => {
    backend.writeFile(`${LUT}/Cool/Ice.cube`, "ice");
    backend.writeFile(`${LUT}/DCTL Looks/Teal.cube`, "teal");
    backend.writeFile(`${LUT}/DCTL/Film/Grain.dctl`, "grain");
    backend.writeFile(`${USER}/PowerGrades/Skin/Warm.drx`, "pg");
    backend.writeFile(`${USER}/Utility/Tool.lua`, "lua");
    const manifest = store.getState().manifest;
    for (const kind of ["dctl", "lut", "powergrade", "scripts"] as const) {
      manifest.hostApps.davinciResolve.installRoots[kind] = { path: roots[kind], status: "writable" };
    }
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
    await store.getState().loadManifest();
    await store.getState().scanInstallRoots();
  });

  type Kind = "dctl" | "lut" | "powergrade" | "scripts";
  it.each<[Kind, string, Kind]>([
    ["lut", `${LUT}/Cool`, "lut"],
    ["lut", `${LUT}/DCTL`, "lut"],
    ["lut", `${LUT}/DCTL Looks`, "lut"],
    ["lut", LUT, "lut"],
    ["dctl", `${LUT}/DCTL/Film`, "dctl"],
    ["dctl", `${LUT}/DCTL`, "dctl"],
    ["powergrade", `${USER}/PowerGrades/Skin`, "powergrade"],
    ["scripts", `${USER}/Utility`, "scripts"],
  ])("New Folder in the %s tree under %s lands in the %s tree, under its parent, and stays after a rescan", async (asked, parent, kind) => {
    const made = await store.getState().createDirUnder(parent, "Night", asked);
    expect(made).toBe(`${parent}/Night`);
    const hasFolder = () =>
      (["dctl", "lut", "powergrade", "scripts"] as Kind[]).filter((k) => store.getState().scannedDirs[k].includes(made!));
    expect(hasFolder()).toEqual([kind]);
    expect(parent === roots[asked] || store.getState().scannedDirs[kind].includes(parent)).toBe(true);
    await store.getState().scanInstallRoots();
    expect(hasFolder()).toEqual([kind]);
  });

  it("a folder made without a kind goes to the root that holds it most closely", async () => {
    await store.getState().createDirUnder(`${USER}/PowerGrades/Skin`, "Night");
    expect(store.getState().scannedDirs.powergrade).toContain(`${USER}/PowerGrades/Skin/Night`);
    expect(store.getState().scannedDirs.scripts).not.toContain(`${USER}/PowerGrades/Skin/Night`);
    await store.getState().createDirUnder(`${LUT}/DCTL Looks`, "Night");
    expect(store.getState().scannedDirs.lut).toContain(`${LUT}/DCTL Looks/Night`);
    expect(store.getState().scannedDirs.dctl).not.toContain(`${LUT}/DCTL Looks/Night`);
    await store.getState().createDirUnder(`${LUT}/DCTL/Film`, "Night");
    expect(store.getState().scannedDirs.dctl).toContain(`${LUT}/DCTL/Film/Night`);
    expect(store.getState().scannedDirs.lut).not.toContain(`${LUT}/DCTL/Film/Night`);
  });

  it("a folder that is gone leaves the tree at the next scan", async () => {
    await store.getState().createDirUnder(`${LUT}/Cool`, "Night", "lut");
    removeTree(`${LUT}/Cool/Night`);
    await store.getState().scanInstallRoots();
    expect(store.getState().scannedDirs.lut).not.toContain(`${LUT}/Cool/Night`);
  });
});

describe("the scan's count of files", () => {
  // The DCTL and LUT roots are one folder here, as Resolve has them.
  it("counts each file once, and the toast says how many are new, in the interface's language", async () => {
    backend.writeFile(`${LUT}/A.cube`, "a");
    backend.writeFile(`${LUT}/DCTL/B.dctl`, "b");
    backend.writeFile(`${PG}/C.drx`, "c");
    backend.writeFile(`${LUT}/notes.txt`, "not an add-on");
    await store.getState().scanInstallRoots();
    expect(store.getState().manifest.installations).toHaveLength(3);
    const last = () => toastStore.getState().toasts.at(-1)!;
    expect(last()).toMatchObject({ title: "Scan complete", message: "Discovered 3 new file(s) in install roots. 3 file(s) in all." });
    const said: string[] = [];
    const unsubscribe = toastStore.subscribe((state) => {
      const message = state.toasts.at(-1)?.message;
      if (message && !said.includes(message)) said.push(message);
    });
    await store.getState().scanInstallRoots();
    unsubscribe();
    // Four files in all: the LUT folder's three and PowerGrades' one.
    expect(said.filter((m) => m.startsWith("Scanning")).at(-1)).toMatch(/· 4 files, /);
    expect(last()).toMatchObject({ title: "Scan complete", message: "Found 3 file(s) in install roots, none new." });
  });

  it.each([
    ["en", 0, "Scan complete", "Found 3 file(s) in install roots, none new."],
    ["en", 3, "Scan complete", "Discovered 3 new file(s) in install roots. 6 file(s) in all."],
    ["zh", 0, "扫描完成", "在安装根目录中找到 3 个文件，没有新文件。"],
    ["zh", 3, "扫描完成", "在安装根目录中发现 3 个新文件，共 6 个文件。"],
  ] as const)("in %s with %i new files", async (lang, added, title, message) => {
    for (const name of ["A", "B", "C"]) backend.writeFile(`${LUT}/${name}.cube`, name);
    await store.getState().scanInstallRoots();
    applyLang(lang);
    try {
      for (let i = 0; i < added; i++) backend.writeFile(`${PG}/New${i}.drx`, "pg");
      await store.getState().scanInstallRoots();
      expect(toastStore.getState().toasts.at(-1)).toMatchObject({ title, message });
    } finally {
      applyLang("en");
    }
  });
});

import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { toastStore } from "../lib/toastStore";
import { installFakeShell, type FakeShell } from "../platform/fake";
import { DISABLED_FOLDER, MANAGED_BASE_FOLDER } from "./constants";
import { planDroppedPaths } from "./drop";
import { createInstallStore, preloadInstallEngines } from "./installStore";
import { DATA_DIR, RESOLVE, TestBackend } from "./testBackend";
import type { InstallationRecord, InstalledItemsManifest } from "./types";
import { normalizeRecord } from "./validate";

// The engines' code is in, as it is in a window once its start is over.
beforeAll(() => preloadInstallEngines());

let backend: TestBackend;
let shell: FakeShell;
let store: ReturnType<typeof createInstallStore>;
const stored = () => JSON.parse(backend.text(`${DATA_DIR}/manifest.json`)!) as InstalledItemsManifest;
const DCTL = `${RESOLVE}/LUT/DCTL`;
const FILM = `${DCTL}/ivraworks_Film`;
const RESOLVE_FOLDER = MANAGED_BASE_FOLDER.slice(0, MANAGED_BASE_FOLDER.lastIndexOf("/"));

async function seed(records: Array<Partial<InstallationRecord>>) {
  const manifest = store.getState().manifest;
  manifest.installations = records.map((r) =>
    normalizeRecord({ status: "installed", installStrategy: "copy-files", ...r }, manifest.createdAt),
  );
  backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
  await store.getState().loadManifest();
}

const film = {
  pluginId: "film",
  pluginName: "Film",
  ivraManagedFolder: FILM,
  installFolder: FILM,
  installFolders: [{ type: "dctl" as const, path: FILM }],
  installedFiles: [`${FILM}/a.dctl`],
};

beforeEach(async () => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  backend = new TestBackend();
  // Resolve's own folder, which holds the disabled folder, is there.
  backend.mkdirs(RESOLVE_FOLDER);
  shell = installFakeShell();
  backend.attach(shell);
  store = createInstallStore();
  await store.getState().loadManifest();
});

describe("uninstallPlugin", () => {
  it("moves the files and marker to the Trash, removes the folder and marks the record", async () => {
    backend.writeFile(`${FILM}/a.dctl`, "a");
    backend.writeFile(`${FILM}/ivra-installation.json`, "{}");
    await seed([film]);
    await store.getState().uninstallPlugin("film");
    expect(backend.trash).toEqual([`${FILM}/a.dctl`, `${FILM}/ivra-installation.json`]);
    expect(backend.exists(FILM)).toBe(false);
    expect(stored().installations[0]).toMatchObject({ status: "removed" });
    expect(
      stored()
        .activity.slice(0, 2)
        .map((a) => a.message),
    ).toEqual(["Moved Film to Trash", "Uninstalling Film..."]);
  });

  it.each([
    [
      "a file outside its folders",
      { installedFiles: [`${RESOLVE}/LUT/x.cube`] },
      `Uninstall failed: Cannot uninstall: file ${RESOLVE}/LUT/x.cube is outside IVRA-managed folder`,
    ],
    ["a Trash that leaves the file", {}, `Move to trash failed: File is still present after moving to Trash: ${FILM}/a.dctl`],
  ])("refuses %s, writing the failure once", async (name, change, message) => {
    backend.writeFile(`${FILM}/a.dctl`, "a");
    await seed([{ ...film, ...change }]);
    // A Trash that answers success but leaves the file is what the check is for.
    if (name.startsWith("a Trash")) shell.answer("move_to_trash", () => null);
    const writes = () => backend.calls.filter((c) => c.command === "write_manifest").length;
    const before = writes();
    await expect(store.getState().uninstallPlugin("film")).rejects.toThrow(message);
    expect(writes()).toBe(before + 1);
    expect(stored().installations[0]!.status).toBe("installed");
    expect(stored().activity[0]).toMatchObject({ type: "uninstall_failed", message });
    expect(backend.exists(`${FILM}/a.dctl`)).toBe(true);
  });

  it("refuses a disabled add-on", async () => {
    await seed([{ ...film, status: "disabled" }]);
    await expect(store.getState().uninstallPlugin("film")).rejects.toThrow("No installed record found for film");
  });

  it("leaves a shared managed folder's marker for the other add-on", async () => {
    backend.writeFile(`${DCTL}/A.dctle`, "a");
    backend.writeFile(`${DCTL}/B.dctle`, "b");
    backend.writeFile(`${DCTL}/ivra-installation.json`, "{}");
    const shared = { ivraManagedFolder: DCTL, installFolder: DCTL, installFolders: [{ type: "dctl" as const, path: DCTL }] };
    await seed([
      { pluginId: "a", installedFiles: [`${DCTL}/A.dctle`], ...shared },
      { pluginId: "b", installedFiles: [`${DCTL}/B.dctle`], ...shared },
    ]);
    await store.getState().uninstallPlugin("a");
    expect(backend.exists(`${DCTL}/ivra-installation.json`)).toBe(true);
  });

  it("keeps Resolve's shared DCTL folder when the only language-file add-on leaves it empty", async () => {
    backend.writeFile(`${DCTL}/A.dctle`, "a");
    backend.writeFile(`${DCTL}/ivra-installation.json`, "{}");
    await seed([
      {
        pluginId: "a",
        installedFiles: [`${DCTL}/A.dctle`],
        ivraManagedFolder: DCTL,
        installFolder: DCTL,
        installFolders: [{ type: "dctl", path: DCTL }],
      },
    ]);
    await store.getState().uninstallPlugin("a");
    expect(backend.trash).toEqual([`${DCTL}/A.dctle`, `${DCTL}/ivra-installation.json`]);
    expect(backend.children(DCTL)).toEqual([]);
    expect(backend.nodes.get(DCTL)?.kind).toBe("dir");
  });
});

describe("togglePluginEnabled", () => {
  it("moves an own folder into the disabled folder and back", async () => {
    backend.writeFile(`${FILM}/a.dctl`, "a");
    await seed([film]);
    await store.getState().togglePluginEnabled("film");
    expect(backend.exists(`${DISABLED_FOLDER}/ivraworks_Film/a.dctl`)).toBe(true);
    expect(stored().installations[0]).toMatchObject({
      status: "disabled",
      installFolder: `${DISABLED_FOLDER}/ivraworks_Film`,
      originalInstallFolder: FILM,
      installedFiles: [`${FILM}/a.dctl`],
    });
    await store.getState().togglePluginEnabled("film");
    expect(backend.text(`${FILM}/a.dctl`)).toBe("a");
    expect(stored().installations[0]).toMatchObject({ status: "installed", installFolder: FILM });
    expect(stored().installations[0]).not.toHaveProperty("originalInstallFolder");
  });

  it("never replaces what already sits in the disabled folder", async () => {
    backend.writeFile(`${FILM}/a.dctl`, "a");
    backend.writeFile(`${DISABLED_FOLDER}/ivraworks_Film/other.dctl`, "other");
    await seed([film]);
    await store.getState().togglePluginEnabled("film");
    expect(backend.text(`${DISABLED_FOLDER}/ivraworks_Film/other.dctl`)).toBe("other");
    expect(backend.text(`${DISABLED_FOLDER}/ivraworks_Film (2)/a.dctl`)).toBe("a");
  });

  it("never makes Resolve's own folder again for the disabled folder", async () => {
    backend.writeFile(`${FILM}/a.dctl`, "a");
    await seed([film]);
    await backend.run("move_to_trash", { path: RESOLVE_FOLDER });
    await expect(store.getState().togglePluginEnabled("film")).rejects.toThrow(`Install folder is not available: ${RESOLVE_FOLDER}`);
    expect(backend.exists(RESOLVE_FOLDER)).toBe(false);
    expect(backend.exists(`${FILM}/a.dctl`)).toBe(true);
  });

  it("moves a language-file add-on's own files only, into a folder of its own", async () => {
    backend.writeFile(`${DCTL}/A.dctle`, "a");
    backend.writeFile(`${DCTL}/Other.dctle`, "other");
    await seed([
      {
        pluginId: "film-emulation",
        pluginName: "Film",
        ivraManagedFolder: DCTL,
        installFolder: DCTL,
        installFolders: [{ type: "dctl", path: DCTL }],
        installedFiles: [`${DCTL}/A.dctle`],
      },
    ]);
    await store.getState().togglePluginEnabled("film-emulation");
    expect(backend.exists(`${DISABLED_FOLDER}/film-emulation/A.dctle`)).toBe(true);
    expect(backend.text(`${DCTL}/Other.dctle`)).toBe("other");
    expect(stored().installations[0]!.installFolder).toBe(`${DISABLED_FOLDER}/film-emulation`);
    await store.getState().togglePluginEnabled("film-emulation");
    expect(backend.text(`${DCTL}/A.dctle`)).toBe("a");
  });

  it.each([
    { name: "its own", other: false, travels: true },
    { name: "shared with another live add-on", other: true, travels: false },
  ])("a language-file add-on's marker, $name, goes along only when it is its own", async ({ other, travels }) => {
    backend.writeFile(`${DCTL}/A.dctle`, "a");
    backend.writeFile(`${DCTL}/ivra-installation.json`, "marker");
    const record = {
      pluginId: "film-emulation",
      pluginName: "Film",
      ivraManagedFolder: DCTL,
      installFolder: DCTL,
      installFolders: [{ type: "dctl" as const, path: DCTL }],
      installedFiles: [`${DCTL}/A.dctle`],
    };
    await seed(other ? [record, { ...record, pluginId: "other", pluginName: "Other", installedFiles: [`${DCTL}/B.dctle`] }] : [record]);
    await store.getState().togglePluginEnabled("film-emulation");
    expect(backend.exists(`${DCTL}/ivra-installation.json`)).toBe(!travels);
    expect(backend.exists(`${DISABLED_FOLDER}/film-emulation/ivra-installation.json`)).toBe(travels);
    await store.getState().togglePluginEnabled("film-emulation");
    expect(backend.text(`${DCTL}/ivra-installation.json`)).toBe("marker");
    expect(backend.exists(`${DISABLED_FOLDER}/film-emulation/ivra-installation.json`)).toBe(false);
  });

  it.each([
    ["an occupied original place", true, `Folder "${FILM}" already exists`],
    ["an unknown original place", false, "Cannot enable Film: its original location is unknown"],
  ])("enabling onto %s fails and changes nothing", async (_name, occupied, message) => {
    backend.writeFile(`${DISABLED_FOLDER}/ivraworks_Film/a.dctl`, "a");
    if (occupied) backend.writeFile(`${FILM}/new.dctl`, "n");
    await seed([
      {
        ...film,
        status: "disabled",
        installFolder: `${DISABLED_FOLDER}/ivraworks_Film`,
        installFolders: [{ type: "dctl", path: `${DISABLED_FOLDER}/ivraworks_Film` }],
        ...(occupied ? { originalInstallFolder: FILM, originalInstallFolders: [FILM] } : {}),
      },
    ]);
    const before = backend.text(`${DATA_DIR}/manifest.json`);
    await expect(store.getState().togglePluginEnabled("film")).rejects.toThrow(message);
    expect(backend.text(`${DATA_DIR}/manifest.json`)).toBe(before);
    expect(backend.exists(`${DISABLED_FOLDER}/ivraworks_Film/a.dctl`)).toBe(true);
  });
});

describe("a disable or an enable ended after any of its commands, then a start", () => {
  const language = {
    pluginId: "film-emulation",
    pluginName: "Film",
    ivraManagedFolder: DCTL,
    installFolder: DCTL,
    installFolders: [{ type: "dctl" as const, path: DCTL }],
    installedFiles: [`${DCTL}/A.dctle`, `${DCTL}/B.dctle`],
  };
  const SHAPES = [
    {
      name: "an own folder",
      record: film,
      files: { [`${FILM}/a.dctl`]: "a", [`${FILM}/ivra-installation.json`]: "marker" },
      disabledAt: (path: string) => path.replace(FILM, `${DISABLED_FOLDER}/ivraworks_Film`),
    },
    {
      name: "a language-file add-on",
      record: language,
      files: { [`${DCTL}/A.dctle`]: "a", [`${DCTL}/B.dctle`]: "b", [`${DCTL}/ivra-installation.json`]: "marker" },
      disabledAt: (path: string) => path.replace(DCTL, `${DISABLED_FOLDER}/film-emulation`),
    },
  ];

  // A new machine with the add-on installed; disabled first for an enable.
  async function machine(shape: (typeof SHAPES)[number], disabled: boolean) {
    backend = new TestBackend();
    backend.mkdirs(RESOLVE_FOLDER);
    shell = installFakeShell();
    backend.attach(shell);
    store = createInstallStore();
    await store.getState().loadManifest();
    for (const [path, text] of Object.entries(shape.files)) backend.writeFile(path, text);
    backend.writeFile(`${DCTL}/Other.dctle`, "the user's");
    await seed([shape.record]);
    if (disabled) await store.getState().togglePluginEnabled(shape.record.pluginId);
  }

  // Each file whole on the side the record names, nothing on the other, the
  // user's file untouched, no journal.
  function checkAgrees(shape: (typeof SHAPES)[number], label: string) {
    const record = stored().installations[0]!;
    const disabled = record.status === "disabled";
    for (const [path, text] of Object.entries(shape.files)) {
      const [here, there] = disabled ? [shape.disabledAt(path), path] : [path, shape.disabledAt(path)];
      expect([backend.text(here), backend.exists(there)], `${label}: ${here}`).toEqual([text, false]);
    }
    expect(record.installFolder, label).toBe(disabled ? shape.disabledAt(shape.record.installFolder) : shape.record.installFolder);
    expect(backend.text(`${DCTL}/Other.dctle`)).toBe("the user's");
    expect(backend.children(`${DATA_DIR}/install-journal`), label).toEqual([]);
  }

  it.each(
    SHAPES.flatMap((shape) =>
      [false, true].map((enable) => ({ shape, enable, name: `${enable ? "an enable" : "a disable"} of ${shape.name}` })),
    ),
  )("$name", async ({ shape, enable }) => {
    await machine(shape, enable);
    const before = backend.calls.length;
    await store.getState().togglePluginEnabled(shape.record.pluginId);
    const steps = backend.calls.length - before;
    expect(steps).toBeGreaterThan(3);
    for (let after = 1; after < steps; after++) {
      await machine(shape, enable);
      const from = backend.calls.length;
      const run = backend.run.bind(backend);
      let gone = false;
      backend.run = async (command, args) => {
        if (gone) return new Promise<never>(() => {});
        const answer = await run(command, args);
        if (backend.calls.length - from >= after) gone = true;
        return answer;
      };
      void store.getState().togglePluginEnabled(shape.record.pluginId);
      await vi.waitFor(() => expect(gone).toBe(true));
      backend.run = run;
      // The next start.
      backend.leases.clear();
      store = createInstallStore();
      await store.getState().loadManifest({ recoverInterrupted: true });
      checkAgrees(shape, `ended after command ${after}`);
      // Disable and enable work again.
      await store.getState().togglePluginEnabled(shape.record.pluginId);
      await store.getState().togglePluginEnabled(shape.record.pluginId);
      checkAgrees(shape, `toggled twice after command ${after}`);
    }
  });

  it("removes what a move between disks left at its source once its destination is whole", async () => {
    const shape = SHAPES[0]!;
    await machine(shape, false);
    const lease = (await backend.run("open_install_lease", { window: "main", pluginId: "film" })) as string;
    const target = `${DISABLED_FOLDER}/ivraworks_Film`;
    const journal = {
      kind: "toggle",
      pluginId: "film",
      pluginName: "Film",
      enabling: false,
      moveSources: [FILM],
      moveTargets: [target],
      installFolder: target,
      installFolderPaths: [target],
      originalInstallFolder: FILM,
      originalInstallFolders: [FILM],
    };
    await backend.run("write_install_journal", { pluginId: "film", entry: JSON.stringify(journal), lease });
    // The copy is whole; the source lost one of its files to the removal.
    for (const [path, text] of Object.entries(shape.files)) backend.writeFile(shape.disabledAt(path), text);
    backend.nodes.delete(`${FILM}/a.dctl`);
    backend.leases.clear();
    store = createInstallStore();
    await store.getState().loadManifest({ recoverInterrupted: true });
    checkAgrees(shape, "finished");
    expect(stored().installations[0]!.status).toBe("disabled");
    expect(backend.exists(FILM)).toBe(false);
  });
});

describe("folder actions", () => {
  it.each(["a/b", "a\\b", ".", ".."])("createDirUnder refuses %j", async (name) => {
    await expect(store.getState().createDirUnder(`${RESOLVE}/LUT`, name)).rejects.toThrow(
      "Folder name must not contain / or \\ and must not be . or ..",
    );
  });

  it("renameDir refuses a path with . or .. and an existing target", async () => {
    backend.mkdirs(`${RESOLVE}/LUT/A`);
    backend.mkdirs(`${RESOLVE}/LUT/B`);
    await expect(store.getState().renameDir(`${RESOLVE}/LUT/A`, `${RESOLVE}/LUT/../x`)).rejects.toThrow("Folder name must not contain");
    await expect(store.getState().renameDir(`${RESOLVE}/LUT/A`, `${RESOLVE}/LUT/B`)).rejects.toThrow(
      `Folder "${RESOLVE}/LUT/B" already exists`,
    );
  });

  it("moveFileToDir refuses to replace a file", async () => {
    backend.writeFile(`${RESOLVE}/LUT/a.cube`, "1");
    backend.writeFile(`${RESOLVE}/LUT/B/a.cube`, "2");
    await expect(store.getState().moveFileToDir(`${RESOLVE}/LUT/a.cube`, `${RESOLVE}/LUT/B`)).rejects.toThrow(
      'File "a.cube" already exists in target folder',
    );
    expect(backend.text(`${RESOLVE}/LUT/B/a.cube`)).toBe("2");
  });
});

describe("scanInstallRoots", () => {
  it("registers loose files once per kind, skips links, manager folders and other records' files", async () => {
    backend.writeFile(`${RESOLVE}/LUT/Look.cube`, "lut!");
    backend.writeFile(`${RESOLVE}/LUT/DCTL/Grain.dctl`, "dctl");
    backend.writeFile(`${FILM}/a.dctl`, "mine");
    backend.writeFile(`${RESOLVE}/PowerGrades/Skin.drx`, "pg");
    // A link to a LUT file and a link to a folder of LUTs lead outside the root.
    backend.writeFile("/elsewhere/Far.cube", "far");
    backend.link(`${RESOLVE}/LUT/linked.cube`, "/elsewhere/Far.cube");
    backend.link(`${RESOLVE}/LUT/Linked folder`, "/elsewhere");
    backend.writeFile(`${RESOLVE}/LUT/Owned.cube`, "owned");
    backend.writeFile(`${MANAGED_BASE_FOLDER}/disabled/Old.cube`, "off");
    await seed([{ pluginId: "own", installedFiles: [`${RESOLVE}/LUT/Owned.cube`], installFolder: `${RESOLVE}/LUT/Owned.cube` }]);
    const result = await store.getState().scanInstallRoots();
    expect(result).toEqual({ discovered: 4, message: "Discovered 4 new file(s) in install roots." });
    const found = stored().installations.filter((r) => r.installStrategy === "discovered");
    expect(found.map((r) => [r.pluginId, r.pluginType, r.status])).toEqual([
      [`discovered:${RESOLVE}/LUT/DCTL/Grain.dctl`, "dctl", "installed"],
      [`discovered:${RESOLVE}/LUT/Look.cube`, "lut", "installed"],
      [`discovered:${RESOLVE}/PowerGrades/Skin.drx`, "powergrade", "installed"],
      ["discovered:ivraworks:disabled:Old", "lut", "disabled"],
    ]);
    expect(found[1]).toMatchObject({ pluginName: "Look", sizeBytes: 4, version: "1.0.0" });
    expect(store.getState().scannedDirs.dctl).toEqual([`${RESOLVE}/LUT/DCTL`, `${RESOLVE}/LUT`]);
    expect(store.getState().isScanning).toBe(false);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({
      type: "info",
      title: "Scan complete",
      message: "Discovered 4 new file(s) in install roots. 4 file(s) in all.",
      duration: 3000,
    });
  });

  it("does not look below 15 levels", async () => {
    const deep = (n: number) => `${RESOLVE}/PowerGrades/${Array.from({ length: n }, (_, i) => `d${i}`).join("/")}`;
    backend.writeFile(`${deep(15)}/ok.drx`, "x");
    backend.writeFile(`${deep(16)}/deep.drx`, "x");
    await store.getState().scanInstallRoots();
    expect(stored().installations.map((r) => r.pluginName)).toEqual(["ok"]);
  });

  it("keeps earlier entries and their new names when nothing is found again", async () => {
    backend.writeFile(`${RESOLVE}/LUT/Look.cube`, "lut!");
    await store.getState().scanInstallRoots();
    await store.getState().renamePlugin(`discovered:${RESOLVE}/LUT/Look.cube`, "My look");
    await store.getState().scanInstallRoots();
    expect(stored().installations[0]!.pluginName).toBe("My look");
    backend.nodes.delete(`${RESOLVE}/LUT/Look.cube`);
    expect(await store.getState().scanInstallRoots()).toEqual({ discovered: 0, message: "No new files found in install roots." });
    expect(stored().installations).toHaveLength(1);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({
      title: "Scan complete",
      message: "Found 0 file(s) in install roots, none new.",
    });
  });

  it("reports a failing save with the error toast", async () => {
    backend.writeFile(`${RESOLVE}/LUT/Look.cube`, "lut!");
    backend.failOnce({ command: "write_manifest", when: "before" });
    expect(await store.getState().scanInstallRoots()).toEqual({ discovered: 1, message: "Discovered 1 file(s) but failed to save." });
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({
      type: "error",
      title: "Save failed",
      message: "Found 1 file(s) but could not save them.",
      duration: 5000,
    });
  });

  // A disk that goes away between two scans; the other roots are still there
  // and one has a new file. The LUT folder is the DCTL root too, and counts once.
  it.each([
    { gone: `${RESOLVE}/PowerGrades`, added: `${RESOLVE}/LUT/New.cube`, discovered: 2, names: ["Look", "New", "Skin", "Warm"] },
    { gone: `${RESOLVE}/LUT`, added: `${RESOLVE}/PowerGrades/New.drx`, discovered: 3, names: ["Look", "New", "Skin", "Warm"] },
  ])("keeps what it found before in $gone when it cannot read it, and says so", async ({ gone, added, discovered, names }) => {
    backend.writeFile(`${RESOLVE}/LUT/Look.cube`, "lut!");
    backend.writeFile(`${RESOLVE}/PowerGrades/Skin.drx`, "pg");
    backend.writeFile(`${RESOLVE}/PowerGrades/Old/Warm.drx`, "pg");
    await store.getState().scanInstallRoots();
    for (const key of Array.from(backend.nodes.keys())) if (key === gone || key.startsWith(`${gone}/`)) backend.nodes.delete(key);
    backend.writeFile(added, "new");
    const result = await store.getState().scanInstallRoots();
    expect(result.message).toBe(
      `Discovered ${discovered} new file(s) in install roots. Could not read 1 folder(s); what was found there before is kept.`,
    );
    expect(
      stored()
        .installations.map((r) => r.pluginName)
        .sort(),
    ).toEqual(names);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ type: "warning", title: "Scan complete" });
  });

  it("writes the manifest only when what it found changed", async () => {
    backend.writeFile(`${RESOLVE}/LUT/Look.cube`, "lut!");
    await store.getState().scanInstallRoots();
    const writes = () => backend.calls.filter((c) => c.command === "write_manifest").length;
    const before = writes();
    expect(await store.getState().scanInstallRoots()).toEqual({ discovered: 1, message: "Discovered 1 new file(s) in install roots." });
    expect(writes()).toBe(before);
    backend.writeFile(`${RESOLVE}/LUT/Look.cube`, "longer");
    await store.getState().scanInstallRoots();
    expect(writes()).toBe(before + 1);
    expect(stored().installations[0]).toMatchObject({ sizeBytes: 6 });
  });

  it("recognises a file it disabled, so enabling puts it back where it was found", async () => {
    backend.writeFile(`${RESOLVE}/LUT/Sub/Look.cube`, "lut!");
    await store.getState().scanInstallRoots();
    const id = `discovered:${RESOLVE}/LUT/Sub/Look.cube`;
    await store.getState().togglePluginEnabled(id);
    expect(backend.exists(`${DISABLED_FOLDER}/Look.cube`)).toBe(true);
    await store.getState().scanInstallRoots();
    expect(stored().installations.map((r) => [r.pluginId, r.status])).toEqual([[id, "disabled"]]);
    await store.getState().togglePluginEnabled(id);
    expect(backend.text(`${RESOLVE}/LUT/Sub/Look.cube`)).toBe("lut!");
    expect(backend.exists(`${DISABLED_FOLDER}/Look.cube`)).toBe(false);
    expect(stored().installations.map((r) => [r.pluginId, r.status])).toEqual([[id, "installed"]]);
  });

  it("runs a scan asked for while one runs after it, so files dropped in meanwhile are listed", async () => {
    backend.writeFile(`${RESOLVE}/LUT/First.cube`, "1");
    const first = store.getState().scanInstallRoots();
    backend.writeFile(`${RESOLVE}/LUT/Dropped.cube`, "2");
    const second = store.getState().scanInstallRoots();
    const third = store.getState().scanInstallRoots();
    expect(second).toBe(third);
    expect((await first).discovered).toBe(1);
    expect((await second).discovered).toBe(2);
    expect(stored().installations.map((r) => r.pluginName)).toEqual(["Dropped", "First"]);
    expect(store.getState().isScanning).toBe(false);
  });

  it("applies 10,000 entries in one pass", async () => {
    for (let i = 0; i < 10000; i++) backend.writeFile(`${RESOLVE}/LUT/f${i}.cube`, "x");
    expect((await store.getState().scanInstallRoots()).discovered).toBe(10000);
    expect(stored().installations).toHaveLength(10000);
  }, 120000);
});

describe("refreshFromInstallRoots", () => {
  it("marks missing add-ons removed and found ones restored", async () => {
    backend.writeFile(`${FILM}/a.dctl`, "a");
    await seed([
      { ...film, pluginId: "gone", installedFiles: [`${FILM}/missing.dctl`] },
      { ...film, status: "removed" },
    ]);
    expect(await store.getState().refreshFromInstallRoots()).toEqual({
      removed: 1,
      message: "Removed 1 plugin(s) missing from disk. Restored 1 plugin(s) found on disk.",
    });
    expect(stored().installations.map((r) => r.status)).toEqual(["removed", "installed"]);
    expect(await store.getState().refreshFromInstallRoots()).toEqual({
      removed: 0,
      message: "All installed plugins are verified on disk.",
    });
  });
});

describe("planDroppedPaths", () => {
  const roots = { dctl: `${RESOLVE}/LUT`, lut: `${RESOLVE}/LUT`, powergrade: `${RESOLVE}/PowerGrades` };
  it.each([
    ["a .dctl file into the DCTL folder", () => {}, ["/in/x.dctl"], [["/in/x.dctl", `${DCTL}/x.dctl`]], "x.dctl"],
    ["a .lut file is not placed", () => {}, ["/in/x.lut"], null, null],
    ["a .png counts as a file, not a folder", () => {}, ["/in/p.png"], null, null],
    [
      "a folder of one kind keeps its sub-folders",
      () => backend.writeFile("/in/Pack/sub/a.cube", "a"),
      ["/in/Pack"],
      [["/in/Pack/sub/a.cube", `${RESOLVE}/LUT/Pack/sub/a.cube`]],
      "Pack",
    ],
    [
      "a folder of two kinds makes labelled folders",
      () => {
        backend.writeFile("/in/Mix/a.cube", "a");
        backend.writeFile("/in/Mix/s/b.drx", "b");
      },
      ["/in/Mix"],
      [
        ["/in/Mix/s/b.drx", `${RESOLVE}/PowerGrades/Mix (PowerGrade)/s/b.drx`],
        ["/in/Mix/a.cube", `${RESOLVE}/LUT/Mix (LUT)/a.cube`],
      ],
      "Mix",
    ],
    [
      "a folder whose name ends like an object's own member is a folder",
      () => backend.writeFile("/in/Grades.constructor/a.cube", "a"),
      ["/in/Grades.constructor"],
      [["/in/Grades.constructor/a.cube", `${RESOLVE}/LUT/Grades.constructor/a.cube`]],
      "Grades.constructor",
    ],
  ])("%s", async (_name, setup, paths, pairs, summary) => {
    setup();
    const plan = await planDroppedPaths(paths, roots);
    if (pairs === null) expect(plan).toBeNull();
    else expect(plan).toMatchObject({ pairs: pairs.map(([source, target]) => ({ source, target })), summary });
  });
});

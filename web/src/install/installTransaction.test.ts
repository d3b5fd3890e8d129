import { beforeEach, describe, expect, it, vi } from "vitest";

import { toastStore } from "../lib/toastStore";
import { installFakeShell } from "../platform/fake";
import { createInstallStore } from "./installStore";
import { journalFrom } from "./installTransaction";
import { createDefaultManifest, withInstallRoot } from "./model";
import { DATA_DIR, RESOLVE, TestBackend } from "./testBackend";
import type { InstalledItemsManifest, InstallationRecord } from "./types";

const FOLDER = `${RESOLVE}/LUT/ivraworks_Teal`;
const OLD_AT = "2024-05-01T08:30:00.000Z";
const OLD: InstallationRecord = {
  pluginId: "teal",
  pluginName: "Teal",
  pluginType: "LUT",
  version: "1.0.0",
  hostApp: "davinci-resolve",
  installedAt: OLD_AT,
  installRoot: `${RESOLVE}/LUT`,
  installFolder: FOLDER,
  ivraManagedFolder: FOLDER,
  installedFiles: [`${FOLDER}/a.cube`, `${FOLDER}/old.cube`],
  status: "installed",
  installStrategy: "copy-files",
};

let backend: TestBackend;
const stored = () => JSON.parse(backend.text(`${DATA_DIR}/manifest.json`)!) as InstalledItemsManifest;
const journals = () => backend.children(`${DATA_DIR}/install-journal`);
const backups = () => backend.children(`${DATA_DIR}/update-backups`);

function manifestWith(records: InstallationRecord[], started = false): InstalledItemsManifest {
  let manifest = withInstallRoot(withInstallRoot(createDefaultManifest(), "lut", `${RESOLVE}/LUT`), "dctl", `${RESOLVE}/LUT`);
  manifest = { ...manifest, installations: records };
  if (started) {
    manifest = {
      ...manifest,
      activity: [
        { id: "act_1_1", type: "install_started", message: "Started installing Teal v2.0.0", createdAt: OLD_AT, pluginId: "teal" },
      ],
    };
  }
  return manifest;
}

function journalEntry(fields: Record<string, unknown>): Record<string, unknown> {
  return {
    pluginId: "teal",
    pluginName: "Teal",
    version: "2.0.0",
    isUpdate: false,
    backupId: null,
    previousInstalledAt: null,
    targets: [`${FOLDER}/a.cube`, `${FOLDER}/new.cube`, `${FOLDER}/ivra-installation.json`],
    preexisting: [],
    createdFolders: [FOLDER],
    roots: [`${RESOLVE}/LUT`],
    folders: [FOLDER],
    ...fields,
  };
}

function journal(fields: Record<string, unknown>) {
  backend.writeFile(`${DATA_DIR}/install-journal/teal.json`, JSON.stringify(journalEntry(fields)));
}

async function start() {
  // A page that loads in the main window: the leases of the one before end.
  backend.endLeasesOf("main");
  const store = createInstallStore();
  await store.getState().loadManifest({ recoverInterrupted: true });
  return store;
}

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  backend = new TestBackend();
  backend.attach(installFakeShell());
  toastStore.getState().dismissAll();
});

describe("a start after an interrupted install", () => {
  it("rolls an update back from its backup, records why and says so once", async () => {
    for (const [name, text] of [
      ["a.cube", "a v1"],
      ["old.cube", "old v1"],
      ["ivra-installation.json", '{"version":"1.0.0"}'],
    ]) {
      backend.writeFile(`${FOLDER}/${name}`, text!);
    }
    const { backupId } = (await backend.run("create_update_backup", {
      sourcePaths: [...OLD.installedFiles, `${FOLDER}/ivra-installation.json`],
    })) as { backupId: string };
    journal({ isUpdate: true, backupId, previousInstalledAt: OLD_AT });
    // The copy had begun: one file new, one new-only file there.
    backend.writeFile(`${FOLDER}/a.cube`, "a v2");
    backend.writeFile(`${FOLDER}/new.cube`, "new v2");
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([OLD], true)));

    const store = await start();
    expect([backend.text(`${FOLDER}/a.cube`), backend.text(`${FOLDER}/old.cube`), backend.exists(`${FOLDER}/new.cube`)]).toEqual([
      "a v1",
      "old v1",
      false,
    ]);
    expect(stored().installations).toMatchObject([OLD]);
    expect(stored().activity[0]).toMatchObject({
      type: "install_failed",
      pluginId: "teal",
      message: "Install failed for Teal: the update was interrupted; the previous version was restored",
    });
    expect(stored().activity.filter((a) => a.type === "install_failed")).toHaveLength(1);
    expect(store.getState().manifest).toEqual(stored());
    expect([journals(), backups()]).toEqual([[], []]);
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual([
      "IVRA Manager was closed while installing Teal. The add-ons are as they were before; install them again to finish.",
    ]);
  });

  // The recovery before was ended after it restored the files and removed
  // the backup: the update is already as it was, and is not undone again.
  it("ends an update whose backup is already gone without undoing it again", async () => {
    backend.writeFile(`${FOLDER}/a.cube`, "a v1");
    backend.writeFile(`${FOLDER}/old.cube`, "old v1");
    journal({
      isUpdate: true,
      backupId: "4242-1",
      previousInstalledAt: OLD_AT,
      outcome: "the update was interrupted; the previous version was restored",
    });
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([OLD], true)));
    await start();
    expect([backend.text(`${FOLDER}/a.cube`), backend.text(`${FOLDER}/old.cube`)]).toEqual(["a v1", "old v1"]);
    expect(journals()).toEqual([]);
    expect(
      stored()
        .activity.filter((a) => a.type === "install_failed")
        .map((a) => a.message),
    ).toEqual(["Install failed for Teal: the update was interrupted; the previous version was restored"]);
    expect(toastStore.getState().toasts.map((t) => t.type)).toEqual(["warning"]);
  });

  it("removes what a fresh install wrote, never a file that was there before", async () => {
    backend.writeFile(`${FOLDER}/a.cube`, "the user's own");
    journal({ preexisting: [`${FOLDER}/a.cube`], createdFolders: [] });
    backend.writeFile(`${FOLDER}/new.cube`, "new v2");
    backend.writeFile(`${FOLDER}/ivra-installation.json`, "{}");
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([], true)));

    await start();
    expect(backend.children(FOLDER)).toEqual([`${FOLDER}/a.cube`]);
    expect(backend.text(`${FOLDER}/a.cube`)).toBe("the user's own");
    expect(stored().activity[0]!.message).toBe(
      "Install failed for Teal: the install was interrupted; the files it had written were removed",
    );
    expect(journals()).toEqual([]);
  });

  it("removes a fresh install's folder when it made it", async () => {
    journal({});
    backend.writeFile(`${FOLDER}/a.cube`, "a v2");
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([])));
    await start();
    expect(backend.exists(FOLDER)).toBe(false);
  });

  it("finishes an install whose record reached the manifest: only its backup and journal go", async () => {
    const { backupId } = (await backend.run("create_update_backup", { sourcePaths: [`${FOLDER}/a.cube`] })) as { backupId: string };
    journal({ isUpdate: true, backupId, previousInstalledAt: OLD_AT });
    backend.writeFile(`${FOLDER}/a.cube`, "a v2");
    const updated = { ...OLD, version: "2.0.0", installedAt: "2024-06-01T00:00:00.000Z" };
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([updated])));

    await start();
    expect(backend.text(`${FOLDER}/a.cube`)).toBe("a v2");
    expect(stored().installations).toMatchObject([updated]);
    expect(stored().activity.some((a) => a.type === "install_failed")).toBe(false);
    expect([journals(), backups()]).toEqual([[], []]);
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it("records a start that ended before any file, and removes a backup no journal names", async () => {
    await backend.run("create_update_backup", { sourcePaths: [`${FOLDER}/a.cube`] });
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([OLD], true)));
    await start();
    expect(stored().activity[0]).toMatchObject({
      type: "install_failed",
      message: "Install failed for Teal: the install was interrupted before any file was written",
    });
    expect(backups()).toEqual([]);
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it("keeps the journal and the backup of a rollback that failed, and ends both at the next start", async () => {
    for (const [name, text] of [
      ["a.cube", "a v1"],
      ["old.cube", "old v1"],
    ]) {
      backend.writeFile(`${FOLDER}/${name}`, text!);
    }
    const { backupId } = (await backend.run("create_update_backup", { sourcePaths: OLD.installedFiles })) as { backupId: string };
    journal({ isUpdate: true, backupId, previousInstalledAt: OLD_AT });
    backend.writeFile(`${FOLDER}/a.cube`, "a v2");
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([OLD], true)));
    backend.failOnce({ command: "restore_update_backup", when: "before", message: "restore broke" });

    await start();
    expect([journals(), backups()]).toEqual([[`${DATA_DIR}/install-journal/teal.json`], [`${DATA_DIR}/update-backups/${backupId}`]]);
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual([
      "IVRA Manager could not finish undoing Teal and left what it found in place. The log names the reason.",
    ]);

    await start();
    expect([backend.text(`${FOLDER}/a.cube`), backend.text(`${FOLDER}/old.cube`)]).toEqual(["a v1", "old v1"]);
    expect([journals(), backups()]).toEqual([[], []]);
    expect(stored().activity.filter((a) => a.type === "install_failed")).toHaveLength(1);
  });

  it.each([
    ["an outcome after the start", ["install_succeeded", "install_started"], false],
    ["the refresh's note of missing files", ["install_started:refresh", "install_succeeded"], false],
    ["a start alone", ["install_started"], true],
  ] as const)("without a journal, %s is judged by the latest install entry", async (_name, types, interrupted) => {
    const manifest = manifestWith([OLD]);
    manifest.activity = types.map((kind, i) => ({
      id: `act_${i}`,
      type: kind === "install_started:refresh" ? "install_started" : kind,
      message:
        kind === "install_started:refresh"
          ? 'Plugin "Teal" has missing registered files. Unregistered from IVRA Manager.'
          : kind === "install_started"
            ? "Started installing Teal v2.0.0"
            : "Successfully installed Teal v1.0.0",
      createdAt: OLD_AT,
      pluginId: "teal",
    }));
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
    await start();
    expect(stored().activity.filter((a) => a.type === "install_failed")).toHaveLength(interrupted ? 1 : 0);
  });

  it("leaves an install that another window runs to it, and recovers it once that window reloads", async () => {
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([])));
    await start();
    // The detail window's install has begun: its lease, its start, its journal, a file.
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([], true)));
    const lease = (await backend.run("open_install_lease", { window: "ivra-popout-plugin-detail", pluginId: "teal" })) as string;
    await backend.run("write_install_journal", { pluginId: "teal", entry: JSON.stringify(journalEntry({})), lease });
    backend.writeFile(`${FOLDER}/a.cube`, "a v2");
    await start();
    expect(backend.exists(`${FOLDER}/a.cube`)).toBe(true);
    expect(journals()).toHaveLength(1);
    expect(stored().activity.filter((a) => a.type === "install_failed")).toEqual([]);

    backend.endLeasesOf("ivra-popout-plugin-detail");
    await start();
    expect([backend.exists(`${FOLDER}/a.cube`), journals()]).toEqual([false, []]);
    expect(stored().activity.filter((a) => a.type === "install_failed")).toHaveLength(1);
  });

  it("recovers and shows an interrupted install however often the page reloads during the recovery", async () => {
    // The commands of one whole recovery, counted on a copy.
    const plant = () => {
      backend.writeFile(`${FOLDER}/a.cube`, "a v2");
      backend.writeFile(`${FOLDER}/new.cube`, "new v2");
      journal({});
      backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([], true)));
    };
    plant();
    const before = backend.calls.length;
    await start();
    const steps = backend.calls.length - before;
    expect(steps).toBeGreaterThan(5);

    for (let reloadAfter = 1; reloadAfter < steps; reloadAfter++) {
      backend = new TestBackend();
      const shell = installFakeShell();
      backend.attach(shell);
      toastStore.getState().dismissAll();
      plant();
      // The page goes after its n-th command: its later calls never answer.
      const from = backend.calls.length;
      const run = backend.run.bind(backend);
      let gone = false;
      backend.run = async (command, args) => {
        if (gone) return new Promise<never>(() => {});
        const answer = await run(command, args);
        if (backend.calls.length - from >= reloadAfter) gone = true;
        return answer;
      };
      void start();
      await vi.waitFor(() => expect(gone).toBe(true));
      // What the page showed goes with it.
      const shownBefore = toastStore.getState().toasts.map((t) => t.message);
      const journalLeft = journals().length > 0;
      toastStore.getState().dismissAll();
      backend.run = run;
      await start();
      expect([backend.exists(`${FOLDER}/a.cube`), backend.exists(`${FOLDER}/new.cube`), journals()], `reload after ${reloadAfter}`).toEqual(
        [false, false, []],
      );
      expect(
        stored()
          .activity.filter((a) => a.type === "install_failed")
          .map((a) => a.message),
      ).toEqual(["Install failed for Teal: the install was interrupted; the files it had written were removed"]);
      // Shown by the reloaded page, unless the page before had shown it and
      // ended the install's journal.
      const said = ["IVRA Manager was closed while installing Teal. The add-ons are as they were before; install them again to finish."];
      expect(journalLeft ? toastStore.getState().toasts.map((t) => t.message) : shownBefore, `reload after command ${reloadAfter}`).toEqual(
        said,
      );
    }
  });

  it("recovers a genuine journal beside one the back-end refuses, which it names and leaves", async () => {
    journal({});
    backend.writeFile(`${FOLDER}/a.cube`, "a v2");
    const planted = `${DATA_DIR}/install-journal/planted.json`;
    backend.writeFile(planted, "{not a record");
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([], true)));
    await start();
    expect([backend.exists(`${FOLDER}/a.cube`), journals()]).toEqual([false, [planted]]);
    expect(backend.text(planted)).toBe("{not a record");
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual([
      "IVRA Manager was closed while installing Teal. The add-ons are as they were before; install them again to finish.",
      expect.stringContaining(`${planted} (it is not one whole record)`),
    ]);
  });

  it("a later load of another window recovers nothing", async () => {
    journal({});
    backend.writeFile(`${FOLDER}/a.cube`, "a v2");
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifestWith([])));
    await createInstallStore().getState().loadManifest();
    expect(backend.exists(`${FOLDER}/a.cube`)).toBe(true);
    expect(journals()).toHaveLength(1);
  });
});

describe("a stored journal", () => {
  const base = journalEntry({});
  const without = (key: string) => Object.fromEntries(Object.entries(base).filter(([k]) => k !== key));

  it.each<[string, unknown]>([
    ["a fresh install's journal", base],
    [
      "an update's, with its backup and the record it replaces",
      { ...base, isUpdate: true, backupId: "1715-ab12", previousInstalledAt: OLD_AT },
    ],
    ["one whose install said why it failed and whose outcome was decided", { ...base, failure: "disk full", outcome: "undone" }],
    ["empty name and version", { ...base, pluginName: "", version: "" }],
    ["empty lists", { ...base, targets: [], preexisting: [], createdFolders: [], roots: [], folders: [] }],
  ])("takes %s", (_name, value) => {
    expect(journalFrom(value)).toEqual(value);
  });

  it("keeps only a journal's own fields", () => {
    expect(journalFrom({ ...base, command: "rm -rf /", extra: { a: 1 } })).toEqual(base);
  });

  it.each<[string, unknown]>([
    ["no object", "teal"],
    ["a list", [base]],
    ["null", null],
    ["an empty plug-in id", { ...base, pluginId: "" }],
    ["no plug-in id", without("pluginId")],
    ["a plug-in id that is a number", { ...base, pluginId: 7 }],
    ["no name", without("pluginName")],
    ["a version that is a number", { ...base, version: 2 }],
    ["an update flag that is text", { ...base, isUpdate: "false" }],
    ["no backup id", without("backupId")],
    ["a backup id that climbs", { ...base, backupId: "../x" }],
    ["an empty backup id", { ...base, backupId: "" }],
    ["a backup id with a slash", { ...base, backupId: "a/b" }],
    ["no previous time", without("previousInstalledAt")],
    ["a previous time that is a number", { ...base, previousInstalledAt: 5 }],
    ["no targets", without("targets")],
    ["targets that are one text", { ...base, targets: "a.cube" }],
    ["a target that is a number", { ...base, targets: ["a.cube", 1] }],
    ["created folders that are null", { ...base, createdFolders: null }],
    ["no roots", without("roots")],
    ["a folder that is null", { ...base, folders: [null] }],
    ["preexisting that is an object", { ...base, preexisting: {} }],
    ["a failure that is null", { ...base, failure: null }],
    ["an outcome that is a number", { ...base, outcome: 3 }],
  ])("refuses %s", (_name, value) => {
    expect(journalFrom(value)).toBeNull();
  });
});

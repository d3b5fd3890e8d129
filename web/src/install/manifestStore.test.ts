import { beforeEach, describe, expect, it, vi } from "vitest";

import { Failure } from "../lib/failure";
import { installFakeShell, type FakeShell } from "../platform/fake";
import { MANIFEST_ERRORS, refusedWriteText } from "./texts";
import { createInstallStore } from "./installStore";
import { MANIFEST_WRITE_ATTEMPTS } from "./manifestCycle";
import { createDefaultManifest } from "./model";
import { MANAGED_BASE_FOLDER_LINUX, MANAGED_BASE_FOLDER_MAC, MANAGED_BASE_FOLDER_WINDOWS, managedBaseFolderFor } from "./constants";
import { defaultInstallRoots, parseManifestReadResult, platformText } from "./storage";
import { DATA_DIR, RESOLVE, TestBackend } from "./testBackend";
import type { InstalledItemsManifest } from "./types";
import { validateManifest } from "./validate";

const base = { schemaVersion: 1, managerVersion: "0.1.0", createdAt: "2024-05-01T08:30:00.000Z", updatedAt: "2024-05-01T08:30:00.000Z" };

describe("default install roots by platform", () => {
  const linuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  const macAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  const windowsAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
  const androidAgent = "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36";
  it.each([
    [linuxAgent, "linux", MANAGED_BASE_FOLDER_LINUX],
    [macAgent, "darwin", MANAGED_BASE_FOLDER_MAC],
    [windowsAgent, "win32", MANAGED_BASE_FOLDER_WINDOWS],
    [androidAgent, "darwin", MANAGED_BASE_FOLDER_MAC],
  ])("reads %s as %s", (agent, platform, base) => {
    expect(platformText(agent)).toBe(platform);
    expect(managedBaseFolderFor(agent)).toBe(base);
  });

  it("puts LUTs in Resolve's Linux folder and PowerGrades and scripts under the home folder", () => {
    expect(defaultInstallRoots("linux", "/home/ann")).toEqual({
      dctl: "/opt/resolve/LUT",
      lut: "/opt/resolve/LUT",
      powergrade: "/home/ann/.local/share/DaVinciResolve/PowerGrades",
      scripts: "/home/ann/.local/share/DaVinciResolve/Fusion/Scripts",
    });
    expect(defaultInstallRoots("darwin", "/Users/ann").scripts).toBe(
      "/Users/ann/Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion/Scripts",
    );
  });
});

describe("validateManifest", () => {
  it.each([
    [null, MANIFEST_ERRORS.notObject],
    [[], MANIFEST_ERRORS.notObject],
    [{ ...base, schemaVersion: "1" }, MANIFEST_ERRORS.schemaVersion],
    [{ ...base, schemaVersion: "1", managerVersion: 2 }, MANIFEST_ERRORS.schemaVersion],
    [{ ...base, managerVersion: 2 }, MANIFEST_ERRORS.managerVersion],
    [{ ...base, createdAt: undefined }, MANIFEST_ERRORS.createdAt],
    [{ ...base, updatedAt: 5 }, MANIFEST_ERRORS.updatedAt],
  ])("refuses %j", (value, message) => {
    expect(() => validateManifest(value)).toThrow(message);
  });

  it("normalises field by field, drops unknown keys and keeps key order", () => {
    const manifest = validateManifest({
      ...base,
      schemaVersion: 7,
      extra: true,
      settings: { language: "fr" },
      hostApps: { davinciResolve: { enabled: "yes", installRoots: { lut: { path: "/L", status: "bogus", x: 1 }, dctl: 3 } } },
      installations: [
        null,
        {
          pluginId: "a",
          status: "disabled",
          installStrategy: "weird",
          hostApp: "other",
          installedFiles: ["/x", 3],
          installFolders: [{ type: "lut", path: "/L/ivraworks_a" }, { type: "ofx", path: "/o" }, { type: "dctl" }],
          installedLanguageFiles: { CN: ["/a", 1], EN: "no" },
          languageFileHashes: { "a.dctl": "ABC", b: 2 },
          packageSha256: "ABCDEF",
          sizeBytes: 12,
          junk: 1,
        },
        { status: "gone", installedLanguageFiles: { CN: "x" }, languageFileHashes: {} },
      ],
      activity: [{ type: "uninstall_succeeded", message: "m", id: "act_1_1" }, { type: "nope" }, 7],
    });
    expect(manifest.schemaVersion).toBe(7);
    expect(Object.keys(manifest)).toEqual([
      "schemaVersion",
      "managerVersion",
      "createdAt",
      "updatedAt",
      "settings",
      "hostApps",
      "installations",
      "activity",
    ]);
    expect(manifest.settings).toEqual({ language: "en" });
    expect(manifest.hostApps.davinciResolve.enabled).toBe(false);
    expect(manifest.hostApps.davinciResolve.installRoots.lut).toEqual({ path: "/L", status: "not_set" });
    expect(manifest.hostApps.davinciResolve.installRoots.dctl).toEqual({ path: null, status: "not_set" });
    const [empty, a, b] = manifest.installations;
    expect(empty).toMatchObject({
      pluginId: "unknown",
      pluginName: "Unknown",
      pluginType: "DCTL",
      version: "0.0.0",
      installedAt: base.createdAt,
      status: "installed",
      installStrategy: "mock-marker",
      installedFiles: [],
    });
    expect(a).toMatchObject({
      status: "disabled",
      installStrategy: "mock-marker",
      hostApp: "davinci-resolve",
      installedFiles: ["/x"],
      installFolders: [{ type: "lut", path: "/L/ivraworks_a" }],
      installedLanguageFiles: { CN: ["/a"] },
      languageFileHashes: { "a.dctl": "abc" },
      packageSha256: "abcdef",
      sizeBytes: 12,
    });
    expect(a).not.toHaveProperty("junk");
    expect(b!.status).toBe("installed");
    expect(b).not.toHaveProperty("installedLanguageFiles");
    expect(b).not.toHaveProperty("languageFileHashes");
    expect(manifest.activity.map((e) => e.type)).toEqual(["uninstall_succeeded", "catalog_refreshed", "catalog_refreshed"]);
    // Missing ids and times come from the manifest itself, so a reload is stable.
    expect(manifest.activity[1]).toMatchObject({ id: `act_${Date.parse(base.createdAt)}_2`, createdAt: base.createdAt, message: "" });
    expect(JSON.stringify(validateManifest(JSON.parse(JSON.stringify(manifest))))).toBe(JSON.stringify(manifest));
  });
});

describe("parseManifestReadResult", () => {
  it.each([
    ["not json", MANIFEST_ERRORS.invalidJson],
    [JSON.stringify({ content: 3 }), MANIFEST_ERRORS.malformedWrapper],
    [JSON.stringify({ content: "[]", recovered: false }), MANIFEST_ERRORS.nonObject],
    [JSON.stringify([1]), MANIFEST_ERRORS.nonObject],
  ])("refuses %s", (text, message) => {
    expect(() => parseManifestReadResult(text)).toThrow(message);
  });

  it.each([
    [JSON.stringify({ content: JSON.stringify(base), recovered: true, revision: "ab12" }), true, "ab12"],
    [JSON.stringify({ content: JSON.stringify(base), recovered: "true" }), false, null],
    [JSON.stringify(base), false, null],
  ])("reads %s", (text, recovered, revision) => {
    expect(parseManifestReadResult(text)).toEqual({ manifest: base, recovered, revision });
  });

  it("passes the parser's own error on for bad content", () => {
    expect(() => parseManifestReadResult(JSON.stringify({ content: "{" }))).toThrow(SyntaxError);
  });
});

describe("loadManifest", () => {
  let backend: TestBackend;
  let shell: FakeShell;
  const stored = () => JSON.parse(backend.text(`${DATA_DIR}/manifest.json`)!) as InstalledItemsManifest;
  const storeText = (value: unknown) => backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(value));

  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    backend = new TestBackend();
    shell = installFakeShell();
    backend.attach(shell);
  });

  it("creates, migrates and stores a default manifest on first start", async () => {
    const store = createInstallStore();
    await store.getState().loadManifest();
    const state = store.getState();
    expect(state).toMatchObject({ manifestLoaded: true, manifestError: null });
    expect(state.manifest.activity.map((a) => a.type)).toEqual(["app_initialized"]);
    expect(state.manifest.hostApps.davinciResolve.enabled).toBe(true);
    expect(state.manifest.hostApps.davinciResolve.installRoots.dctl).toMatchObject({ path: `${RESOLVE}/LUT`, status: "exists" });
    expect(stored()).toEqual(JSON.parse(JSON.stringify(state.manifest)));
  });

  // Every reader of the two folders sees the one the shell named.
  it("takes the manager's folder the shell names, and the disabled folder inside it", async () => {
    const constants = await import("./constants");
    const fallback = constants.MANAGED_BASE_FOLDER;
    try {
      await createInstallStore().getState().loadManifest();
      expect(constants.MANAGED_BASE_FOLDER).toBe(fallback);
      shell.answer("managed_base_folder", () => "/home/ann/.local/share/com.ivra.plugin-manager/IVRA Manager/ivraworks");
      await createInstallStore().getState().loadManifest();
      expect(constants.DISABLED_FOLDER).toBe("/home/ann/.local/share/com.ivra.plugin-manager/IVRA Manager/ivraworks/disabled");
    } finally {
      constants.setManagedBaseFolder(fallback);
    }
  });

  it("a reload of the stored manifest gives the same JSON", async () => {
    const store = createInstallStore();
    await store.getState().loadManifest();
    const first = JSON.stringify(store.getState().manifest);
    const writes = backend.calls.filter((c) => c.command === "write_manifest").length;
    await store.getState().loadManifest();
    expect(JSON.stringify(store.getState().manifest)).toBe(first);
    expect(backend.calls.filter((c) => c.command === "write_manifest").length).toBe(writes);
  });

  it("records a restore from the backup after validating", async () => {
    storeText({ ...base });
    shell.answer("read_manifest", () => JSON.stringify({ content: JSON.stringify(base), recovered: true }));
    const store = createInstallStore();
    await store.getState().loadManifest();
    expect(store.getState().manifest.activity.map((a) => a.type)).toContain("manifest_recovered");
  });

  it("normalises a DCTL root and counts files under nested DCTL folders", async () => {
    const roots = (path: string) => ({ path, status: "exists" });
    storeText({
      ...base,
      hostApps: {
        davinciResolve: {
          enabled: true,
          installRoots: {
            dctl: roots(`${RESOLVE}/LUT/dctl`),
            lut: roots(`${RESOLVE}/LUT`),
            powergrade: roots(`${RESOLVE}/PowerGrades`),
            scripts: roots("/s"),
          },
        },
      },
      installations: [
        {
          pluginId: "a",
          installedFiles: [`${RESOLVE}/LUT/DCTL/dctl/x.dctl`, `${RESOLVE}/LUT/DCTL/y.dctl`],
          ivraManagedFolder: `${RESOLVE}/LUT/DCTL/dctl`,
        },
      ],
    });
    const store = createInstallStore();
    await store.getState().loadManifest();
    const { manifest } = store.getState();
    expect(manifest.hostApps.davinciResolve.installRoots.dctl.path).toBe(`${RESOLVE}/LUT`);
    expect(manifest.activity.map((a) => a.message)).toEqual([
      "1 file(s) still live under LUT/DCTL/DCTL from the old path contract — Remove the plugin (moves files to Trash) and reinstall to clean up",
      `DCTL install root normalized to the Resolve LUT folder: ${RESOLVE}/LUT/dctl → ${RESOLVE}/LUT (DCTL/ is appended at install time)`,
    ]);
    expect(manifest.installations[0]!.installFolders).toEqual([
      { type: "dctl", path: `${RESOLVE}/LUT/DCTL/dctl` },
      { type: "dctl", path: `${RESOLVE}/LUT/DCTL` },
    ]);
    expect(stored().installations[0]!.installFolders).toHaveLength(2);
  });

  it.each([
    ["missing and different", { path: "/old", status: "missing" }, `${RESOLVE}/PowerGrades`],
    ["missing and equal", { path: `${RESOLVE}/PowerGrades`, status: "missing" }, `${RESOLVE}/PowerGrades`],
    ["set elsewhere", { path: "/mine", status: "exists" }, "/mine"],
    ["the obsolete test root", { path: "/tmp/ivra-test-root", status: "exists" }, `${RESOLVE}/PowerGrades`],
  ])("a PowerGrades root %s", async (_name, root, expected) => {
    storeText({ ...base, hostApps: { davinciResolve: { enabled: true, installRoots: { powergrade: root } } } });
    const store = createInstallStore();
    await store.getState().loadManifest();
    expect(store.getState().manifest.hostApps.davinciResolve.installRoots.powergrade.path).toBe(expected);
  });

  it("refuses writes after a failed first load and keeps the stored text", async () => {
    storeText({ ...base, createdAt: 5 });
    const before = backend.text(`${DATA_DIR}/manifest.json`);
    const store = createInstallStore();
    await store.getState().loadManifest();
    expect(store.getState()).toMatchObject({ manifestError: MANIFEST_ERRORS.createdAt, manifestLoaded: true });
    await expect(store.getState().setLanguage("zh")).rejects.toThrow(refusedWriteText(MANIFEST_ERRORS.createdAt));
    expect(backend.text(`${DATA_DIR}/manifest.json`)).toBe(before);

    storeText(base);
    await store.getState().loadManifest();
    await store.getState().setLanguage("zh");
    expect(stored().settings.language).toBe("zh");
    expect(stored().activity[0]!.message).toBe("Language changed to zh");
  });

  it("keeps a good manifest when a later load fails", async () => {
    const store = createInstallStore();
    await store.getState().loadManifest();
    const good = store.getState().manifest;
    shell.answer("read_manifest", () => {
      throw new Error("Failed to read manifest: broken");
    });
    await store.getState().loadManifest();
    expect(store.getState().manifest).toBe(good);
    expect(store.getState().manifestError).toBe("Failed to read manifest: broken");
    await store.getState().setInstallRoot("scripts", null);
    expect(stored().activity[0]!.message).toBe("SCRIPTS install root was cleared");
  });

  it.each([
    "/",
    " / ",
    "/home/tester",
    "/home/tester/",
    "/home/tester/work/..",
    "/usr",
    "/usr/local/share",
    "/etc",
    "/var/lib",
    "/bin",
    "/sbin",
    "/lib",
    "/lib64",
    "/opt",
    "/opt/",
    "/boot",
    "/dev",
    "/proc",
    "/sys",
    "/run",
    "/srv",
    "/tmp",
    "/home",
    "/root",
    "/opt/resolve/../../etc",
    "/System/Library",
    "/Users",
    "/Library",
  ])("refuses %j as a root and changes nothing", async (path) => {
    const store = createInstallStore();
    await store.getState().loadManifest();
    const before = JSON.stringify(stored());
    await expect(store.getState().setInstallRoot("scripts", path)).rejects.toThrow(
      `${path.trim()} cannot be an install root: IVRA Manager lists the add-on files it finds in a root`,
    );
    expect(JSON.stringify(stored())).toBe(before);
  });

  it.each(["/opt/resolve/LUT", "/tmp/grades", "/home/tester/Grades", "/home/other", "/Volumes/Grades", "/Library/Application Support/LUT"])(
    "accepts %j as a root",
    async (path) => {
      const store = createInstallStore();
      await store.getState().loadManifest();
      await store.getState().setInstallRoot("lut", path);
      expect(stored().hostApps.davinciResolve.installRoots.lut.path).toBe(path);
    },
  );

  it("a failing write rejects after the store holds the change", async () => {
    const store = createInstallStore();
    await store.getState().loadManifest();
    backend.failOnce({ command: "write_manifest", when: "before", message: "disk full" });
    await expect(store.getState().setInstallRoot("lut", "/L")).rejects.toThrow("disk full");
    expect(store.getState().manifest.activity[0]!.message).toBe("LUT install root set to: /L");
  });

  describe("two windows on one manifest", () => {
    const record = (pluginId: string) => ({
      pluginId,
      pluginName: pluginId.toUpperCase(),
      pluginType: "LUT",
      version: "1.0.0",
      hostApp: "davinci-resolve",
      installedAt: base.createdAt,
      installRoot: `${RESOLVE}/LUT`,
      installFolder: `${RESOLVE}/LUT/ivraworks_${pluginId}`,
      installedFiles: [],
      status: "installed",
      installStrategy: "copy-files",
    });
    const names = () => Object.fromEntries(stored().installations.map((r) => [r.pluginId, r.pluginName]));

    it("each keeps the other's change: the later write is made again on what the first wrote", async () => {
      storeText({ ...base, installations: [record("a"), record("b")] });
      const main = createInstallStore();
      const popout = createInstallStore();
      await main.getState().loadManifest();
      await popout.getState().loadManifest();
      await main.getState().renamePlugin("a", "Renamed in the main window");
      // The popout has not reloaded: its store still holds the older manifest.
      await popout.getState().renamePlugin("b", "Renamed in the popout");
      expect(names()).toEqual({ a: "Renamed in the main window", b: "Renamed in the popout" });
      expect(popout.getState().manifest.installations.map((r) => r.pluginName)).toEqual([
        "Renamed in the main window",
        "Renamed in the popout",
      ]);
      // And the main window, taking the manifest again, sees both.
      await main.getState().loadManifest();
      expect(main.getState().manifest.installations.map((r) => r.pluginName)).toEqual(Object.values(names()));
    });

    it("gives up after a bounded number of refusals and says why", async () => {
      const store = createInstallStore();
      await store.getState().loadManifest();
      const before = shell.calls.filter((c) => c.name === "write_manifest").length;
      shell.answer("write_manifest", () => {
        throw new Failure("Manifest changed on disk: another window wrote it since it was read; read it again and retry", "changed");
      });
      await expect(store.getState().setLanguage("zh")).rejects.toThrow("Manifest changed on disk");
      const tries = shell.calls.filter((c) => c.name === "write_manifest").length - before;
      expect(tries).toBe(MANIFEST_WRITE_ATTEMPTS);
    });
  });

  it("keeps the manifest in local storage in a plain browser", async () => {
    shell.uninstall();
    const { resetDesktopModeForTesting } = await import("../lib/commandBridge");
    resetDesktopModeForTesting();
    localStorage.setItem("ivra-plugin-manager-manifest", "{broken");
    const store = createInstallStore();
    await store.getState().loadManifest();
    expect(store.getState().manifestError).toBeNull();
    expect(JSON.parse(localStorage.getItem("ivra-plugin-manager-manifest")!).activity[0].type).toBe("app_initialized");
    expect(createDefaultManifest().managerVersion).toBe("0.1.0");
  });
});

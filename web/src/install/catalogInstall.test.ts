import { createHash } from "node:crypto";

import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { authStore } from "../account";
import { registerAuthCallbacks } from "../lib/apiClient";
import { toastStore } from "../lib/toastStore";
import { installFakeShell } from "../platform/fake";
import { makerService } from "../test/service";
import type { CatalogInstallItem } from "./catalogItem";
import { someLanguageFileIsDrx } from "./catalogInstall";
import { createInstallStore, preloadInstallEngines } from "./installStore";
import { checkRootAccess, rootNotWritableText } from "./rootAccess";
import { CACHE_DIR, DATA_DIR, RESOLVE, TestBackend, type CommandFault } from "./testBackend";
import type { InstalledItemsManifest } from "./types";

// The engines' code is in, as it is in a window once its start is over.
beforeAll(() => preloadInstallEngines());

type Store = ReturnType<typeof createInstallStore>;

let backend: TestBackend;
let store: Store;
let items: Record<string, CatalogInstallItem>;

const LUT_FOLDER = `${RESOLVE}/LUT/ivraworks_Teal Orange LUT`;
const stored = () => JSON.parse(backend.text(`${DATA_DIR}/manifest.json`)!) as InstalledItemsManifest;
const sha = (data: Uint8Array | undefined) => (data ? createHash("sha256").update(data).digest("hex") : null);
const backups = () => backend.children(`${DATA_DIR}/update-backups`);

async function signIn() {
  const session = makerService().session("user@ivra.example");
  registerAuthCallbacks(
    () => session.token,
    () => {},
  );
  authStore.setState({ user: { id: session.userId, displayName: "User" } as never, token: session.token });
}

beforeEach(async () => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  backend = new TestBackend();
  backend.attach(installFakeShell());
  const answer = (await (await fetch(`${makerService().origin}/api/v1/plugins`)).json()) as {
    items: Array<CatalogInstallItem & { slug: string }>;
  };
  items = Object.fromEntries(answer.items.map((item) => [item.slug, { ...item, id: item.slug }]));
  await signIn();
  store = createInstallStore();
  await store.getState().loadManifest();
});

describe("a root the user cannot write to", () => {
  it.each([
    ["teal-orange", `${RESOLVE}/LUT`, `${RESOLVE}/LUT`],
    ["film-emulation", `${RESOLVE}/PowerGrades`, `${RESOLVE}/PowerGrades`],
  ])("%s fails with the plain sentence and nothing is written", async (slug, locked, named) => {
    backend.readOnly.add(locked);
    const before = makerService().requests("/api/v1/").length;
    expect(await store.getState().installCatalogPlugin(items[slug]!, "CN")).toBe(false);
    const sentence = rootNotWritableText(named);
    expect(sentence).toContain("cannot write to");
    expect(store.getState().catalogInstallStatus[slug]).toMatchObject({ phase: "failed", error: sentence });
    expect(stored().installations.find((r) => r.pluginId === slug)).toBeUndefined();
    expect(stored().activity[0]).toMatchObject({ type: "install_failed" });
    expect(stored().activity[0]!.message).toContain(sentence);
    expect(backend.children(`${CACHE_DIR}/temp`)).toEqual([]);
    // A single package is refused before it is downloaded.
    if (slug === "teal-orange") expect(makerService().requests("/api/v1/").length).toBe(before);
  });

  it("a missing install folder is judged at its nearest existing parent", async () => {
    backend.readOnly.add(`${RESOLVE}/LUT`);
    expect(await checkRootAccess(`${RESOLVE}/LUT/DCTL/ivraworks_New`)).toBe("not-writable");
    expect(await checkRootAccess(`${RESOLVE}/PowerGrades/ivraworks_New`)).toBe("writable");
  });
});

describe("fresh installations", () => {
  it.each([
    ["teal-orange", [`${LUT_FOLDER}/TealOrange.cube`], "LUT", false],
    ["portrait-powergrade", null, "POWERGRADE", true],
  ])("%s lands in its Resolve folder with marker and record", async (slug, files, type, hasDrx) => {
    expect(await store.getState().installCatalogItem(items[slug]!)).toEqual({ installed: true, hasDrx });
    const record = stored().installations.find((r) => r.pluginId === slug)!;
    expect(record).toMatchObject({
      status: "installed",
      installStrategy: "copy-files",
      sourcePackage: "catalog",
      pluginType: type,
      packageSha256: items[slug]!.latestPackageSha256,
    });
    if (files) expect(record.installedFiles).toEqual(files);
    for (const file of record.installedFiles) expect(backend.exists(file)).toBe(true);
    expect(JSON.parse(backend.text(`${record.ivraManagedFolder}/ivra-installation.json`)!)).toMatchObject({
      plugin_id: slug,
      install_strategy: "copy-files",
      manager_version: "0.1.0",
    });
    expect(store.getState().catalogInstallStatus[slug]).toMatchObject({
      phase: "installed",
      message: `Installed ${items[slug]!.name} v${items[slug]!.latestVersion}`,
    });
    expect(
      stored()
        .activity.slice(0, 2)
        .map((a) => a.type),
    ).toEqual(["install_succeeded", "install_started"]);
    expect(backend.children(`${CACHE_DIR}/temp`)).toEqual([]);
    expect(backend.calls.map((c) => c.command)).toContain("refresh_resolve_dctl_lists");
    const request = makerService().requests("/api/v1/packages/").at(-1)!;
    expect(
      Object.keys(request.headers).filter(
        (h) => !["host", "connection", "accept", "accept-language", "accept-encoding", "user-agent", "sec-fetch-mode"].includes(h),
      ),
    ).toEqual(["authorization"]);
  });

  it("never begins over the journal of an install no recovery has ended yet", async () => {
    const path = `${DATA_DIR}/install-journal/teal-orange.json`;
    const left = JSON.stringify({ pluginId: "teal-orange", pluginName: "Teal Orange LUT", lease: "lease-of-a-page-gone" });
    backend.writeFile(path, left);
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
    expect(store.getState().catalogInstallStatus["teal-orange"]!.error).toContain(
      "an earlier install of teal-orange is not finished or undone yet",
    );
    expect(backend.text(path)).toBe(left);
    expect(backend.exists(`${LUT_FOLDER}/TealOrange.cube`)).toBe(false);
  });

  // A full disk at the commit: the files go, and the record says so in the
  // commit's own words, now or (when it cannot be written now) at the next
  // start from the journal that waited for it.
  it.each([
    ["recorded at once", false],
    ["recorded at the next start", true],
  ])("a commit that found the disk full is %s in its own words", async (_name, recordFails) => {
    const full = "Failed to write manifest: No space left on device (os error 28)";
    const isCommit = (a: Record<string, unknown>) => String(a.data).includes('"pluginId":"teal-orange","pluginName"');
    backend.failOnce({ command: "write_manifest", when: "before", message: full, match: isCommit });
    const afterCommit = () => backend.calls.some((c) => c.command === "write_manifest" && isCommit(c.args));
    if (recordFails)
      backend.failOnce({ command: "write_manifest", when: "before", message: full, match: (a) => !isCommit(a) && afterCommit() });
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
    expect(backend.exists(`${LUT_FOLDER}/TealOrange.cube`)).toBe(false);
    expect(backend.children(`${DATA_DIR}/install-journal`)).toHaveLength(recordFails ? 1 : 0);
    toastStore.getState().dismissAll();

    backend.leases.clear();
    await createInstallStore().getState().loadManifest({ recoverInterrupted: true });
    const outcomes = stored().activity.filter((a) => a.pluginId === "teal-orange" && a.type !== "install_started");
    const name = items["teal-orange"]!.name;
    expect(outcomes.map((a) => a.message)).toEqual([
      recordFails ? `Install failed for ${name}: ${full}; the files it had written were removed` : `Install failed for ${name}: ${full}`,
    ]);
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual(
      recordFails
        ? [`IVRA Manager could not finish installing ${name}. The add-ons are as they were before; install them again to finish.`]
        : [],
    );
    expect(backend.children(`${DATA_DIR}/install-journal`)).toEqual([]);
  });

  it("film-emulation installs its language files with their digests", async () => {
    expect(await store.getState().installCatalogPlugin(items["film-emulation"]!, "CN")).toBe(true);
    const record = stored().installations.find((r) => r.pluginId === "film-emulation")!;
    expect(record.installedFiles).toEqual([
      `${RESOLVE}/LUT/DCTL/FilmEmulation_CN.dctle`,
      `${RESOLVE}/LUT/DCTL/FilmEmulation_EN.dctle`,
      `${RESOLVE}/PowerGrades/FilmEmulation_CN.drx`,
      `${RESOLVE}/PowerGrades/FilmEmulation_EN.drx`,
    ]);
    expect(record).toMatchObject({ installedLanguage: "ALL", ivraManagedFolder: `${RESOLVE}/LUT/DCTL` });
    expect(Object.keys(record.languageFileHashes!)).toHaveLength(4);
    expect(store.getState().catalogInstallStatus["film-emulation"]).toMatchObject({ phase: "installed", hasDrx: true });
    expect(backend.children(`${CACHE_DIR}/downloads`)).toEqual([]);
    // A language file is one small file: its downloads have a ceiling of their own.
    const ceilings = backend.calls.filter((c) => c.command === "download:package").map((c) => c.args.maxBytes);
    expect(ceilings).toEqual([16777216, 16777216, 16777216, 16777216]);
  });

  it("never claims a language file the user already had", async () => {
    const mine = `${RESOLVE}/LUT/DCTL/FilmEmulation_CN.dctle`;
    backend.writeFile(mine, "the user's own grade");
    expect(await store.getState().installCatalogPlugin(items["film-emulation"]!, "CN")).toBe(true);
    const record = stored().installations.find((r) => r.pluginId === "film-emulation")!;
    expect(record.installedFiles).not.toContain(mine);
    expect(Object.values(record.installedLanguageFiles ?? {}).flat()).not.toContain(mine);
    expect(stored().activity[0]!.message).toBe(
      `Successfully installed ${items["film-emulation"]!.name} v${items["film-emulation"]!.latestVersion}; kept the files already in place: ${mine}`,
    );
    await store.getState().uninstallPlugin("film-emulation");
    expect(backend.trash).not.toContain(mine);
    expect(backend.text(mine)).toBe("the user's own grade");
    expect(backend.exists(`${RESOLVE}/LUT/DCTL/FilmEmulation_EN.dctle`)).toBe(false);
  });

  it("a current record is refused with the already-registered text", async () => {
    await store.getState().installCatalogPlugin(items["teal-orange"]!);
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
    expect(store.getState().catalogInstallStatus["teal-orange"]!.error).toBe(
      'Plugin "Teal Orange LUT" is already registered as installed. Use "Refresh" in Settings to re-scan install folders, or uninstall first.',
    );
  });

  it.each([
    [
      "no package id",
      { latestPackageId: null },
      "Package download metadata is missing.",
      "Package metadata missing for Teal Orange LUT (no latestPackageId)",
    ],
    [
      "no digest",
      { latestPackageSha256: null },
      "Package SHA-256 is required before installation.",
      "Package SHA-256 missing for Teal Orange LUT",
    ],
    [
      "a wrong digest",
      { latestPackageSha256: "0".repeat(64) },
      "SHA-256 checksum mismatch",
      "Download/verify failed for Teal Orange LUT: SHA-256 checksum mismatch",
    ],
  ])("%s fails with its text and an activity entry", async (_name, change, error, activity) => {
    expect(await store.getState().installCatalogPlugin({ ...items["teal-orange"]!, ...change })).toBe(false);
    expect(store.getState().catalogInstallStatus["teal-orange"]).toMatchObject({ phase: "failed", error });
    expect(stored().activity[0]).toMatchObject({ type: "install_failed", message: activity });
    expect(stored().installations).toEqual([]);
  });

  describe("a fresh install that fails removes what it wrote", () => {
    const CUBE = `${LUT_FOLDER}/TealOrange.cube`;
    const journals = () => backend.children(`${DATA_DIR}/install-journal`);
    it.each([
      [
        "the copy",
        { command: "copy_package_files", when: "after" as const, message: "disk full" },
        "Failed to copy package files: disk full",
      ],
      [
        "the marker",
        { command: "write_marker_file", when: "before" as const, message: "disk full" },
        "Failed to write installation marker: disk full",
      ],
      [
        "the commit",
        {
          command: "write_manifest",
          when: "before" as const,
          message: "disk full",
          match: (a: Record<string, unknown>) => String(a.data).includes('"install_succeeded"'),
        },
        "disk full",
      ],
    ])("failing at %s", async (_name, fault, error) => {
      backend.failOnce(fault);
      expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
      expect(store.getState().catalogInstallStatus["teal-orange"]).toMatchObject({ phase: "failed", error });
      expect(backend.exists(CUBE)).toBe(false);
      expect(backend.exists(`${LUT_FOLDER}/ivra-installation.json`)).toBe(false);
      expect(backend.exists(LUT_FOLDER)).toBe(false);
      expect(stored().installations).toEqual([]);
      expect(journals()).toEqual([]);
    });

    it("keeps a file the user already had at a target, and its folder", async () => {
      backend.writeFile(CUBE, "the user's own");
      backend.failOnce({ command: "write_marker_file", when: "before", message: "disk full" });
      expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
      expect(backend.text(CUBE)).toBe("the user's own");
      expect(backend.exists(`${LUT_FOLDER}/ivra-installation.json`)).toBe(false);
      expect(journals()).toEqual([]);
    });
  });

  it("an unset root fails without writing", async () => {
    await store.getState().setInstallRoot("lut", null);
    const writes = backend.calls.filter((c) => c.command === "write_manifest").length;
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
    expect(store.getState().catalogInstallStatus["teal-orange"]!.error).toBe("Configure LUT install root in Settings first.");
    expect(backend.calls.filter((c) => c.command === "write_manifest").length).toBe(writes);
  });

  it("a large package waits for approval", async () => {
    makerService().addFault({
      path: "/api/v1/packages/pkg-teal-orange-201/download",
      method: "HEAD",
      headers: { "Content-Length": "104857601" },
    });
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
    expect(store.getState().catalogInstallStatus["teal-orange"]).toEqual({
      phase: "confirm-large-download",
      message: "This package is 100 MB",
      sizeBytes: 104857601,
    });
    store.getState().approveLargeDownload("teal-orange");
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(true);
  });

  it("a package larger than its size probe said waits for approval too", async () => {
    const path = "/api/v1/packages/pkg-teal-orange-201/download";
    makerService().addFault({ path, method: "HEAD", headers: { "Content-Length": "1000" } });
    makerService().addFault({ path, method: "GET", headers: { "Content-Length": "104857601" } });
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
    expect(store.getState().catalogInstallStatus["teal-orange"]).toEqual({
      phase: "confirm-large-download",
      message: "This package is 100 MB",
      sizeBytes: 104857601,
    });
    expect(backend.children(`${CACHE_DIR}/downloads`)).toEqual([]);
    expect(stored().activity.map((a) => a.type)).not.toContain("install_failed");
    store.getState().approveLargeDownload("teal-orange");
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(true);
  });

  it("reports the download's figures with its phase, so the card can show them", async () => {
    const seen: Array<{ phase: string; bytesDownloaded?: number; totalBytes?: number; percent?: number }> = [];
    const unsubscribe = store.subscribe((state) => {
      const status = state.catalogInstallStatus["teal-orange"];
      if (status && status !== seen.at(-1)) seen.push(status);
    });
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(true);
    unsubscribe();
    const downloading = seen.filter((s) => s.phase === "downloading" && s.bytesDownloaded !== undefined);
    expect(downloading.length).toBeGreaterThan(0);
    const last = downloading.at(-1)!;
    expect(last.totalBytes).toBeGreaterThan(0);
    expect(last.percent).toBe(Math.round((last.bytesDownloaded! / last.totalBytes!) * 100));
    expect(seen.map((s) => s.phase)).toEqual(expect.arrayContaining(["downloading", "verifying", "installing", "installed"]));
  });

  it("hashes the package once, while verifying it", async () => {
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(true);
    expect(backend.calls.filter((c) => c.command === "calculate_sha256")).toHaveLength(1);
  });

  it.each([
    ["a fresh install", false],
    ["an update", true],
  ])("%s asks which paths are there once and shows as installed once its record is written", async (_name, update) => {
    if (update) {
      expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(true);
      const manifest = stored();
      manifest.installations[0]!.version = "1.0.0";
      backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
      await store.getState().loadManifest();
    }
    const from = backend.calls.length;
    // The commands asked for up to the moment the add-on shows as installed.
    let shownAfter = -1;
    let running = false;
    const stop = store.subscribe((state) => {
      const phase = state.catalogInstallStatus["teal-orange"]?.phase;
      if (phase !== "installed") running = true;
      else if (running && shownAfter < 0) shownAfter = backend.calls.length;
    });
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(true);
    stop();
    const road = backend.calls.slice(from).map((c) => c.command);
    expect(road.filter((c) => c === "path_exists")).toEqual([]);
    expect(road.filter((c) => c === "existing_paths")).toEqual(["existing_paths"]);
    // Nothing after the record's write is waited for before the add-on shows as installed.
    expect(road.slice(0, shownAfter - from).at(-1)).toBe("write_manifest");
    // A package kept from the first install is replaced only then.
    expect(road.slice(shownAfter - from)).toEqual([
      ...(update ? ["remove_update_backup"] : []),
      "remove_install_journal",
      "refresh_resolve_dctl_lists",
      ...(update ? ["keep_package_download"] : []),
    ]);
    const kept = `${CACHE_DIR}/downloads/teal-orange-2.0.1.zip`;
    expect(backend.children(`${CACHE_DIR}/downloads`)).toEqual([kept]);
    const marker = JSON.parse(backend.text(`${LUT_FOLDER}/ivra-installation.json`)!) as { note: string };
    expect(marker.note).toBe(`Installed from ${kept} (language: ALL)`);
    expect(backend.children(`${DATA_DIR}/install-journal`)).toEqual([]);
    expect(backups()).toEqual([]);
  });

  it("a second call while the first runs returns false and changes nothing", async () => {
    const first = store.getState().installCatalogPlugin(items["teal-orange"]!);
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
    expect(await first).toBe(true);
  });

  it("overlapping installs of different add-ons keep both records", async () => {
    const results = await Promise.all([
      store.getState().installCatalogPlugin(items["teal-orange"]!),
      store.getState().installCatalogPlugin(items["portrait-powergrade"]!),
    ]);
    expect(results).toEqual([true, true]);
    expect(
      stored()
        .installations.map((r) => r.pluginId)
        .sort(),
    ).toEqual(["portrait-powergrade", "teal-orange"]);
  });

  it("without a user it opens sign-in and, when the dialog closes, stops before it starts", async () => {
    authStore.setState({ user: null, token: null });
    const onStart = vi.fn();
    const result = store.getState().installCatalogItem(items["teal-orange"]!, undefined, { onStart });
    expect(authStore.getState().isAuthModalOpen).toBe(true);
    authStore.setState({ isAuthModalOpen: false });
    expect(await result).toEqual({ installed: false, stop: "sign-in" });
    expect(onStart).not.toHaveBeenCalled();
    expect(store.getState().catalogInstallStatus).toEqual({});
  });

  it("signing in through the dialog starts and continues the installation", async () => {
    authStore.setState({ user: null, token: null });
    const onStart = vi.fn();
    const result = store.getState().installCatalogItem(items["teal-orange"]!, undefined, { onStart });
    expect(onStart).not.toHaveBeenCalled();
    await signIn();
    expect(await result).toEqual({ installed: true, hasDrx: false });
    expect(onStart).toHaveBeenCalledTimes(1);
  });

  it("tells why it stopped", async () => {
    const busy = store.getState().installCatalogItem(items["teal-orange"]!);
    expect(await store.getState().installCatalogItem(items["teal-orange"]!)).toEqual({ installed: false, stop: "busy" });
    await busy;
    expect(await store.getState().installCatalogItem(items["teal-orange"]!)).toEqual({ installed: false, stop: "failed" });
    makerService().addFault({
      path: "/api/v1/packages/pkg-portrait-100/download",
      method: "HEAD",
      headers: { "Content-Length": "104857601" },
    });
    expect(await store.getState().installCatalogItem(items["portrait-powergrade"]!)).toEqual({
      installed: false,
      stop: "confirm-large-download",
    });
  });
});

describe("the PowerGrade note of an installation", () => {
  it.each([
    ["a still in a language folder", { CN: ["/r/PowerGrades/ivraworks_P/Look.DRX"] }, true],
    ["only DCTLs per language", { CN: ["/r/LUT/DCTL/ivraworks_F/F.dctle"], EN: ["/r/LUT/DCTL/ivraworks_F/F_EN.dctle"] }, false],
    ["no per-language files (a still at the package root is not one)", {}, false],
  ])("%s", (_name, languageFiles, expected) => {
    expect(someLanguageFileIsDrx(languageFiles)).toBe(expected);
  });
});

describe("an update", () => {
  const OLD_CUBE = `${LUT_FOLDER}/Old.cube`;
  const MARKER = `${LUT_FOLDER}/ivra-installation.json`;
  const NEW_CUBE = `${LUT_FOLDER}/TealOrange.cube`;

  async function seedOldVersion() {
    backend.writeFile(OLD_CUBE, "old cube");
    backend.writeFile(MARKER, '{"version": "1.0.0"}');
    await store.getState().loadManifest();
    const manifest = store.getState().manifest;
    manifest.installations = [
      {
        pluginId: "teal-orange",
        pluginName: "Teal Orange LUT",
        pluginType: "LUT",
        version: "1.0.0",
        hostApp: "davinci-resolve",
        installedAt: manifest.createdAt,
        installRoot: `${RESOLVE}/LUT`,
        installFolder: LUT_FOLDER,
        installFolders: [{ type: "lut", path: LUT_FOLDER }],
        ivraManagedFolder: LUT_FOLDER,
        installedFiles: [OLD_CUBE],
        status: "installed",
        installStrategy: "copy-files",
        sourcePackage: "catalog",
      },
    ];
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
    await store.getState().loadManifest();
  }

  beforeEach(seedOldVersion);

  it("replaces the files, deletes the old-only ones and removes the backup", async () => {
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(true);
    expect(backend.exists(OLD_CUBE)).toBe(false);
    expect(backend.exists(NEW_CUBE)).toBe(true);
    expect(stored().installations[0]).toMatchObject({ version: "2.0.1", installedFiles: [NEW_CUBE] });
    expect(backups()).toEqual([]);
  });

  const steps: Array<[string, CommandFault | "download" | "digest"]> = [
    ["download", "download"],
    ["digest", "digest"],
    ["backup", { command: "create_update_backup", when: "before" }],
    ["extract before", { command: "extract_package", when: "before" }],
    ["extract after", { command: "extract_package", when: "after" }],
    ["listing", { command: "read_directory", when: "before" }],
    ["folder creation", { command: "create_folder", when: "before" }],
    ["copy before", { command: "copy_package_files", when: "before" }],
    ["copy after", { command: "copy_package_files", when: "after" }],
    ["marker before", { command: "write_marker_file", when: "before" }],
    ["marker after", { command: "write_marker_file", when: "after" }],
    ["commit delete before", { command: "delete_file", when: "before", match: (a: Record<string, unknown>) => a.path === OLD_CUBE }],
    ["commit delete after", { command: "delete_file", when: "after", match: (a: Record<string, unknown>) => a.path === OLD_CUBE }],
    [
      "commit write before",
      { command: "write_manifest", when: "before", match: (a: Record<string, unknown>) => String(a.data).includes('"version":"2.0.1"') },
    ],
    [
      "commit write after",
      { command: "write_manifest", when: "after", match: (a: Record<string, unknown>) => String(a.data).includes('"version":"2.0.1"') },
    ],
  ];

  it.each(steps)("a fault at %s leaves the old version whole", async (_name, fault) => {
    const before = { cube: sha(backend.file(OLD_CUBE)), marker: sha(backend.file(MARKER)) };
    let item = items["teal-orange"]!;
    if (fault === "download") makerService().addFault({ path: "/api/v1/packages/pkg-teal-orange-201/download", status: 500, times: 0 });
    else if (fault === "digest") item = { ...item, latestPackageSha256: "f".repeat(64) };
    else backend.failOnce(fault);

    expect(await store.getState().installCatalogPlugin(item)).toBe(false);
    expect(store.getState().catalogInstallStatus["teal-orange"]!.phase).toBe("failed");
    expect({ cube: sha(backend.file(OLD_CUBE)), marker: sha(backend.file(MARKER)) }).toEqual(before);
    expect(backend.exists(NEW_CUBE)).toBe(false);
    expect(stored().installations[0]).toMatchObject({ version: "1.0.0", installedFiles: [OLD_CUBE] });
    expect(store.getState().manifest.installations[0]!.version).toBe("1.0.0");
    expect(backups()).toEqual([]);
    // An extraction that fails does not say where it left its partial folder.
    if (_name !== "extract after") expect(backend.children(`${CACHE_DIR}/temp`)).toEqual([]);
  });

  it("a failing restore keeps the backup and says the recovery is incomplete", async () => {
    backend.failOnce({ command: "copy_package_files", when: "after", message: "disk full" });
    backend.failOnce({ command: "restore_update_backup", when: "before", message: "restore broke" });
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
    expect(store.getState().catalogInstallStatus["teal-orange"]!.error).toBe(
      "Failed to copy package files: disk full. Recovery incomplete: restore broke",
    );
    expect(backups()).toHaveLength(1);
    expect(stored().activity[0]!.message).toBe("Install failed for Teal Orange LUT: Failed to copy package files: disk full");
  });

  it("a commit whose write and restore both fail names both failures", async () => {
    const isCommit = (a: Record<string, unknown>) => String(a.data).includes('"version":"2.0.1"');
    backend.failOnce({ command: "write_manifest", when: "before", message: "write broke", match: isCommit });
    backend.failOnce({ command: "restore_update_backup", when: "before", message: "restore broke" });
    backend.failOnce({
      command: "write_manifest",
      when: "before",
      message: "rewrite broke",
      match: () => backend.calls.some((c) => c.command === "restore_update_backup"),
    });
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
    expect(store.getState().catalogInstallStatus["teal-orange"]!.error).toBe(
      "write broke. Recovery incomplete: restore broke; rewrite broke",
    );
    expect(backups()).toHaveLength(1);
    expect(store.getState().manifest.installations[0]!.version).toBe("1.0.0");
  });

  it("a commit that found the disk full is ended at the next start in its own words", async () => {
    const full = "Failed to write manifest: No space left on device (os error 28)";
    const isCommit = (a: Record<string, unknown>) => String(a.data).includes('"version":"2.0.1"');
    backend.failOnce({ command: "write_manifest", when: "before", message: full, match: isCommit });
    backend.failOnce({
      command: "write_manifest",
      when: "before",
      message: full,
      match: () => backend.calls.some((c) => c.command === "restore_update_backup"),
    });
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(false);
    expect(backend.children(`${DATA_DIR}/install-journal`)).toHaveLength(1);
    toastStore.getState().dismissAll();

    // The next start: no lease of this run lives.
    backend.leases.clear();
    await createInstallStore().getState().loadManifest({ recoverInterrupted: true });
    expect([backend.text(OLD_CUBE), backend.exists(NEW_CUBE)]).toEqual(["old cube", false]);
    expect(stored().activity[0]).toMatchObject({
      type: "install_failed",
      message: `Install failed for Teal Orange LUT: ${full}; the previous version was restored`,
    });
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual([
      "IVRA Manager could not finish installing Teal Orange LUT. The add-ons are as they were before; install them again to finish.",
    ]);
    expect([backend.children(`${DATA_DIR}/install-journal`), backups()]).toEqual([[], []]);
  });

  it("backs up only recorded paths inside the managed folders", async () => {
    const manifest = store.getState().manifest;
    manifest.installations[0]!.installedFiles = [OLD_CUBE, `${RESOLVE}/LUT/elsewhere.cube`, `${LUT_FOLDER}/../x.cube`];
    backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(manifest));
    await store.getState().loadManifest();
    backend.writeFile(`${RESOLVE}/LUT/elsewhere.cube`, "not ours");
    expect(await store.getState().installCatalogPlugin(items["teal-orange"]!)).toBe(true);
    const backup = backend.calls.find((c) => c.command === "create_update_backup")!;
    expect(backup.args.sourcePaths).toEqual([OLD_CUBE, MARKER]);
    expect(backend.text(`${RESOLVE}/LUT/elsewhere.cube`)).toBe("not ours");
  });
});

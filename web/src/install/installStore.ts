// The installed-items manifest of this window and the actions of the install
// engine. The actions' work lives in their own modules; this file holds the
// state and wires them together.

import { create } from "zustand";

import type { CatalogInstallDeps } from "./catalogInstall";
import { ACTIVITY_TEXTS } from "./texts";
import type { MaintenanceDeps } from "./maintenance";
import type { RootScanDeps } from "./rootScan";
import { laterEngine, laterModule } from "./laterEngine";
import { createManifestCycle } from "./manifestCycle";
import { addActivity, createDefaultManifest, withInstallRoot, withLanguage } from "./model";
import { emptyScannedDirs, type InstallState } from "./state";
import { currentHome, manifestRootRefusals, RefusedRootError, rootRefusal, rootsKey } from "./rootGuard";
import { ManifestStorageAdapter, type ManifestStorage } from "./storage";

// The installs, the maintenance and the root scan are code of their own: a
// window's start reads the manifest and finishes interrupted work, and needs
// nothing else.
const CATALOG_INSTALL = laterModule(() => import("./catalogInstall"));
const MAINTENANCE = laterModule(() => import("./maintenance"));
const ROOT_SCAN = laterModule(() => import("./rootScan"));

// Loads the engines' code ahead of their first action, once a window's start is over.
export function preloadInstallEngines(): Promise<void> {
  return Promise.all([CATALOG_INSTALL.load(), MAINTENANCE.load(), ROOT_SCAN.load()]).then(() => undefined);
}

export function createInstallStore(adapter: ManifestStorage = new ManifestStorageAdapter()) {
  return create<InstallState>()((set, get) => {
    const cycle = createManifestCycle(get, set);
    const clearStatus = (pluginId: string) =>
      set((state) => {
        const { [pluginId]: _gone, ...rest } = state.catalogInstallStatus;
        return { catalogInstallStatus: rest };
      });
    const maintenanceDeps: MaintenanceDeps = { manifest: () => get().manifest, apply: cycle.apply, clearStatus };
    const maintenance = laterEngine(MAINTENANCE, (code) => code.createMaintenance(maintenanceDeps));
    const catalogDeps: CatalogInstallDeps = {
      manifest: () => get().manifest,
      apply: cycle.apply,
      applyWhenWritten: cycle.applyWhenWritten,
      writeCurrent: cycle.writeCurrent,
      setStatus: (pluginId, status) => set((state) => ({ catalogInstallStatus: { ...state.catalogInstallStatus, [pluginId]: status } })),
      largeDownloadApproved: (pluginId) => get().largeDownloadApproved[pluginId] === true,
      togglePluginEnabled: maintenance.action("togglePluginEnabled"),
    };
    const catalog = laterEngine(CATALOG_INSTALL, (code) => code.createCatalogInstall(catalogDeps));
    const scanDeps: RootScanDeps = { get, set, apply: cycle.apply, reload: () => cycle.loadManifest() };
    const scan = laterEngine(ROOT_SCAN, (code) => code.createRootScan(scanDeps));
    // The roots a manifest names are outside input: each is checked when the
    // manifest is read and when one changes, so that a refused one is never
    // walked or acted on.
    const checkRoots = async () => {
      try {
        const manifest = get().manifest;
        set({ rootRefusals: await manifestRootRefusals(manifest), rootRefusalsFor: rootsKey(manifest) });
      } catch (error) {
        console.error("Failed to check the install roots:", error);
      }
    };
    // Every action that reads or writes the manifest begins once the window's
    // first load has ended: before it, the store holds a default that was
    // never read, and an install, a removal or a setting decided on it would
    // miss what is on disk.
    const loaded = cycle.afterFirstLoad;
    return {
      manifest: createDefaultManifest(),
      manifestLoaded: false,
      manifestError: null,
      adapter,
      largeDownloadApproved: {},
      catalogInstallStatus: {},
      isScanning: false,
      scanProgress: null,
      scannedDirs: emptyScannedDirs(),
      rootRefusals: {},
      rootRefusalsFor: null,

      async loadManifest(options) {
        await cycle.loadManifest(options);
        await checkRoots();
      },
      setInstallRoot: loaded(async (kind, path) => {
        const refusal = path === null ? null : await rootRefusal(path, await currentHome());
        if (refusal) throw new RefusedRootError(refusal);
        await cycle
          .apply((manifest) =>
            addActivity(
              withInstallRoot(manifest, kind, path),
              "install_root_changed",
              path === null ? ACTIVITY_TEXTS.rootCleared(kind) : ACTIVITY_TEXTS.rootSet(kind, path),
            ),
          )
          .finally(checkRoots);
      }),
      setLanguage: loaded(async (language) => {
        await cycle.apply((manifest) =>
          addActivity(withLanguage(manifest, language), "language_changed", ACTIVITY_TEXTS.languageChanged(language)),
        );
      }),
      installCatalogPlugin: loaded(catalog.action("installCatalogPlugin")),
      installCatalogItem: loaded(catalog.action("installCatalogItem")),
      uninstallPlugin: loaded(maintenance.action("uninstallPlugin")),
      togglePluginEnabled: loaded(maintenance.action("togglePluginEnabled")),
      renamePlugin: loaded(maintenance.action("renamePlugin")),
      refreshFromInstallRoots: loaded(scan.action("refreshFromInstallRoots")),
      scanInstallRoots: loaded(scan.action("scanInstallRoots")),
      createDirUnder: loaded(scan.action("createDirUnder")),
      renameDir: loaded(scan.action("renameDir")),
      moveFileToDir: loaded(scan.action("moveFileToDir")),
      approveLargeDownload(pluginId) {
        set((state) => ({ largeDownloadApproved: { ...state.largeDownloadApproved, [pluginId]: true } }));
      },
      cancelLargeDownload(pluginId) {
        set((state) => ({
          largeDownloadApproved: { ...state.largeDownloadApproved, [pluginId]: false },
          catalogInstallStatus: { ...state.catalogInstallStatus, [pluginId]: { phase: "idle" } },
        }));
      },
    };
  });
}

export const useInstallStore = createInstallStore();
export const installStore = useInstallStore;

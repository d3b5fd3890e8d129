// The installed-items manifest of this window and the actions of the install
// engine. The actions' work lives in their own modules; this file holds the
// state and wires them together.

import { create } from "zustand";

import { createCatalogInstall } from "./catalogInstall";
import { ACTIVITY_TEXTS } from "./texts";
import { createMaintenance } from "./maintenance";
import { createRootScan } from "./rootScan";
import { createManifestCycle } from "./manifestCycle";
import { addActivity, createDefaultManifest, withInstallRoot, withLanguage } from "./model";
import { emptyScannedDirs, type InstallState } from "./state";
import { homeFolderOf, isRefusedRoot, RefusedRootError } from "./rootGuard";
import { ManifestStorageAdapter, resolveDefaultRoots, type ManifestStorage } from "./storage";

export function createInstallStore(adapter: ManifestStorage = new ManifestStorageAdapter()) {
  return create<InstallState>()((set, get) => {
    const cycle = createManifestCycle(get, set);
    const clearStatus = (pluginId: string) =>
      set((state) => {
        const { [pluginId]: _gone, ...rest } = state.catalogInstallStatus;
        return { catalogInstallStatus: rest };
      });
    const maintenance = createMaintenance({ manifest: () => get().manifest, apply: cycle.apply, clearStatus });
    const catalog = createCatalogInstall({
      manifest: () => get().manifest,
      apply: cycle.apply,
      applyWhenWritten: cycle.applyWhenWritten,
      writeCurrent: cycle.writeCurrent,
      setStatus: (pluginId, status) => set((state) => ({ catalogInstallStatus: { ...state.catalogInstallStatus, [pluginId]: status } })),
      largeDownloadApproved: (pluginId) => get().largeDownloadApproved[pluginId] === true,
      togglePluginEnabled: maintenance.togglePluginEnabled,
    });
    const scan = createRootScan({ get, set, apply: cycle.apply });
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

      loadManifest: cycle.loadManifest,
      async setInstallRoot(kind, path) {
        if (path !== null && isRefusedRoot(path, homeFolderOf(await resolveDefaultRoots()))) throw new RefusedRootError(path);
        await cycle.apply((manifest) =>
          addActivity(
            withInstallRoot(manifest, kind, path),
            "install_root_changed",
            path === null ? ACTIVITY_TEXTS.rootCleared(kind) : ACTIVITY_TEXTS.rootSet(kind, path),
          ),
        );
      },
      async setLanguage(language) {
        await cycle.apply((manifest) =>
          addActivity(withLanguage(manifest, language), "language_changed", ACTIVITY_TEXTS.languageChanged(language)),
        );
      },
      installCatalogPlugin: catalog.installCatalogPlugin,
      installCatalogItem: catalog.installCatalogItem,
      uninstallPlugin: maintenance.uninstallPlugin,
      togglePluginEnabled: maintenance.togglePluginEnabled,
      renamePlugin: maintenance.renamePlugin,
      refreshFromInstallRoots: scan.refreshFromInstallRoots,
      scanInstallRoots: scan.scanInstallRoots,
      createDirUnder: scan.createDirUnder,
      renameDir: scan.renameDir,
      moveFileToDir: scan.moveFileToDir,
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

// The installed-items manifest of this window and the actions of the install
// engine. The actions' work lives in their own modules; this file holds the
// state and wires them together.

import { create } from "zustand";

import { createCatalogInstall } from "./catalogInstall";
import type { CatalogInstallItem } from "./catalogItem";
import { ACTIVITY_TEXTS } from "./constants";
import { createMaintenance } from "./maintenance";
import { createRootScan } from "./rootScan";
import { createManifestCycle } from "./manifestCycle";
import { addActivity, createDefaultManifest, withInstallRoot, withLanguage } from "./model";
import { ManifestStorageAdapter, type ManifestStorage } from "./storage";
import type { InstalledItemsManifest, Language, RootKind } from "./types";

export type InstallPhase =
  | "idle"
  | "confirm-large-download"
  | "downloading"
  | "verifying"
  | "installing"
  | "installed"
  | "failed";

export interface InstallStatus {
  phase: InstallPhase;
  message?: string;
  error?: string;
  sizeBytes?: number;
  hasDrx?: boolean;
}

export interface ScanProgress {
  phase: string;
  filesScanned: number;
  found: number;
}

export type ScannedDirs = Record<RootKind, string[]>;

export interface InstallState {
  manifest: InstalledItemsManifest;
  manifestLoaded: boolean;
  manifestError: string | null;
  adapter: ManifestStorage;
  largeDownloadApproved: Record<string, boolean>;
  catalogInstallStatus: Record<string, InstallStatus>;
  isScanning: boolean;
  scanProgress: ScanProgress | null;
  scannedDirs: ScannedDirs;

  loadManifest(): Promise<void>;
  setInstallRoot(kind: RootKind, path: string | null): Promise<void>;
  setLanguage(language: Language): Promise<void>;
  approveLargeDownload(pluginId: string): void;
  cancelLargeDownload(pluginId: string): void;
  installCatalogPlugin(item: CatalogInstallItem, language?: string): Promise<boolean>;
  uninstallPlugin(pluginId: string): Promise<void>;
  togglePluginEnabled(pluginId: string): Promise<void>;
  renamePlugin(pluginId: string, name: string): Promise<void>;
  refreshFromInstallRoots(): Promise<{ removed: number; message: string }>;
  scanInstallRoots(): Promise<{ discovered: number; message: string }>;
  createDirUnder(parent: string, name: string): Promise<string | null>;
  renameDir(oldPath: string, newPath: string): Promise<void>;
  moveFileToDir(filePath: string, targetDir: string): Promise<void>;
}

export const emptyScannedDirs = (): ScannedDirs => ({ dctl: [], lut: [], powergrade: [], scripts: [] });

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
      setStatus: (pluginId, status) =>
        set((state) => ({ catalogInstallStatus: { ...state.catalogInstallStatus, [pluginId]: status } })),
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

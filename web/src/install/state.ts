// The state of the install engine and its actions, as every module of the
// engine and every view that reads it sees them.

import type { FailureKind } from "../lib/failure";
import type { CatalogInstallItem } from "./catalogItem";
import type { LoadOptions } from "./manifestCycle";
import type { RootRefusal } from "./rootGuard";
import type { ManifestStorage } from "./storage";
import type { InstalledItemsManifest, Language, RootKind } from "./types";

export type InstallPhase = "idle" | "confirm-large-download" | "downloading" | "verifying" | "installing" | "installed" | "failed";

export interface InstallStatus {
  phase: InstallPhase;
  message?: string;
  error?: string;
  // Beside the error: its kind, and the install root the action wrote to.
  errorKind?: FailureKind;
  errorFolder?: string;
  sizeBytes?: number;
  hasDrx?: boolean;
  // How far the download is, while one runs: the bytes so far, and the total
  // and the percentage when the service announced a length.
  bytesDownloaded?: number;
  totalBytes?: number;
  percent?: number;
}

/** Why an install action ended without installing. */
export type InstallStop = "sign-in" | "busy" | "confirm-large-download" | "failed";

/** How an install action ended; the failure itself is in `catalogInstallStatus`. */
export type InstallResult = { installed: true; hasDrx: boolean } | { installed: false; stop: InstallStop };

export interface InstallHooks {
  /** Called once the user is signed in, when the action really begins. */
  onStart?(): void;
}

interface ScanProgress {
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
  /** The manifest's roots that may not be roots, checked at every load and change of a root. */
  rootRefusals: Partial<Record<RootKind, RootRefusal>>;
  /** The root paths `rootRefusals` were checked for. */
  rootRefusalsFor: string | null;

  loadManifest(options?: LoadOptions): Promise<void>;
  setInstallRoot(kind: RootKind, path: string | null): Promise<void>;
  setLanguage(language: Language): Promise<void>;
  approveLargeDownload(pluginId: string): void;
  cancelLargeDownload(pluginId: string): void;
  installCatalogPlugin(item: CatalogInstallItem, language?: string): Promise<boolean>;
  /** `installCatalogPlugin`, telling why it stopped. */
  installCatalogItem(item: CatalogInstallItem, language?: string, hooks?: InstallHooks): Promise<InstallResult>;
  uninstallPlugin(pluginId: string): Promise<void>;
  togglePluginEnabled(pluginId: string): Promise<void>;
  renamePlugin(pluginId: string, name: string): Promise<void>;
  refreshFromInstallRoots(): Promise<{ removed: number; message: string }>;
  scanInstallRoots(): Promise<{ discovered: number; message: string }>;
  createDirUnder(parent: string, name: string, kind?: RootKind): Promise<string | null>;
  renameDir(oldPath: string, newPath: string): Promise<void>;
  moveFileToDir(filePath: string, targetDir: string): Promise<void>;
}

export const emptyScannedDirs = (): ScannedDirs => ({ dctl: [], lut: [], powergrade: [], scripts: [] });

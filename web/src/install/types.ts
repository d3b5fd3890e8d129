// The installed-items manifest and the records it holds.

export const ROOT_KINDS = ["dctl", "lut", "powergrade", "scripts"] as const;
export type RootKind = (typeof ROOT_KINDS)[number];

export const ROOT_STATUSES = ["not_set", "missing", "exists", "writable", "no_write_permission", "unknown_error"] as const;
export type RootStatus = (typeof ROOT_STATUSES)[number];

export interface InstallRootEntry {
  path: string | null;
  lastValidatedAt?: string;
  status: RootStatus;
}

export type InstallRoots = Record<RootKind, InstallRootEntry>;

export interface HostBlock {
  enabled: boolean;
  installRoots: InstallRoots;
}

export interface InstallFolderEntry {
  type: RootKind;
  path: string;
}

export const RECORD_STATUSES = ["installed", "disabled", "failed", "removed"] as const;
export type RecordStatus = (typeof RECORD_STATUSES)[number];

export const INSTALL_STRATEGIES = ["copy-files", "discovered", "mock-marker"] as const;
export type InstallStrategy = (typeof INSTALL_STRATEGIES)[number];

export interface InstallationRecord {
  pluginId: string;
  pluginName: string;
  pluginType: string;
  version: string;
  hostApp: "davinci-resolve";
  installedAt: string;
  updatedAt?: string;
  removedAt?: string;
  installRoot: string;
  installFolder: string;
  installFolders?: InstallFolderEntry[];
  installedLanguage?: string;
  installedLanguageFiles?: Record<string, string[]>;
  ivraManagedFolder: string;
  installedFiles: string[];
  originalInstallFolder?: string;
  originalInstallFolders?: string[];
  packageSha256?: string;
  languageFileHashes?: Record<string, string>;
  status: RecordStatus;
  installStrategy: InstallStrategy;
  sourcePackage?: string;
  lastError?: string;
  // The file's size for root-scan entries, as the folder listing gave it.
  sizeBytes?: number;
}

export const ACTIVITY_TYPES = [
  "app_initialized",
  "catalog_refreshed",
  "install_root_changed",
  "folder_permission_tested",
  "install_started",
  "install_succeeded",
  "install_failed",
  "unsupported_install_attempted",
  "language_changed",
  "manifest_recovered",
  "plugin_removed",
  "uninstall_started",
  "uninstall_succeeded",
  "uninstall_failed",
] as const;
export type ActivityType = (typeof ACTIVITY_TYPES)[number];

export interface ActivityEntry {
  id: string;
  type: ActivityType;
  message: string;
  createdAt: string;
  pluginId?: string;
}

export interface InstalledItemsManifest {
  schemaVersion: number;
  managerVersion: string;
  createdAt: string;
  updatedAt: string;
  settings: { language: "en" | "zh" };
  hostApps: { davinciResolve: HostBlock };
  installations: InstallationRecord[];
  activity: ActivityEntry[];
}

export type Language = "en" | "zh";

// Every fixed value and text of the install engine.

export const SCHEMA_VERSION = 1;
export const DEFAULT_MANAGER_VERSION = "0.1.0";
export const ACTIVITY_LIMIT = 300;
export const MANAGER_FOLDER_PREFIX = "ivraworks_";
export const HOST_APP = "davinci-resolve";
export const BROWSER_MANIFEST_KEY = "ivra-plugin-manager-manifest";
export const MARKER_FILE_NAME = "ivra-installation.json";

// A root that an early test build stored; it is migrated like an unset root.
export const OBSOLETE_TEST_ROOT_PATH = "/tmp/ivra-test-root";

const RESOLVE_MAC = "/Library/Application Support/Blackmagic Design/DaVinci Resolve";

export const MANAGED_BASE_FOLDER_MAC = `${RESOLVE_MAC}/ivraworks`;
export const MANAGED_BASE_FOLDER_WINDOWS = "C:\\ProgramData\\Blackmagic Design\\DaVinci Resolve\\Support\\ivraworks";

export const DEFAULT_ROOTS_MAC = {
  dctl: `${RESOLVE_MAC}/LUT`,
  lut: `${RESOLVE_MAC}/LUT`,
  powergrade: `${RESOLVE_MAC}/PowerGrades`,
  scriptsUnderHome: "/Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion/Scripts",
} as const;

export const DEFAULT_ROOTS_WINDOWS = {
  dctl: "%PROGRAMDATA%\\Blackmagic Design\\DaVinci Resolve\\Support\\LUT",
  lut: "%PROGRAMDATA%\\Blackmagic Design\\DaVinci Resolve\\Support\\LUT",
  powergrade: "%PROGRAMDATA%\\Blackmagic Design\\DaVinci Resolve\\Support\\PowerGrades",
  scripts: "%APPDATA%\\Blackmagic Design\\DaVinci Resolve\\Fusion\\Scripts",
} as const;

export const MANIFEST_ERRORS = {
  notObject: "Manifest must be an object",
  schemaVersion: "Manifest must have a numeric schemaVersion",
  managerVersion: "Manifest must have a string managerVersion",
  createdAt: "Manifest must have a string createdAt",
  updatedAt: "Manifest must have a string updatedAt",
  invalidJson: "Manifest read returned invalid JSON",
  malformedWrapper: "Manifest read returned a malformed wrapper",
  nonObject: "Manifest read returned a non-object manifest",
  unknown: "Unknown error",
} as const;

export const refusedWriteText = (manifestError: string) =>
  `The installed-items manifest could not be loaded (${manifestError}); nothing was changed.`;

export const ACTIVITY_TEXTS = {
  recovered: "Manifest file was damaged and restored from the backup",
  initialized: "IVRA Manager initialized with default manifest",
  rootSet: (kind: string, path: string) => `${kind.toUpperCase()} install root set to: ${path}`,
  rootCleared: (kind: string) => `${kind.toUpperCase()} install root was cleared`,
  languageChanged: (language: string) => `Language changed to ${language}`,
  dctlNormalized: (from: string, to: string) =>
    `DCTL install root normalized to the Resolve LUT folder: ${from} → ${to} (DCTL/ is appended at install time)`,
  nestedDctl: (count: number) =>
    `${count} file(s) still live under LUT/DCTL/DCTL from the old path contract — Remove the plugin (moves files to Trash) and reinstall to clean up`,
} as const;

export const LOG = {
  loadCalled: "[installStore] loadManifest called",
  loaded: (n: number, m: number) => `[installStore] Manifest loaded: ${n} installations, ${m} discovered`,
  migrating: (kind: string, from: string | null, to: string) =>
    `[installStore] Migrating ${kind} root: ${from} → ${to}`,
  normalizing: (from: string, to: string) => `[installStore] Normalizing DCTL root: ${from} → ${to}`,
  migratedFolders: (n: number) => `[installStore] Migrated installFolders for ${n} legacy record(s)`,
} as const;

// Downloads.
export const DOWNLOAD = {
  attempts: 2,
  retryDelayMs: 1000,
  timeoutMs: 120000,
  stallMs: 60000,
  resumeEveryChunks: 50,
  fileNameLimit: 200,
  largeDownloadBytes: 104_857_600,
  largeDownloadSwitchKey: "ivra_settings_notify_large_downloads",
  resumeKeyPrefix: "ivra_dl_resume_",
  browserDownloadFolder: "/tmp/ivra-downloads/",
  desktopModeWord: "Desktop",
  browserModeWord: "Browser",
  lengthMismatchCode: "DOWNLOAD_LENGTH_MISMATCH",
} as const;

export const DOWNLOAD_TEXTS = {
  urlRequired: "Download URL is required",
  resuming: (offset: number) => `Resuming from ${offset} bytes…`,
  retrying: (attempt: number, retries: number) => `Network error, retrying (${attempt}/${retries})…`,
  networkError: "Network error",
  failed: (reason: string) => `Download failed: ${reason}`,
  unreadable: "Download failed: response body is not readable",
  stalled: (mode: string, seconds: number) => `Download stalled (${mode} stream idle > ${seconds}s)`,
  partialHeaders: "Download failed: 206 response missing valid Content-Length or Content-Range",
  offsetMismatch: (start: number, offset: number) =>
    `Download failed: resume offset mismatch (server started at ${start}, requested ${offset})`,
  segmentMismatch: (bytes: number, expected: number) =>
    `Download failed: segment length mismatch (received ${bytes}, expected ${expected})`,
  totalMismatch: (file: number, expected: number) =>
    `Download failed: total length mismatch (file ${file}, expected ${expected})`,
  fullHeaders: "Download failed: 200 response missing valid Content-Length",
  lengthMismatch: (bytes: number, expected: number) =>
    `Download failed: length mismatch (received ${bytes}, expected ${expected})`,
  shaRequired: "Package SHA-256 is required before installation",
  shaFormat: "Package SHA-256 has invalid format (expected 64-character hex string)",
  downloadingPackage: "Downloading package...",
  downloadFailedShort: "Download failed",
  verifying: "Verifying SHA-256 checksum...",
  shaMismatch: "SHA-256 checksum mismatch",
  cleanupFailedSuffix: " (cleanup of downloaded file failed)",
  verified: "Package verified successfully",
  largePackage: (size: string) => `This package is ${size}`,
} as const;

export function isWindowsUserAgent(userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent) {
  return userAgent.includes("Windows");
}

export const MANAGED_BASE_FOLDER = isWindowsUserAgent() ? MANAGED_BASE_FOLDER_WINDOWS : MANAGED_BASE_FOLDER_MAC;
// Written as joinPaths(MANAGED_BASE_FOLDER, "disabled").
export const DISABLED_FOLDER = `${MANAGED_BASE_FOLDER}/disabled`;

// Installing.
export const INSTALL_TEXTS = {
  noInstallable: "Package contains no installable files (.dctle/.dctl/.drx/.cube/.lut)",
  rootNotConfigured: (kind: string) => `Install root for ${kind} is not configured. Please set it in Settings.`,
  packagePathRequired: "Package path is required",
  manifestRequired: "Local manifest is required for install resolution",
  packageNeedsDesktop: "Package installation requires the desktop application",
  languageNeedsDesktop: "Language-file installation requires the desktop application",
  extracting: "Extracting package...",
  extractionFailed: "Extraction failed",
  extractFailed: (m: string) => `Failed to extract package: ${m}`,
  scanning: "Scanning package contents...",
  scanFailedDefault: "Directory scan failed",
  scanFailed: (m: string) => `Failed to scan package: ${m}`,
  empty: "Package is empty",
  planning: "Creating install plan...",
  copying: (n: number, m: number) => `Copying ${n} file(s) to ${m} folder(s)...`,
  copyFailedDefault: "File copy error",
  copyFailed: (m: string) => `Failed to copy package files: ${m}`,
  marking: "Writing installation marker...",
  markerFailedDefault: "Marker write error",
  markerFailed: (m: string) => `Failed to write installation marker: ${m}`,
  cleanup: "Cleaning up temporary files...",
  installed: (name: string, version: string) => `Successfully installed ${name} v${version}`,
  markerNote: (path: string, language: string) => `Installed from ${path} (language: ${language})`,
  noLanguageFiles: "No language files available for this plugin",
  noLanguageFilesFor: (code: string) => `No language files found for language "${code}"`,
  noLanguageRoot: "No install root configured for language files (DCTL or PowerGrades)",
  downloadingFile: (file: string, language: string) => `Downloading ${file} (${language})...`,
  fileDownloadFailed: (file: string, m: string) => `Failed to download ${file}: ${m}`,
  copyingFile: (file: string) => `Copying ${file}...`,
  fileCopyFailed: (file: string, m: string) => `Failed to copy ${file}: ${m}`,
  invalidFileName: "invalid file name",
  unknownError: "Unknown error",
} as const;

export const CATALOG_TEXTS = {
  metadataMissingActivity: (name: string) => `Package metadata missing for ${name} (no latestPackageId)`,
  metadataMissing: "Package download metadata is missing.",
  shaMissingActivity: (name: string) => `Package SHA-256 missing for ${name}`,
  shaMissing: "Package SHA-256 is required before installation.",
  configureRoot: (type: string) => `Configure ${type} install root in Settings first.`,
  alreadyRegistered: (name: string) =>
    `Plugin "${name}" is already registered as installed. Use "Refresh" in Settings to re-scan install folders, or uninstall first.`,
  started: (name: string, version: string) => `Started installing ${name} v${version}`,
  downloadingPackage: "Downloading package...",
  downloadingLanguageFiles: "Downloading language files...",
  downloadingDefault: "Downloading...",
  verifyingDefault: "Verifying...",
  downloadFailedDefault: "Download/verification failed",
  downloadFailedActivity: (name: string, m: string) => `Download/verify failed for ${name}: ${m}`,
  backupFailedActivity: (name: string, m: string) => `Update backup failed for ${name}: ${m}`,
  updateAborted: (m: string) => `Update aborted: ${m}`,
  backupDefault: "backup failed",
  updatesNeedDesktop: "Updates require desktop mode.",
  restoreDefault: "unknown restore error",
  manifestRestoreDefault: "unknown manifest restore error",
  commitDefault: "update commit failed",
  commitFailedDefault: "Update commit failed",
  installing: "Installing package...",
  finalizing: "Finalizing...",
  installFailedDefault: "Install failed",
  languageInstallFailedDefault: "Language file install failed",
  installFailedActivity: (name: string, m: string) => `Install failed for ${name}: ${m}`,
  manifestWriteDefault: "manifest write failed",
  recoveryIncomplete: (m: string, failures: string[]) => `${m}. Recovery incomplete: ${failures.join("; ")}`,
  succeeded: (name: string, version: string, kept: readonly string[] = []) =>
    `Successfully installed ${name} v${version}` + (kept.length > 0 ? `; kept the files already in place: ${kept.join(", ")}` : ""),
  installedStatus: (name: string, version: string) => `Installed ${name} v${version}`,
  skippedPath: (path: string) => `[installStore] Skipping a recorded path outside the managed folders: ${path}`,
} as const;

export const SIGN_IN_WAIT_MS = 120000;

export const MAINTENANCE_TEXTS = {
  noInstalledRecord: (id: string) => `No installed record found for ${id}`,
  uninstalling: (name: string) => `Uninstalling ${name}...`,
  trashFailed: (m: string) => `Move to trash failed: ${m}`,
  uninstallFailed: (m: string) => `Uninstall failed: ${m}`,
  movedToTrash: (name: string) => `Moved ${name} to Trash`,
  stillPresent: (path: string) => `File is still present after moving to Trash: ${path}`,
  markerStillPresent: (path: string) => `Marker is still present after moving to Trash: ${path}`,
  enabled: (name: string) => `Enabled ${name}`,
  disabled: (name: string) => `Disabled ${name}`,
  originUnknown: (name: string) => `Cannot enable ${name}: its original location is unknown`,
  folderExists: (path: string) => `Folder "${path}" already exists`,
  fileExists: (name: string) => `File "${name}" already exists in target folder`,
  badFolderName: "Folder name must not contain / or \\ and must not be . or ..",
} as const;

export const SCAN_MAX_DEPTH = 15;

export const SCAN_TEXTS = {
  alreadyRunning: "A scan is already in progress.",
  desktopOnly: "File scanning is only available in desktop mode.",
  notEnabled: "DaVinci Resolve is not enabled. Configure install roots in Settings first.",
  preparing: "Preparing scan...",
  scanningKind: (kind: string) => `Scanning ${kind} files...`,
  noneFound: "No new files found in install roots.",
  discoveredActivity: (n: number) => `Discovered ${n} file(s) in install roots.`,
  saveFailed: (n: number) => `Discovered ${n} file(s) but failed to save.`,
  discovered: (n: number) => `Discovered ${n} new file(s) in install roots.`,
  toastScanningTitle: "掃描中",
  toastScanningMessage: "正在掃描檔案目錄",
  toastKindMessage: (kind: string, files: string, matches: string) => `正在掃描 ${kind} 檔案 · ${files} files, ${matches} found`,
  toastDoneTitle: "掃描完成",
  toastNothingNew: "未發現新檔案",
  toastSaveFailedTitle: "儲存失敗",
  toastSaveFailedMessage: (n: number) => `發現 ${n} 個檔案但無法儲存`,
  maxDepth: (path: string) => `[scanInstallRoots] Max depth reached at ${path}, stopping`,
  rootFailed: "[scanInstallRoots] root scan failed:",
  log: "[scanInstallRoots]",
} as const;

export const REFRESH_TEXTS = {
  missing: (name: string) => `Plugin "${name}" has missing registered files. Unregistered from IVRA Manager.`,
  restored: (name: string) => `Plugin "${name}" was restored — all registered files found on disk.`,
  removedCount: (n: number) => `Removed ${n} plugin(s) missing from disk.`,
  restoredCount: (n: number) => `Restored ${n} plugin(s) found on disk.`,
  verified: "All installed plugins are verified on disk.",
} as const;

export const FOLDER_LOG = {
  createDirUnder: "[createDirUnder] rescan failed:",
  renameDir: "[renameDir] rescan failed:",
  moveFileToDir: "[moveFileToDir] rescan failed:",
} as const;

// Every text of the install engine: its errors, progress messages, activity
// entries and log lines. They are the engine's own English, written into the
// manifest and shown as they are, so they have no Chinese table.

import { escapeControls } from "../lib/logText";

// A console line: names in it keep their control characters as escapes.
const logLine = (text: string) => escapeControls(text);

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
  loaded: (n: number, m: number) => logLine(`[installStore] Manifest loaded: ${n} installations, ${m} discovered`),
  migrating: (kind: string, from: string | null, to: string) => logLine(`[installStore] Migrating ${kind} root: ${from} → ${to}`),
  normalizing: (from: string, to: string) => logLine(`[installStore] Normalizing DCTL root: ${from} → ${to}`),
  migratedFolders: (n: number) => logLine(`[installStore] Migrated installFolders for ${n} legacy record(s)`),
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
  totalMismatch: (file: number, expected: number) => `Download failed: total length mismatch (file ${file}, expected ${expected})`,
  fullHeaders: "Download failed: 200 response missing valid Content-Length",
  lengthMismatch: (bytes: number, expected: number) => `Download failed: length mismatch (received ${bytes}, expected ${expected})`,
  longerThanAnnounced: (expected: number | string) => `Download failed: the server sent more than the ${expected} bytes it announced`,
  tooLarge: (limit: number) => `Download failed: the download is larger than the largest package (${limit} bytes)`,
  redirected: "Download failed: the service redirected the download to another address",
  cancelled: "Download cancelled",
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

// The start-up recovery of installs that the program did not live to finish.
const STARTED_PREFIX = "Started installing ";

// Whether an install_started entry is the start of an install (the refresh
// notes missing files with the same entry type).
export const isCatalogStart = (message: string) => message.startsWith(STARTED_PREFIX);

export const RECOVERY_TEXTS = {
  updateInterrupted: "the update was interrupted; the previous version was restored",
  installInterrupted: "the install was interrupted; the files it had written were removed",
  startInterrupted: "the install was interrupted before any file was written",
  updateFailed: (why: string) => `${why}; the previous version was restored`,
  installFailed: (why: string) => `${why}; the files it had written were removed`,
  unreadableJournal: "an unreadable install journal",
  logFailedToStart: (message: string) => logLine(`[recovery] Could not start the recovery of interrupted installs: ${message}`),
  outsideRoots: (path: string) => `it names ${path}, which is not inside an install root`,
  backupsUnknown: "the update backups could not be read",
  logLinkLeft: (path: string) => logLine(`[recovery] Left ${path} in place: it is a link`),
  logJournalsUnreadable: (message: string) => logLine(`[recovery] Could not read the install journals: ${message}`),
  logJournalUnreadable: "[recovery] Left an unreadable install journal in place",
  logMoveRemainderRemoved: (path: string) => logLine(`[recovery] Removed what a move cut short left at ${path}`),
  logMoveFinished: (from: string, to: string) => logLine(`[recovery] Finished moving ${from} to ${to}`),
  logDisableFinished: (name: string) => logLine(`[recovery] Finished the interrupted disable of ${name}`),
  logEnableFinished: (name: string) => logLine(`[recovery] Finished the interrupted enable of ${name}`),
  logJournalRefused: (line: string) => logLine(`[recovery] Left the install journal ${line} in place`),
  logJournalKept: (message: string) =>
    logLine(`[recovery] Could not remove an ended install's journal; the next start ends it again: ${message}`),
  logBackupKept: (id: string, message: string) => logLine(`[recovery] Left the update backup ${id} in place: ${message}`),
  logFinished: (name: string, version: string) => logLine(`[recovery] Finished the interrupted install of ${name} v${version}`),
  logUpdateRolledBack: (name: string, version: string) =>
    logLine(`[recovery] Rolled back the interrupted update of ${name} to v${version}'s predecessor from its backup`),
  logInstallUndone: (name: string, version: string) =>
    logLine(`[recovery] Removed the files of the interrupted install of ${name} v${version}`),
  logStartRecorded: (name: string) => logLine(`[recovery] Recorded the interrupted start of the install of ${name}`),
  logBackupRemoved: (id: string) => logLine(`[recovery] Removed the unfinished update backup ${id}`),
  logLeftoverRemoved: (path: string) => logLine(`[recovery] Removed ${path}`),
  logLeftoversFailed: (message: string) => logLine(`[recovery] Could not remove the leftovers of interrupted installs: ${message}`),
  logFailed: (name: string, message: string) => logLine(`[recovery] Could not recover the interrupted install of ${name}: ${message}`),
} as const;

export const CATALOG_TEXTS = {
  metadataMissingActivity: (name: string) => `Package metadata missing for ${name} (no latestPackageId)`,
  metadataMissing: "Package download metadata is missing.",
  shaMissingActivity: (name: string) => `Package SHA-256 missing for ${name}`,
  shaMissing: "Package SHA-256 is required before installation.",
  configureRoot: (type: string) => `Configure ${type} install root in Settings first.`,
  alreadyRegistered: (name: string) =>
    `Plugin "${name}" is already registered as installed. Use "Refresh" in Settings to re-scan install folders, or uninstall first.`,
  started: (name: string, version: string) => `${STARTED_PREFIX}${name} v${version}`,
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
  undoDefault: "could not remove the files already written",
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
  skippedPath: (path: string) => logLine(`[installStore] Skipping a recorded path outside the managed folders: ${path}`),
} as const;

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

export const SCAN_TEXTS = {
  desktopOnly: "File scanning is only available in desktop mode.",
  notEnabled: "DaVinci Resolve is not enabled. Configure install roots in Settings first.",
  preparing: "Preparing scan...",
  scanningKind: (kind: string) => `Scanning ${kind} files...`,
  noneFound: "No new files found in install roots.",
  discoveredActivity: (n: number) => `Discovered ${n} file(s) in install roots.`,
  saveFailed: (n: number) => `Discovered ${n} file(s) but failed to save.`,
  discovered: (n: number) => `Discovered ${n} new file(s) in install roots.`,
  maxDepth: (path: string) => logLine(`[scanInstallRoots] Max depth reached at ${path}, stopping`),
  rootFailed: "[scanInstallRoots] root scan failed:",
  walkAskedAgain: "[scanInstallRoots] The walk's changes did not fit the last walk; asking for the whole walk",
  unreadableLog: (path: string, error: string) => logLine(`[scanInstallRoots] Could not read ${path}: ${error}`),
  unreadable: (n: number) => `Could not read ${n} folder(s); what was found there before is kept.`,
  log: "[scanInstallRoots]",
} as const;

export const ROOT_TEXTS = {
  notInside: (path: string) => `${path} is not inside an install folder`,
  notAvailable: (root: string) => `Install folder is not available: ${root}`,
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

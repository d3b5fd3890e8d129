// Every fixed value of the install engine; its texts are in texts.ts.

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

// Resolve for Linux reads LUTs and DCTLs from its installation folder and keeps
// a user's PowerGrades and Fusion scripts under the home folder.
const RESOLVE_LINUX = "/opt/resolve";
const RESOLVE_LINUX_USER = "/.local/share/DaVinciResolve";

export const MANAGED_BASE_FOLDER_MAC = `${RESOLVE_MAC}/ivraworks`;
export const MANAGED_BASE_FOLDER_WINDOWS = "C:\\ProgramData\\Blackmagic Design\\DaVinci Resolve\\Support\\ivraworks";
export const MANAGED_BASE_FOLDER_LINUX = `${RESOLVE_LINUX}/ivraworks`;

export const DEFAULT_ROOTS_MAC = {
  dctl: `${RESOLVE_MAC}/LUT`,
  lut: `${RESOLVE_MAC}/LUT`,
  powergrade: `${RESOLVE_MAC}/PowerGrades`,
  scriptsUnderHome: "/Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion/Scripts",
} as const;

export const DEFAULT_ROOTS_LINUX = {
  dctl: `${RESOLVE_LINUX}/LUT`,
  lut: `${RESOLVE_LINUX}/LUT`,
  powergradeUnderHome: `${RESOLVE_LINUX_USER}/PowerGrades`,
  scriptsUnderHome: `${RESOLVE_LINUX_USER}/Fusion/Scripts`,
} as const;

export const DEFAULT_ROOTS_WINDOWS = {
  dctl: "%PROGRAMDATA%\\Blackmagic Design\\DaVinci Resolve\\Support\\LUT",
  lut: "%PROGRAMDATA%\\Blackmagic Design\\DaVinci Resolve\\Support\\LUT",
  powergrade: "%PROGRAMDATA%\\Blackmagic Design\\DaVinci Resolve\\Support\\PowerGrades",
  scripts: "%APPDATA%\\Blackmagic Design\\DaVinci Resolve\\Fusion\\Scripts",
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
  tooLargeCode: "DOWNLOAD_TOO_LARGE",
  // Thrown when the answer itself announces a large download that the user
  // has not approved yet; the install action then asks.
  approvalNeededCode: "LARGE_DOWNLOAD_NOT_APPROVED",
  // The most a package download may hold: the largest package extraction
  // accepts (all entries' 200 MiB) plus the archive's own headers and
  // directory. The shell enforces the same bound.
  maxPackageBytes: 209_715_200 + 16 * 1_048_576,
  // A language file is one DCTL or PowerGrade file: text of a few hundred
  // kilobytes at most.
  maxLanguageFileBytes: 16 * 1_048_576,
} as const;

const currentUserAgent = () => (typeof navigator === "undefined" ? "" : navigator.userAgent);

function isWindowsUserAgent(userAgent: string = currentUserAgent()) {
  return userAgent.includes("Windows");
}

/** A desktop Linux web view (Android also names Linux and is none). */
export function isLinuxUserAgent(userAgent: string = currentUserAgent()) {
  return /linux/i.test(userAgent) && !/android/i.test(userAgent);
}

export function managedBaseFolderFor(userAgent: string): string {
  if (isWindowsUserAgent(userAgent)) return MANAGED_BASE_FOLDER_WINDOWS;
  return isLinuxUserAgent(userAgent) ? MANAGED_BASE_FOLDER_LINUX : MANAGED_BASE_FOLDER_MAC;
}

// The manager's own folder and the disabled folder in it. The shell names
// the folder of its platform when the manifest is first loaded (on Linux it
// lies in the program's data folder, since Resolve's installation folder
// belongs to root); until then, and outside the shell, the user agent's.
// Both are read where they are used, never copied, so that every reader sees
// the folder the shell named.
export let MANAGED_BASE_FOLDER = managedBaseFolderFor(currentUserAgent());
// Written as joinPaths(MANAGED_BASE_FOLDER, "disabled").
export let DISABLED_FOLDER = `${MANAGED_BASE_FOLDER}/disabled`;

export function setManagedBaseFolder(folder: string): void {
  MANAGED_BASE_FOLDER = folder;
  DISABLED_FOLDER = `${folder}/disabled`;
}

export const SIGN_IN_WAIT_MS = 120000;

export const SCAN_MAX_DEPTH = 15;

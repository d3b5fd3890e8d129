export { installStore, useInstallStore, createInstallStore, preloadInstallEngines } from "./installStore";
export type { InstallState, InstallStatus, InstallPhase, InstallResult, InstallStop, InstallHooks } from "./state";
export * from "./types";
export * from "./paths";
export * from "./model";
export { validateManifest } from "./validate";
export { MANAGED_BASE_FOLDER, DISABLED_FOLDER } from "./constants";
export { MAINTENANCE_TEXTS } from "./texts";
export { ManifestStorageAdapter, BrowserManifestStorage, parseManifestReadResult, resolveDefaultRoots } from "./storage";
export { needsUpdate, type CatalogInstallItem, type CatalogLanguageFile } from "./catalogItem";
export { waitForSignIn } from "./catalogInstall";
export { installPackage, installLanguageFiles, InstallMutationError, modifiedPathsOf, listPackageFiles } from "./packageInstall";
export { planPackageInstall, planCopyLists, kindForFileName } from "./planner";
export { planUninstall } from "./uninstallPlan";
export {
  downloadPackageFile,
  downloadAndVerifyPackage,
  probeDownloadSize,
  formatSize,
  largeDownloadNoticeOn,
  setLargeDownloadNotice,
} from "./download";
export { planDroppedPaths, planDroppedFile, planDroppedFolder, DROP_KIND_BY_EXTENSION, DROP_KIND_LABEL, type DropPlan } from "./drop";
export { rootNotWritableText, useUnwritableRoots } from "./rootAccess";
export { RefusedRootError, refusedRootText, refusalText, useRootRefusals, usableRoots, type RootRefusal } from "./rootGuard";

export { installStore, useInstallStore, createInstallStore, type InstallState, type InstallStatus } from "./installStore";
export * from "./types";
export * from "./paths";
export * from "./model";
export { validateManifest } from "./validate";
export { MANAGED_BASE_FOLDER, DISABLED_FOLDER } from "./constants";
export { ManifestStorageAdapter, BrowserManifestStorage, parseManifestReadResult, resolveDefaultRoots } from "./storage";

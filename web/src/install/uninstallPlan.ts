// The uninstall plan: every file an add-on wrote, checked to lie inside the
// add-on's own folders before anything is moved.

import { MARKER_FILE_NAME } from "./constants";
import { hasParentComponent, isStrictlyInside } from "./paths";
import type { InstallationRecord } from "./types";

export interface UninstallPlan {
  pluginId: string;
  pluginName: string;
  pluginType: string;
  installFolder: string;
  ivraManagedFolder: string;
  filesToDelete: string[];
  markerFile: string;
  foldersToRemoveIfEmpty: string[];
}

function fallbackManagedFolders(record: InstallationRecord): string[] {
  const folders = record.ivraManagedFolder ? [record.ivraManagedFolder] : [];
  for (const file of record.installedFiles) {
    const index = Math.max(file.lastIndexOf("/"), file.lastIndexOf("\\"));
    if (index <= 0) continue;
    const parent = file.slice(0, index);
    const name = file.slice(index + 1);
    const managed =
      parent.split(/[/\\]/).some((c) => c.startsWith("ivraworks_")) || name.startsWith("ivraworks_") || name.startsWith("IVRA_");
    if (managed && !folders.includes(parent)) folders.push(parent);
  }
  return folders;
}

export function managedFoldersOf(record: InstallationRecord): string[] {
  return record.installFolders ? record.installFolders.map((entry) => entry.path) : fallbackManagedFolders(record);
}

export function planUninstall(record: InstallationRecord): UninstallPlan | string {
  if (!record.ivraManagedFolder) return "Cannot uninstall: ivraManagedFolder is not set";
  const folders = managedFoldersOf(record);
  for (const path of record.installedFiles) {
    if (!folders.some((folder) => isStrictlyInside(path, folder))) return `Cannot uninstall: file ${path} is outside IVRA-managed folder`;
    if (hasParentComponent(path)) return `Cannot uninstall: path traversal detected in ${path}`;
  }
  const separator = record.ivraManagedFolder.includes("\\") ? "\\" : "/";
  return {
    pluginId: record.pluginId,
    pluginName: record.pluginName,
    pluginType: record.pluginType,
    installFolder: record.installFolder,
    ivraManagedFolder: record.ivraManagedFolder,
    filesToDelete: [...record.installedFiles],
    markerFile: `${record.ivraManagedFolder}${separator}${MARKER_FILE_NAME}`,
    foldersToRemoveIfEmpty: folders,
  };
}

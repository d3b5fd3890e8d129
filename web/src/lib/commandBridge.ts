// One typed function per back-end command. Every call goes through
// `invokeCommand`, which refuses at once outside the desktop application.

import {
  currentWindow,
  invoke,
  isDesktop,
  type AuthTokenPayload,
  type CommandArgs,
  type CommandCallArgs,
  type CommandName,
  type CommandResults,
  type MarkerFileData,
} from "../platform";
import { Failure } from "./failure";

let desktopMode: boolean | undefined;

// True inside the application's web view; decided once per page.
export function isDesktopMode(): boolean {
  if (desktopMode === undefined) {
    try {
      desktopMode = isDesktop();
    } catch {
      desktopMode = false;
    }
  }
  return desktopMode;
}

// Tests switch between a plain browser and a fake shell.
export function resetDesktopModeForTesting(): void {
  desktopMode = undefined;
}

export async function invokeCommand<C extends CommandName>(name: C, ...args: CommandCallArgs<C>): Promise<CommandResults[C]> {
  if (!isDesktopMode()) {
    throw new Failure(`The desktop shell is not available, so the command ${name} cannot run`, "not-desktop");
  }
  return await invoke(name, ...args);
}

// The records the command table defines, for the callers of these wrappers.
export type {
  AuthTokenPayload,
  CopyPackageResult,
  CreateUpdateBackupResult,
  DirectoryEntry,
  DownloadChunkResult,
  InstallRootsWalk,
  MarkerFileData,
} from "../platform";

// The JSON text of {content, recovered}.
export const readManifest = () => invokeCommand("read_manifest");
export const writeManifest = (data: string, expectedRevision: string | null = null) =>
  invokeCommand("write_manifest", expectedRevision === null ? { data } : { data, expectedRevision });
export const manifestExists = () => invokeCommand("manifest_exists");
export const getManifestPath = () => invokeCommand("get_manifest_path");
// A lease for an install of the add-on (empty: for a recovery), held by this
// window's page until it reloads or closes.
export const openInstallLease = (pluginId: string) =>
  invokeCommand("open_install_lease", { window: isDesktopMode() ? currentWindow().label : "", pluginId });
export const writeInstallJournal = (pluginId: string, entry: string, lease: string) =>
  invokeCommand("write_install_journal", { pluginId, entry, lease });
export const listInstallJournals = (lease: string) => invokeCommand("list_install_journals", { lease });
export const removeInstallJournal = (pluginId: string, lease: string) => invokeCommand("remove_install_journal", { pluginId, lease });
export const readDirectory = (path: string) => invokeCommand("read_directory", { path });
// With since (the token of an earlier answer), the answer tells only what changed since that one.
export const walkInstallRoots = (roots: string[], excluded: string[], extensions: string[], managedBase: string, since?: string) =>
  invokeCommand(
    "walk_install_roots",
    since === undefined ? { roots, excluded, extensions, managedBase } : { roots, excluded, extensions, managedBase, since },
  );
export const folderExists = (path: string) => invokeCommand("folder_exists", { path });
// The path with every link on the way resolved; a missing tail is kept.
export const realPath = (path: string) => invokeCommand("resolve_real_path", { path });
// Whether the folder may be an install root, by the back-end's own rule (the one its manifest writes are held to).
export const checkInstallRoot = (path: string) => invokeCommand("check_install_root", { path });
export const pathExists = (path: string) => invokeCommand("path_exists", { path });
// Which of the paths are there, asked in one call.
export const existingPaths = (paths: string[]) => invokeCommand("existing_paths", { paths });
// With roots (the install roots), folders are made only below a root that is there.
export const createFolder = (path: string, roots?: string[]) => invokeCommand("create_folder", roots ? { path, roots } : { path });
export const openFolder = (path: string) => invokeCommand("open_folder", { path });
export const revealFiles = (paths: string[]) => invokeCommand("reveal_files", { paths });
export const writeMarkerFile = (folder: string, data: MarkerFileData, roots?: string[]) =>
  invokeCommand("write_marker_file", roots ? { folder, data, roots } : { folder, data });
export const deleteFile = (path: string) => invokeCommand("delete_file", { path });
export const moveToTrash = (path: string) => invokeCommand("move_to_trash", { path });
export const renameFile = (source: string, dest: string) => invokeCommand("rename_file", { source, dest });
// Puts a finished download under the name it is kept by, off the shell's main thread.
export const keepPackageDownload = (path: string, fileName: string) => invokeCommand("keep_package_download", { path, fileName });
export const removeDirIfEmpty = (path: string) => invokeCommand("remove_dir_if_empty", { path });
export const saveDragPreview = (dataUrl: string) => invokeCommand("save_drag_preview", { dataUrl });
export const createUpdateBackup = (sourcePaths: string[]) => invokeCommand("create_update_backup", { sourcePaths });
export const restoreUpdateBackup = (backupId: string, newPaths: string[]) => invokeCommand("restore_update_backup", { backupId, newPaths });
export const removeUpdateBackup = (backupId: string) => invokeCommand("remove_update_backup", { backupId });
export const getPlatform = () => invokeCommand("get_platform");
export const getTrayShown = () => invokeCommand("get_tray_shown");
export const saveAuthToken = (token: AuthTokenPayload) => invokeCommand("save_auth_token", { token });
export const loadAuthToken = () => invokeCommand("load_auth_token");
export const clearAuthToken = () => invokeCommand("clear_auth_token");
// With a staging root, the package is unpacked beside its targets, on their file system.
export const extractPackage = (packagePath: string, stagingRoot?: string) =>
  invokeCommand("extract_package", stagingRoot ? { packagePath, stagingRoot } : { packagePath });
export const installLayout = () => invokeCommand("install_layout");
export const removeInstallLeftovers = (roots: string[], folders: string[]) => invokeCommand("remove_install_leftovers", { roots, folders });
export const calculateSha256 = (path: string) => invokeCommand("calculate_sha256", { path });
export const testWritePermission = (path: string) => invokeCommand("test_write_permission", { path });

export function copyPackageFiles(sourcePaths: string[], targetPaths: string[], options: { overwrite?: boolean; roots?: string[] } = {}) {
  // `overwrite` and `roots` are sent only when the caller gives them.
  const args: CommandArgs["copy_package_files"] = {
    sourcePaths,
    targetPaths,
    ...(options.overwrite === undefined ? {} : { overwrite: options.overwrite }),
    ...(options.roots === undefined ? {} : { roots: options.roots }),
  };
  return invokeCommand("copy_package_files", args);
}

export const cleanupTempPackage = (tempDir: string) => invokeCommand("cleanup_temp_package", { tempDir });

// The chunk travels as raw bytes (the shell hands it to the command as its
// array of numbers), which is far quicker than a JSON array.
export const savePackageChunk = (data: Uint8Array, fileName: string) => invokeCommand("save_package_chunk", { data, fileName });

export const refreshResolveDctlLists = () => invokeCommand("refresh_resolve_dctl_lists");

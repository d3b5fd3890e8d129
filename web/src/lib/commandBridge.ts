// One typed function per back-end command. Every call goes through
// `invokeCommand`, which refuses at once outside the desktop application.

import { invoke, isDesktop, type AuthTokenPayload, type CommandArgs, type CommandName, type MarkerFileData } from "../platform";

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

// A command without arguments may be called without an argument object.
type ArgsOf<C extends CommandName> = Record<string, never> extends CommandArgs[C]
  ? [args?: CommandArgs[C]]
  : [args: CommandArgs[C]];

export async function invokeCommand<T = unknown, C extends CommandName = CommandName>(
  name: C,
  ...args: ArgsOf<C>
): Promise<T> {
  if (!isDesktopMode()) {
    throw new Error(`The desktop shell is not available, so the command ${name} cannot run`);
  }
  return await invoke<T, C>(name, ...args);
}

export interface DirectoryEntry {
  name: string;
  path: string;
  is_dir: boolean;
  is_symlink: boolean;
  size: number;
}

// The records the command table itself defines.
export type { AuthTokenPayload, MarkerFileData } from "../platform";

export interface DownloadChunkResult {
  path: string;
  size: number;
}

export interface CopyPackageResult {
  copied: number;
  skipped: number;
}

export interface CreateUpdateBackupResult {
  backupId: string;
  backedUp: number;
  missing: number;
}

// The JSON text of {content, recovered}.
export const readManifest = () => invokeCommand<string>("read_manifest");
export const writeManifest = (data: string) => invokeCommand<null>("write_manifest", { data });
export const manifestExists = () => invokeCommand<boolean>("manifest_exists");
export const readDirectory = (path: string) => invokeCommand<DirectoryEntry[]>("read_directory", { path });
export const folderExists = (path: string) => invokeCommand<boolean>("folder_exists", { path });
export const pathExists = (path: string) => invokeCommand<boolean>("path_exists", { path });
export const createFolder = (path: string) => invokeCommand<null>("create_folder", { path });
export const openFolder = (path: string) => invokeCommand<null>("open_folder", { path });
export const revealFiles = (paths: string[]) => invokeCommand<null>("reveal_files", { paths });
export const writeMarkerFile = (folder: string, data: MarkerFileData) =>
  invokeCommand<string>("write_marker_file", { folder, data });
export const deleteFile = (path: string) => invokeCommand<null>("delete_file", { path });
export const moveToTrash = (path: string) => invokeCommand<null>("move_to_trash", { path });
export const renameFile = (source: string, dest: string) => invokeCommand<null>("rename_file", { source, dest });
export const removeDirIfEmpty = (path: string) => invokeCommand<boolean>("remove_dir_if_empty", { path });
export const saveDragPreview = (dataUrl: string) => invokeCommand<string>("save_drag_preview", { dataUrl });
export const createUpdateBackup = (sourcePaths: string[]) =>
  invokeCommand<CreateUpdateBackupResult>("create_update_backup", { sourcePaths });
export const restoreUpdateBackup = (backupId: string, newPaths: string[]) =>
  invokeCommand<null>("restore_update_backup", { backupId, newPaths });
export const removeUpdateBackup = (backupId: string) => invokeCommand<null>("remove_update_backup", { backupId });
export const getPlatform = () => invokeCommand<string>("get_platform");
export const saveAuthToken = (token: AuthTokenPayload) => invokeCommand<null>("save_auth_token", { token });
export const loadAuthToken = () => invokeCommand<AuthTokenPayload | null>("load_auth_token");
export const clearAuthToken = () => invokeCommand<null>("clear_auth_token");
export const extractPackage = (packagePath: string) => invokeCommand<string>("extract_package", { packagePath });
export const calculateSha256 = (path: string) => invokeCommand<string>("calculate_sha256", { path });

export function copyPackageFiles(
  sourcePaths: string[],
  targetPaths: string[],
  options: { overwrite?: boolean } = {},
): Promise<CopyPackageResult> {
  // `overwrite` is sent only when the caller gives it.
  const args: CommandArgs["copy_package_files"] =
    options.overwrite === undefined ? { sourcePaths, targetPaths } : { sourcePaths, targetPaths, overwrite: options.overwrite };
  return invokeCommand<CopyPackageResult>("copy_package_files", args);
}

export const cleanupTempPackage = (tempDir: string) => invokeCommand<null>("cleanup_temp_package", { tempDir });

// The chunk travels as raw bytes (the shell hands it to the command as its
// array of numbers), which is far quicker than a JSON array.
export const savePackageChunk = (data: Uint8Array, fileName: string) =>
  invokeCommand<DownloadChunkResult>("save_package_chunk", { data, fileName });

export const refreshResolveDctlLists = () => invokeCommand<boolean>("refresh_resolve_dctl_lists");

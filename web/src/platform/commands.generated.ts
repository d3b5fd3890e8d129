// Written by the build from the program's command table and the shell's
// facility table. Change those tables, not this file.

// Bytes travel raw when given as Uint8Array, ArrayBuffer or Blob; an array of
// numbers 0..255 is accepted too.
export type CommandBytes = Uint8Array | ArrayBuffer | Blob | readonly number[];

// One node to switch: its level and its index as decimal text.
export type Toggle = readonly [level: string, index: string];

// The records that commands take and answer, and events carry.

export interface ManifestWriteResult {
  revision: string;
}

export interface DownloadChunkResult {
  path: string;
  size: number;
}

export interface CopyPackageResult {
  copied: number;
  skipped: number;
}

export interface MarkerFileData {
  plugin_id: string;
  plugin_name: string;
  plugin_type: string;
  version: string;
  installed_at: string;
  manager_version: string;
  install_strategy: string;
  note: string;
}

export interface CreateUpdateBackupResult {
  backupId: string;
  backedUp: number;
  missing: number;
}

export interface InstallLeftoversResult {
  removed: string[];
}

export interface InstallJournals {
  journals: string[];
  refused: string[];
  live: string[];
}

export interface InstallLayout {
  stagingFolder: string;
  extractionPrefix: string;
  temporarySiblingPrefix: string;
  temporarySiblingInfix: string;
  temporarySiblingSuffix: string;
  updateBackupsFolder: string;
  installJournalFolder: string;
}

export interface InstallRootCheck {
  refusal: string;
  message: string;
}

export interface DirectoryEntry {
  name: string;
  path: string;
  is_dir: boolean;
  is_symlink: boolean;
  size: number;
}

export interface InstallRootsWalk {
  token: string;
  since: string;
  roots: RootWalk[];
  managed: ManagedFile[];
  managedAt: number[];
  managedRemoved: string[];
  managedUnreadable: UnreadFolder[];
}

export interface RootWalk {
  root: string;
  filesScanned: number;
  files: WalkedFile[];
  at: number[];
  removed: string[];
  tooDeep: string[];
  unreadable: UnreadFolder[];
}

export interface WalkedFile {
  name: string;
  path: string;
  size: number;
}

export interface UnreadFolder {
  path: string;
  error: string;
  kind: ErrorKind;
}

export interface ManagedFile {
  folder: string;
  file: WalkedFile;
}

export interface WritePermissionResult {
  status: string;
  message: string;
}

export interface ResolveRootsResult {
  dctl: string;
  lut: string;
  powergrade: string;
  ofx: string;
  scripts: string;
}

export interface AuthTokenPayload {
  token: string;
  expiresAt: number;
  cachedUser: unknown;
}

export interface QueryNodesResult {
  nodes: Record<string, [number, string][]>;
  fuscript: boolean;
}

export interface ToggleResult {
  ok: number;
}

export interface ConnectionStatus {
  status: string;
  connected: boolean;
}

export interface GroupState {
  id: string;
  name: string;
  hk: string;
  enabled: boolean;
  sel: Record<string, readonly number[]>;
}

export interface ConflictResult {
  hotkey: string;
  conflict: boolean;
  resolve_functions: string[];
  is_windows: boolean;
}

export interface GroupChanged {
  enabled: boolean;
  id: string;
}

export interface FileDrag {
  paths: string[];
  position: DragPosition;
}

export interface DragPosition {
  x: number;
  y: number;
}

// Each command's argument object, by command name.
export interface CommandArgs {
  get_platform: Record<string, never>;
  get_manager_version: Record<string, never>;
  get_tray_shown: Record<string, never>;
  choose_folder: Record<string, never>;
  select_package_file: Record<string, never>;
  start_file_drag: { paths: readonly string[] };
  read_manifest: Record<string, never>;
  write_manifest: { data: string; expectedRevision?: string | null };
  manifest_exists: Record<string, never>;
  get_manifest_path: Record<string, never>;
  open_manifest_folder: Record<string, never>;
  save_package_download: { data: CommandBytes; fileName: string };
  save_package_chunk: { fileName: string; data: CommandBytes };
  keep_package_download: { path: string; fileName: string };
  extract_package: { packagePath: string; stagingRoot?: string | null };
  read_package_manifest: { tempDir: string };
  cleanup_temp_package: { tempDir: string };
  copy_package_files: { sourcePaths: readonly string[]; targetPaths: readonly string[]; overwrite?: boolean | null; roots?: readonly string[] | null };
  write_marker_file: { folder: string; data: MarkerFileData; roots?: readonly string[] | null };
  create_backup: { sourcePath: string; backupPath: string };
  restore_backup: { backupPath: string; restorePath: string };
  remove_backup: { backupPath: string };
  create_update_backup: { sourcePaths: readonly string[] };
  restore_update_backup: { backupId: string; newPaths: readonly string[] };
  remove_update_backup: { backupId: string };
  remove_install_leftovers: { roots: readonly string[]; folders: readonly string[] };
  open_install_lease: { window: string; pluginId: string };
  write_install_journal: { pluginId: string; entry: string; lease: string };
  list_install_journals: { lease: string };
  remove_install_journal: { pluginId: string; lease: string };
  install_layout: Record<string, never>;
  path_exists: { path: string };
  existing_paths: { paths: readonly string[] };
  folder_exists: { path: string };
  resolve_real_path: { path: string };
  check_install_root: { path: string };
  create_folder: { path: string; roots?: readonly string[] | null };
  delete_file: { path: string };
  rename_file: { source: string; dest: string };
  read_directory: { path: string };
  walk_install_roots: { roots: readonly string[]; excluded: readonly string[]; extensions: readonly string[]; managedBase: string; since?: string | null };
  remove_dir_if_empty: { path: string };
  remove_dir_recursive: { path: string; ivraManagedRoot: string };
  write_report: { path: string; content: string };
  test_write_permission: { path: string };
  calculate_sha256: { path: string };
  save_drag_preview: { dataUrl: string };
  open_folder: { path: string };
  reveal_files: { paths: readonly string[] };
  move_to_trash: { path: string };
  resolve_roots: Record<string, never>;
  managed_base_folder: Record<string, never>;
  save_auth_token: { token: AuthTokenPayload };
  load_auth_token: Record<string, never>;
  clear_auth_token: Record<string, never>;
  query_nodes: Record<string, never>;
  toggle_nodes: { toggles: readonly Toggle[]; enabled: boolean };
  batch_toggle_nodes: { toggles: readonly Toggle[]; enabled: boolean };
  check_resolve_connection: Record<string, never>;
  refresh_resolve_dctl_lists: Record<string, never>;
  sync_groups: { groups: readonly GroupState[] };
  check_conflict: { hotkey: string };
  save_preset: { name: string; data: string };
  load_preset: { name: string };
  list_presets: Record<string, never>;
  delete_preset: { name: string };
  rename_preset: { oldName: string; newName: string };
  get_hotkey_enabled: Record<string, never>;
  set_hotkey_enabled: { enabled: boolean };
  check_system_permissions: Record<string, never>;
  open_accessibility_settings: Record<string, never>;
  open_input_monitoring_settings: Record<string, never>;
  prepare_bilibili_video: { videoUrl: string };
}

// Each command's answer, by command name.
export interface CommandResults {
  get_platform: string;
  get_manager_version: string;
  get_tray_shown: boolean;
  choose_folder: null;
  select_package_file: null;
  start_file_drag: null;
  read_manifest: string;
  write_manifest: ManifestWriteResult;
  manifest_exists: boolean;
  get_manifest_path: string;
  open_manifest_folder: null;
  save_package_download: string;
  save_package_chunk: DownloadChunkResult;
  keep_package_download: string;
  extract_package: string;
  read_package_manifest: string;
  cleanup_temp_package: null;
  copy_package_files: CopyPackageResult;
  write_marker_file: string;
  create_backup: null;
  restore_backup: null;
  remove_backup: null;
  create_update_backup: CreateUpdateBackupResult;
  restore_update_backup: null;
  remove_update_backup: null;
  remove_install_leftovers: InstallLeftoversResult;
  open_install_lease: string;
  write_install_journal: null;
  list_install_journals: InstallJournals;
  remove_install_journal: null;
  install_layout: InstallLayout;
  path_exists: boolean;
  existing_paths: string[];
  folder_exists: boolean;
  resolve_real_path: string;
  check_install_root: InstallRootCheck;
  create_folder: null;
  delete_file: null;
  rename_file: null;
  read_directory: DirectoryEntry[];
  walk_install_roots: InstallRootsWalk;
  remove_dir_if_empty: boolean;
  remove_dir_recursive: null;
  write_report: null;
  test_write_permission: WritePermissionResult;
  calculate_sha256: string;
  save_drag_preview: string;
  open_folder: null;
  reveal_files: null;
  move_to_trash: null;
  resolve_roots: ResolveRootsResult;
  managed_base_folder: string;
  save_auth_token: null;
  load_auth_token: AuthTokenPayload | null;
  clear_auth_token: null;
  query_nodes: QueryNodesResult;
  toggle_nodes: ToggleResult;
  batch_toggle_nodes: ToggleResult;
  check_resolve_connection: ConnectionStatus;
  refresh_resolve_dctl_lists: boolean;
  sync_groups: null;
  check_conflict: ConflictResult;
  save_preset: null;
  load_preset: string;
  list_presets: string[];
  delete_preset: null;
  rename_preset: null;
  get_hotkey_enabled: boolean;
  set_hotkey_enabled: boolean;
  check_system_permissions: [boolean, boolean];
  open_accessibility_settings: null;
  open_input_monitoring_settings: null;
  prepare_bilibili_video: string;
}

// Each event the program sends to the page, by name, with its payload.
export interface ProgramEvents {
  "global-hotkey": string;
  "hotkey-muted": string;
  "hotkey-enabled-changed": boolean;
  "groups-changed": GroupChanged;
  "ivra://drag-enter": FileDrag;
  "ivra://drag-over": FileDrag;
  "ivra://drag-drop": FileDrag;
  "ivra://drag-leave": FileDrag;
}

export type ProgramEventName = keyof ProgramEvents;

export type CommandName = keyof CommandArgs;

// The commands that answer later, from work off the main thread.
export type AsyncCommandName =
  | "get_tray_shown"
  | "keep_package_download"
  | "remove_install_journal"
  | "prepare_bilibili_video";

export const COMMAND_NAMES = [
  "get_platform",
  "get_manager_version",
  "get_tray_shown",
  "choose_folder",
  "select_package_file",
  "start_file_drag",
  "read_manifest",
  "write_manifest",
  "manifest_exists",
  "get_manifest_path",
  "open_manifest_folder",
  "save_package_download",
  "save_package_chunk",
  "keep_package_download",
  "extract_package",
  "read_package_manifest",
  "cleanup_temp_package",
  "copy_package_files",
  "write_marker_file",
  "create_backup",
  "restore_backup",
  "remove_backup",
  "create_update_backup",
  "restore_update_backup",
  "remove_update_backup",
  "remove_install_leftovers",
  "open_install_lease",
  "write_install_journal",
  "list_install_journals",
  "remove_install_journal",
  "install_layout",
  "path_exists",
  "existing_paths",
  "folder_exists",
  "resolve_real_path",
  "check_install_root",
  "create_folder",
  "delete_file",
  "rename_file",
  "read_directory",
  "walk_install_roots",
  "remove_dir_if_empty",
  "remove_dir_recursive",
  "write_report",
  "test_write_permission",
  "calculate_sha256",
  "save_drag_preview",
  "open_folder",
  "reveal_files",
  "move_to_trash",
  "resolve_roots",
  "managed_base_folder",
  "save_auth_token",
  "load_auth_token",
  "clear_auth_token",
  "query_nodes",
  "toggle_nodes",
  "batch_toggle_nodes",
  "check_resolve_connection",
  "refresh_resolve_dctl_lists",
  "sync_groups",
  "check_conflict",
  "save_preset",
  "load_preset",
  "list_presets",
  "delete_preset",
  "rename_preset",
  "get_hotkey_enabled",
  "set_hotkey_enabled",
  "check_system_permissions",
  "open_accessibility_settings",
  "open_input_monitoring_settings",
  "prepare_bilibili_video",
] as const satisfies readonly CommandName[];

export const ASYNC_COMMAND_NAMES = [
  "get_tray_shown",
  "keep_package_download",
  "remove_install_journal",
  "prepare_bilibili_video",
] as const satisfies readonly AsyncCommandName[];

// The shell's own facility operations that it serves.
export type FacilityOperation =
  | "app:version"
  | "app:name"
  | "app:shell-version"
  | "app:identifier"
  | "app:supports-multiple-windows"
  | "dialog:message"
  | "dialog:save"
  | "download:package"
  | "download:cancel"
  | "event:emit"
  | "event:emit-to"
  | "event:listen"
  | "event:unlisten"
  | "process:exit"
  | "process:restart"
  | "shell:open"
  | "updater:check"
  | "updater:download-and-install"
  | "webview:create-webview-window"
  | "webview:get-all-webviews"
  | "webview:internal-toggle-devtools"
  | "window:center"
  | "window:close"
  | "window:current-monitor"
  | "window:destroy"
  | "window:get-all-windows"
  | "window:hide"
  | "window:inner-size"
  | "window:internal-toggle-maximize"
  | "window:is-focused"
  | "window:is-fullscreen"
  | "window:is-maximized"
  | "window:is-minimized"
  | "window:is-visible"
  | "window:minimize"
  | "window:outer-size"
  | "window:primary-monitor"
  | "window:scale-factor"
  | "window:set-effects"
  | "window:set-focus"
  | "window:set-size"
  | "window:set-title"
  | "window:show"
  | "window:start-dragging"
  | "window:title"
  | "window:toggle-maximize"
  | "drag:start-drag";

export const FACILITY_OPERATIONS = [
  "app:version",
  "app:name",
  "app:shell-version",
  "app:identifier",
  "app:supports-multiple-windows",
  "dialog:message",
  "dialog:save",
  "download:package",
  "download:cancel",
  "event:emit",
  "event:emit-to",
  "event:listen",
  "event:unlisten",
  "process:exit",
  "process:restart",
  "shell:open",
  "updater:check",
  "updater:download-and-install",
  "webview:create-webview-window",
  "webview:get-all-webviews",
  "webview:internal-toggle-devtools",
  "window:center",
  "window:close",
  "window:current-monitor",
  "window:destroy",
  "window:get-all-windows",
  "window:hide",
  "window:inner-size",
  "window:internal-toggle-maximize",
  "window:is-focused",
  "window:is-fullscreen",
  "window:is-maximized",
  "window:is-minimized",
  "window:is-visible",
  "window:minimize",
  "window:outer-size",
  "window:primary-monitor",
  "window:scale-factor",
  "window:set-effects",
  "window:set-focus",
  "window:set-size",
  "window:set-title",
  "window:show",
  "window:start-dragging",
  "window:title",
  "window:toggle-maximize",
  "drag:start-drag",
] as const satisfies readonly FacilityOperation[];

// The kinds of failure the back-end answers beside its message.
export const ERROR_KINDS = ["internal", "not-found", "exists", "not-a-root", "root-unavailable", "not-writable", "no-space", "locked", "changed", "too-large", "refused-link", "refused", "invalid", "checksum", "network", "stalled", "cancelled"] as const;
export type ErrorKind = (typeof ERROR_KINDS)[number];

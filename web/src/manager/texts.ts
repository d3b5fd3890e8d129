// Texts the manager shows the same in both UI languages: the folder tips,
// group heads and drop-in messages in Chinese, and the English texts of its
// menus, dialogs and toasts.

import { platformWords } from "../lib/platformWords";

export const SIDEBAR_TIPS = [
  "勾選多個項目批次 Enable / Disable / 加 Tag",
  `右鍵資料夾可 ${platformWords.en.revealInFileManager} 或刪除整個目錄`,
  `右鍵頂級分類可 ${platformWords.en.openInFileManager} 或新建資料夾`,
  "點擊星號加入我的最愛",
  "把檔案拖到左側資料夾 = 移動檔案",
] as const;

export const TIP_MS = 6000;
export const CONTENT_ROTATION_MS = 10_000;

export const GROUP_THIS_LEVEL = "本層檔案";
export const GROUP_SUBFOLDERS = "子資料夾檔案";
export const GROUP_CONTINUED = "(續)";
export const GROUP_THIS_LEVEL_EMPTY = "本層沒有檔案";

const quoted = (text: string) => `"${text}"`;

export const SIDEBAR_TEXTS = {
  noDirectories: "No directories",
  newFolder: "New Folder",
  reveal: platformWords.en.revealInFileManager,
  copyPath: "Copy Path",
  rename: "Rename",
  moveToTrash: "Move to Trash",
  folderNamePlaceholder: "Folder name",
  newFolderPlaceholder: "New folder name",
  openFailed: "Failed to open folder",
  pathCopied: "Path copied to clipboard",
  copyFailed: "Failed to copy path",
  folderExists: (name: string) => `Folder ${quoted(name)} already exists`,
  createFailed: "Failed to create folder",
  folderCreated: (name: string) => `Created folder ${quoted(name)}`,
  folderRenamed: (name: string) => `Renamed folder to ${quoted(name)}`,
  renameFailed: "Rename failed",
  trashTitle: (name: string) => `Move ${quoted(name)} to Trash?`,
  trashMessage: (count: number) => `This will move all files in this directory to ${platformWords.en.theTrash}. (${count} file(s))`,
  trashDone: (count: number) => `Moved ${count} file(s) from directory to Trash`,
  trashRescanFailed: "[trashFolder] rescan failed:",
  movedTo: (name: string) => `Moved file to ${quoted(name)}`,
  moveFailed: "Move failed",
} as const;

export const VIEW_TEXTS = {
  loadFailed: "Failed to load plugins",
  reload: "Reload",
  noInstallsTitle: "尚未安裝任何插件",
  noInstallsText: "前往 Market 瀏覽並安裝插件",
  selectDirectory: "Select a directory",
  noMatch: "No files match your selection",
  favoritesHint: "Click the star icon on any file to add it to favorites",
  recentHint: "Recently installed plugins will appear here",
  chooseHint: "Choose a directory from the sidebar to browse files",
  clearSearch: "Clear search",
  toGrid: "Switch to grid view",
  toList: "Switch to list view",
  refreshTitle: "Refresh installed plugins",
  refreshLabel: "Refresh",
  addTagTitle: "Add tag to selected",
  assignTagLabel: (count: number) => `Assign tag to ${count} item(s)`,
  noTagsYet: "No tags created yet",
  tagAssigned: (count: number) => `Tag assigned to ${count} item(s)`,
  enableSelected: "Enable selected",
  disableSelected: "Disable selected",
  revealSelected: platformWords.en.revealInFileManager,
  removeSelected: "Remove selected",
  removeTitle: (count: number) => `Move ${count} selected items to Trash?`,
  removeMessage:
    "All files will be moved to your Trash — recoverable until you empty it. You can re-download Market plugins anytime. Remember to empty Trash to free up space.",
  removeConfirm: (count: number) => `Move to Trash (${count})`,
  selectAll: "Select All",
  selectAllTitle: "Select all",
  clear: "Clear",
  clearTitle: "Clear selection",
  batchFailed: (failed: number, total: number, first: string) => `${failed} of ${total} item(s) failed: ${first}`,
  previousPage: "Previous page",
  nextPage: "Next page",
  page: (n: number) => `Page ${n}`,
  contentGroup: "Manager side content",
  rotationPages: "Rotation pages",
  goToCard: (n: number) => `Go to card ${n}`,
  notInCatalog: (id: string) => `Plugin ${quoted(id)} not found in catalog.`,
  updateStarted: (name: string) => `Update started for ${name}`,
  largeDownloadTitle: "Large download",
  largeDownload: (size: string) => `This package is ${size}`,
} as const;

export const COLUMN_LABELS = {
  "type-capsule": "Type",
  name: "Name",
  tags: "Tags",
  status: "Status",
  date: "Date",
  size: "Size",
} as const;

export const ROW_TEXTS = {
  addFavorite: "Add to favorites",
  removeFavorite: "Remove from favorites",
  addTag: "Add tag",
  removeHighlight: "Remove tag highlight",
  highlight: "Highlight by tag",
  revealFile: (path: string) => `File: ${path}`,
  openFailed: "Failed to open folder",
  enabling: (name: string) => `Enabling ${name}...`,
  disabling: (name: string) => `Disabling ${name}...`,
  enabled: (name: string) => `${name} enabled`,
  disabled: (name: string) => `${name} disabled`,
  enableFailed: "Failed to enable",
  disableFailed: "Failed to disable",
  noPath: "No file path available.",
  pathCopied: "Path copied to clipboard",
  copyFailed: "Failed to copy path",
  renamed: (name: string) => `Renamed to ${quoted(name)}`,
  renameFailed: "Rename failed",
  trashTitle: (name: string) => `Move ${quoted(name)} to Trash?`,
  trashMessage: `This file will be moved to ${platformWords.en.theTrash}. You can restore it from there if needed.`,
  trashConfirm: "Move to Trash",
  select: (name: string) => `Select ${name}`,
} as const;

export const DROP_TEXTS = {
  unsupported: "不支持的格式 — 仅支持 .cube / .dctl / .dctle / .drx",
  allSkipped: (skipped: number) => `文件已存在，跳过 ${skipped} 个（未覆盖）`,
  someSkipped: (copied: number, skipped: number) => `已复制 ${copied} 个到达芬奇目录（${skipped} 个已存在跳过）`,
  copied: (summary: string) => `已复制 ${summary} 到达芬奇目录`,
  failed: "复制失败 — 请检查目录权限",
  failedLog: "[useExternalDrop] copy failed:",
  release: "松开以安装",
  anyKind: "LUT · DCTL · PowerGrade",
} as const;

export const DROP_QUIET_MS = 300;

// The sidebar's folder tree, built from the installation records, and the
// rules that pick, search and expand it. Nothing here touches the disk.

import {
  isInsideFolder,
  kindFolderPath,
  lastSeparatorIndex,
  ROOT_KINDS,
  trimTrailingSeparators,
  type InstallationRecord,
  type InstalledItemsManifest,
  type RootKind,
} from "../install";

export interface FolderNode {
  dirName: string;
  dirPath: string;
  files: InstallationRecord[];
  children: FolderNode[];
  totalCount: number;
}

export interface TypeGroup {
  type: string;
  typeLabel: string;
  icon: string;
  roots: FolderNode[];
  /** Records of the kind with no known place in a root: listed under the kind, in no folder. */
  unplaced: InstallationRecord[];
  totalCount: number;
}

export type ScannedDirs = Partial<Record<string, readonly string[]>>;
export type ConfiguredRoots = Record<RootKind, string>;

// ---- node ids ----

export const dirNodeId = (kind: string, path: string) => `dir:${kind}:${path}`;
export const typeNodeId = (kind: string) => `type:${kind}`;

/** The kind and folder of a "dir:" id; paths keep their own ":". */
export function parseDirId(id: string): { kind: string; path: string } | null {
  const parts = id.split(":");
  if (parts.length < 3 || parts[0] !== "dir") return null;
  return { kind: parts[1]!, path: parts.slice(2).join(":") };
}

// ---- paths ----

/**
 * Where a record's file belongs: where it lies, or for a disabled record the
 * place it was disabled from, since the file itself sits in the manager's
 * disabled folder meanwhile. "" when that place is not known.
 */
export function recordPlace(record: InstallationRecord): string {
  return (record.status === "disabled" ? record.originalInstallFolder : record.installFolder) ?? "";
}

const atOrInside = (path: string, folder: string) => path === folder || isInsideFolder(path, folder);

const isSep = (c: string | undefined) => c === "/" || c === "\\";

/** The folder a file lies in: the text before its last separator, "/" at the top. */
export function fileFolder(path: string): string {
  const index = lastSeparatorIndex(path);
  return index > 0 ? path.slice(0, index) : "/";
}

function lastComponent(path: string): string {
  return path.slice(lastSeparatorIndex(path) + 1);
}

/** The longest folder that begins every path; "" when there is none. */
export function commonPrefix(paths: readonly string[]): string {
  if (paths.length === 0) return "";
  if (paths.length === 1) {
    const only = paths[0]!;
    const cut = only.lastIndexOf("/");
    return cut > 0 ? only.slice(0, cut) : "";
  }
  let prefix = paths[0]!;
  for (const other of paths.slice(1)) {
    while (!other.startsWith(prefix)) {
      const cut = lastSeparatorIndex(prefix);
      if (cut <= 0) return "";
      prefix = prefix.slice(0, cut);
    }
  }
  return prefix;
}

function stripLeadingSeparators(text: string): string {
  let start = 0;
  while (start < text.length && isSep(text[start])) start++;
  return text.slice(start);
}

const byName = (a: FolderNode, b: FolderNode) => a.dirName.localeCompare(b.dirName);

function finish(nodes: FolderNode[]): FolderNode[] {
  for (const node of nodes) {
    node.children = finish(node.children);
    node.totalCount = node.files.length + node.children.reduce((sum, child) => sum + child.totalCount, 0);
  }
  return nodes.sort(byName);
}

/** The folders holding the records, as a forest under their common base. */
function folderForest(records: readonly InstallationRecord[]): FolderNode[] {
  if (records.length === 0) return [];
  const parents = records.map((r) => fileFolder(recordPlace(r)));
  let base = records[0]!.installRoot ?? "";
  if (!base || records.some((r) => !recordPlace(r).startsWith(base))) base = commonPrefix(parents);
  const rest = (folder: string) => stripLeadingSeparators(folder.startsWith(base) ? folder.slice(base.length) : folder);
  // Files that all lie in the base itself: the base becomes a node of its own.
  if (base && parents.every((folder) => rest(folder) === "")) {
    const cut = lastSeparatorIndex(base);
    if (cut > 0) base = base.slice(0, cut);
  }
  const separator = base.includes("\\") ? "\\" : "/";
  const top: FolderNode[] = [];
  const byPath = new Map<string, FolderNode>();
  const nodeAt = (siblings: FolderNode[], dirName: string, dirPath: string) => {
    let node = byPath.get(dirPath);
    if (!node) {
      node = { dirName, dirPath, files: [], children: [], totalCount: 0 };
      byPath.set(dirPath, node);
      siblings.push(node);
    }
    return node;
  };
  // Many files share a folder: each folder's node is found once.
  const nodeOfFolder = new Map<string, FolderNode>();
  const placeFolder = (folder: string): FolderNode => {
    const components = base ? rest(folder).split(/[/\\]/).filter(Boolean) : [];
    // Without a base the folder's own path names its node, so that the
    // node selects the files it shows.
    if (components.length === 0) return nodeAt(top, lastComponent(folder) || folder, folder);
    let siblings = top;
    let node: FolderNode | undefined;
    let dirPath = base;
    for (const component of components) {
      dirPath += separator + component;
      node = nodeAt(siblings, component, dirPath);
      siblings = node.children;
    }
    return node!;
  };
  records.forEach((record, i) => {
    const folder = parents[i]!;
    let node = nodeOfFolder.get(folder);
    if (!node) nodeOfFolder.set(folder, (node = placeFolder(folder)));
    node.files.push(record);
  });
  return finish(top);
}

// ---- type groups ----

const KIND_LABELS: Record<string, string> = {
  dctl: "ALL DCTL",
  lut: "ALL LUT",
  powergrade: "ALL PowerGrade",
  scripts: "ALL Scripts",
};

/** The string key a group's label is shown with, when it has one. */
export const KIND_LABEL_KEYS: Record<string, string> = {
  dctl: "manager.allDctl",
  lut: "manager.allLut",
  powergrade: "manager.allPowergrade",
};

function rootNodeName(root: string): string {
  const trimmed = trimTrailingSeparators(root);
  return lastComponent(trimmed) || root;
}

function walk(nodes: readonly FolderNode[], visit: (node: FolderNode) => void): void {
  for (const node of nodes) {
    visit(node);
    walk(node.children, visit);
  }
}

// Whether the record has a place in the forest: inside the root it was found
// in, where that root may be one. A file found in the disabled folder with no
// record of where it came from has no place.
function placeRoot(record: InstallationRecord, refused: ReadonlySet<string>): string | null {
  const root = trimTrailingSeparators(record.installRoot ?? "");
  if (!root || refused.has(root)) return null;
  return isInsideFolder(recordPlace(record), root) ? (record.installRoot ?? "") : null;
}

function kindTree(records: InstallationRecord[], scanned: readonly string[], configuredRoot: string): FolderNode[] {
  const byRoot = new Map<string, InstallationRecord[]>();
  for (const record of records) {
    const root = record.installRoot ?? "";
    if (!byRoot.has(root)) byRoot.set(root, []);
    byRoot.get(root)!.push(record);
  }
  const roots: FolderNode[] = [];
  for (const [root, own] of byRoot) {
    let forest = folderForest(own);
    let files: InstallationRecord[] = [];
    const self = forest.find((node) => node.dirPath === root);
    if (self) {
      files = self.files;
      forest = [...forest.filter((node) => node !== self), ...self.children];
    }
    roots.push({ dirName: rootNodeName(root), dirPath: root, files, children: forest, totalCount: own.length });
  }
  // Folders the scan saw for this kind but that hold none of its files.
  const known = new Map<string, FolderNode>();
  walk(roots, (node) => known.set(node.dirPath, node));
  for (const path of [...scanned].sort((a, b) => a.length - b.length)) {
    const cut = lastSeparatorIndex(path);
    if (known.has(path) || cut < 0) continue;
    const parentPath = path.slice(0, cut);
    const node: FolderNode = { dirName: path.slice(cut + 1), dirPath: path, files: [], children: [], totalCount: 0 };
    const parent = known.get(parentPath);
    if (parent) parent.children.push(node);
    else if (configuredRoot && parentPath === trimTrailingSeparators(configuredRoot)) roots.push(node);
    else continue;
    known.set(path, node);
  }
  const sortAll = (nodes: FolderNode[]) => {
    nodes.sort(byName);
    nodes.forEach((node) => sortAll(node.children));
  };
  sortAll(roots);
  return roots;
}

export interface SidebarModel {
  allCount: number;
  ivraPlugins: InstallationRecord[];
  ivraCount: number;
  typeGroups: TypeGroup[];
}

export const isManaged = (r: InstallationRecord) => r.installStrategy !== "discovered" && r.status !== "removed";
export const isDiscovered = (r: InstallationRecord) => r.installStrategy === "discovered" && r.status !== "removed";
export const kindOf = (r: InstallationRecord) => (r.pluginType ?? "").toLowerCase();

/** The kinds that always have a section: each has a configured root to open or create folders in. */
const FIXED_KINDS: readonly string[] = ["dctl", "lut", "powergrade"];

/**
 * The sidebar's model. `roots` are the install roots that may be used ("" for
 * one unset or refused), and `refusedRoots` the paths of those refused, whose
 * files are listed but given no folders.
 */
export function buildSidebarModel(
  installations: readonly InstallationRecord[],
  scannedDirs: ScannedDirs,
  roots: ConfiguredRoots,
  refusedRoots: readonly string[] = [],
): SidebarModel {
  const refused = new Set(refusedRoots.map(trimTrailingSeparators));
  const ivraPlugins = installations.filter(isManaged);
  const seen = new Set<string>();
  const byKind = new Map<string, InstallationRecord[]>();
  for (const kind of FIXED_KINDS) byKind.set(kind, []);
  for (const record of installations) {
    if (!isDiscovered(record) || seen.has(record.pluginId)) continue;
    seen.add(record.pluginId);
    const kind = kindOf(record);
    if (!byKind.has(kind)) byKind.set(kind, []);
    byKind.get(kind)!.push(record);
  }
  const order = [...ROOT_KINDS, ...[...byKind.keys()].filter((k) => !(ROOT_KINDS as readonly string[]).includes(k))];
  const typeGroups: TypeGroup[] = [];
  for (const kind of order) {
    const records = byKind.get(kind);
    if (!records) continue;
    const configured = (roots as Record<string, string>)[kind] ?? "";
    const placed: InstallationRecord[] = [];
    const unplaced: InstallationRecord[] = [];
    for (const r of records) (placeRoot(r, refused) !== null ? placed : unplaced).push(r);
    const rootNodes = kindTree(placed, scannedDirs[kind] ?? [], configured);
    if (records.length === 0 && rootNodes.length === 0 && !FIXED_KINDS.includes(kind)) continue;
    typeGroups.push({
      type: kind,
      typeLabel: KIND_LABELS[kind] ?? kind.toUpperCase(),
      icon: (ROOT_KINDS as readonly string[]).includes(kind) ? "" : "📁",
      roots: rootNodes,
      unplaced,
      totalCount: rootNodes.reduce((sum, node) => sum + node.totalCount, 0) + unplaced.length,
    });
  }
  // A record moved to the Trash stays in the manifest as "removed"; it is no longer installed.
  const allCount = installations.filter((r) => r.status !== "removed").length;
  return { allCount, ivraPlugins, ivraCount: ivraPlugins.length, typeGroups };
}

/** The manifest's install roots, "" when unset: where a kind's folders are opened, created and dropped on. */
export function configuredRoots(manifest: InstalledItemsManifest): ConfiguredRoots {
  const roots = manifest.hostApps.davinciResolve.installRoots;
  return {
    dctl: roots.dctl.path ?? "",
    lut: roots.lut.path ?? "",
    powergrade: roots.powergrade.path ?? "",
    scripts: roots.scripts.path ?? "",
  };
}

/**
 * Whether a folder of the tree may be changed (new folders, renaming, the
 * Trash): it lies at or inside a root that may be used now, not only in one
 * that an earlier scan went through.
 */
export function offersFolderActions(path: string, roots: ConfiguredRoots): boolean {
  const folder = trimTrailingSeparators(path);
  if (!folder) return false;
  return Object.values(roots).some((root) => root !== "" && atOrInside(folder, trimTrailingSeparators(root)));
}

/** The records a folder node counts: its own files and those of every folder below it. */
export function nodeRecords(node: FolderNode): InstallationRecord[] {
  const out: InstallationRecord[] = [];
  walk([node], (each) => out.push(...each.files));
  return out;
}

/**
 * Folders whose name is not the user's to change: a configured install root,
 * and the LUT root's "DCTL" folder, whose files Resolve reads only there.
 */
export function isFixedFolder(path: string, manifest: InstalledItemsManifest): boolean {
  const roots = manifest.hostApps.davinciResolve.installRoots;
  const fixed = ROOT_KINDS.map((kind: RootKind) => roots[kind].path ?? "")
    .filter(Boolean)
    .map(trimTrailingSeparators);
  if (roots.lut.path) fixed.push(kindFolderPath(roots.lut.path, "dctl"));
  return fixed.includes(trimTrailingSeparators(path));
}

// ---- search ----

function filterNode(node: FolderNode, query: string): FolderNode | null {
  const matches = node.dirName.toLowerCase().includes(query) || node.files.some((f) => (f.pluginName ?? "").toLowerCase().includes(query));
  if (matches) return node;
  const children = node.children.map((child) => filterNode(child, query)).filter((c): c is FolderNode => c !== null);
  if (children.length === 0) return null;
  return { ...node, files: [], children, totalCount: children.reduce((sum, c) => sum + c.totalCount, 0) };
}

/** The groups as the search text leaves them; blank text leaves them all. */
export function filterGroups(groups: readonly TypeGroup[], search: string): TypeGroup[] {
  const query = search.trim().toLowerCase();
  if (!query) return [...groups];
  const shown: TypeGroup[] = [];
  for (const group of groups) {
    if (group.typeLabel.toLowerCase().includes(query) || group.type.includes(query)) {
      shown.push(group);
      continue;
    }
    const roots = group.roots.map((root) => filterNode(root, query)).filter((r): r is FolderNode => r !== null);
    const unplaced = group.unplaced.filter((f) => (f.pluginName ?? "").toLowerCase().includes(query));
    if (roots.length > 0 || unplaced.length > 0) {
      shown.push({ ...group, roots, unplaced, totalCount: roots.reduce((sum, r) => sum + r.totalCount, 0) + unplaced.length });
    }
  }
  return shown;
}

// ---- expansion ----

/** Whether a folder starts open: it holds no files of its own but has folders below. */
export const opensAtFirst = (node: FolderNode) => node.files.length === 0 && node.children.length > 0;

/** The parent of a folder for a rename: the text before its last separator, else the folder itself. */
export function renameParent(path: string): string {
  const cut = lastSeparatorIndex(path);
  return cut > 0 ? path.slice(0, cut) : path;
}

/** A name that would not name one folder beside the others. */
export function isBadFolderName(name: string): boolean {
  return /[/\\]/.test(name) || name === "." || name === "..";
}

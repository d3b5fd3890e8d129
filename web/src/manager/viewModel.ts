// What the manager view lists for a sidebar node, a search and the filters:
// the record sets, the groups and their pages, and the texts of one row.
// Pure functions over installation records; no views here.

import { isInsideFolder, trimTrailingSeparators, type InstallationRecord } from "../install";
import { fileExtension, typeCapsule } from "../market";
import { isDiscovered, isManaged, kindOf, parseDirId, fileFolder, recordPlace } from "./sidebarModel";
import { GROUP_SUBFOLDERS, GROUP_THIS_LEVEL } from "./texts";

const PAGE_SIZE = 200;

export type SortKey = "name" | "type" | "size" | "date";
export type TypeFilter = "all" | "dctl" | "lut" | "pg";
export type StatusFilter = "all" | "enabled" | "disabled" | "error";

// ---- record sets and counts ----

const needsAttention = (r: InstallationRecord) => r.status === "failed" || (r.status === "installed" && !!r.lastError);

export function managerCounts(installations: readonly InstallationRecord[]) {
  return {
    needsAttention: installations.filter(needsAttention).length,
    disabled: installations.filter((r) => r.status === "disabled").length,
    archive: 0,
  };
}

export interface CatalogVersion {
  id: string;
  name: string;
  latestVersion: string;
}

export interface UpdateEntry {
  pluginId: string;
  pluginName: string;
  installedVersion: string;
  latestVersion: string;
}

export function availableUpdates(installations: readonly InstallationRecord[], catalog: readonly CatalogVersion[]): UpdateEntry[] {
  const items = new Map(catalog.map((item) => [item.id, item]));
  const updates: UpdateEntry[] = [];
  for (const record of installations) {
    const item = items.get(record.pluginId);
    if (record.status !== "installed" || !item || !record.version || !item.latestVersion) continue;
    if (record.version === item.latestVersion) continue;
    updates.push({
      pluginId: record.pluginId,
      pluginName: record.pluginName,
      installedVersion: record.version,
      latestVersion: item.latestVersion,
    });
  }
  return updates;
}

// ---- filters and sort ----

function matchesStatus(record: InstallationRecord, filter: StatusFilter): boolean {
  switch (filter) {
    case "enabled":
      return record.status === "installed" && !record.lastError;
    case "disabled":
      return record.status === "disabled";
    case "error":
      return record.status === "failed" || !!record.lastError;
    default:
      return true;
  }
}

function matchesType(record: InstallationRecord, filter: TypeFilter): boolean {
  if (filter === "all") return true;
  return kindOf(record) === (filter === "pg" ? "powergrade" : filter);
}

const text = (value: string | undefined) => value ?? "";

// The order of localeCompare (the default locale's collation), with the
// collator made once instead of for every comparison.
const collation = new Intl.Collator();

function comparator(key: SortKey): (a: InstallationRecord, b: InstallationRecord) => number {
  switch (key) {
    case "type":
      return (a, b) => collation.compare(text(a.pluginType), text(b.pluginType));
    // Records without a size keep their order after the sized ones.
    case "size":
      return (a, b) => (b.sizeBytes ?? -1) - (a.sizeBytes ?? -1);
    case "date":
      return (a, b) => (text(a.installedAt) < text(b.installedAt) ? 1 : text(a.installedAt) > text(b.installedAt) ? -1 : 0);
    default:
      return (a, b) => collation.compare(text(a.pluginName), text(b.pluginName));
  }
}

/** A stable sort (Array.prototype.sort is stable). */
const sortRecords = (records: readonly InstallationRecord[], key: SortKey) => [...records].sort(comparator(key));

// ---- the view model ----

export interface ViewQuery {
  installations: readonly InstallationRecord[];
  node: string | null;
  search: string;
  favoriteIds: readonly string[];
  typeFilter: TypeFilter;
  statusFilter: StatusFilter;
  sort: SortKey;
}

interface NodeRecords {
  /** The node's files in manifest order, or in an order of their own when `ordered`. */
  files: InstallationRecord[];
  /** Set when `files` come in an order of their own that the sort keeps between equal keys. */
  ordered: boolean;
  ivraFiles: InstallationRecord[];
  offersCards: boolean;
  grouped: boolean;
  /** The selected folder, for "dir:" nodes. */
  base: string | null;
  /** Which records "Select All" takes: both kinds or only the files. */
  selectable(): InstallationRecord[];
}

// ---- what is derived once per manifest ----

// What a click needs that depends only on the records: the two kinds,
// lower-cased names, each file's folder, the files by kind and by folder,
// each sort order of the files and the latest views. Built once for an
// installations array (the store replaces the array on every change, never
// changes it in place) and dropped with it.
interface RecordIndex {
  all: readonly InstallationRecord[];
  discovered: InstallationRecord[];
  managed: InstallationRecord[];
  /** Made at the first search, which alone needs them. */
  lowerName: Map<InstallationRecord, string> | null;
  folder: Map<InstallationRecord, string>;
  byKind: Map<string, InstallationRecord[]>;
  /** For each kind, the folders holding its files, each with its files. */
  byFolder: Map<string, Map<string, InstallationRecord[]>>;
  sorted: Map<SortKey, { files: InstallationRecord[]; rank: Map<InstallationRecord, number> }>;
  /** The latest views, so that going back to a node costs only its page. */
  views: Map<string, { favoriteIds: readonly string[]; view: NodeView }>;
}

const indexes = new WeakMap<readonly InstallationRecord[], RecordIndex>();

function recordIndex(all: readonly InstallationRecord[]): RecordIndex {
  const known = indexes.get(all);
  if (known) return known;
  const index: RecordIndex = {
    all,
    discovered: [],
    managed: [],
    lowerName: null,
    folder: new Map(),
    byKind: new Map(),
    byFolder: new Map(),
    sorted: new Map(),
    views: new Map(),
  };
  for (const record of all) {
    if (isManaged(record)) index.managed.push(record);
    if (!isDiscovered(record)) continue;
    index.discovered.push(record);
    const kind = kindOf(record);
    const place = recordPlace(record);
    const folder = fileFolder(place);
    index.folder.set(record, folder);
    let ofKind = index.byKind.get(kind);
    if (!ofKind) index.byKind.set(kind, (ofKind = []));
    ofKind.push(record);
    if (!place) continue;
    let folders = index.byFolder.get(kind);
    if (!folders) index.byFolder.set(kind, (folders = new Map()));
    let here = folders.get(folder);
    if (!here) folders.set(folder, (here = []));
    here.push(record);
  }
  indexes.set(all, index);
  return index;
}

function lowerNames(index: RecordIndex): Map<InstallationRecord, string> {
  return (index.lowerName ??= new Map(index.all.map((record) => [record, text(record.pluginName).toLowerCase()])));
}

/** The discovered files in the order of a sort key, and each one's place in it. */
function sortedFiles(index: RecordIndex, key: SortKey) {
  let sorted = index.sorted.get(key);
  if (!sorted) {
    const files = sortRecords(index.discovered, key);
    sorted = { files, rank: new Map(files.map((record, i) => [record, i])) };
    index.sorted.set(key, sorted);
  }
  return sorted;
}

// A stable sort of some of the discovered files puts them in the order they
// have in the stable sort of all of them, so one sorted whole serves every node.
function sortFiles(index: RecordIndex, node: NodeRecords, key: SortKey): InstallationRecord[] {
  if (node.ordered) return sortRecords(node.files, key);
  const { files, rank } = sortedFiles(index, key);
  if (node.files === index.discovered) return files;
  const count = node.files.length;
  if (count * Math.log2(count + 1) < files.length) return [...node.files].sort((a, b) => rank.get(a)! - rank.get(b)!);
  const members = new Set(node.files);
  return files.filter((record) => members.has(record));
}

/** The files of a kind in a folder or below it. */
function filesInFolder(index: RecordIndex, kind: string, folder: string): InstallationRecord[] {
  const out: InstallationRecord[] = [];
  for (const [parent, files] of index.byFolder.get(kind) ?? []) {
    if (parent === folder || isInsideFolder(parent, folder)) out.push(...files);
  }
  return out;
}

function nodeRecords(query: ViewQuery, index: RecordIndex = recordIndex(query.installations)): NodeRecords {
  const { all, discovered, managed } = index;
  const search = query.search.trim().toLowerCase();
  const nameHas = (record: InstallationRecord) => lowerNames(index).get(record)!.includes(search);
  const none: NodeRecords = {
    files: [],
    ordered: false,
    ivraFiles: [],
    offersCards: false,
    grouped: false,
    base: null,
    selectable: () => [],
  };
  if (search) {
    const files = discovered.filter(nameHas);
    const ivraFiles = managed.filter(nameHas);
    const selectable = () => all.filter((r) => r.status !== "removed" && nameHas(r));
    return { ...none, files, ivraFiles, offersCards: true, selectable };
  }
  const node = query.node;
  if (node === null) return none;
  if (node === "all") return { ...none, files: discovered, grouped: true, selectable: () => discovered };
  if (node === "ivra") return { ...none, ivraFiles: managed, offersCards: true, selectable: () => managed };
  if (node === "favorites") {
    const favorite = new Set(query.favoriteIds);
    const files = discovered.filter((r) => favorite.has(r.pluginId));
    const ivraFiles = managed.filter((r) => favorite.has(r.pluginId));
    const selectable = () => all.filter((r) => r.status !== "removed" && favorite.has(r.pluginId));
    return { ...none, files, ivraFiles, offersCards: true, selectable };
  }
  if (node === "recent") {
    const files = [...managed].sort((a, b) =>
      text(a.installedAt) < text(b.installedAt) ? 1 : text(a.installedAt) > text(b.installedAt) ? -1 : 0,
    );
    return { ...none, files, ordered: true, selectable: () => managed };
  }
  if (node.startsWith("type:")) {
    const files = index.byKind.get(node.slice("type:".length)) ?? [];
    return { ...none, files, grouped: true, selectable: () => files };
  }
  const dir = parseDirId(node);
  if (dir) {
    const files = filesInFolder(index, dir.kind, dir.path);
    return { ...none, files, grouped: true, base: dir.path, selectable: () => files };
  }
  return none;
}

interface ViewGroup {
  label: string | null;
  items: InstallationRecord[];
  /** The page on which the group's first item lies. */
  startPage: number;
}

/** One entry of a page: a group head or a file. */
export type PageEntry =
  { kind: "head"; label: string; count: number; continued: boolean; emptyLine: boolean } | { kind: "file"; record: InstallationRecord };

/** A node's view with the page that is shown. */
export interface ViewModel extends NodeView {
  page: number;
  pageEntries: PageEntry[];
}

function groupFiles(index: RecordIndex, files: InstallationRecord[], grouped: boolean, base: string | null): ViewGroup[] {
  if (!grouped) return [{ label: null, items: files, startPage: 1 }];
  const here: InstallationRecord[] = [];
  const below: InstallationRecord[] = [];
  // Few folders hold many files: each folder is placed once.
  const placed = new Map<string, boolean>();
  for (const record of files) {
    const folder = index.folder.get(record) ?? fileFolder(recordPlace(record));
    const rootText = base ?? text(record.installRoot);
    const key = `${folder}\u0000${rootText}`;
    let inSubfolder = placed.get(key);
    if (inSubfolder === undefined) {
      const root = trimTrailingSeparators(rootText);
      inSubfolder = !!root && folder !== root && isInsideFolder(folder, root);
      placed.set(key, inSubfolder);
    }
    (inSubfolder ? below : here).push(record);
  }
  const groups: ViewGroup[] = [{ label: GROUP_THIS_LEVEL, items: here, startPage: 1 }];
  if (below.length > 0) groups.push({ label: GROUP_SUBFOLDERS, items: below, startPage: 1 });
  return groups;
}

/** A node's whole view under the search, filters and sort, before paging. */
interface NodeView {
  files: InstallationRecord[];
  ivraFiles: InstallationRecord[];
  showCards: boolean;
  empty: boolean;
  groups: ViewGroup[];
  pages: number;
}

const KEPT_VIEWS = 8;

function nodeView(query: ViewQuery): NodeView {
  const index = recordIndex(query.installations);
  const key = [query.node ?? "", query.search.trim().toLowerCase(), query.typeFilter, query.statusFilter, query.sort].join("\u0000");
  const kept = index.views.get(key);
  if (kept && kept.favoriteIds === query.favoriteIds) {
    index.views.delete(key);
    index.views.set(key, kept);
    return kept.view;
  }
  const node = nodeRecords(query, index);
  const everyType = query.typeFilter === "all" && query.statusFilter === "all";
  const sorted = sortFiles(index, node, query.sort);
  const files = everyType ? sorted : sorted.filter((r) => matchesType(r, query.typeFilter) && matchesStatus(r, query.statusFilter));
  const ivraFiles = node.ivraFiles;
  const empty = node.offersCards ? files.length === 0 && ivraFiles.length === 0 : files.length === 0;
  const groups = groupFiles(index, files, node.grouped, node.base);
  let offset = 0;
  for (const group of groups) {
    group.startPage = Math.floor(offset / PAGE_SIZE) + 1;
    offset += group.items.length;
  }
  const pages = Math.max(1, Math.ceil(offset / PAGE_SIZE));
  const view: NodeView = { files, ivraFiles, showCards: node.offersCards && ivraFiles.length > 0, empty, groups, pages };
  index.views.delete(key);
  index.views.set(key, { favoriteIds: query.favoriteIds, view });
  if (index.views.size > KEPT_VIEWS) index.views.delete(index.views.keys().next().value!);
  return view;
}

export function buildViewModel(query: ViewQuery, requestedPage: number): ViewModel {
  const { files, ivraFiles, showCards, empty, groups, pages } = nodeView(query);
  const page = Math.min(Math.max(1, Math.floor(requestedPage) || 1), pages);
  const from = (page - 1) * PAGE_SIZE;
  const to = from + PAGE_SIZE;
  const pageEntries: PageEntry[] = [];
  let index = 0;
  for (const group of groups) {
    const start = index;
    const end = index + group.items.length;
    index = end;
    const shownFrom = Math.max(start, from);
    const shownTo = Math.min(end, to);
    const isEmptyFirst = group.items.length === 0 && group === groups[0] && page === 1;
    if (group.label !== null && (shownFrom < shownTo || isEmptyFirst)) {
      pageEntries.push({
        kind: "head",
        label: group.label,
        count: group.items.length,
        continued: group.startPage < page,
        emptyLine: isEmptyFirst,
      });
    }
    for (let i = shownFrom; i < shownTo; i++) pageEntries.push({ kind: "file", record: group.items[i - start]! });
  }
  return { files, ivraFiles, showCards, empty, groups, pages, page, pageEntries };
}

/** The ids "Select All" takes: every record of the view, on every page. */
export function selectAllIds(query: ViewQuery): string[] {
  const ids = nodeRecords(query)
    .selectable()
    .filter((r) => matchesType(r, query.typeFilter) && matchesStatus(r, query.statusFilter))
    .map((r) => r.pluginId);
  return [...new Set(ids)];
}

/** Page buttons: 1, the last, and those within 2 of the current one, with "..." in the gaps. */
export function pageButtons(page: number, pages: number): Array<number | "..."> {
  const shown: Array<number | "..."> = [];
  let previous = 0;
  for (let n = 1; n <= pages; n++) {
    if (n !== 1 && n !== pages && Math.abs(n - page) > 2) continue;
    if (previous && n - previous > 1) shown.push("...");
    shown.push(n);
    previous = n;
  }
  return shown;
}

// ---- columns ----

const COLUMN_IDS = ["type-capsule", "name", "tags", "status", "date", "size"] as const;
export type ColumnId = (typeof COLUMN_IDS)[number];
export const COLUMN_LAYOUT_KEY = "ivra-installed-col-layout";

/**
 * A stored column order, repaired: a missing "name" comes back first and a
 * missing "tags" right after "name"; anything else unusable gives the default.
 */
export function parseColumnOrder(stored: string | null): ColumnId[] {
  const fallback = [...COLUMN_IDS];
  if (stored === null) return fallback;
  let order: unknown;
  try {
    order = (JSON.parse(stored) as { columnOrder?: unknown } | null)?.columnOrder;
  } catch {
    return fallback;
  }
  if (!Array.isArray(order) || order.some((id) => !(COLUMN_IDS as readonly unknown[]).includes(id))) return fallback;
  const ids = order as ColumnId[];
  if (new Set(ids).size !== ids.length) return fallback;
  if (!ids.includes("name")) ids.unshift("name");
  if (!ids.includes("tags")) ids.splice(ids.indexOf("name") + 1, 0, "tags");
  return ids.length === COLUMN_IDS.length ? ids : fallback;
}

export function readColumnOrder(): ColumnId[] {
  try {
    return parseColumnOrder(localStorage.getItem(COLUMN_LAYOUT_KEY));
  } catch {
    return [...COLUMN_IDS];
  }
}

export function writeColumnOrder(order: readonly ColumnId[]): void {
  try {
    localStorage.setItem(COLUMN_LAYOUT_KEY, JSON.stringify({ columnOrder: order }));
  } catch {
    // The order stays for this run.
  }
}

/** The order after dropping one column on another: taken out, then put at the target's index. */
export function moveColumn(order: readonly ColumnId[], dragged: ColumnId, target: ColumnId): ColumnId[] {
  if (dragged === target) return [...order];
  const at = order.indexOf(target);
  const next = order.filter((id) => id !== dragged);
  next.splice(at, 0, dragged);
  return next;
}

// ---- one row's texts ----

/** The type capsule of a row: by the file's extension, else by its kind. */
export function rowCapsule(record: Pick<InstallationRecord, "installFolder" | "pluginType">): string {
  if (fileExtension(record.installFolder)) return typeCapsule({ pluginType: "", installFolder: record.installFolder });
  return record.pluginType ?? "";
}

const two = (n: number) => String(n).padStart(2, "0");

/** MM/DD/YYYY in local time; "—" when there is no usable date. */
export function formatDate(iso: string | undefined): string {
  if (!iso) return "—";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return "—";
  return `${two(date.getMonth() + 1)}/${two(date.getDate())}/${date.getFullYear()}`;
}

export function formatBytes(size: number | undefined): string {
  if (!size || size <= 0 || !Number.isFinite(size)) return "—";
  if (size < 1024) return `${size} B`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / (1024 * 1024)).toFixed(1)} MB`;
}

export type RowStatus = "disabled" | "error" | "enabled";

export function rowStatus(record: Pick<InstallationRecord, "status" | "lastError">): RowStatus {
  if (record.status === "disabled") return "disabled";
  if (record.status === "failed" || record.lastError) return "error";
  return "enabled";
}

// Checks of the disk against the manifest: the refresh that marks add-ons
// whose files vanished, the scan that registers files the manager did not
// install, and the folder actions of the manager view that rescan after.

import {
  createFolder,
  existingPaths,
  folderExists,
  isDesktopMode,
  pathExists,
  renameFile,
  walkInstallRoots,
  type InstallRootsWalk,
} from "../lib/commandBridge";
import { failureKind, type FailureKind } from "../lib/failure";
import { fillPlaceholder, t } from "../lib/i18n";
import { addToast, updateToast } from "../lib/toastStore";
import type { UnreadFolder } from "../platform";
import { MANAGED_BASE_FOLDER } from "./constants";
import { FOLDER_LOG, MAINTENANCE_TEXTS, REFRESH_TEXTS, SCAN_TEXTS } from "./texts";
import { DROP_KIND_BY_EXTENSION, dropKindOf } from "./drop";
import { emptyScannedDirs, type InstallState, type ScannedDirs } from "./state";
import { applyWalkChanges, type WholeWalk } from "./walkChanges";
import { addActivity, nowIso } from "./model";
import { baseName, hasParentComponent, isInsideFolder, joinPaths, lastSeparatorIndex, parentPath, trimTrailingSeparators } from "./paths";
import { holdingRoot, rootsKey, usableGiven, usableRoots } from "./rootGuard";
import { ROOT_KINDS, type InstallationRecord, type InstalledItemsManifest, type RootKind } from "./types";

// A folder the walk could not read, with the kind of failure.
type Unread = Omit<UnreadFolder, "kind"> & { kind: FailureKind };

export interface RootScanDeps {
  get(): InstallState;
  set(partial: Partial<InstallState>): void;
  apply(change: (manifest: InstalledItemsManifest) => InstalledItemsManifest): Promise<InstalledItemsManifest>;
  /** Reads the manifest on disk into the store again. */
  reload(): Promise<void>;
}

type ScanResult = { discovered: number; message: string };

// Whether two stored values are the same, member for member in any order.
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  let members = 0;
  for (const key in x) {
    const value = x[key];
    if (value === undefined) continue;
    members++;
    if (!sameValue(value, y[key])) return false;
  }
  for (const key in y) if (y[key] !== undefined) members--;
  return members === 0;
}

// The folders of the last scan, kept as the same object when nothing changed
// so that what is drawn from them is not built again.
function sameDirs(a: ScannedDirs, b: ScannedDirs): boolean {
  return ROOT_KINDS.every((kind) => a[kind].length === b[kind].length && a[kind].every((dir, i) => dir === b[kind][i]));
}

function stem(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

type WalkRequest = { roots: string[]; excluded: string[]; extensions: string[]; managedBase: string };
type WalkedFile = InstallRootsWalk["roots"][number]["files"][number];

// What a scan made of a walk: the entries to hold (those found, then those
// kept from folders it could not read), the matches of each walked kind, the
// folders said to be unreadable and the folders matches were found in.
interface ScanOutcome {
  next: InstallationRecord[];
  n: number;
  matches: number[];
  said: number;
  dirs: ScannedDirs;
  /** Whether the manifest holds these entries already, the same in every member. */
  same: boolean;
}

interface ScanMemo {
  /** The walk's arguments, and the whole walk its token names. */
  request: string;
  walk: InstallRootsWalk;
  /** Everything besides the walk the outcome was made from. */
  inputs: string;
  owned: string[];
  /** The manifest's records as the scan left them, and the root-scan entries among them. */
  installations: InstallationRecord[];
  discovered: InstallationRecord[];
  /** Those entries by the file each was made from, made when a scan first needs them. */
  byPath: () => Map<string, InstallationRecord>;
  outcome: ScanOutcome;
}

interface OutcomeInputs {
  kinds: RootKind[];
  rootPaths: string[];
  roots: InstalledItemsManifest["hostApps"]["davinciResolve"]["installRoots"];
  /** Each kind's root's matching files, in walk order. */
  files: WalkedFile[][];
  managed: InstallRootsWalk["managed"];
  owned: Set<string>;
  earlierList: InstallationRecord[];
  unread: Unread[];
  /** When only the files named changed since the last scan, whose entries are these. */
  reuse: { changed: Set<string>; byPath: () => Map<string, InstallationRecord> } | null;
}

// Whether every member of the list is one of the held ones.
function holdsAll<T>(held: readonly T[], list: readonly T[]): boolean {
  const members = new Set(held);
  return list.every((entry) => members.has(entry));
}

// Two lists of the same members in the same order.
function sameList<T>(a: readonly T[], b: readonly T[]): boolean {
  return a === b || (a.length === b.length && a.every((entry, i) => entry === b[i]));
}

// The root-scan entries by the file each was made from, made once when first asked for.
function byFilePath(records: InstallationRecord[]): () => Map<string, InstallationRecord> {
  let made: Map<string, InstallationRecord> | null = null;
  return () => (made ??= new Map(records.map((r) => [r.installFolder, r])));
}

// The entry of a file found in a root that no earlier scan made: what the
// general way below makes when there is no earlier entry, in one step.
function freshRootEntry(id: string, file: WalkedFile, kind: RootKind, root: string, now: string): InstallationRecord {
  const record: InstallationRecord = {
    pluginId: id,
    pluginName: stem(file.name),
    pluginType: kind,
    version: "1.0.0",
    hostApp: "davinci-resolve",
    installedAt: now,
    installRoot: root,
    installFolder: file.path,
    ivraManagedFolder: root,
    installedFiles: [file.path],
    status: "installed",
    installStrategy: "discovered",
    sourcePackage: "discovered",
  };
  if (file.size !== undefined) record.sizeBytes = file.size;
  return record;
}

// Whether the entry the general way makes for a file found in a root would be
// the earlier entry, the same in every member: what it takes from the earlier
// one is the same by itself, so the rest must be what it would set, and the
// earlier one must have no other member.
function isSameRootEntry(previous: InstallationRecord, file: WalkedFile, kind: RootKind, root: string): boolean {
  const files = previous.installedFiles as unknown;
  if (
    previous.pluginName === undefined ||
    previous.pluginName === null ||
    previous.installedAt === undefined ||
    previous.installedAt === null ||
    previous.pluginType !== kind ||
    previous.version !== "1.0.0" ||
    previous.hostApp !== "davinci-resolve" ||
    previous.installRoot !== root ||
    previous.installFolder !== file.path ||
    previous.ivraManagedFolder !== root ||
    !Array.isArray(files) ||
    files.length !== 1 ||
    files[0] !== file.path ||
    previous.status !== "installed" ||
    previous.installStrategy !== "discovered" ||
    previous.sourcePackage !== "discovered" ||
    previous.sizeBytes !== file.size
  ) {
    return false;
  }
  const made =
    13 +
    (file.size !== undefined ? 1 : 0) +
    (previous.originalInstallFolder !== undefined ? 1 : 0) +
    (previous.originalInstallFolders !== undefined ? 1 : 0);
  let members = 0;
  const fields = previous as unknown as Record<string, unknown>;
  for (const key in fields) if (fields[key] !== undefined) members++;
  return members === made;
}

// The folders the matches of one root lie in, each with its parents up to the
// root, in the order first met. The walk lists a folder's files together, so
// a file in the folder of the one before adds nothing and is passed over.
function foldersBelow(rootPath: string) {
  const found = new Set<string>();
  let last: string | null = null;
  return {
    add(path: string) {
      if (last !== null && lastSeparatorIndex(path) === last.length && path.startsWith(last)) return;
      last = parentPath(path);
      // A folder already listed has its parents listed with it.
      for (let dir = last; dir && !found.has(dir) && (dir === rootPath || isInsideFolder(dir, rootPath)); dir = parentPath(dir)) {
        found.add(dir);
      }
    },
    list: () => Array.from(found),
  };
}

// The id of the entry of a file found in a root, by its path.
const ROOT_ENTRY_ID = "discovered:";
const rootEntryId = (path: string) => ROOT_ENTRY_ID + path;

// What the general way below makes when the manifest holds, in walk order,
// exactly the entries it would keep for the files found: each root file's
// entry the same in every member, each file in the disabled folder the
// disabled entry made for it, of the same size, and nothing else. Checked by
// place, without making or looking up any entry; null as soon as a file or
// an entry does not fit, for the general way.
function standingOutcome(input: OutcomeInputs): ScanOutcome | null {
  const { kinds, rootPaths, roots, owned, earlierList } = input;
  const dirs = emptyScannedDirs();
  let at = 0;
  const matches: number[] = [];
  for (const [i, kind] of kinds.entries()) {
    const root = roots[kind].path!;
    const kindDirs = foldersBelow(rootPaths[i]!);
    let count = 0;
    for (const file of input.files[i]!) {
      if (dropKindOf(file.name) !== kind || owned.has(file.path)) continue;
      const held = earlierList[at];
      const id = held?.pluginId as unknown;
      if (
        typeof id !== "string" ||
        id.length !== ROOT_ENTRY_ID.length + file.path.length ||
        !id.startsWith(ROOT_ENTRY_ID) ||
        !id.endsWith(file.path) ||
        !isSameRootEntry(held!, file, kind, root)
      ) {
        return null;
      }
      at++;
      count++;
      kindDirs.add(file.path);
    }
    dirs[kind] = kindDirs.list();
    matches.push(count);
  }
  // Found paths are distinct, so the root files' entries are; an entry of
  // the disabled folder must not share its id with any entry before it.
  let ids: Set<unknown> | null = null;
  for (const { file } of input.managed) {
    if (!dropKindOf(file.name) || owned.has(file.path)) continue;
    const held = earlierList[at];
    if (!held || held.status !== "disabled" || held.installFolder !== file.path || held.sizeBytes !== file.size) return null;
    ids ??= new Set(earlierList.slice(0, at).map((r) => r.pluginId));
    if (ids.has(held.pluginId)) return null;
    ids.add(held.pluginId);
    at++;
  }
  if (at !== earlierList.length) return null;
  // Every entry stands for a file found, so none is kept for a folder not
  // read, and only a folder that is there but unreadable is said.
  const said = input.unread.filter((folder) => folder.kind !== "not-found").length;
  return { next: earlierList, n: at, matches, said, dirs, same: true };
}

function buildOutcome(input: OutcomeInputs): ScanOutcome {
  return (input.reuse === null ? standingOutcome(input) : null) ?? buildEntries(input);
}

function buildEntries(input: OutcomeInputs): ScanOutcome {
  const { kinds, rootPaths, roots, owned, earlierList, unread, reuse } = input;
  // Root-scan entries of earlier scans keep what the user changed about them.
  const earlier = new Map(earlierList.map((r) => [r.pluginId, r]));
  const entries: InstallationRecord[] = [];
  const ids = new Set<string>();
  const now = nowIso();
  // An entry the last scan made for a file that has not changed since.
  const byPath = reuse && reuse.changed.size > 0 ? reuse.byPath() : null;
  const standing = (path: string) => (byPath && !reuse!.changed.has(path) ? byPath.get(path) : undefined);
  const add = (record: InstallationRecord) => {
    entries.push(record);
    ids.add(record.pluginId);
  };
  // A record the manifest holds already, the same in every member, is kept as it is.
  const addMade = (record: InstallationRecord) => {
    const previous = earlier.get(record.pluginId);
    add(previous && sameValue(record, previous) ? previous : record);
  };

  const entryFor = (fields: Omit<InstallationRecord, "hostApp" | "installedAt" | "version" | "installStrategy" | "sourcePackage">) => {
    const previous = earlier.get(fields.pluginId);
    addMade({
      pluginId: fields.pluginId,
      pluginName: previous?.pluginName ?? fields.pluginName,
      pluginType: fields.pluginType,
      version: "1.0.0",
      hostApp: "davinci-resolve",
      installedAt: previous?.installedAt ?? now,
      installRoot: fields.installRoot,
      installFolder: fields.installFolder,
      ivraManagedFolder: fields.ivraManagedFolder,
      installedFiles: fields.installedFiles,
      ...(previous?.originalInstallFolder !== undefined ? { originalInstallFolder: previous.originalInstallFolder } : {}),
      ...(previous?.originalInstallFolders !== undefined ? { originalInstallFolders: previous.originalInstallFolders } : {}),
      status: fields.status,
      installStrategy: "discovered",
      sourcePackage: "discovered",
      ...(fields.sizeBytes !== undefined ? { sizeBytes: fields.sizeBytes } : {}),
    });
  };

  const dirs = emptyScannedDirs();
  const matches = kinds.map((kind, i) => {
    const rootPath = rootPaths[i]!;
    const kindDirs = foldersBelow(rootPath);
    let count = 0;
    for (const file of input.files[i]!) {
      if (dropKindOf(file.name) !== kind || owned.has(file.path)) continue;
      count++;
      kindDirs.add(file.path);
      const id = rootEntryId(file.path);
      const last = standing(file.path);
      if (last?.pluginId === id) {
        add(last);
        continue;
      }
      const previous = earlier.get(id);
      if (previous === undefined) {
        add(freshRootEntry(id, file, kind, roots[kind].path!, now));
        continue;
      }
      if (isSameRootEntry(previous, file, kind, roots[kind].path!)) {
        add(previous);
        continue;
      }
      entryFor({
        pluginId: id,
        pluginName: stem(file.name),
        pluginType: kind,
        installRoot: roots[kind].path!,
        installFolder: file.path,
        ivraManagedFolder: roots[kind].path!,
        installedFiles: [file.path],
        status: "installed",
        sizeBytes: file.size,
      });
    }
    dirs[kind] = kindDirs.list();
    return count;
  });

  // A file of the base folder is named by its folder and its name without
  // the extension. Files whose names differ only by extension would share
  // that id: the one a stored entry already names by it keeps it (else the
  // first listed), and each other one is named with its whole name.
  const managedId = new Map<string, string>();
  {
    const byStem = new Map<string, Array<{ folder: string; name: string; path: string }>>();
    for (const { folder, file } of input.managed) {
      if (!dropKindOf(file.name) || owned.has(file.path)) continue;
      const id = `discovered:ivraworks:${folder}:${stem(file.name)}`;
      const files = byStem.get(id);
      const entry = { folder, name: file.name, path: file.path };
      if (files) files.push(entry);
      else byStem.set(id, [entry]);
    }
    const taken = new Set(byStem.keys());
    for (const [id, files] of byStem) {
      const stored = earlier.get(id)?.installFolder;
      const keeper = files.some((f) => f.path === stored) ? stored : files[0]!.path;
      for (const { folder, name, path } of files) {
        if (path === keeper) {
          managedId.set(path, id);
          continue;
        }
        const named = `discovered:ivraworks:${folder}:${name}`;
        const own = taken.has(named) ? rootEntryId(path) : named;
        taken.add(own);
        managedId.set(path, own);
      }
    }
  }

  // A file disabled from the manager lies in the disabled folder under its
  // record's new place; finding it there again keeps that record.
  let disabledAt: Map<string, InstallationRecord> | null = null;
  for (const { file } of input.managed) {
    const kind = dropKindOf(file.name);
    if (!kind || owned.has(file.path)) continue;
    const last = standing(file.path);
    if (last && !ids.has(last.pluginId)) {
      add(last);
      continue;
    }
    disabledAt ??= new Map(earlierList.filter((r) => r.status === "disabled").map((r) => [r.installFolder, r]));
    const disabled = disabledAt.get(file.path);
    // Unless a file has taken its place in the root meanwhile.
    if (disabled && !ids.has(disabled.pluginId)) {
      addMade({ ...disabled, sizeBytes: file.size });
      continue;
    }
    entryFor({
      pluginId: managedId.get(file.path)!,
      pluginName: stem(file.name),
      pluginType: kind,
      installRoot: MANAGED_BASE_FOLDER,
      installFolder: file.path,
      ivraManagedFolder: MANAGED_BASE_FOLDER,
      installedFiles: [file.path],
      status: "disabled",
      sizeBytes: file.size,
    });
  }

  const n = entries.length;
  const under = (r: InstallationRecord, folder: string) => r.installFolder === folder || isInsideFolder(r.installFolder, folder);
  const kept = unread.length === 0 ? [] : earlierList.filter((r) => !ids.has(r.pluginId) && unread.some((folder) => under(r, folder.path)));
  // A folder that is simply not there and held nothing before (a scripts
  // folder never made) is only logged; every other one is said.
  const said = unread.filter((folder) => folder.kind !== "not-found" || kept.some((r) => under(r, folder.path))).length;
  const next = [...entries, ...kept];
  const same = next.length === earlierList.length && (next.every((r, i) => r === earlierList[i]) || holdsAll(earlierList, next));
  return { next, n, matches, said, dirs, same };
}

/**
 * The kind a folder is filed under: the kind asked for when its root holds
 * the folder, else the kind whose root holds it most closely (the longest
 * root it lies in, component by component). Kinds that share that root (the
 * DCTL and LUT kinds share the LUT folder) give it to the one whose tree
 * holds its parent, else to the first in kind order. Null when no root holds it.
 */
function kindHoldingFolder(
  path: string,
  roots: InstalledItemsManifest["hostApps"]["davinciResolve"]["installRoots"],
  scanned: ScannedDirs,
  asked?: RootKind,
): RootKind | null {
  const folder = trimTrailingSeparators(path);
  const holds = (kind: RootKind) => {
    const root = trimTrailingSeparators(roots[kind].path ?? "");
    return root !== "" && (folder === root || isInsideFolder(folder, root)) ? root.length : -1;
  };
  if (asked && holds(asked) >= 0) return asked;
  const closest = Math.max(...ROOT_KINDS.map(holds));
  if (closest < 0) return null;
  const tied = ROOT_KINDS.filter((kind) => holds(kind) === closest);
  return tied.find((kind) => scanned[kind].includes(parentPath(folder))) ?? tied[0]!;
}

// A scan toast's text in the interface's language, its numbers filled in.
function scanToastText(key: string, values: Record<string, string | number>): string {
  return Object.entries(values).reduce((text, [name, value]) => fillPlaceholder(text, name, value), t(key));
}

// The record with every path it names below a renamed folder moved along, so
// that enabling, updating and uninstalling find the files where they now are.
function movedRecord(record: InstallationRecord, oldPath: string, newPath: string): InstallationRecord {
  const separator = oldPath.includes("\\") ? "\\" : "/";
  let changed = false;
  const move = (path: string) => {
    if (path === oldPath) {
      changed = true;
      return newPath;
    }
    if (path.startsWith(oldPath + separator)) {
      changed = true;
      return newPath + path.slice(oldPath.length);
    }
    return path;
  };
  const next: InstallationRecord = {
    ...record,
    installFolder: move(record.installFolder),
    ivraManagedFolder: move(record.ivraManagedFolder),
    installedFiles: record.installedFiles.map(move),
    ...(record.installFolders ? { installFolders: record.installFolders.map((e) => ({ ...e, path: move(e.path) })) } : {}),
    ...(record.originalInstallFolder !== undefined ? { originalInstallFolder: move(record.originalInstallFolder) } : {}),
    ...(record.originalInstallFolders ? { originalInstallFolders: record.originalInstallFolders.map(move) } : {}),
    ...(record.installedLanguageFiles
      ? {
          installedLanguageFiles: Object.fromEntries(
            Object.entries(record.installedLanguageFiles).map(([language, files]) => [language, files.map(move)]),
          ),
        }
      : {}),
  };
  return changed ? next : record;
}

export function createRootScan(deps: RootScanDeps) {
  async function refreshFromInstallRoots(): Promise<{ removed: number; message: string }> {
    if (!isDesktopMode()) return { removed: 0, message: REFRESH_TEXTS.verified };
    const changes = new Map<string, "removed" | "restored">();
    const checked = deps.get().manifest.installations.filter((record) => record.installStrategy !== "discovered");
    // One question for every file the records name; when it cannot be asked, nothing is marked.
    let there: Set<string>;
    try {
      there = new Set(await existingPaths([...new Set(checked.flatMap((record) => record.installedFiles))]));
    } catch {
      return { removed: 0, message: REFRESH_TEXTS.verified };
    }
    for (const record of checked) {
      const present = record.installedFiles.length > 0 && record.installedFiles.every((file) => there.has(file));
      if (record.status === "installed" && !present) changes.set(record.pluginId, "removed");
      else if (record.status === "removed" && present) changes.set(record.pluginId, "restored");
    }
    const removed = Array.from(changes.values()).filter((c) => c === "removed").length;
    const restored = changes.size - removed;
    if (changes.size === 0) return { removed: 0, message: REFRESH_TEXTS.verified };
    const statuses = { ...deps.get().catalogInstallStatus };
    for (const id of changes.keys()) delete statuses[id];
    deps.set({ catalogInstallStatus: statuses });
    await deps.apply((manifest) => {
      let next: InstalledItemsManifest = {
        ...manifest,
        installations: manifest.installations.map((record) => {
          const change = changes.get(record.pluginId);
          if (change === "removed" && record.status === "installed") return { ...record, status: "removed", removedAt: nowIso() };
          if (change === "restored" && record.status === "removed") {
            const { removedAt: _gone, ...rest } = record;
            return { ...rest, status: "installed" };
          }
          return record;
        }),
      };
      for (const [id, change] of changes) {
        const name = manifest.installations.find((r) => r.pluginId === id)?.pluginName ?? id;
        next =
          change === "removed"
            ? addActivity(next, "install_started", REFRESH_TEXTS.missing(name), id)
            : addActivity(next, "install_succeeded", REFRESH_TEXTS.restored(name), id);
      }
      return next;
    });
    const parts: string[] = [];
    if (removed > 0) parts.push(REFRESH_TEXTS.removedCount(removed));
    if (restored > 0) parts.push(REFRESH_TEXTS.restoredCount(restored));
    return { removed, message: parts.join(" ") };
  }

  // The running scan, and the one that follows it when another is asked for
  // meanwhile (files dropped in during the start-up scan are listed by it).
  let running: Promise<ScanResult> | null = null;
  let following: Promise<ScanResult> | null = null;

  function scanInstallRoots(): Promise<ScanResult> {
    if (running) {
      following ??= running
        .catch(() => undefined)
        .then(() => {
          following = null;
          return startScan();
        });
      return following;
    }
    return startScan();
  }

  function startScan(): Promise<ScanResult> {
    const scan = scanOnce().finally(() => {
      if (running === scan) running = null;
    });
    running = scan;
    return scan;
  }

  // What this window's last scan saw and made, so that a repeat is told only
  // what changed since and does nothing per file when nothing did.
  let memo: ScanMemo | null = null;

  // The whole walk of now: told against the last one when this window holds
  // it, asked again whole when what is told does not fit what it holds.
  async function walkNow(request: WalkRequest, requestKey: string): Promise<WholeWalk> {
    const earlier = memo?.request === requestKey ? memo : null;
    const ask = (since?: string) => walkInstallRoots(request.roots, request.excluded, request.extensions, request.managedBase, since);
    const answer = await ask(earlier?.walk.token);
    if (answer.since === "") return { walk: answer, changed: null };
    const applied = earlier && answer.since === earlier.walk.token ? applyWalkChanges(earlier.walk, answer) : null;
    if (applied) return applied;
    console.log(SCAN_TEXTS.walkAskedAgain);
    return { walk: await ask(), changed: null };
  }

  async function scanOnce(): Promise<ScanResult> {
    const state = deps.get();
    if (!isDesktopMode()) return { discovered: 0, message: SCAN_TEXTS.desktopOnly };
    if (!state.manifest.hostApps.davinciResolve.enabled) return { discovered: 0, message: SCAN_TEXTS.notEnabled };
    deps.set({ isScanning: true, scanProgress: { phase: SCAN_TEXTS.preparing, filesScanned: 0, found: 0 } });
    const toastId = addToast({ type: "loading", title: t("install.scanningTitle"), message: t("install.scanningMessage") });
    let toastOpen = true;
    const finishToast = (fields: Parameters<typeof updateToast>[1]) => {
      updateToast(toastId, fields);
      toastOpen = false;
    };
    try {
      const manifest = deps.get().manifest;
      const roots = manifest.hostApps.davinciResolve.installRoots;
      // A root that may not be one is neither walked nor kept out of the others' walks.
      // Checked when the manifest was read; checked here when its roots changed since.
      const usable =
        deps.get().rootRefusalsFor === rootsKey(manifest) ? usableGiven(manifest, deps.get().rootRefusals) : await usableRoots(manifest);
      const kinds = ROOT_KINDS.filter(
        (kind) => usable[kind] !== "" && roots[kind].status !== "not_set" && roots[kind].status !== "missing",
      );
      const rootPaths = kinds.map((kind) => trimTrailingSeparators(roots[kind].path!));
      // The DCTL and LUT roots are one folder: it is walked and answered once.
      const request: WalkRequest = {
        roots: [...new Set(rootPaths)],
        excluded: [...ROOT_KINDS.map((kind) => usable[kind]).filter((p) => p !== ""), MANAGED_BASE_FOLDER],
        extensions: Object.keys(DROP_KIND_BY_EXTENSION),
        managedBase: MANAGED_BASE_FOLDER,
      };
      const requestKey = JSON.stringify(request);
      // What could not be read: its earlier entries stay as they are.
      const unread: Unread[] = [];
      let whole: WholeWalk | null = null;
      try {
        whole = await walkNow(request, requestKey);
      } catch (error) {
        console.log(SCAN_TEXTS.rootFailed, error);
        unread.push(...[...request.roots, MANAGED_BASE_FOLDER].map((path) => ({ path, error: String(error), kind: failureKind(error) })));
      }
      const walks = kinds.map((_, i) => whole?.walk.roots[request.roots.indexOf(rootPaths[i]!)]);
      walks.forEach((walk) => {
        if (!walk) return;
        for (const folder of walk.tooDeep) console.log(SCAN_TEXTS.maxDepth(folder));
        for (const folder of walk.unreadable) {
          console.log(SCAN_TEXTS.unreadableLog(folder.path, folder.error));
          if (!unread.some((known) => known.path === folder.path)) unread.push(folder);
        }
      });
      for (const folder of whole?.walk.managedUnreadable ?? []) {
        console.log(SCAN_TEXTS.unreadableLog(folder.path, folder.error));
        unread.push(folder);
      }

      const installations = manifest.installations;
      const known = memo?.installations === installations ? memo : null;
      const earlierList = known ? known.discovered : installations.filter((r) => r.installStrategy === "discovered");
      // Files another record installed belong to it.
      const owned = known
        ? known.owned
        : installations.filter((r) => r.installStrategy !== "discovered").flatMap((r) => [...r.installedFiles, r.installFolder]);
      // Everything besides the walk that the entries are made from.
      const inputs = JSON.stringify([kinds.map((kind) => [kind, roots[kind].path]), unread]);
      // The last scan's entries still stand for the files that did not change
      // when all else they were made from is as it was: the same kinds and
      // roots, the same folders unread, the same files owned, and as the
      // manifest's root-scan entries the very ones that scan left there.
      const reuse =
        memo !== null &&
        whole !== null &&
        whole.changed !== null &&
        memo.inputs === inputs &&
        sameList(earlierList, memo.discovered) &&
        sameList(owned, memo.owned)
          ? { changed: whole.changed, byPath: memo.byPath }
          : null;
      const outcome =
        reuse && reuse.changed.size === 0
          ? memo!.outcome
          : buildOutcome({
              kinds,
              rootPaths,
              roots,
              files: walks.map((walk) => walk?.files ?? []),
              managed: whole?.walk.managed ?? [],
              owned: new Set(owned),
              earlierList,
              unread,
              reuse,
            });
      // What the manifest holds after this scan, for the next one.
      const remember = (left: InstalledItemsManifest) => {
        if (!whole) return;
        const discovered = left === manifest ? earlierList : left.installations.filter((r) => r.installStrategy === "discovered");
        const byPath = memo && outcome === memo.outcome && discovered === earlierList ? memo.byPath : byFilePath(discovered);
        memo = { request: requestKey, walk: whole.walk, inputs, installations: left.installations, discovered, owned, byPath, outcome };
      };

      let filesScanned = 0;
      let found = 0;
      // Kinds that share a root share its walk: its files are counted once.
      const counted = new Set<unknown>();
      kinds.forEach((kind, i) => {
        if (!walks[i]) return;
        if (!counted.has(walks[i])) filesScanned += walks[i].filesScanned;
        counted.add(walks[i]);
        const matches = outcome.matches[i]!;
        found += matches;
        deps.set({ scanProgress: { phase: SCAN_TEXTS.scanningKind(kind.toUpperCase()), filesScanned, found } });
        updateToast(toastId, {
          message: scanToastText("install.scanningKind", {
            kind: kind.toUpperCase(),
            files: filesScanned.toLocaleString(),
            count: matches.toLocaleString(),
          }),
        });
      });

      const { n, said } = outcome;
      const unreadNote = said > 0 ? ` ${SCAN_TEXTS.unreadable(said)}` : "";
      const unreadToastNote = said > 0 ? ` ${scanToastText("install.scanUnreadable", { count: said })}` : "";
      // The toast says how many files the scan found and how many of them
      // no earlier scan had found, in the interface's language.
      const earlierIds = new Set(earlierList.map((r) => r.pluginId));
      const fresh = outcome.next.slice(0, n).filter((r) => !earlierIds.has(r.pluginId)).length;
      const foundToastText =
        fresh === 0 ? scanToastText("install.scanNoneNew", { files: n }) : scanToastText("install.scanSomeNew", { count: fresh, files: n });
      const finish = (message: string) => {
        finishToast({
          type: said > 0 ? "warning" : "info",
          title: t("install.scanDoneTitle"),
          message: foundToastText + unreadToastNote,
          duration: 3000,
        });
        return message + unreadNote;
      };
      const dirs = await withMadeFolders(outcome.dirs);
      if (!sameDirs(dirs, deps.get().scannedDirs)) deps.set({ scannedDirs: dirs });
      if (n === 0) {
        remember(manifest);
        return { discovered: 0, message: finish(SCAN_TEXTS.noneFound) };
      }
      // The manifest is written only when what the scan found differs from
      // what the manifest holds already; what the last scan left stands.
      if (outcome === memo?.outcome || outcome.same) remember(manifest);
      else {
        memo = null;
        let written: InstalledItemsManifest;
        const held = deps.get().manifest;
        try {
          written = await deps.apply((current) => {
            // One pass with the result of upserting each entry in turn.
            const installations = current.installations.filter((r) => r.installStrategy !== "discovered");
            const index = new Map(installations.map((r, i) => [r.pluginId, i]));
            for (const entry of outcome.next) {
              const at = index.get(entry.pluginId);
              if (at === undefined) {
                index.set(entry.pluginId, installations.length);
                installations.push(entry);
              } else installations[at] = entry;
            }
            return addActivity({ ...current, installations }, "catalog_refreshed", SCAN_TEXTS.discoveredActivity(n));
          });
        } catch {
          // The entries reached the store before the write. A write reported
          // as failed may have landed after all: the page takes what the disk
          // holds, and when that cannot be read, what it held before.
          const put = deps.get().manifest;
          await deps.reload();
          if (deps.get().manifest === put) deps.set({ manifest: held });
          finishToast({
            type: "error",
            title: t("install.scanSaveFailedTitle"),
            message: scanToastText("install.scanSaveFailedMessage", { count: n }),
            duration: 5000,
          });
          return { discovered: n, message: SCAN_TEXTS.saveFailed(n) };
        }
        remember(written);
      }
      return { discovered: n, message: finish(SCAN_TEXTS.discovered(n)) };
    } finally {
      deps.set({ isScanning: false, scanProgress: null });
      if (toastOpen)
        updateToast(toastId, {
          type: "info",
          title: t("install.scanDoneTitle"),
          message: scanToastText("install.scanNoneNew", { files: 0 }),
          duration: 3000,
        });
    }
  }

  // Folders made in this window, each under the kind it was made in. A
  // folder with no file in it is not found by a walk, so every scan lists
  // these again while they are there.
  const made = new Map<string, RootKind>();

  // The scan's folders with the folders made here that are still there, each
  // with its parents up to its kind's root so that the tree reaches it.
  async function withMadeFolders(dirs: ScannedDirs): Promise<ScannedDirs> {
    if (made.size === 0) return dirs;
    let there: Set<string>;
    try {
      there = new Set(await existingPaths([...made.keys()]));
    } catch {
      return dirs;
    }
    const roots = deps.get().manifest.hostApps.davinciResolve.installRoots;
    const next = { ...dirs };
    for (const [path, kind] of made) {
      const root = trimTrailingSeparators(roots[kind].path ?? "");
      if (!there.has(path) || !root || !isInsideFolder(path, root)) {
        made.delete(path);
        continue;
      }
      const added: string[] = [];
      for (let dir = path; dir !== root && isInsideFolder(dir, root); dir = parentPath(dir)) {
        if (!next[kind].includes(dir)) added.push(dir);
      }
      if (added.length > 0) next[kind] = [...next[kind], ...added.reverse()];
    }
    return next;
  }

  const rootList = async () => [...new Set(Object.values(await usableRoots(deps.get().manifest)).filter(Boolean))];
  const rescan = (tag: string) => scanInstallRoots().catch((error) => console.log(tag, error));
  const badName = (name: string) => /[/\\]/.test(name) || name === "." || name === "..";

  async function createDirUnder(parent: string, name: string, kind?: RootKind): Promise<string | null> {
    const trimmed = name.trim();
    if (!trimmed) return null;
    if (badName(trimmed)) throw new Error(MAINTENANCE_TEXTS.badFolderName);
    const path = joinPaths(parent, trimmed);
    if (isDesktopMode()) {
      await holdingRoot(parent, deps.get().manifest);
      if (await folderExists(path)) return null;
      await createFolder(path, await rootList());
    }
    const holder = kindHoldingFolder(path, deps.get().manifest.hostApps.davinciResolve.installRoots, deps.get().scannedDirs, kind);
    if (holder) made.set(path, holder);
    await rescan(FOLDER_LOG.createDirUnder);
    if (holder && isDesktopMode()) {
      const dirs = deps.get().scannedDirs;
      const next = await withMadeFolders(dirs);
      if (!sameDirs(next, dirs)) deps.set({ scannedDirs: next });
    } else if (holder) {
      const dirs = deps.get().scannedDirs;
      if (!dirs[holder].includes(path)) deps.set({ scannedDirs: { ...dirs, [holder]: [...dirs[holder], path] } });
    }
    return path;
  }

  async function renameDir(oldPath: string, newPath: string): Promise<void> {
    const target = newPath.trim();
    if (!target || target === oldPath) return;
    if (hasParentComponent(target) || target.split(/[/\\]/).includes(".")) throw new Error(MAINTENANCE_TEXTS.badFolderName);
    if (isDesktopMode()) {
      await holdingRoot(oldPath, deps.get().manifest, true);
      await holdingRoot(target, deps.get().manifest, true);
      if (await folderExists(target)) throw new Error(MAINTENANCE_TEXTS.folderExists(target));
      await renameFile(oldPath, target);
    }
    for (const [path, kind] of [...made]) {
      if (path !== oldPath && !isInsideFolder(path, oldPath)) continue;
      made.delete(path);
      made.set(target + path.slice(oldPath.length), kind);
    }
    await deps.apply((manifest) => ({
      ...manifest,
      updatedAt: nowIso(),
      installations: manifest.installations.map((r) => movedRecord(r, oldPath, target)),
    }));
    await rescan(FOLDER_LOG.renameDir);
  }

  async function moveFileToDir(filePath: string, targetDir: string): Promise<void> {
    const name = baseName(filePath);
    if (filePath === targetDir || !name) return;
    const target = joinPaths(targetDir, name);
    if (isDesktopMode()) {
      await holdingRoot(filePath, deps.get().manifest, true);
      await holdingRoot(targetDir, deps.get().manifest);
      if (await pathExists(target)) throw new Error(MAINTENANCE_TEXTS.fileExists(name));
      await renameFile(filePath, target);
    }
    await deps.apply((manifest) => ({
      ...manifest,
      updatedAt: nowIso(),
      installations: manifest.installations.map((r) =>
        r.installFolder === filePath
          ? { ...r, installFolder: target, installedFiles: r.installedFiles.map((f) => (f === filePath ? target : f)) }
          : r,
      ),
    }));
    await rescan(FOLDER_LOG.moveFileToDir);
  }

  return { refreshFromInstallRoots, scanInstallRoots, createDirUnder, renameDir, moveFileToDir };
}

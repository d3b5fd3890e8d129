// Disable and enable as one transaction: the moves and the record's change
// are written to the add-on's journal before anything moves, so that a start
// after a kill finishes what was cut short.
//
// The protocol:
//   plan     Every move (source, destination) and the record's new places
//            are decided first, every destination free.
//   journal  The journal is written under the add-on's lease: no install of
//            the add-on begins over it, and none is under way.
//   move     The moves run in order. A move between disks copies to a hidden
//            temporary name in the destination and renames it, then removes
//            the source: after a kill each file is whole at its source or
//            its destination, or whole at its destination with a remainder at
//            its source.
//   record   The record's change is written into the manifest; then the
//            journal goes.
//   failure  A move that fails takes the moves done back, last first, and the
//            journal goes; when that too fails, the journal stays.
//   recover  A start finishes every journal left: a move whose destination is
//            there is done (its source remainder removed), one whose source
//            alone is there is made again; then the record's change is
//            written unless the record already has it, and the journal goes.

import { createFolder, deleteFile, pathExists, readDirectory, removeDirIfEmpty, renameFile } from "../lib/commandBridge";
import { DISABLED_FOLDER, MANAGED_BASE_FOLDER } from "./constants";
import { addActivity, mapRecords } from "./model";
import { isStrictlyInside, parentPath } from "./paths";
import { MAINTENANCE_TEXTS, RECOVERY_TEXTS } from "./texts";
import type { InstallationRecord, InstalledItemsManifest } from "./types";

export interface ToggleJournal {
  kind: "toggle";
  pluginId: string;
  pluginName: string;
  enabling: boolean;
  moveSources: string[];
  moveTargets: string[];
  // The record's places once the moves are done.
  installFolder: string;
  installFolderPaths: string[] | null;
  originalInstallFolder: string | null;
  originalInstallFolders: string[] | null;
}

const isText = (value: unknown): value is string => typeof value === "string";
const isTextList = (value: unknown): value is string[] => Array.isArray(value) && value.every(isText);

/** The toggle journal a stored value holds, with only its fields; null when it is none. */
export function toggleJournalFrom(value: unknown): ToggleJournal | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (v.kind !== "toggle" || !isText(v.pluginId) || v.pluginId === "" || !isText(v.pluginName)) return null;
  if (typeof v.enabling !== "boolean" || !isTextList(v.moveSources) || !isTextList(v.moveTargets)) return null;
  if (v.moveSources.length !== v.moveTargets.length || !isText(v.installFolder)) return null;
  if (v.installFolderPaths !== null && !isTextList(v.installFolderPaths)) return null;
  if (v.originalInstallFolder !== null && !isText(v.originalInstallFolder)) return null;
  if (v.originalInstallFolders !== null && !isTextList(v.originalInstallFolders)) return null;
  return {
    kind: "toggle",
    pluginId: v.pluginId,
    pluginName: v.pluginName,
    enabling: v.enabling,
    moveSources: [...v.moveSources],
    moveTargets: [...v.moveTargets],
    installFolder: v.installFolder,
    installFolderPaths: v.installFolderPaths === null ? null : [...v.installFolderPaths],
    originalInstallFolder: v.originalInstallFolder,
    originalInstallFolders: v.originalInstallFolders === null ? null : [...v.originalInstallFolders],
  };
}

// The record with the journal's places and status.
function moved(record: InstallationRecord, journal: ToggleJournal): InstallationRecord {
  const { lastError: _e, originalInstallFolder: _a, originalInstallFolders: _b, ...rest } = record;
  const installFolders = record.installFolders?.map((entry, i) => ({ ...entry, path: journal.installFolderPaths?.[i] ?? entry.path }));
  return {
    ...rest,
    ...(journal.enabling
      ? {}
      : {
          ...(journal.originalInstallFolder !== null ? { originalInstallFolder: journal.originalInstallFolder } : {}),
          ...(journal.originalInstallFolders !== null ? { originalInstallFolders: journal.originalInstallFolders } : {}),
        }),
    installFolder: journal.installFolder,
    ...(installFolders ? { installFolders } : {}),
    status: journal.enabling ? "installed" : "disabled",
  };
}

/** The manifest with the toggle's record change and its activity entry. */
export function applyToggle(manifest: InstalledItemsManifest, journal: ToggleJournal): InstalledItemsManifest {
  return addActivity(
    mapRecords(manifest, journal.pluginId, (r) => moved(r, journal)),
    journal.enabling ? "install_succeeded" : "uninstall_succeeded",
    journal.enabling ? MAINTENANCE_TEXTS.enabled(journal.pluginName) : MAINTENANCE_TEXTS.disabled(journal.pluginName),
    journal.pluginId,
  );
}

// Whether the record already has the journal's change.
function recorded(manifest: InstalledItemsManifest, journal: ToggleJournal): boolean {
  const record = manifest.installations.find((r) => r.pluginId === journal.pluginId);
  return (
    record === undefined ||
    (record.status === (journal.enabling ? "installed" : "disabled") && record.installFolder === journal.installFolder)
  );
}

const inDisabledFolder = (path: string) => isStrictlyInside(path, DISABLED_FOLDER);

// Moves the source to the destination, making the destination's folder when
// it is one of the disabled add-ons' folders. That folder is made inside the
// folder that holds the managed base folder, never that folder itself: one
// on a disk that is not there is an error.
export async function moveOne(source: string, target: string): Promise<void> {
  if (inDisabledFolder(target)) await createFolder(parentPath(target), [parentPath(MANAGED_BASE_FOLDER)]);
  await renameFile(source, target);
}

// Removes what a move left at its source, entry by entry; a link is removed
// itself, never followed.
async function removeRemainder(path: string): Promise<void> {
  const self = (await readDirectory(parentPath(path))).find((entry) => entry.path === path);
  if (self?.is_dir && !self.is_symlink) await removeTree(path, 0);
  else await deleteFile(path);
}

async function removeTree(folder: string, depth: number): Promise<void> {
  for (const entry of await readDirectory(folder)) {
    if (entry.is_dir && !entry.is_symlink && depth < 32) await removeTree(entry.path, depth + 1);
    else await deleteFile(entry.path);
  }
  await removeDirIfEmpty(folder);
}

/**
 * Finishes a toggle left by an earlier run (see the protocol above); gives
 * the log's lines.
 */
export async function finishToggle(
  journal: ToggleJournal,
  manifest: () => InstalledItemsManifest,
  record: (change: (manifest: InstalledItemsManifest) => InstalledItemsManifest) => Promise<void>,
): Promise<string[]> {
  const log: string[] = [];
  for (let i = 0; i < journal.moveSources.length; i++) {
    const source = journal.moveSources[i]!;
    const target = journal.moveTargets[i]!;
    const [sourceThere, targetThere] = await Promise.all([pathExists(source), pathExists(target)]);
    if (targetThere && sourceThere) {
      // The move's copy is whole; what is left at the source is a remainder.
      await removeRemainder(source);
      log.push(RECOVERY_TEXTS.logMoveRemainderRemoved(source));
    } else if (sourceThere) {
      await moveOne(source, target);
      log.push(RECOVERY_TEXTS.logMoveFinished(source, target));
    }
  }
  if (!recorded(manifest(), journal)) await record((m) => applyToggle(m, journal));
  log.push(journal.enabling ? RECOVERY_TEXTS.logEnableFinished(journal.pluginName) : RECOVERY_TEXTS.logDisableFinished(journal.pluginName));
  return log;
}

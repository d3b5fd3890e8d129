// The journal of an install in progress, and the start-up recovery that
// finishes or undoes an install that the program did not live to finish.
//
// An install writes its journal record before its first file lands in
// Resolve's folders and removes it once its outcome is in the manifest. A
// record found at start therefore names an install that was interrupted: if
// its record reached the manifest it is finished (the backup goes), else an
// update is rolled back from its backup and a fresh install removes the files
// it wrote. The recovery then removes what interrupted installs leave behind.

import { z } from "zod";

import {
  getManifestPath,
  listInstallJournals,
  pathExists,
  readDirectory,
  removeDirIfEmpty,
  removeInstallJournal,
  removeInstallLeftovers,
  removeUpdateBackup,
  restoreUpdateBackup,
  deleteFile,
  writeInstallJournal,
} from "../lib/commandBridge";
import { addActivity } from "./model";
import { CATALOG_TEXTS, RECOVERY_TEXTS } from "./texts";
import type { InstalledItemsManifest } from "./types";

const journalSchema = z.object({
  pluginId: z.string().min(1),
  pluginName: z.string(),
  version: z.string(),
  isUpdate: z.boolean(),
  backupId: z.string().nullable(),
  // The installedAt of the record the install replaces (null: none), so that
  // a record with another one is the install's own.
  previousInstalledAt: z.string().nullable(),
  // Every file the install may write, the marker among them.
  targets: z.array(z.string()),
  // Targets that were there before a fresh install: never the install's to remove.
  preexisting: z.array(z.string()),
  // Folders the install created, outermost first.
  createdFolders: z.array(z.string()),
  // The install roots and folders it writes into, for the leftovers.
  roots: z.array(z.string()),
  folders: z.array(z.string()),
});

export type InstallJournal = z.infer<typeof journalSchema>;

function parseJournal(text: string): InstallJournal | null {
  try {
    const parsed = journalSchema.safeParse(JSON.parse(text));
    return parsed.success ? parsed.data : null;
  } catch {
    return null;
  }
}

const unique = (paths: string[]) => Array.from(new Set(paths));

export async function existingOf(paths: string[]): Promise<string[]> {
  const found: string[] = [];
  for (const path of unique(paths)) if (await pathExists(path)) found.push(path);
  return found;
}

export async function writeJournal(journal: InstallJournal): Promise<void> {
  await writeInstallJournal(journal.pluginId, JSON.stringify(journal));
}

export async function removeJournal(pluginId: string): Promise<void> {
  await removeInstallJournal(pluginId);
}

// Removes what a fresh install wrote: its files (never one that was there
// before it) and the folders it created, once they are empty.
export async function undoFreshInstall(journal: InstallJournal): Promise<void> {
  const keep = new Set(journal.preexisting);
  for (const path of unique(journal.targets)) if (!keep.has(path)) await deleteFile(path);
  for (const folder of [...journal.createdFolders].reverse()) await removeDirIfEmpty(folder).catch(() => false);
}

// Whether the manifest holds the outcome of the journal's install.
function committed(manifest: InstalledItemsManifest, journal: InstallJournal): boolean {
  const record = manifest.installations.find((r) => r.pluginId === journal.pluginId);
  return record !== undefined && record.status === "installed" && record.installedAt !== journal.previousInstalledAt;
}

// Plug-ins whose latest install entry in the activity is a start without an
// outcome: an install ended before it wrote anything (or before its journal).
function startedWithoutOutcome(manifest: InstalledItemsManifest): Map<string, string> {
  const open = new Map<string, string>();
  const seen = new Set<string>();
  for (const entry of manifest.activity) {
    const id = entry.pluginId;
    if (!id || seen.has(id)) continue;
    if (entry.type === "install_started") {
      open.set(id, entry.message);
      seen.add(id);
    } else if (entry.type === "install_succeeded" || entry.type === "install_failed") seen.add(id);
  }
  return open;
}

export interface RecoveryReport {
  // Records the outcomes in a manifest (made again on a fresh read when
  // another window wrote in between).
  record: (manifest: InstalledItemsManifest) => InstalledItemsManifest;
  // Names of the add-ons whose files the recovery changed.
  changed: string[];
  // One line per action, for the log.
  log: string[];
  // How many outcomes `record` adds.
  recorded: number;
}

const dataDirOf = (manifestPath: string) => manifestPath.slice(0, Math.max(0, manifestPath.lastIndexOf("/")));

async function removeOrphanBackups(keep: Set<string>, log: string[]): Promise<void> {
  let entries: Array<{ name: string; is_dir: boolean }>;
  try {
    entries = await readDirectory(`${dataDirOf(await getManifestPath())}/update-backups`);
  } catch {
    return;
  }
  // A backup that no journal names was being made when the program ended:
  // no file had been replaced yet.
  for (const entry of entries) {
    if (!entry.is_dir || keep.has(entry.name) || !/^[A-Za-z0-9-]+$/.test(entry.name)) continue;
    await removeUpdateBackup(entry.name);
    log.push(RECOVERY_TEXTS.logBackupRemoved(entry.name));
  }
}

async function removeLeftovers(roots: string[], folders: string[], log: string[]): Promise<void> {
  try {
    const answer = await removeInstallLeftovers(unique(roots), unique(folders));
    const removed = Array.isArray(answer?.removed) ? answer.removed : [];
    for (const path of removed) if (typeof path === "string") log.push(RECOVERY_TEXTS.logLeftoverRemoved(path));
  } catch (error) {
    log.push(RECOVERY_TEXTS.logLeftoversFailed(error instanceof Error ? error.message : String(error)));
  }
}

/**
 * Finishes or undoes every interrupted install, judged on the manifest just
 * read; the report records the outcomes (the caller writes them).
 */
export async function recoverInterruptedInstalls(manifest: InstalledItemsManifest): Promise<RecoveryReport> {
  const log: string[] = [];
  const changed: string[] = [];
  const outcomes: Array<[string, string]> = [];
  const failed = (pluginId: string, name: string, why: string) => outcomes.push([pluginId, CATALOG_TEXTS.installFailedActivity(name, why)]);
  const texts = await listInstallJournals().catch(() => [] as string[]);
  const journals = texts.map(parseJournal).filter((j): j is InstallJournal => j !== null);
  const keepBackups = new Set<string>();
  const roots = Object.values(manifest.hostApps.davinciResolve.installRoots)
    .map((root) => root.path)
    .filter((path): path is string => typeof path === "string" && path !== "");
  const folders: string[] = [];
  const open = startedWithoutOutcome(manifest);

  for (const journal of journals) {
    folders.push(...journal.folders);
    roots.push(...journal.roots);
    open.delete(journal.pluginId);
    try {
      if (committed(manifest, journal)) {
        if (journal.backupId) await removeUpdateBackup(journal.backupId);
        log.push(RECOVERY_TEXTS.logFinished(journal.pluginName, journal.version));
      } else if (journal.isUpdate) {
        if (journal.backupId) {
          await restoreUpdateBackup(journal.backupId, unique(journal.targets));
          await removeUpdateBackup(journal.backupId);
        }
        failed(journal.pluginId, journal.pluginName, RECOVERY_TEXTS.updateInterrupted);
        changed.push(journal.pluginName);
        log.push(RECOVERY_TEXTS.logUpdateRolledBack(journal.pluginName, journal.version));
      } else {
        await undoFreshInstall(journal);
        failed(journal.pluginId, journal.pluginName, RECOVERY_TEXTS.installInterrupted);
        changed.push(journal.pluginName);
        log.push(RECOVERY_TEXTS.logInstallUndone(journal.pluginName, journal.version));
      }
      await removeJournal(journal.pluginId);
    } catch (error) {
      // Kept, with its backup, for the next start to try again.
      if (journal.backupId) keepBackups.add(journal.backupId);
      log.push(RECOVERY_TEXTS.logFailed(journal.pluginName, error instanceof Error ? error.message : String(error)));
    }
  }
  for (const [pluginId] of open) {
    const name = manifest.installations.find((r) => r.pluginId === pluginId)?.pluginName ?? pluginId;
    failed(pluginId, name, RECOVERY_TEXTS.startInterrupted);
    log.push(RECOVERY_TEXTS.logStartRecorded(name));
  }
  await removeOrphanBackups(keepBackups, log);
  await removeLeftovers(roots, folders, log);
  const record = (current: InstalledItemsManifest) =>
    outcomes.reduce((m, [pluginId, message]) => addActivity(m, "install_failed", message, pluginId), current);
  return { record, changed, log, recorded: outcomes.length };
}

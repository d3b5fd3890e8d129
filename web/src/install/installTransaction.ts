// The install road as one transaction, and the start-up recovery that ends
// every transaction the program did not live to end.
//
// The protocol, in the order an install runs it:
//   backup   An update first copies the old files into an update backup in
//            the data folder; nothing in Resolve's folders has changed yet.
//   begin    Before its first file lands, the install writes its journal: the
//            files and folders it may write, the backup, and what was there.
//   staging  The package is extracted into a staging folder inside the root
//            (or the data folder's temporary folder) and removed afterwards.
//   place    The files are copied into place, each through a hidden
//            temporary sibling renamed over its target.
//   commit   An update deletes the old files the new version no longer has;
//            the new record and its outcome are written into the manifest;
//            then the backup goes and, last, the journal.
//   undo     A failure after the backup takes the files back: an update is
//            restored from its backup, a fresh install removes only what it
//            wrote. Its outcome is recorded, then the backup and the journal
//            go. When the undo or the record fails, both stay for the next
//            start.
//   recover  At the first load of a start of the program, each journal left
//            behind is ended: finished when its record is in the manifest,
//            else undone; its outcome is recorded unless it already is; then
//            its backup, its leftovers (staging folders, temporary siblings,
//            extraction folders) and last the journal itself are removed. Each
//            step can be repeated, so a recovery that is itself ended is
//            finished by the next start. A backup that no journal names was
//            being made when the program ended and is removed.

import {
  createUpdateBackup,
  deleteFile,
  existingPaths,
  getManifestPath,
  installLayout,
  isDesktopMode,
  listInstallJournals,
  openInstallLease,
  readDirectory,
  removeDirIfEmpty,
  removeInstallJournal,
  removeInstallLeftovers,
  removeUpdateBackup,
  restoreUpdateBackup,
  writeInstallJournal,
} from "../lib/commandBridge";
import { MARKER_FILE_NAME } from "./constants";
import { errorMessage, Failure, failureKind } from "../lib/failure";
import { addActivity } from "./model";
import type { PlannedWrites } from "./packageInstall";
import { hasParentComponent, isStrictlyInside } from "./paths";
import { usableRoots } from "./rootGuard";
import { CATALOG_TEXTS, isCatalogStart, RECOVERY_TEXTS } from "./texts";
import { finishToggle, toggleJournalFrom, type ToggleJournal } from "./toggleJournal";
import type { InstallationRecord, InstalledItemsManifest } from "./types";
import { managedFoldersOf } from "./uninstallPlan";

const BACKUP_ID = /^[A-Za-z0-9-]+$/;

export interface InstallJournal {
  pluginId: string;
  pluginName: string;
  version: string;
  isUpdate: boolean;
  backupId: string | null;
  // The installedAt of the record the install replaces (null: none), so that
  // a record with another one is the install's own.
  previousInstalledAt: string | null;
  // Every file the install may write, the marker among them.
  targets: string[];
  // Targets that were there before a fresh install: never the install's to remove.
  preexisting: string[];
  // Folders the install created, outermost first.
  createdFolders: string[];
  // The install roots and folders it writes into, for the leftovers.
  roots: string[];
  folders: string[];
  // Why the install could not end itself, when it lived to say so.
  failure?: string;
  // The outcome a recovery decided before it changed any file, so that a
  // recovery ended halfway records the same words when it is run again.
  outcome?: string;
}

const LIST_FIELDS = ["targets", "preexisting", "createdFolders", "roots", "folders"] as const;

const isText = (value: unknown): value is string => typeof value === "string";
const isTextList = (value: unknown): value is string[] => Array.isArray(value) && value.every(isText);

/**
 * The journal a stored value holds, with only the fields a journal has; null
 * when a field is missing or of the wrong kind. A journal is outside input:
 * whatever it holds beyond its fields is dropped, never written back.
 */
export function journalFrom(value: unknown): InstallJournal | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (!isText(v.pluginId) || v.pluginId.length === 0 || !isText(v.pluginName) || !isText(v.version)) return null;
  if (typeof v.isUpdate !== "boolean") return null;
  if (v.backupId !== null && !(isText(v.backupId) && BACKUP_ID.test(v.backupId))) return null;
  if (v.previousInstalledAt !== null && !isText(v.previousInstalledAt)) return null;
  if (!LIST_FIELDS.every((field) => isTextList(v[field]))) return null;
  for (const field of ["failure", "outcome"] as const) if (v[field] !== undefined && !isText(v[field])) return null;
  const journal: InstallJournal = {
    pluginId: v.pluginId,
    pluginName: v.pluginName,
    version: v.version,
    isUpdate: v.isUpdate,
    backupId: v.backupId,
    previousInstalledAt: v.previousInstalledAt,
    targets: [...(v.targets as string[])],
    preexisting: [...(v.preexisting as string[])],
    createdFolders: [...(v.createdFolders as string[])],
    roots: [...(v.roots as string[])],
    folders: [...(v.folders as string[])],
  };
  if (isText(v.failure)) journal.failure = v.failure;
  if (isText(v.outcome)) journal.outcome = v.outcome;
  return journal;
}

function parseJournal(text: string): InstallJournal | null {
  try {
    return journalFrom(JSON.parse(text));
  } catch {
    return null;
  }
}

function parseToggle(text: string): ToggleJournal | null {
  try {
    return toggleJournalFrom(JSON.parse(text));
  } catch {
    return null;
  }
}

const unique = (paths: string[]) => Array.from(new Set(paths));
const parentOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/")));

// Which of the paths are there, asked in one call.
async function existingOf(paths: string[]): Promise<string[]> {
  const asked = unique(paths);
  return asked.length === 0 ? [] : existingPaths(asked);
}

const writeJournal = (journal: InstallJournal, lease: string) => writeInstallJournal(journal.pluginId, JSON.stringify(journal), lease);

// Takes the files of a transaction back: an update from its backup (every
// path the new version may have written goes, the old files come back), a
// fresh install by removing what it wrote (never a file that was there
// before it) and the folders it created, once they are empty.
async function undoFiles(journal: InstallJournal, newPaths: string[]): Promise<void> {
  if (journal.isUpdate) {
    if (journal.backupId !== null) await restoreUpdateBackup(journal.backupId, unique(newPaths));
    return;
  }
  const keep = new Set(journal.preexisting);
  for (const path of unique(journal.targets)) if (!keep.has(path)) await deleteFile(path);
  for (const folder of [...journal.createdFolders].reverse()) await removeDirIfEmpty(folder).catch(() => false);
}

// The manifest's usable roots: a root the rule for roots refuses is none.
const rootPathsOf = async (manifest: InstalledItemsManifest) => Object.values(await usableRoots(manifest)).filter((path) => path !== "");

// Paths of a record that an update may back up, restore or delete: only
// those strictly inside one of its managed folders and free of "..".
function safeRecordedPaths(record: InstallationRecord, paths: string[]): string[] {
  const folders = managedFoldersOf(record);
  return paths.filter((path) => {
    const safe = !hasParentComponent(path) && folders.some((folder) => isStrictlyInside(path, folder));
    if (!safe) console.warn(CATALOG_TEXTS.skippedPath(path));
    return safe;
  });
}

export interface TransactionDeps {
  manifest(): InstalledItemsManifest;
  applyWhenWritten(change: (manifest: InstalledItemsManifest) => InstalledItemsManifest): Promise<InstalledItemsManifest>;
  writeCurrent(pluginId?: string): Promise<void>;
}

export interface TransactionSubject {
  pluginId: string;
  pluginName: string;
  version: string;
  // The record an update replaces; none for a fresh install.
  old: InstallationRecord | undefined;
}

/** One install or update of one add-on, step by step (see the protocol above). */
export function openTransaction(deps: TransactionDeps, subject: TransactionSubject) {
  const { old } = subject;
  const isUpdate = old !== undefined;
  let backupId: string | null = null;
  let journal: InstallJournal | null = null;
  // The back-end's lease of this transaction: while this page lives, no
  // recovery takes its journal, its backup or its leftovers.
  let lease: Promise<string> | null = null;
  const leaseOf = (): Promise<string> => {
    lease ??= openInstallLease(subject.pluginId).catch((error: unknown) => {
      lease = null;
      throw error;
    });
    return lease;
  };

  // Takes the lease as the install starts, before its backup; a lease that
  // cannot be had now is asked for again at begin, which then fails.
  async function start(): Promise<void> {
    if (isDesktopMode()) await leaseOf().catch(() => {});
  }

  // The journal as it stands; before begin, one that names no file.
  const current = (): InstallJournal =>
    journal ?? {
      pluginId: subject.pluginId,
      pluginName: subject.pluginName,
      version: subject.version,
      isUpdate,
      backupId,
      previousInstalledAt: old?.installedAt ?? null,
      targets: [],
      preexisting: [],
      createdFolders: [],
      roots: [],
      folders: [],
    };

  // Backs the old files of an update up (once); gives the failure.
  async function backup(): Promise<Failure | null> {
    if (!isUpdate || backupId !== null) return null;
    if (!isDesktopMode()) return new Failure(CATALOG_TEXTS.updatesNeedDesktop, "not-desktop");
    const paths = [...old.installedFiles];
    if (old.ivraManagedFolder) paths.push(`${old.ivraManagedFolder}/${MARKER_FILE_NAME}`);
    try {
      backupId = (await createUpdateBackup(safeRecordedPaths(old, paths))).backupId;
      return null;
    } catch (error) {
      return new Failure(errorMessage(error, CATALOG_TEXTS.backupDefault), failureKind(error));
    }
  }

  // Written before the first file lands, so that a start after a crash can
  // finish or undo the install.
  async function begin({ targets, folders }: PlannedWrites): Promise<void> {
    // The folders and, for a fresh install, the targets there already, in one question.
    const there = new Set(await existingOf(isUpdate ? folders : [...folders, ...targets]));
    const entry: InstallJournal = {
      ...current(),
      targets,
      preexisting: isUpdate ? [] : unique(targets).filter((path) => there.has(path)),
      createdFolders: folders.filter((folder) => !there.has(folder)),
      roots: await rootPathsOf(deps.manifest()),
      folders,
    };
    await writeJournal(entry, await leaseOf());
    journal = entry;
  }

  // Takes the files back; gives a failure's text.
  async function undo(newPaths: string[]): Promise<string | null> {
    if (isUpdate ? backupId === null : journal === null) return null;
    try {
      await undoFiles(current(), newPaths);
      return null;
    } catch (error) {
      return errorMessage(error, isUpdate ? CATALOG_TEXTS.restoreDefault : CATALOG_TEXTS.undoDefault);
    }
  }

  // The transaction is over: its backup, then its journal, go.
  async function end(): Promise<void> {
    if (backupId !== null) await removeUpdateBackup(backupId).catch(() => {});
    if (journal !== null) await removeInstallJournal(subject.pluginId, await leaseOf()).catch(() => {});
  }

  // Keeps why the install failed in its journal, for a start that finds the
  // journal still there; a journal that cannot be written keeps its words.
  async function note(failure: string): Promise<void> {
    if (journal === null) return;
    const entry = { ...journal, failure };
    if (
      await leaseOf()
        .then((held) => writeJournal(entry, held))
        .then(
          () => true,
          () => false,
        )
    )
      journal = entry;
  }

  // Undoes the files after a failure, records the failure with record(), and
  // ends the transaction when both succeeded. Gives the failures of the undo
  // and the record.
  async function fail(message: string, newPaths: string[], record: () => Promise<void>): Promise<string[]> {
    await note(message);
    const failures: string[] = [];
    const undone = await undo(newPaths);
    if (undone !== null) failures.push(undone);
    try {
      await record();
    } catch (error) {
      failures.push(errorMessage(error, CATALOG_TEXTS.manifestWriteDefault));
    }
    if (failures.length === 0) await end();
    return failures;
  }

  // Puts the new record into the manifest; an update first deletes the old
  // files the new version no longer has. Once the record is on disk the
  // outcome is known and `committed` is told, before the backup and the
  // journal go (a start finishes them when the program ends first). Gives a
  // failure's text (null: done).
  async function commit(
    change: (manifest: InstalledItemsManifest) => InstalledItemsManifest,
    installedFiles: string[],
    markerPath: string | undefined,
    committed: () => void = () => {},
  ): Promise<Failure | null> {
    try {
      if (isUpdate) {
        const keep = new Set(installedFiles);
        for (const path of safeRecordedPaths(old, old.installedFiles)) if (!keep.has(path)) await deleteFile(path);
      }
      await deps.applyWhenWritten(change);
    } catch (error) {
      const message = errorMessage(error, CATALOG_TEXTS.commitDefault);
      // The failure is recorded in its own words before the journal goes; a
      // record that cannot be written leaves the journal, with its failure,
      // for the next start to record.
      const failures = await fail(message, [...installedFiles, ...(markerPath ? [markerPath] : [])], async () => {
        if (isUpdate) await deps.writeCurrent(subject.pluginId);
        await deps.applyWhenWritten((m) =>
          addActivity(m, "install_failed", CATALOG_TEXTS.installFailedActivity(subject.pluginName, message), subject.pluginId),
        );
      });
      return new Failure(failures.length > 0 ? CATALOG_TEXTS.recoveryIncomplete(message, failures) : message, failureKind(error));
    }
    committed();
    await end();
    return null;
  }

  return { start, backup, begin, undo, fail, commit };
}

export type InstallTransaction = ReturnType<typeof openTransaction>;

// Whether the manifest holds the outcome of the journal's install.
function committed(manifest: InstalledItemsManifest, journal: InstallJournal): boolean {
  const record = manifest.installations.find((r) => r.pluginId === journal.pluginId);
  return record !== undefined && record.status === "installed" && record.installedAt !== journal.previousInstalledAt;
}

// The latest entry of the plug-in's install road in the activity: its start
// ("started"), its outcome ("ended") or none. The refresh's notes use the
// same entry types but are neither.
function latestStep(manifest: InstalledItemsManifest, pluginId: string): "started" | "ended" | null {
  for (const entry of manifest.activity) {
    if (entry.pluginId !== pluginId) continue;
    if (entry.type === "install_started" && isCatalogStart(entry.message)) return "started";
    if (entry.type === "install_failed") return "ended";
    if (entry.type === "install_succeeded") return "ended";
  }
  return null;
}

// The add-on's name as its latest start gave it (the id when it has none).
function startedName(manifest: InstalledItemsManifest, pluginId: string): string {
  const start = manifest.activity.find((a) => a.pluginId === pluginId && a.type === "install_started" && isCatalogStart(a.message));
  const named = start ? /^Started installing (.+) v[^ ]*$/.exec(start.message)?.[1] : undefined;
  return named ?? pluginId;
}

export interface RecoveryHost {
  manifest(): InstalledItemsManifest;
  // Writes a change into the manifest at once.
  record(change: (manifest: InstalledItemsManifest) => InstalledItemsManifest): Promise<void>;
  // Shows what the recovery did; called before the journals of the installs
  // it ended go, so that a page that goes in between leaves them to the next
  // page, which shows them again.
  show(report: RecoveryReport): void;
}

export interface RecoveryReport {
  // Add-ons whose install the program did not live to end, and those whose
  // install failed and could not be ended then, now as they were.
  closed: string[];
  failed: string[];
  // Journals, backups and records left in place because a step was refused.
  kept: string[];
  // One line per action, for the log.
  log: string[];
}

async function dataFolder(): Promise<string> {
  return parentOf(await getManifestPath());
}

/**
 * Ends every transaction left behind by an earlier run; each step is one the
 * next start can repeat (see the protocol above).
 */
export async function recoverInterruptedInstalls(host: RecoveryHost): Promise<RecoveryReport> {
  const report: RecoveryReport = { closed: [], failed: [], kept: [], log: [] };
  let layout: Awaited<ReturnType<typeof installLayout>>;
  let data: string;
  // This recovery's lease: the journals it is given are its own to end.
  let lease: string;
  try {
    layout = await installLayout();
    data = await dataFolder();
    lease = await openInstallLease("");
  } catch (error) {
    report.log.push(RECOVERY_TEXTS.logFailedToStart(errorMessage(error, "")));
    return report;
  }
  // The data folder's own folders are never followed through a link.
  const linked = new Set<string>();
  try {
    for (const entry of await readDirectory(data)) if (entry.is_symlink) linked.add(entry.name);
  } catch (error) {
    report.log.push(RECOVERY_TEXTS.logFailedToStart(errorMessage(error, "")));
    return report;
  }
  for (const name of [layout.installJournalFolder, layout.updateBackupsFolder]) {
    if (!linked.has(name)) continue;
    report.kept.push(name);
    report.log.push(RECOVERY_TEXTS.logLinkLeft(`${data}/${name}`));
  }
  const backups = linked.has(layout.updateBackupsFolder) ? null : await backupsIn(`${data}/${layout.updateBackupsFolder}`);
  const listed = linked.has(layout.installJournalFolder)
    ? null
    : await listInstallJournals(lease).catch((error: unknown) => {
        report.log.push(RECOVERY_TEXTS.logJournalsUnreadable(errorMessage(error, "")));
        report.kept.push(layout.installJournalFolder);
        return null;
      });
  // Each journal the back-end refused stays in place and is named; the
  // others are still recovered.
  for (const line of listed?.refused ?? []) {
    report.log.push(RECOVERY_TEXTS.logJournalRefused(line));
    report.kept.push(line);
  }
  // Installs that another page runs now: what they have made is theirs.
  const live = new Set(listed?.live ?? []);
  const texts = listed?.journals ?? null;
  const journals: InstallJournal[] = [];
  const toggles: ToggleJournal[] = [];
  for (const text of texts ?? []) {
    const journal = parseJournal(text);
    const toggle = journal === null ? parseToggle(text) : null;
    if (journal !== null) journals.push(journal);
    else if (toggle !== null) toggles.push(toggle);
    else {
      report.log.push(RECOVERY_TEXTS.logJournalUnreadable);
      report.kept.push(RECOVERY_TEXTS.unreadableJournal);
    }
  }
  const keepBackups = new Set<string>();
  const withJournal = new Set<string>();
  // The installs ended, whose journals go once the report is shown.
  const ended: string[] = [];

  // A disable or an enable cut short is finished: its moves, then its record.
  for (const toggle of toggles) {
    withJournal.add(toggle.pluginId);
    try {
      report.log.push(...(await finishToggle(toggle, host.manifest, host.record)));
      ended.push(toggle.pluginId);
    } catch (error) {
      report.kept.push(toggle.pluginName);
      report.log.push(RECOVERY_TEXTS.logFailed(toggle.pluginName, errorMessage(error, "")));
    }
  }

  for (const journal of journals) {
    withJournal.add(journal.pluginId);
    if (journal.backupId) keepBackups.add(journal.backupId);
    try {
      const outside = pathOutsideRoots(journal, await rootPathsOf(host.manifest()));
      if (outside !== null) throw new Error(RECOVERY_TEXTS.outsideRoots(outside));
      await recoverOne(host, journal, backups, report, lease, live.size === 0, ended);
    } catch (error) {
      // Kept, with its backup, for the next start to try again.
      report.kept.push(journal.pluginName);
      report.log.push(RECOVERY_TEXTS.logFailed(journal.pluginName, errorMessage(error, "")));
    }
  }

  // An install ended before it wrote its journal has a start and no outcome;
  // while some journal cannot be read, no start is known to have none.
  const allRead = texts !== null && texts.length === journals.length + toggles.length && listed!.refused.length === 0;
  const manifest = host.manifest();
  for (const pluginId of allRead ? unique(manifest.activity.map((a) => a.pluginId ?? "")) : []) {
    if (!pluginId || withJournal.has(pluginId) || live.has(pluginId) || latestStep(manifest, pluginId) !== "started") continue;
    const name = manifest.installations.find((r) => r.pluginId === pluginId)?.pluginName ?? startedName(manifest, pluginId);
    await host
      .record((m) => addActivity(m, "install_failed", CATALOG_TEXTS.installFailedActivity(name, RECOVERY_TEXTS.startInterrupted), pluginId))
      .then(
        () => report.log.push(RECOVERY_TEXTS.logStartRecorded(name)),
        (error: unknown) => report.log.push(RECOVERY_TEXTS.logFailed(name, errorMessage(error, ""))),
      );
  }

  // Without every journal read, no backup can be known to be an orphan; while
  // another install runs, its backup and its staging are its own.
  if (live.size === 0) {
    if (allRead && backups !== null) await removeOrphanBackups(backups, keepBackups, report);
    await removeLeftovers(await rootPathsOf(host.manifest()), [], report);
  }
  host.show(report);
  for (const pluginId of ended) {
    await removeInstallJournal(pluginId, lease).catch((error: unknown) =>
      report.log.push(RECOVERY_TEXTS.logJournalKept(errorMessage(error, ""))),
    );
  }
  return report;
}

// The update backups there are (none when the folder is not there yet); null
// when they cannot be known.
async function backupsIn(folder: string): Promise<Set<string> | null> {
  try {
    if ((await existingOf([folder])).length === 0) return new Set();
    return new Set((await readDirectory(folder)).filter((e) => e.is_dir && !e.is_symlink).map((e) => e.name));
  } catch {
    return null;
  }
}

// The first path the journal names that is not strictly inside one of the
// install roots (or a root it names that is not one), or null.
function pathOutsideRoots(journal: InstallJournal, roots: string[]): string | null {
  const inside = (path: string) => !hasParentComponent(path) && roots.some((root) => isStrictlyInside(path, root));
  for (const path of [...journal.targets, ...journal.createdFolders, ...journal.folders]) if (!inside(path)) return path;
  return journal.roots.find((root) => !roots.includes(root)) ?? null;
}

async function recoverOne(
  host: RecoveryHost,
  journal: InstallJournal,
  backups: Set<string> | null,
  report: RecoveryReport,
  lease: string,
  sweep: boolean,
  ended: string[],
): Promise<void> {
  const { pluginId, pluginName, version } = journal;
  const old = host.manifest().installations.find((r) => r.pluginId === pluginId);
  const done = committed(host.manifest(), journal);
  if (done) {
    report.log.push(RECOVERY_TEXTS.logFinished(pluginName, version));
  } else {
    let outcome = journal.outcome;
    if (outcome === undefined) {
      outcome = await decideOutcome(journal);
      // Kept before any file changes, so a recovery ended here says the same.
      await writeJournal({ ...journal, outcome }, lease);
    }
    if (journal.backupId !== null && backups === null) throw new Error(RECOVERY_TEXTS.backupsUnknown);
    const backupThere = journal.backupId !== null && backups!.has(journal.backupId);
    // A backup goes only after its files were restored (or the update was
    // committed), so an update whose backup is gone is already as it was;
    // an outcome is recorded only once the files are back, so once it is,
    // they are not taken back again.
    const recorded = latestStep(host.manifest(), pluginId) === "ended";
    if (!recorded && (!journal.isUpdate || backupThere)) await undoFiles(journal, journal.targets);
    if (!recorded) {
      await host.record((m) => addActivity(m, "install_failed", CATALOG_TEXTS.installFailedActivity(pluginName, outcome), pluginId));
    }
    (journal.failure === undefined ? report.closed : report.failed).push(pluginName);
    report.log.push(
      journal.isUpdate ? RECOVERY_TEXTS.logUpdateRolledBack(pluginName, version) : RECOVERY_TEXTS.logInstallUndone(pluginName, version),
    );
  }
  if (journal.backupId !== null) await removeUpdateBackup(journal.backupId);
  // The temporary siblings sit beside the files of either version; the
  // staging folders are shared with installs that run now, and wait for a
  // recovery without them.
  if (sweep) {
    const folders = [...journal.folders, ...journal.targets.map(parentOf), ...(old?.installedFiles ?? []).map(parentOf)];
    const removed = await removeInstallLeftovers(unique(journal.roots), unique(folders.filter((f) => f !== "")));
    for (const path of removed.removed) report.log.push(RECOVERY_TEXTS.logLeftoverRemoved(path));
  }
  ended.push(pluginId);
}

// The words of what the recovery of this journal does.
async function decideOutcome(journal: InstallJournal): Promise<string> {
  if (journal.isUpdate) {
    return journal.failure === undefined ? RECOVERY_TEXTS.updateInterrupted : RECOVERY_TEXTS.updateFailed(journal.failure);
  }
  // An install that lived to say why it failed has undone its files itself,
  // or begun to: its own words say what happened.
  if (journal.failure !== undefined) return RECOVERY_TEXTS.installFailed(journal.failure);
  const keep = new Set(journal.preexisting);
  const written = await existingOf([...journal.targets.filter((path) => !keep.has(path)), ...journal.createdFolders]);
  return written.length === 0 ? RECOVERY_TEXTS.startInterrupted : RECOVERY_TEXTS.installInterrupted;
}

async function removeOrphanBackups(backups: Set<string>, keep: Set<string>, report: RecoveryReport): Promise<void> {
  // A backup that no journal names was being made when the program ended:
  // no file had been replaced yet.
  for (const name of backups) {
    if (keep.has(name) || !BACKUP_ID.test(name)) continue;
    try {
      await removeUpdateBackup(name);
      report.log.push(RECOVERY_TEXTS.logBackupRemoved(name));
    } catch (error) {
      report.kept.push(name);
      report.log.push(RECOVERY_TEXTS.logBackupKept(name, errorMessage(error, "")));
    }
  }
}

async function removeLeftovers(roots: string[], folders: string[], report: RecoveryReport): Promise<void> {
  try {
    const answer = await removeInstallLeftovers(unique(roots), unique(folders));
    for (const path of answer.removed) report.log.push(RECOVERY_TEXTS.logLeftoverRemoved(path));
  } catch (error) {
    report.log.push(RECOVERY_TEXTS.logLeftoversFailed(errorMessage(error, "")));
  }
}

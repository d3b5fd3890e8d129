// Installing or updating an add-on of the catalogue as one action: sign-in,
// download and verification, a backup of the old files for an update, the
// installation itself, and a commit that either keeps everything or restores
// the old files.

import { authStore } from "../account";
import { packageDownloadUrl } from "../lib/apiClient";
import {
  createUpdateBackup,
  deleteFile,
  isDesktopMode,
  pathExists,
  refreshResolveDctlLists,
  removeUpdateBackup,
  restoreUpdateBackup,
} from "../lib/commandBridge";
import { needsUpdate, type CatalogInstallItem } from "./catalogItem";
import { DOWNLOAD, MARKER_FILE_NAME, SIGN_IN_WAIT_MS } from "./constants";
import { CATALOG_TEXTS, DOWNLOAD_TEXTS } from "./texts";
import {
  downloadAndVerifyPackage,
  DownloadError,
  formatSize,
  largeDownloadNoticeOn,
  probeDownloadSize,
  type VerifiedResult,
} from "./download";
import { errorText } from "./manifestCycle";
import { addActivity, getRootForType, installedVersionOf, nowIso, upsertInstallation } from "./model";
import { existingOf, removeJournal, undoFreshInstall, writeJournal, type InstallJournal } from "./installJournal";
import { installLanguageFiles, installPackage, modifiedPathsOf, type InstallOutcome, type PlannedWrites } from "./packageInstall";
import { hasParentComponent, isStrictlyInside } from "./paths";
import { assertRootsWritable } from "./rootAccess";
import { managedFoldersOf } from "./uninstallPlan";
import type { InstallHooks, InstallResult, InstallStatus, InstallStop } from "./state";
import type { InstallationRecord, InstalledItemsManifest } from "./types";

export function waitForSignIn(timeoutMs = SIGN_IN_WAIT_MS): Promise<boolean> {
  if (authStore.getState().user) return Promise.resolve(true);
  return new Promise((resolve) => {
    let done = false;
    const finish = (value: boolean) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      unsubscribe();
      resolve(value);
    };
    const timer = setTimeout(() => finish(false), timeoutMs);
    const unsubscribe = authStore.subscribe((state) => {
      if (state.user) finish(true);
      else if (!state.isAuthModalOpen) finish(false);
    });
  });
}

export interface CatalogInstallDeps {
  manifest(): InstalledItemsManifest;
  apply(change: (manifest: InstalledItemsManifest) => InstalledItemsManifest): Promise<InstalledItemsManifest>;
  applyWhenWritten(change: (manifest: InstalledItemsManifest) => InstalledItemsManifest): Promise<InstalledItemsManifest>;
  writeCurrent(pluginId?: string): Promise<void>;
  setStatus(pluginId: string, status: InstallStatus): void;
  largeDownloadApproved(pluginId: string): boolean;
  togglePluginEnabled(pluginId: string): Promise<void>;
}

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

/** Whether a PowerGrade still came as one of the installed per-language files. */
export function someLanguageFileIsDrx(languageFiles: Record<string, string[]>): boolean {
  return Object.values(languageFiles).some((paths) => paths.some((path) => path.toLowerCase().endsWith(".drx")));
}

const unique = (paths: string[]) => Array.from(new Set(paths));
const stopped = (stop: InstallStop): InstallResult => ({ installed: false, stop });

export function createCatalogInstall(deps: CatalogInstallDeps) {
  const running = new Set<string>();

  async function installCatalogItem(
    item: CatalogInstallItem,
    requestedLanguage?: string,
    hooks: InstallHooks = {},
  ): Promise<InstallResult> {
    if (running.has(item.id)) return stopped("busy");
    running.add(item.id);
    try {
      return await run(item, requestedLanguage, hooks);
    } finally {
      running.delete(item.id);
    }
  }

  async function installCatalogPlugin(item: CatalogInstallItem, requestedLanguage?: string): Promise<boolean> {
    return (await installCatalogItem(item, requestedLanguage)).installed;
  }

  async function run(item: CatalogInstallItem, requestedLanguage: string | undefined, hooks: InstallHooks): Promise<InstallResult> {
    if (!authStore.getState().user) {
      authStore.getState().openAuthModal("login");
      if (!(await waitForSignIn())) return stopped("sign-in");
    }
    hooks.onStart?.();
    const language = item.type === "DCTL" ? "ALL" : requestedLanguage || "ALL";
    const version = item.latestVersion || "0.0.0";
    const old = deps.manifest().installations.find((record) => record.pluginId === item.id);
    const isUpdate = old !== undefined && needsUpdate(item, old);
    const status = (s: InstallStatus) => deps.setStatus(item.id, s);
    const failed = (error: string) => status({ phase: "failed", error, message: error });
    const activity = (type: Parameters<typeof addActivity>[1], message: string) =>
      deps.apply((m) => addActivity(m, type, message, item.id));

    let backupId: string | null = null;
    const backup = async (): Promise<string | null> => {
      if (!isUpdate || backupId !== null) return null;
      if (!isDesktopMode()) return CATALOG_TEXTS.updatesNeedDesktop;
      const paths = [...old!.installedFiles];
      if (old!.ivraManagedFolder) paths.push(`${old!.ivraManagedFolder}/${MARKER_FILE_NAME}`);
      try {
        backupId = (await createUpdateBackup(safeRecordedPaths(old!, paths))).backupId;
        return null;
      } catch (error) {
        return errorText(error, CATALOG_TEXTS.backupDefault);
      }
    };
    const rollback = async (newPaths: string[]): Promise<string | null> => {
      if (backupId === null) return null;
      try {
        await restoreUpdateBackup(backupId, unique(newPaths));
        return null;
      } catch (error) {
        return errorText(error, CATALOG_TEXTS.restoreDefault);
      }
    };
    const dropBackup = async () => {
      if (backupId !== null) await removeUpdateBackup(backupId).catch(() => {});
    };
    // The journal of this install, written before its first file lands, so
    // that a start after a crash can finish or undo it.
    let journal: InstallJournal | null = null;
    const beforeWrite = async ({ targets, folders }: PlannedWrites) => {
      const missingFolders: string[] = [];
      for (const folder of folders) if (!(await pathExists(folder))) missingFolders.push(folder);
      const entry: InstallJournal = {
        pluginId: item.id,
        pluginName: item.name,
        version,
        isUpdate,
        backupId,
        previousInstalledAt: old?.installedAt ?? null,
        targets,
        preexisting: isUpdate ? [] : await existingOf(targets),
        createdFolders: missingFolders,
        roots: Object.values(deps.manifest().hostApps.davinciResolve.installRoots)
          .map((root) => root.path)
          .filter((path): path is string => typeof path === "string" && path !== ""),
        folders,
      };
      await writeJournal(entry);
      journal = entry;
    };
    const endJournal = async () => {
      if (journal !== null) await removeJournal(item.id).catch(() => {});
    };
    // A fresh install that fails takes back what it wrote, as an update's
    // rollback does.
    const undoFresh = async (): Promise<string | null> => {
      if (isUpdate || journal === null) return null;
      try {
        await undoFreshInstall(journal);
        return null;
      } catch (error) {
        return errorText(error, CATALOG_TEXTS.undoDefault);
      }
    };
    const commit = async (record: InstallationRecord, outcome: InstallOutcome): Promise<string | null> => {
      const next = (m: InstalledItemsManifest) =>
        addActivity(
          upsertInstallation(m, record),
          "install_succeeded",
          CATALOG_TEXTS.succeeded(record.pluginName, record.version, outcome.keptExistingFiles),
          item.id,
        );
      if (!isUpdate) {
        try {
          await deps.applyWhenWritten(next);
        } catch (error) {
          const message = errorText(error, CATALOG_TEXTS.commitDefault);
          const undo = await undoFresh();
          if (undo === null) await endJournal();
          return undo === null ? message : CATALOG_TEXTS.recoveryIncomplete(message, [undo]);
        }
        await endJournal();
        return null;
      }
      try {
        const keep = new Set(outcome.installedFiles);
        for (const path of safeRecordedPaths(old!, old!.installedFiles)) if (!keep.has(path)) await deleteFile(path);
        await deps.applyWhenWritten(next);
      } catch (error) {
        const message = errorText(error, CATALOG_TEXTS.commitDefault);
        const failures: string[] = [];
        const restore = await rollback([...outcome.installedFiles, ...(outcome.markerPath ? [outcome.markerPath] : [])]);
        if (restore) failures.push(restore);
        try {
          await deps.writeCurrent(item.id);
        } catch (writeError) {
          failures.push(errorText(writeError, CATALOG_TEXTS.manifestRestoreDefault));
        }
        if (failures.length === 0) {
          await dropBackup();
          await endJournal();
        }
        return failures.length > 0 ? CATALOG_TEXTS.recoveryIncomplete(message, failures) : message;
      }
      await dropBackup();
      await endJournal();
      return null;
    };

    const branchLanguage = (item.languageFiles ?? []).length > 0;
    // The signed-in user's token: the only thing sent with the downloads.
    const token = authStore.getState().token ?? undefined;
    const headers: Record<string, string> = token ? { Authorization: `Bearer ${token}` } : {};

    if (!branchLanguage) {
      if (!item.latestPackageId) {
        await activity("install_failed", CATALOG_TEXTS.metadataMissingActivity(item.name)).catch(() => {});
        failed(CATALOG_TEXTS.metadataMissing);
        return stopped("failed");
      }
      if (!item.latestPackageSha256) {
        await activity("install_failed", CATALOG_TEXTS.shaMissingActivity(item.name)).catch(() => {});
        failed(CATALOG_TEXTS.shaMissing);
        return stopped("failed");
      }
      const root = getRootForType(deps.manifest(), item.type).path;
      if (!root) {
        failed(CATALOG_TEXTS.configureRoot(item.type));
        return stopped("failed");
      }
      // Before anything is downloaded: a root the user cannot write to.
      try {
        await assertRootsWritable([root]);
      } catch (error) {
        const message = errorText(error, CATALOG_TEXTS.installFailedDefault);
        await activity("install_failed", CATALOG_TEXTS.installFailedActivity(item.name, message)).catch(() => {});
        failed(message);
        return stopped("failed");
      }
    }
    if (old?.status === "disabled") {
      await deps.togglePluginEnabled(item.id);
    } else if (installedVersionOf(deps.manifest(), item.id) !== undefined && !isUpdate) {
      failed(CATALOG_TEXTS.alreadyRegistered(item.name));
      return stopped("failed");
    }

    await activity("install_started", CATALOG_TEXTS.started(item.name, version));
    status({
      phase: "downloading",
      message: branchLanguage ? CATALOG_TEXTS.downloadingLanguageFiles : CATALOG_TEXTS.downloadingPackage,
    });

    let outcome: InstallOutcome & { languageFileHashes?: Record<string, string> };
    const installFailure = async (error: unknown, fallback: string): Promise<InstallResult> => {
      const message = errorText(error, fallback);
      const failures: string[] = [];
      let rolledBack = true;
      if (isUpdate) {
        const restore = await rollback(modifiedPathsOf(error));
        if (restore) {
          failures.push(restore);
          rolledBack = false;
        }
      } else {
        const undo = await undoFresh();
        if (undo) {
          failures.push(undo);
          rolledBack = false;
        }
      }
      let written = true;
      try {
        await activity("install_failed", CATALOG_TEXTS.installFailedActivity(item.name, message));
      } catch (writeError) {
        written = false;
        failures.push(errorText(writeError, CATALOG_TEXTS.manifestWriteDefault));
      }
      if (rolledBack && written) {
        if (isUpdate) await dropBackup();
        await endJournal();
      }
      failed(failures.length > 0 ? CATALOG_TEXTS.recoveryIncomplete(message, failures) : message);
      return stopped("failed");
    };

    if (branchLanguage) {
      const backupError = await backup();
      if (backupError !== null) {
        await activity("install_failed", CATALOG_TEXTS.backupFailedActivity(item.name, backupError)).catch(() => {});
        failed(CATALOG_TEXTS.updateAborted(backupError));
        return stopped("failed");
      }
      try {
        outcome = await installLanguageFiles({
          plugin: item,
          language,
          localManifest: deps.manifest(),
          ...(token ? { token } : {}),
          isUpdate,
          beforeWrite,
          onProgress: (p) =>
            status({
              phase: p.phase === "verifying" ? "verifying" : p.phase === "installing" ? "installing" : "downloading",
              message: p.message,
            }),
        });
      } catch (error) {
        return installFailure(error, CATALOG_TEXTS.languageInstallFailedDefault);
      }
    } else {
      const url = packageDownloadUrl(item.latestPackageId!);
      const askFirst = deps.largeDownloadApproved(item.id) !== true && largeDownloadNoticeOn();
      const confirmLarge = (size: number): InstallResult => {
        status({ phase: "confirm-large-download", message: DOWNLOAD_TEXTS.largePackage(formatSize(size)), sizeBytes: size });
        return stopped("confirm-large-download");
      };
      if (askFirst) {
        const size = await probeDownloadSize(url, headers);
        if (size !== null && size > DOWNLOAD.largeDownloadBytes) return confirmLarge(size);
      }
      let verified: VerifiedResult;
      try {
        verified = await downloadAndVerifyPackage({
          url,
          expectedSha256: item.latestPackageSha256!,
          fileName: item.latestPackageFileName ?? undefined,
          packageId: item.latestPackageId!,
          ...(token ? { token } : {}),
          // The answer's own length is asked about too: the size probe
          // only tells what the service says it will send.
          ...(askFirst ? { askAboveBytes: DOWNLOAD.largeDownloadBytes } : {}),
          onProgress: (p) => {
            if (p.phase === "downloading") status({ phase: "downloading", message: p.message || CATALOG_TEXTS.downloadingDefault });
            else if (p.phase === "verifying") status({ phase: "verifying", message: p.message || CATALOG_TEXTS.verifyingDefault });
          },
        });
      } catch (error) {
        if (error instanceof DownloadError && error.code === DOWNLOAD.approvalNeededCode && error.sizeBytes !== undefined) {
          return confirmLarge(error.sizeBytes);
        }
        const message = errorText(error, CATALOG_TEXTS.downloadFailedDefault);
        await activity("install_failed", CATALOG_TEXTS.downloadFailedActivity(item.name, message)).catch(() => {});
        failed(message);
        return stopped("failed");
      }
      const backupError = await backup();
      if (backupError !== null) {
        await activity("install_failed", CATALOG_TEXTS.backupFailedActivity(item.name, backupError)).catch(() => {});
        failed(CATALOG_TEXTS.updateAborted(backupError));
        return stopped("failed");
      }
      status({ phase: "installing", message: CATALOG_TEXTS.installing });
      try {
        outcome = await installPackage({
          packagePath: verified.filePath,
          verifiedSha256: verified.sha256,
          localManifest: deps.manifest(),
          language,
          plugin: { id: item.id, name: item.name, version },
          isUpdate,
          beforeWrite,
          onProgress: (p) => {
            if (p.phase === "installed") status({ phase: "installing", message: CATALOG_TEXTS.finalizing });
          },
        });
      } catch (error) {
        return installFailure(error, CATALOG_TEXTS.installFailedDefault);
      }
    }

    const record: InstallationRecord = {
      pluginId: outcome.pluginId,
      pluginName: outcome.pluginName,
      pluginType: outcome.pluginType,
      version: outcome.version,
      hostApp: "davinci-resolve",
      installedAt: nowIso(),
      installRoot: outcome.installRoot,
      installFolder: outcome.installFolder,
      installFolders: outcome.installFolders,
      installedLanguage: branchLanguage ? language : outcome.language,
      installedLanguageFiles: outcome.installedLanguageFiles,
      ivraManagedFolder: outcome.installFolder,
      installedFiles: outcome.installedFiles,
      ...(branchLanguage
        ? { languageFileHashes: outcome.languageFileHashes ?? {} }
        : { packageSha256: (outcome.sha256 ?? item.latestPackageSha256!).toLowerCase() }),
      status: "installed",
      installStrategy: "copy-files",
      sourcePackage: "catalog",
    };
    if (branchLanguage) {
      record.languageFileHashes = Object.fromEntries(
        (item.languageFiles ?? []).filter((f) => f.sha256?.length === 64).map((f) => [f.fileName, f.sha256.toLowerCase()]),
      );
    }
    const commitError = await commit(record, outcome);
    if (commitError !== null) {
      failed(commitError || CATALOG_TEXTS.commitFailedDefault);
      return stopped("failed");
    }
    const hasDrx = someLanguageFileIsDrx(outcome.installedLanguageFiles);
    status({ phase: "installed", message: CATALOG_TEXTS.installedStatus(record.pluginName, record.version), hasDrx });
    void refreshResolveDctlLists().catch(() => {});
    return { installed: true, hasDrx };
  }

  return { installCatalogPlugin, installCatalogItem };
}

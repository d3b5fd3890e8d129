// Installing or updating an add-on of the catalogue as one action: sign-in,
// the checks before anything is fetched, download and verification, then the
// files placed as one transaction (installTransaction.ts) that either commits
// or takes everything back.

import { authStore } from "../account";
import { packageDownloadUrl } from "../lib/apiClient";
import { refreshResolveDctlLists } from "../lib/commandBridge";
import { needsUpdate, type CatalogInstallItem } from "./catalogItem";
import { DOWNLOAD, SIGN_IN_WAIT_MS } from "./constants";
import { CATALOG_TEXTS, DOWNLOAD_TEXTS } from "./texts";
import {
  downloadAndVerifyPackage,
  DownloadError,
  formatSize,
  largeDownloadNoticeOn,
  probeDownloadSize,
  type VerifiedResult,
} from "./download";
import { errorMessage, Failure, failureKind } from "../lib/failure";
import { addActivity, getRootForType, installedVersionOf, nowIso, upsertInstallation } from "./model";
import { openTransaction, type InstallTransaction } from "./installTransaction";
import { installLanguageFiles, installPackage, modifiedPathsOf, type InstallOutcome } from "./packageInstall";
import { assertRootsWritable } from "./rootAccess";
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

/** Whether a PowerGrade still came as one of the installed per-language files. */
export function someLanguageFileIsDrx(languageFiles: Record<string, string[]>): boolean {
  return Object.values(languageFiles).some((paths) => paths.some((path) => path.toLowerCase().endsWith(".drx")));
}

const stopped = (stop: InstallStop): InstallResult => ({ installed: false, stop });

// The figures of a download's progress report that the card shows beside its phase.
function downloadFigures(p: { bytesDownloaded: number; totalBytes?: number; percent?: number }): Partial<InstallStatus> {
  return {
    bytesDownloaded: p.bytesDownloaded,
    ...(p.totalBytes !== undefined ? { totalBytes: p.totalBytes } : {}),
    ...(p.percent !== undefined ? { percent: p.percent } : {}),
  };
}

type Placed = InstallOutcome & { languageFileHashes?: Record<string, string> };

// One action's facts and its ways of telling the status and the activity.
interface Road {
  item: CatalogInstallItem;
  language: string;
  version: string;
  old: InstallationRecord | undefined;
  isUpdate: boolean;
  byLanguageFiles: boolean;
  token: string | undefined;
  transaction: InstallTransaction;
  // Moves the verified package to the name it is kept under, once nothing waits on it.
  keepPackage?: () => Promise<unknown>;
  status(s: InstallStatus): void;
  // The failure's words; its kind comes from what was thrown (its cause).
  failed(error: string, cause?: unknown): InstallResult;
  activity(type: Parameters<typeof addActivity>[1], message: string): Promise<unknown>;
}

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
    const road = roadFor(item, requestedLanguage);
    const refused = await refusedBeforeStart(road);
    if (refused) return refused;
    await road.transaction.start();
    await road.activity("install_started", CATALOG_TEXTS.started(item.name, road.version));
    road.status({
      phase: "downloading",
      message: road.byLanguageFiles ? CATALOG_TEXTS.downloadingLanguageFiles : CATALOG_TEXTS.downloadingPackage,
    });
    const placed = road.byLanguageFiles ? await placeLanguageFiles(road) : await placePackage(road);
    const result = "installed" in placed ? placed : await commitPlaced(road, placed);
    await road.keepPackage?.().catch(() => {});
    return result;
  }

  function roadFor(item: CatalogInstallItem, requestedLanguage: string | undefined): Road {
    const version = item.latestVersion || "0.0.0";
    const old = deps.manifest().installations.find((record) => record.pluginId === item.id);
    const isUpdate = old !== undefined && needsUpdate(item, old);
    const status = (s: InstallStatus) => deps.setStatus(item.id, s);
    return {
      item,
      language: item.type === "DCTL" ? "ALL" : requestedLanguage || "ALL",
      version,
      old,
      isUpdate,
      byLanguageFiles: (item.languageFiles ?? []).length > 0,
      // The signed-in user's token: the only thing sent with the downloads.
      token: authStore.getState().token ?? undefined,
      transaction: openTransaction(deps, { pluginId: item.id, pluginName: item.name, version, old: isUpdate ? old : undefined }),
      status,
      failed(error, cause) {
        // The folder a failure is about is the root this add-on is placed in.
        const folder = item.type ? getRootForType(deps.manifest(), item.type).path : undefined;
        status({
          phase: "failed",
          error,
          message: error,
          errorKind: failureKind(cause),
          ...(folder ? { errorFolder: folder } : {}),
        });
        return stopped("failed");
      },
      activity: (type, message) => deps.apply((m) => addActivity(m, type, message, item.id)),
    };
  }

  // What stops an action before it starts: missing package facts, a root not
  // set or not writable, an add-on that is already current.
  async function refusedBeforeStart(road: Road): Promise<InstallResult | null> {
    const { item } = road;
    if (!road.byLanguageFiles) {
      if (!item.latestPackageId) {
        await road.activity("install_failed", CATALOG_TEXTS.metadataMissingActivity(item.name)).catch(() => {});
        return road.failed(CATALOG_TEXTS.metadataMissing, new Failure(CATALOG_TEXTS.metadataMissing, "no-package"));
      }
      if (!item.latestPackageSha256) {
        await road.activity("install_failed", CATALOG_TEXTS.shaMissingActivity(item.name)).catch(() => {});
        return road.failed(CATALOG_TEXTS.shaMissing);
      }
      const root = getRootForType(deps.manifest(), item.type).path;
      if (!root) return road.failed(CATALOG_TEXTS.configureRoot(item.type));
      // Before anything is downloaded: a root the user cannot write to.
      try {
        await assertRootsWritable([root]);
      } catch (error) {
        const message = errorMessage(error, CATALOG_TEXTS.installFailedDefault);
        await road.activity("install_failed", CATALOG_TEXTS.installFailedActivity(item.name, message)).catch(() => {});
        return road.failed(message, error);
      }
    }
    if (road.old?.status === "disabled") {
      await deps.togglePluginEnabled(item.id);
    } else if (installedVersionOf(deps.manifest(), item.id) !== undefined && !road.isUpdate) {
      return road.failed(CATALOG_TEXTS.alreadyRegistered(item.name));
    }
    return null;
  }

  // The update's backup, before any file changes.
  async function backUp(road: Road): Promise<InstallResult | null> {
    const backupError = await road.transaction.backup();
    if (backupError === null) return null;
    await road.activity("install_failed", CATALOG_TEXTS.backupFailedActivity(road.item.name, backupError.message)).catch(() => {});
    return road.failed(CATALOG_TEXTS.updateAborted(backupError.message), backupError);
  }

  // A failure while the files were placed: they are taken back, and the
  // failure is recorded.
  async function placingFailed(road: Road, error: unknown, fallback: string): Promise<InstallResult> {
    const message = errorMessage(error, fallback);
    const failures = await road.transaction.fail(message, road.isUpdate ? modifiedPathsOf(error) : [], async () => {
      await road.activity("install_failed", CATALOG_TEXTS.installFailedActivity(road.item.name, message));
    });
    return road.failed(failures.length > 0 ? CATALOG_TEXTS.recoveryIncomplete(message, failures) : message, error);
  }

  async function placeLanguageFiles(road: Road): Promise<Placed | InstallResult> {
    const aborted = await backUp(road);
    if (aborted) return aborted;
    try {
      return await installLanguageFiles({
        plugin: road.item,
        language: road.language,
        localManifest: deps.manifest(),
        ...(road.token ? { token: road.token } : {}),
        isUpdate: road.isUpdate,
        beforeWrite: road.transaction.begin,
        onProgress: (p) =>
          road.status({
            phase: p.phase === "verifying" ? "verifying" : p.phase === "installing" ? "installing" : "downloading",
            message: p.message,
          }),
      });
    } catch (error) {
      return placingFailed(road, error, CATALOG_TEXTS.languageInstallFailedDefault);
    }
  }

  async function placePackage(road: Road): Promise<Placed | InstallResult> {
    const { item, status } = road;
    const url = packageDownloadUrl(item.latestPackageId!);
    const askFirst = deps.largeDownloadApproved(item.id) !== true && largeDownloadNoticeOn();
    const confirmLarge = (size: number): InstallResult => {
      status({ phase: "confirm-large-download", message: DOWNLOAD_TEXTS.largePackage(formatSize(size)), sizeBytes: size });
      return stopped("confirm-large-download");
    };
    if (askFirst) {
      const headers: Record<string, string> = road.token ? { Authorization: `Bearer ${road.token}` } : {};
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
        ...(road.token ? { token: road.token } : {}),
        // The answer's own length is asked about too: the size probe
        // only tells what the service says it will send.
        ...(askFirst ? { askAboveBytes: DOWNLOAD.largeDownloadBytes } : {}),
        keepLater: true,
        onProgress: (p) => {
          if (p.phase === "downloading")
            status({ phase: "downloading", message: p.message || CATALOG_TEXTS.downloadingDefault, ...downloadFigures(p) });
          else if (p.phase === "verifying") status({ phase: "verifying", message: p.message || CATALOG_TEXTS.verifyingDefault });
        },
      });
    } catch (error) {
      if (error instanceof DownloadError && error.code === DOWNLOAD.approvalNeededCode && error.sizeBytes !== undefined) {
        return confirmLarge(error.sizeBytes);
      }
      const message = errorMessage(error, CATALOG_TEXTS.downloadFailedDefault);
      await road.activity("install_failed", CATALOG_TEXTS.downloadFailedActivity(item.name, message)).catch(() => {});
      return road.failed(message, error);
    }
    if (verified.keep) road.keepPackage = verified.keep;
    const aborted = await backUp(road);
    if (aborted) return aborted;
    status({ phase: "installing", message: CATALOG_TEXTS.installing });
    try {
      return await installPackage({
        packagePath: verified.filePath,
        verifiedSha256: verified.sha256,
        ...(verified.keptPath !== undefined ? { keptPath: verified.keptPath } : {}),
        localManifest: deps.manifest(),
        language: road.language,
        plugin: { id: item.id, name: item.name, version: road.version },
        isUpdate: road.isUpdate,
        beforeWrite: road.transaction.begin,
        onProgress: (p) => {
          if (p.phase === "installed") status({ phase: "installing", message: CATALOG_TEXTS.finalizing });
        },
      });
    } catch (error) {
      return placingFailed(road, error, CATALOG_TEXTS.installFailedDefault);
    }
  }

  function recordOf(road: Road, outcome: Placed): InstallationRecord {
    const { item } = road;
    return {
      pluginId: outcome.pluginId,
      pluginName: outcome.pluginName,
      pluginType: outcome.pluginType,
      version: outcome.version,
      hostApp: "davinci-resolve",
      installedAt: nowIso(),
      installRoot: outcome.installRoot,
      installFolder: outcome.installFolder,
      installFolders: outcome.installFolders,
      installedLanguage: road.byLanguageFiles ? road.language : outcome.language,
      installedLanguageFiles: outcome.installedLanguageFiles,
      ivraManagedFolder: outcome.installFolder,
      installedFiles: outcome.installedFiles,
      ...(road.byLanguageFiles
        ? {
            languageFileHashes: Object.fromEntries(
              (item.languageFiles ?? []).filter((f) => f.sha256?.length === 64).map((f) => [f.fileName, f.sha256.toLowerCase()]),
            ),
          }
        : { packageSha256: (outcome.sha256 ?? item.latestPackageSha256!).toLowerCase() }),
      status: "installed",
      installStrategy: "copy-files",
      sourcePackage: "catalog",
    };
  }

  // The new record enters the manifest only through the commit, so a failed
  // action leaves the add-on's record as it was. The add-on shows as
  // installed as soon as its record is on disk; the action ends once the
  // transaction's backup and journal are gone too.
  async function commitPlaced(road: Road, outcome: Placed): Promise<InstallResult> {
    const record = recordOf(road, outcome);
    const hasDrx = someLanguageFileIsDrx(outcome.installedLanguageFiles);
    const commitError = await road.transaction.commit(
      (m) =>
        addActivity(
          upsertInstallation(m, record),
          "install_succeeded",
          CATALOG_TEXTS.succeeded(record.pluginName, record.version, outcome.keptExistingFiles),
          road.item.id,
        ),
      outcome.installedFiles,
      outcome.markerPath,
      () => road.status({ phase: "installed", message: CATALOG_TEXTS.installedStatus(record.pluginName, record.version), hasDrx }),
    );
    if (commitError !== null) return road.failed(commitError.message || CATALOG_TEXTS.commitFailedDefault, commitError);
    void refreshResolveDctlLists().catch(() => {});
    return { installed: true, hasDrx };
  }

  return { installCatalogPlugin, installCatalogItem };
}

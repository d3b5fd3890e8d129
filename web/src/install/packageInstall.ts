// Carrying out one installation: a package into its planned folders, or an
// add-on's language files into the shared DCTL and PowerGrades folders.

import { languageFileDownloadUrl } from "../lib/apiClient";
import {
  cleanupTempPackage,
  copyPackageFiles,
  createFolder,
  deleteFile,
  extractPackage,
  isDesktopMode,
  readDirectory,
  writeMarkerFile,
  calculateSha256,
  type MarkerFileData,
} from "../lib/commandBridge";
import type { CatalogInstallItem } from "./catalogItem";
import { DEFAULT_MANAGER_VERSION, DOWNLOAD, MARKER_FILE_NAME } from "./constants";
import { INSTALL_TEXTS } from "./texts";
import { downloadAndVerifyPackage } from "./download";
import { errorMessage, Failure, failureKind, type FailureKind } from "../lib/failure";
import { nowIso } from "./model";
import { joinPath, kindFolderPath } from "./paths";
import { planCopyLists, planPackageInstall, type PlanPlugin } from "./planner";
import { assertRootsWritable } from "./rootAccess";
import type { InstalledItemsManifest, InstallFolderEntry, RootKind } from "./types";

export interface InstallProgress {
  phase: string;
  message: string;
  filesCopied?: number;
  totalFiles?: number;
}

export interface InstallOutcome {
  pluginId: string;
  pluginName: string;
  pluginType: string;
  version: string;
  installRoot: string;
  installFolder: string;
  installFolders: InstallFolderEntry[];
  language: string;
  installedLanguageFiles: Record<string, string[]>;
  installedFiles: string[];
  markerPath: string;
  sha256?: string;
  // Files of the same name that were already in place and were left alone;
  // they are the user's, not the installation's.
  keptExistingFiles?: string[];
}

export class InstallMutationError extends Failure {
  readonly modifiedPaths: string[];
  // The kind is the failure's that stopped the install (its cause).
  constructor(message: string, modifiedPaths: string[], kind: FailureKind) {
    super(message, kind);
    this.name = "InstallMutationError";
    this.modifiedPaths = Array.from(new Set(modifiedPaths));
  }
}

export function modifiedPathsOf(error: unknown): string[] {
  return error instanceof InstallMutationError ? error.modifiedPaths : [];
}

const markerPathIn = (folder: string) => `${folder}/${MARKER_FILE_NAME}`;

// The install roots that are set: folders are made only below one of them
// that is there, so a root on a disk that is not there is never made again.
const installRootPaths = (manifest: InstalledItemsManifest): string[] =>
  Object.values(manifest.hostApps.davinciResolve.installRoots)
    .map((root) => root.path)
    .filter((path): path is string => !!path);

// Where the package is unpacked: beside the folders that receive it, so that
// its files reach them by rename. The plan is made from the unpacked files,
// so this is the first usable root of the kinds in the planner's order (the
// DCTL and LUT roots are one folder in Resolve).
function stagingRootFor(manifest: InstalledItemsManifest): string | undefined {
  const roots = manifest.hostApps.davinciResolve.installRoots;
  for (const kind of ["dctl", "lut", "powergrade"] as const) {
    const root = roots[kind];
    if (root.path && root.status !== "not_set" && root.status !== "missing") return root.path;
  }
  return undefined;
}

export interface PlannedWrites {
  targets: string[];
  folders: string[];
}

export async function listPackageFiles(folder: string): Promise<string[]> {
  const result: string[] = [];
  const walk = async (path: string, prefix: string) => {
    for (const entry of await readDirectory(path)) {
      if (entry.is_dir) await walk(entry.path, `${prefix}${entry.name}/`);
      else if (entry.name && !entry.name.startsWith(".")) result.push(prefix + entry.name);
    }
  };
  await walk(folder, "");
  return result;
}

function marker(fields: Omit<MarkerFileData, "installed_at" | "manager_version" | "install_strategy">): MarkerFileData {
  return {
    plugin_id: fields.plugin_id,
    plugin_name: fields.plugin_name,
    plugin_type: fields.plugin_type,
    version: fields.version,
    installed_at: nowIso(),
    manager_version: DEFAULT_MANAGER_VERSION,
    install_strategy: "copy-files",
    note: fields.note,
  };
}

export async function installPackage(input: {
  packagePath: string;
  localManifest: InstalledItemsManifest | null | undefined;
  language?: string;
  plugin: PlanPlugin;
  isUpdate?: boolean;
  // The digest the download was verified against: the package is not hashed
  // a second time.
  verifiedSha256?: string;
  // Where the package is kept once the install is over, for the marker's
  // note (packagePath when absent).
  keptPath?: string;
  onProgress?: (progress: InstallProgress) => void;
  // Told every file and folder the install will write, before the first.
  beforeWrite?: (planned: PlannedWrites) => Promise<void>;
}): Promise<InstallOutcome> {
  const { packagePath, localManifest, plugin, isUpdate = false, onProgress = () => {} } = input;
  const language = input.language ?? "ALL";
  if (!packagePath) throw new Error(INSTALL_TEXTS.packagePathRequired);
  if (!localManifest) throw new Error(INSTALL_TEXTS.manifestRequired);
  if (!isDesktopMode()) throw new Failure(INSTALL_TEXTS.packageNeedsDesktop, "not-desktop");

  onProgress({ phase: "extracting", message: INSTALL_TEXTS.extracting });
  let folder: string;
  try {
    folder = await extractPackage(packagePath, stagingRootFor(localManifest));
  } catch (error) {
    const message = errorMessage(error, INSTALL_TEXTS.extractionFailed);
    onProgress({ phase: "failed", message });
    throw new Failure(INSTALL_TEXTS.extractFailed(message), failureKind(error), { cause: error });
  }
  let cleaned = false;
  const cleanup = async () => {
    if (cleaned) return;
    cleaned = true;
    await cleanupTempPackage(folder).catch(() => {});
  };
  try {
    onProgress({ phase: "scanning", message: INSTALL_TEXTS.scanning });
    let files: string[];
    try {
      files = await listPackageFiles(folder);
    } catch (error) {
      throw new Failure(INSTALL_TEXTS.scanFailed(errorMessage(error, INSTALL_TEXTS.scanFailedDefault)), failureKind(error), {
        cause: error,
      });
    }
    if (files.length === 0) throw new Error(INSTALL_TEXTS.empty);

    onProgress({ phase: "planning", message: INSTALL_TEXTS.planning });
    const plan = planPackageInstall({ files, language, localManifest, plugin });
    if (typeof plan === "string") throw new Error(plan);

    const lists = planCopyLists(plan);
    const total = lists.sourcePaths.length;
    const roots = installRootPaths(localManifest);
    await assertRootsWritable(plan.folders.map((planned) => planned.installFolder));
    await input.beforeWrite?.({
      targets: [...lists.targetPaths, markerPathIn(plan.folders[0]!.installFolder)],
      folders: plan.folders.map((planned) => planned.installFolder),
    });
    onProgress({ phase: "copying", message: INSTALL_TEXTS.copying(total, plan.folders.length), filesCopied: 0, totalFiles: total });
    const first = plan.folders[0]!.installFolder;
    const written = [...lists.targetPaths, markerPathIn(first)];
    try {
      for (const planned of plan.folders) await createFolder(planned.installFolder, roots);
    } catch (error) {
      throw new InstallMutationError(
        INSTALL_TEXTS.copyFailed(errorMessage(error, INSTALL_TEXTS.copyFailedDefault)),
        lists.targetPaths,
        failureKind(error),
      );
    }
    // The marker is asked for with the copy rather than after its answer:
    // the back-end still takes the copy first, and either failing takes back
    // whatever the other wrote.
    const copying = copyPackageFiles(
      lists.sourcePaths.map((path) => `${folder}/${path}`),
      lists.targetPaths,
      { overwrite: isUpdate, roots },
    );
    onProgress({ phase: "marking", message: INSTALL_TEXTS.marking });
    const marking = writeMarkerFile(
      first,
      marker({
        plugin_id: plugin.id,
        plugin_name: plugin.name,
        plugin_type: plan.pluginType,
        version: plugin.version,
        note: INSTALL_TEXTS.markerNote(input.keptPath ?? packagePath, plan.language),
      }),
      roots,
    );
    const [copied, marked] = await Promise.allSettled([copying, marking]);
    if (copied.status === "rejected") {
      throw new InstallMutationError(
        INSTALL_TEXTS.copyFailed(errorMessage(copied.reason, INSTALL_TEXTS.copyFailedDefault)),
        written,
        failureKind(copied.reason),
      );
    }
    if (marked.status === "rejected") {
      throw new InstallMutationError(
        INSTALL_TEXTS.markerFailed(errorMessage(marked.reason, INSTALL_TEXTS.markerFailedDefault)),
        written,
        failureKind(marked.reason),
      );
    }
    const markerPath = marked.value;

    const sha256 =
      input.verifiedSha256?.toLowerCase() ??
      (await calculateSha256(packagePath).then(
        (digest) => digest.toLowerCase(),
        () => undefined,
      ));

    onProgress({ phase: "cleanup", message: INSTALL_TEXTS.cleanup });
    await cleanup();
    const installedFiles = Array.from(new Set(lists.targetPaths));
    onProgress({
      phase: "installed",
      message: INSTALL_TEXTS.installed(plugin.name, plugin.version),
      filesCopied: total,
      totalFiles: total,
    });
    const firstKind = plan.folders[0]!.type;
    return {
      pluginId: plugin.id,
      pluginName: plugin.name,
      pluginType: plan.pluginType,
      version: plugin.version,
      installRoot: localManifest.hostApps.davinciResolve.installRoots[firstKind].path ?? "",
      installFolder: first,
      installFolders: plan.folders.map((f) => ({ type: f.type, path: f.installFolder })),
      language: plan.language,
      installedLanguageFiles: plan.languageFiles,
      installedFiles,
      markerPath,
      ...(sha256 !== undefined ? { sha256 } : {}),
    };
  } finally {
    // The extraction folder goes in every case; the package file stays.
    await cleanup();
  }
}

const LANGUAGE_FILE_KIND: Record<string, RootKind> = { dctle: "dctl", dctl: "dctl", drx: "powergrade" };

const isPlainFileName = (name: string) => name !== "" && name !== "." && name !== ".." && !/[/\\]/.test(name);

export async function installLanguageFiles(input: {
  plugin: CatalogInstallItem;
  language?: string;
  localManifest: InstalledItemsManifest;
  // The signed-in user's token for the downloads.
  token?: string;
  isUpdate?: boolean;
  onProgress?: (progress: InstallProgress) => void;
  beforeWrite?: (planned: PlannedWrites) => Promise<void>;
}): Promise<InstallOutcome & { languageFileHashes: Record<string, string> }> {
  const { plugin, localManifest, token, isUpdate = false, onProgress = () => {} } = input;
  const language = input.language ?? "ALL";
  if (!isDesktopMode()) throw new Failure(INSTALL_TEXTS.languageNeedsDesktop, "not-desktop");
  const withDigest = (plugin.languageFiles ?? []).filter((file) => typeof file.sha256 === "string" && file.sha256.length === 64);
  // The catalogue lists the add-on, but no file of it is published.
  if (withDigest.length === 0) throw new Failure(INSTALL_TEXTS.noLanguageFiles, "no-package");
  const chosen = language === "ALL" ? withDigest : withDigest.filter((file) => file.language === language);
  if (chosen.length === 0) throw new Error(INSTALL_TEXTS.noLanguageFilesFor(language));

  const installRoots = localManifest.hostApps.davinciResolve.installRoots;
  const roots = installRootPaths(localManifest);
  const usable = (kind: RootKind) => {
    const root = installRoots[kind];
    return root.path && root.status !== "not_set" && root.status !== "missing" ? root.path : null;
  };
  const folderFor = (kind: RootKind | undefined) => {
    if (kind === "dctl") {
      const root = usable("dctl");
      return root ? kindFolderPath(root, "dctl") : null;
    }
    if (kind === "powergrade") return usable("powergrade");
    return null;
  };
  const placed = chosen
    .map((file) => ({
      file,
      kind: LANGUAGE_FILE_KIND[file.fileType.toLowerCase()],
      folder: folderFor(LANGUAGE_FILE_KIND[file.fileType.toLowerCase()]),
    }))
    .filter((entry): entry is { file: (typeof chosen)[number]; kind: RootKind; folder: string } => entry.folder !== null);
  if (placed.length === 0) throw new Error(INSTALL_TEXTS.noLanguageRoot);
  await assertRootsWritable(placed.map((entry) => entry.folder));
  const markerFolder = placed.find((p) => p.kind === "dctl")?.folder ?? placed.find((p) => p.kind === "powergrade")?.folder;
  await input.beforeWrite?.({
    targets: [
      ...placed.filter((p) => isPlainFileName(p.file.fileName)).map((p) => joinPath(p.folder, p.file.fileName)),
      ...(markerFolder ? [markerPathIn(markerFolder)] : []),
    ],
    folders: Array.from(new Set(placed.map((p) => p.folder))),
  });

  const installed: string[] = [];
  const keptExistingFiles: string[] = [];
  const installedLanguageFiles: Record<string, string[]> = {};
  const languageFileHashes: Record<string, string> = {};
  for (const { file, folder } of placed) {
    if (!isPlainFileName(file.fileName)) {
      throw new InstallMutationError(INSTALL_TEXTS.fileCopyFailed(file.fileName, INSTALL_TEXTS.invalidFileName), installed, "invalid");
    }
    onProgress({ phase: "downloading", message: INSTALL_TEXTS.downloadingFile(file.fileName, file.language) });
    let downloaded: string;
    try {
      await createFolder(folder, roots);
      downloaded = (
        await downloadAndVerifyPackage({
          url: languageFileDownloadUrl(file.id),
          expectedSha256: file.sha256,
          fileName: file.fileName,
          packageId: file.id,
          ...(token ? { token } : {}),
          maxBytes: DOWNLOAD.maxLanguageFileBytes,
          onProgress: (p) =>
            onProgress({ phase: p.phase === "verifying" ? "verifying" : "downloading", message: `${file.fileName}: ${p.message}` }),
        })
      ).filePath;
    } catch (error) {
      throw new InstallMutationError(
        INSTALL_TEXTS.fileDownloadFailed(file.fileName, errorMessage(error, INSTALL_TEXTS.unknownError)),
        installed,
        failureKind(error),
      );
    }
    onProgress({ phase: "installing", message: INSTALL_TEXTS.copyingFile(file.fileName) });
    const target = joinPath(folder, file.fileName);
    let copied: number;
    try {
      ({ copied } = await copyPackageFiles([downloaded], [target], { overwrite: isUpdate, roots }));
    } catch (error) {
      await deleteFile(downloaded).catch(() => {});
      throw new InstallMutationError(
        INSTALL_TEXTS.fileCopyFailed(file.fileName, errorMessage(error, INSTALL_TEXTS.unknownError)),
        [...installed, target],
        failureKind(error),
      );
    }
    await deleteFile(downloaded).catch(() => {});
    // A file the user already had under that name is never claimed: a later
    // uninstall would move it to the Trash.
    if (copied === 0 && !installed.includes(target)) {
      if (!keptExistingFiles.includes(target)) keptExistingFiles.push(target);
      continue;
    }
    if (!installed.includes(target)) installed.push(target);
    (installedLanguageFiles[file.language] ??= []).push(target);
    languageFileHashes[file.fileName] = file.sha256.toLowerCase();
  }

  const installFolders: InstallFolderEntry[] = [];
  const dctlFolder = placed.find((p) => p.kind === "dctl")?.folder;
  const stillFolder = placed.find((p) => p.kind === "powergrade")?.folder;
  if (dctlFolder) installFolders.push({ type: "dctl", path: dctlFolder });
  if (stillFolder && stillFolder !== dctlFolder) installFolders.push({ type: "powergrade", path: stillFolder });
  const first = installFolders[0]?.path ?? "";
  let markerPath = "";
  if (first) {
    try {
      markerPath = await writeMarkerFile(
        first,
        marker({
          plugin_id: plugin.id,
          plugin_name: plugin.name,
          plugin_type: plugin.type,
          version: plugin.latestVersion || "0.0.0",
          note: "",
        }),
        roots,
      );
    } catch (error) {
      throw new InstallMutationError(
        INSTALL_TEXTS.markerFailed(errorMessage(error, INSTALL_TEXTS.unknownError)),
        [...installed, markerPathIn(first)],
        failureKind(error),
      );
    }
  }
  return {
    pluginId: plugin.id,
    pluginName: plugin.name,
    pluginType: plugin.type,
    version: plugin.latestVersion || "0.0.0",
    installRoot: first,
    installFolder: first,
    installFolders,
    language,
    installedLanguageFiles,
    installedFiles: installed,
    markerPath,
    languageFileHashes,
    ...(keptExistingFiles.length > 0 ? { keptExistingFiles } : {}),
  };
}

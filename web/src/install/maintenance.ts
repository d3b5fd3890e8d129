// Uninstall to the Trash, disable and enable, and renaming a record.

import {
  folderExists,
  isDesktopMode,
  moveToTrash,
  openInstallLease,
  pathExists,
  removeDirIfEmpty,
  removeInstallJournal,
  renameFile,
  writeInstallJournal,
} from "../lib/commandBridge";
import { DISABLED_FOLDER, MANAGER_FOLDER_PREFIX, MARKER_FILE_NAME } from "./constants";
import { MAINTENANCE_TEXTS } from "./texts";
import { errorMessage } from "../lib/failure";
import { addActivity, mapRecords, markRemoved, sanitizeFolderName } from "./model";
import { applyToggle, moveOne, type ToggleJournal } from "./toggleJournal";
import { baseName, kindFolderPath, lastPathComponent, parentPath, trimTrailingSeparators } from "./paths";
import type { InstallationRecord, InstalledItemsManifest } from "./types";
import { holdingRoot } from "./rootGuard";
import { planUninstall } from "./uninstallPlan";

export interface MaintenanceDeps {
  manifest(): InstalledItemsManifest;
  apply(change: (manifest: InstalledItemsManifest) => InstalledItemsManifest): Promise<InstalledItemsManifest>;
  clearStatus(pluginId: string): void;
}

const isLive = (record: InstallationRecord) => record.status === "installed" || record.status === "disabled";

// Install roots and their kind folders are shared by every add-on and must
// never be removed, even when they happen to be empty.
function isSharedRoot(manifest: InstalledItemsManifest, folder: string): boolean {
  const trimmed = trimTrailingSeparators(folder);
  return Object.values(manifest.hostApps.davinciResolve.installRoots).some((root) => {
    if (!root.path) return false;
    const base = trimTrailingSeparators(root.path);
    return trimmed === base || trimmed === kindFolderPath(base, "dctl") || trimmed === kindFolderPath(base, "lut");
  });
}

function splitName(name: string): [string, string] {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
}

// A place in the disabled folder that nothing occupies yet, nor a place
// already planned.
async function freePlace(folder: string, name: string, taken: Set<string>): Promise<string> {
  const [stem, extension] = splitName(name);
  let candidate = `${folder}/${name}`;
  for (let n = 2; taken.has(candidate) || (await pathExists(candidate)); n++) candidate = `${folder}/${stem} (${n})${extension}`;
  taken.add(candidate);
  return candidate;
}

async function ensureFree(target: string): Promise<void> {
  if (await pathExists(target)) {
    throw new Error((await folderExists(target)) ? MAINTENANCE_TEXTS.folderExists(target) : MAINTENANCE_TEXTS.fileExists(baseName(target)));
  }
}

export function createMaintenance(deps: MaintenanceDeps) {
  async function uninstallPlugin(pluginId: string): Promise<void> {
    const record = deps.manifest().installations.find((r) => r.pluginId === pluginId && r.status === "installed");
    if (!record) throw new Error(MAINTENANCE_TEXTS.noInstalledRecord(pluginId));
    const entries: Array<[Parameters<typeof addActivity>[1], string]> = [
      ["uninstall_started", MAINTENANCE_TEXTS.uninstalling(record.pluginName)],
    ];
    const finish = (removed: boolean) =>
      deps.apply((manifest) => {
        let next = manifest;
        for (const [type, message] of entries) next = addActivity(next, type, message, pluginId);
        return removed ? markRemoved(next, pluginId) : next;
      });
    const failWith = async (message: string): Promise<never> => {
      entries.push(["uninstall_failed", message]);
      await finish(false);
      throw new Error(message);
    };

    if (record.installStrategy === "discovered") {
      if (isDesktopMode()) {
        try {
          await holdingRoot(record.installFolder, deps.manifest(), true);
          await moveToTrash(record.installFolder);
        } catch (error) {
          return failWith(MAINTENANCE_TEXTS.trashFailed(errorMessage(error, "Unknown error")));
        }
      }
    } else {
      const plan = planUninstall(record);
      if (typeof plan === "string") return failWith(MAINTENANCE_TEXTS.uninstallFailed(plan));
      if (isDesktopMode()) {
        try {
          for (const file of plan.filesToDelete) {
            await moveToTrash(file);
            if (await pathExists(file)) throw new Error(MAINTENANCE_TEXTS.stillPresent(file));
          }
          // Language-file installs of several add-ons share one managed
          // folder; its marker stays while another live record names it.
          const shared = deps
            .manifest()
            .installations.some((r) => r.pluginId !== pluginId && isLive(r) && r.ivraManagedFolder === record.ivraManagedFolder);
          if (!shared) {
            await moveToTrash(plan.markerFile);
            if (await pathExists(plan.markerFile)) throw new Error(MAINTENANCE_TEXTS.markerStillPresent(plan.markerFile));
          }
          for (const folder of plan.foldersToRemoveIfEmpty) {
            if (!isSharedRoot(deps.manifest(), folder)) await removeDirIfEmpty(folder);
          }
        } catch (error) {
          return failWith(MAINTENANCE_TEXTS.trashFailed(errorMessage(error, "Unknown error")));
        }
      }
    }
    entries.push(["uninstall_succeeded", MAINTENANCE_TEXTS.movedToTrash(record.pluginName)]);
    deps.clearStatus(pluginId);
    await finish(true);
  }

  async function togglePluginEnabled(pluginId: string): Promise<void> {
    const record = deps.manifest().installations.find((r) => r.pluginId === pluginId);
    if (!record) return;
    const enabling = record.status === "disabled";
    const folders = record.installFolders ? record.installFolders.map((e) => e.path) : [record.installFolder];
    // A root-scan entry moves as its one file, out to the disabled folder and
    // back to where it was found.
    const ownFolder = (path: string) =>
      lastPathComponent(path).startsWith(MANAGER_FOLDER_PREFIX) ||
      (record.installStrategy === "discovered" && (path === record.installFolder || path === record.originalInstallFolder));

    if (!isDesktopMode()) {
      await deps.apply((manifest) =>
        addActivity(
          mapRecords(manifest, pluginId, (r) => {
            const { lastError: _e, ...rest } = r;
            return { ...rest, status: enabling ? "installed" : "disabled" };
          }),
          enabling ? "install_succeeded" : "uninstall_succeeded",
          enabling ? MAINTENANCE_TEXTS.enabled(record.pluginName) : MAINTENANCE_TEXTS.disabled(record.pluginName),
          pluginId,
        ),
      );
      return;
    }

    const journal = enabling ? await planEnable(record, folders, ownFolder) : await planDisable(record, folders, ownFolder);
    const lease = await openInstallLease(pluginId);
    await writeInstallJournal(pluginId, JSON.stringify(journal), lease);
    const done: number[] = [];
    try {
      for (let i = 0; i < journal.moveSources.length; i++) {
        await moveOne(journal.moveSources[i]!, journal.moveTargets[i]!);
        done.push(i);
      }
    } catch (error) {
      // The moves done go back, last first; when they cannot, the journal
      // stays for the next start to finish the toggle.
      try {
        for (const i of done.reverse()) await renameFile(journal.moveTargets[i]!, journal.moveSources[i]!);
        await removeInstallJournal(pluginId, lease).catch(() => {});
      } catch {
        // Kept.
      }
      throw error;
    }
    await deps.apply((manifest) => applyToggle(manifest, journal));
    await removeInstallJournal(pluginId, lease).catch(() => {});
  }

  // Out to the disabled folder: the add-on's own folders whole, its files in
  // shared folders (and its marker there) into a folder of its own.
  async function planDisable(record: InstallationRecord, folders: string[], ownFolder: (path: string) => boolean): Promise<ToggleJournal> {
    const pluginId = record.pluginId;
    const ownDisabledFolder = `${DISABLED_FOLDER}/${sanitizeFolderName(pluginId) || "plugin"}`;
    const sources: string[] = [];
    const targets: string[] = [];
    const taken = new Set<string>();
    const moved: string[] = [];
    const looseFiles = folders.some((f) => !ownFolder(f));
    for (const folder of folders) {
      if (ownFolder(folder)) {
        const target = await freePlace(DISABLED_FOLDER, lastPathComponent(folder) || pluginId, taken);
        sources.push(folder);
        targets.push(target);
        moved.push(target);
      } else {
        moved.push(ownDisabledFolder);
      }
    }
    if (looseFiles) {
      for (const file of record.installedFiles) {
        if (folders.some((f) => !ownFolder(f) && parentPath(file) === trimTrailingSeparators(f))) {
          sources.push(file);
          targets.push(await freePlace(ownDisabledFolder, baseName(file), taken));
        }
      }
      // The marker in a shared folder goes along when it is this add-on's
      // alone, so that the folder Resolve reads keeps nothing of it.
      const marker = `${trimTrailingSeparators(record.ivraManagedFolder)}/${MARKER_FILE_NAME}`;
      const shared = deps
        .manifest()
        .installations.some((r) => r.pluginId !== pluginId && isLive(r) && r.ivraManagedFolder === record.ivraManagedFolder);
      if (record.ivraManagedFolder && !ownFolder(record.ivraManagedFolder) && !shared && (await pathExists(marker))) {
        sources.push(marker);
        targets.push(`${ownDisabledFolder}/${MARKER_FILE_NAME}`);
      }
    }
    return {
      kind: "toggle",
      pluginId,
      pluginName: record.pluginName,
      enabling: false,
      moveSources: sources,
      moveTargets: targets,
      installFolder: moved[0] ?? record.installFolder,
      installFolderPaths: record.installFolders ? record.installFolders.map((e, i) => moved[i] ?? e.path) : null,
      originalInstallFolder: folders[0] ?? record.installFolder,
      originalInstallFolders: folders,
    };
  }

  // Back where each folder or file came from, into a root that is there.
  async function planEnable(record: InstallationRecord, folders: string[], ownFolder: (path: string) => boolean): Promise<ToggleJournal> {
    const originals = record.originalInstallFolders ?? (record.originalInstallFolder ? [record.originalInstallFolder] : []);
    if (originals.length === 0) throw new Error(MAINTENANCE_TEXTS.originUnknown(record.pluginName));
    const sources: string[] = [];
    const targets: string[] = [];
    const back: string[] = [];
    for (let i = 0; i < folders.length; i++) {
      const current = folders[i]!;
      const original = originals[i] ?? (record.originalInstallFolders ? undefined : record.originalInstallFolder);
      if (!original) {
        back.push(current);
        continue;
      }
      // Back into a root that is there: one on a disk that is gone is
      // never made again.
      if (ownFolder(original)) {
        await holdingRoot(original, deps.manifest(), true);
        await ensureFree(original);
        sources.push(current);
        targets.push(original);
      } else {
        for (const file of record.installedFiles) {
          if (parentPath(file) !== trimTrailingSeparators(original)) continue;
          const from = `${current}/${baseName(file)}`;
          if (!(await pathExists(from))) continue;
          await holdingRoot(file, deps.manifest(), true);
          await ensureFree(file);
          sources.push(from);
          targets.push(file);
        }
        const marker = `${current}/${MARKER_FILE_NAME}`;
        const home = `${trimTrailingSeparators(original)}/${MARKER_FILE_NAME}`;
        if (trimTrailingSeparators(original) === trimTrailingSeparators(record.ivraManagedFolder) && (await pathExists(marker))) {
          if (!(await pathExists(home))) {
            sources.push(marker);
            targets.push(home);
          }
        }
      }
      back.push(original);
    }
    return {
      kind: "toggle",
      pluginId: record.pluginId,
      pluginName: record.pluginName,
      enabling: true,
      moveSources: sources,
      moveTargets: targets,
      installFolder: back[0] ?? record.installFolder,
      installFolderPaths: record.installFolders ? record.installFolders.map((e, i) => back[i] ?? e.path) : null,
      originalInstallFolder: null,
      originalInstallFolders: null,
    };
  }

  async function renamePlugin(pluginId: string, name: string): Promise<void> {
    const trimmed = name.trim();
    if (!trimmed) return;
    await deps.apply((manifest) => mapRecords(manifest, pluginId, (r) => ({ ...r, pluginName: trimmed })));
  }

  return { uninstallPlugin, togglePluginEnabled, renamePlugin };
}

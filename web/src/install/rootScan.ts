// Checks of the disk against the manifest: the refresh that marks add-ons
// whose files vanished, the scan that registers files the manager did not
// install, and the folder actions of the manager view that rescan after.

import {
  createFolder,
  folderExists,
  isDesktopMode,
  pathExists,
  readDirectory,
  renameFile,
  type DirectoryEntry,
} from "../lib/commandBridge";
import { addToast, updateToast } from "../lib/toastStore";
import { MANAGED_BASE_FOLDER } from "./constants";
import { FOLDER_LOG, MAINTENANCE_TEXTS, REFRESH_TEXTS, SCAN_TEXTS } from "./texts";
import { dropKindOf } from "./drop";
import { emptyScannedDirs, type InstallState } from "./state";
import { addActivity, nowIso } from "./model";
import { baseName, hasParentComponent, isInsideFolder, isManagerPath, joinPaths, parentPath, trimTrailingSeparators } from "./paths";
import { ROOT_KINDS, type InstallationRecord, type InstalledItemsManifest } from "./types";
import { walkFiles } from "./walk";

export interface RootScanDeps {
  get(): InstallState;
  set(partial: Partial<InstallState>): void;
  apply(change: (manifest: InstalledItemsManifest) => InstalledItemsManifest): Promise<InstalledItemsManifest>;
}

function stem(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function createRootScan(deps: RootScanDeps) {
  async function refreshFromInstallRoots(): Promise<{ removed: number; message: string }> {
    if (!isDesktopMode()) return { removed: 0, message: REFRESH_TEXTS.verified };
    const changes = new Map<string, "removed" | "restored">();
    for (const record of deps.get().manifest.installations) {
      if (record.installStrategy === "discovered") continue;
      let present: boolean;
      try {
        present = record.installedFiles.length > 0;
        for (const file of record.installedFiles) if (present && !(await pathExists(file))) present = false;
      } catch {
        continue;
      }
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

  async function scanInstallRoots(): Promise<{ discovered: number; message: string }> {
    const state = deps.get();
    if (state.isScanning) return { discovered: 0, message: SCAN_TEXTS.alreadyRunning };
    if (!isDesktopMode()) return { discovered: 0, message: SCAN_TEXTS.desktopOnly };
    if (!state.manifest.hostApps.davinciResolve.enabled) return { discovered: 0, message: SCAN_TEXTS.notEnabled };
    deps.set({ isScanning: true, scanProgress: { phase: SCAN_TEXTS.preparing, filesScanned: 0, found: 0 } });
    const toastId = addToast({ type: "loading", title: SCAN_TEXTS.toastScanningTitle, message: SCAN_TEXTS.toastScanningMessage });
    let toastOpen = true;
    const finishToast = (fields: Parameters<typeof updateToast>[1]) => {
      updateToast(toastId, fields);
      toastOpen = false;
    };
    try {
      const manifest = deps.get().manifest;
      const roots = manifest.hostApps.davinciResolve.installRoots;
      // Files another record installed belong to it, and root-scan entries of
      // earlier scans keep what the user changed about them.
      const owned = new Set(
        manifest.installations.filter((r) => r.installStrategy !== "discovered").flatMap((r) => [...r.installedFiles, r.installFolder]),
      );
      const earlier = new Map(manifest.installations.filter((r) => r.installStrategy === "discovered").map((r) => [r.pluginId, r]));
      const entries: InstallationRecord[] = [];
      const dirs = emptyScannedDirs();
      let filesScanned = 0;
      const now = nowIso();

      const entryFor = (fields: Omit<InstallationRecord, "hostApp" | "installedAt" | "version" | "installStrategy" | "sourcePackage">) => {
        const previous = earlier.get(fields.pluginId);
        const record: InstallationRecord = {
          pluginId: fields.pluginId,
          pluginName: previous?.pluginName ?? fields.pluginName,
          pluginType: fields.pluginType,
          version: "1.0.0",
          hostApp: "davinci-resolve",
          installedAt: now,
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
        };
        entries.push(record);
      };

      for (const kind of ROOT_KINDS) {
        const root = roots[kind];
        if (!root.path || root.status === "not_set" || root.status === "missing") continue;
        const rootPath = trimTrailingSeparators(root.path);
        const excluded = ROOT_KINDS.filter((k) => k !== kind)
          .map((k) => roots[k].path)
          .filter((p): p is string => !!p && trimTrailingSeparators(p) !== rootPath)
          .map(trimTrailingSeparators);
        const kindDirs = new Set<string>();
        let matches = 0;
        const visit = (entry: DirectoryEntry, _relativePath: string, folder: string) => {
          filesScanned++;
          if (dropKindOf(entry.name) !== kind || owned.has(entry.path)) return;
          matches++;
          for (let dir = folder; dir && (dir === rootPath || isInsideFolder(dir, rootPath)); dir = parentPath(dir)) kindDirs.add(dir);
          entryFor({
            pluginId: `discovered:${entry.path}`,
            pluginName: stem(entry.name),
            pluginType: kind,
            installRoot: root.path!,
            installFolder: entry.path,
            ivraManagedFolder: root.path!,
            installedFiles: [entry.path],
            status: "installed",
            sizeBytes: entry.size,
          });
        };
        const enter = (folder: string) => !isManagerPath(folder) && !excluded.some((ex) => folder === ex || isInsideFolder(folder, ex));
        try {
          await walkFiles(rootPath, visit, { enter, onTooDeep: (folder) => console.log(SCAN_TEXTS.maxDepth(folder)) });
        } catch (error) {
          console.log(SCAN_TEXTS.rootFailed, error);
        }
        dirs[kind] = Array.from(kindDirs);
        deps.set({ scanProgress: { phase: SCAN_TEXTS.scanningKind(kind.toUpperCase()), filesScanned, found: entries.length } });
        updateToast(toastId, {
          message: SCAN_TEXTS.toastKindMessage(kind.toUpperCase(), filesScanned.toLocaleString(), matches.toLocaleString()),
        });
      }

      try {
        for (const sub of await readDirectory(MANAGED_BASE_FOLDER)) {
          if (!sub.is_dir || sub.is_symlink) continue;
          let listing: DirectoryEntry[];
          try {
            listing = await readDirectory(sub.path);
          } catch {
            continue;
          }
          for (const file of listing) {
            if (file.is_dir || file.is_symlink) continue;
            const kind = dropKindOf(file.name);
            if (!kind || owned.has(file.path)) continue;
            entryFor({
              pluginId: `discovered:ivraworks:${sub.name}:${stem(file.name)}`,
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
        }
      } catch {
        // No manager folder yet.
      }

      if (entries.length === 0) {
        deps.set({ scannedDirs: dirs });
        finishToast({ type: "info", title: SCAN_TEXTS.toastDoneTitle, message: SCAN_TEXTS.toastNothingNew, duration: 3000 });
        return { discovered: 0, message: SCAN_TEXTS.noneFound };
      }
      const n = entries.length;
      deps.set({ scannedDirs: dirs });
      try {
        await deps.apply((current) => {
          // One pass with the result of upserting each entry in turn.
          const installations = current.installations.filter((r) => r.installStrategy !== "discovered");
          const index = new Map(installations.map((r, i) => [r.pluginId, i]));
          for (const entry of entries) {
            const at = index.get(entry.pluginId);
            if (at === undefined) {
              index.set(entry.pluginId, installations.length);
              installations.push(entry);
            } else installations[at] = entry;
          }
          return addActivity({ ...current, installations }, "catalog_refreshed", SCAN_TEXTS.discoveredActivity(n));
        });
      } catch {
        finishToast({
          type: "error",
          title: SCAN_TEXTS.toastSaveFailedTitle,
          message: SCAN_TEXTS.toastSaveFailedMessage(n),
          duration: 5000,
        });
        return { discovered: n, message: SCAN_TEXTS.saveFailed(n) };
      }
      finishToast({ type: "info", title: SCAN_TEXTS.toastDoneTitle, message: SCAN_TEXTS.discovered(n), duration: 3000 });
      return { discovered: n, message: SCAN_TEXTS.discovered(n) };
    } finally {
      deps.set({ isScanning: false, scanProgress: null });
      if (toastOpen)
        updateToast(toastId, { type: "info", title: SCAN_TEXTS.toastDoneTitle, message: SCAN_TEXTS.toastNothingNew, duration: 3000 });
    }
  }

  const rescan = (tag: string) => scanInstallRoots().catch((error) => console.log(tag, error));
  const badName = (name: string) => /[/\\]/.test(name) || name === "." || name === "..";

  async function createDirUnder(parent: string, name: string): Promise<string | null> {
    const trimmed = name.trim();
    if (!trimmed) return null;
    if (badName(trimmed)) throw new Error(MAINTENANCE_TEXTS.badFolderName);
    const path = joinPaths(parent, trimmed);
    if (isDesktopMode()) {
      if (await folderExists(path)) return null;
      await createFolder(path);
    }
    await rescan(FOLDER_LOG.createDirUnder);
    const roots = deps.get().manifest.hostApps.davinciResolve.installRoots;
    const kind = ROOT_KINDS.find((k) => roots[k].path && path.startsWith(roots[k].path!));
    if (kind) {
      const dirs = deps.get().scannedDirs;
      if (!dirs[kind].includes(path)) deps.set({ scannedDirs: { ...dirs, [kind]: [...dirs[kind], path] } });
    }
    return path;
  }

  async function renameDir(oldPath: string, newPath: string): Promise<void> {
    const target = newPath.trim();
    if (!target || target === oldPath) return;
    if (hasParentComponent(target) || target.split(/[/\\]/).includes(".")) throw new Error(MAINTENANCE_TEXTS.badFolderName);
    if (isDesktopMode()) {
      if (await folderExists(target)) throw new Error(MAINTENANCE_TEXTS.folderExists(target));
      await renameFile(oldPath, target);
    }
    const separator = oldPath.includes("\\") ? "\\" : "/";
    await deps.apply((manifest) => ({
      ...manifest,
      updatedAt: nowIso(),
      installations: manifest.installations.map((r) => {
        if (r.installFolder === oldPath) return { ...r, installFolder: target };
        if (r.installFolder.startsWith(oldPath + separator)) return { ...r, installFolder: target + r.installFolder.slice(oldPath.length) };
        return r;
      }),
    }));
    await rescan(FOLDER_LOG.renameDir);
  }

  async function moveFileToDir(filePath: string, targetDir: string): Promise<void> {
    const name = baseName(filePath);
    if (filePath === targetDir || !name) return;
    const target = joinPaths(targetDir, name);
    if (isDesktopMode()) {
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

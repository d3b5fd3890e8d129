// Which files of a package go to which Resolve folder.

import { INSTALL_TEXTS } from "./texts";
import { installFolderFor, sanitizeFolderName } from "./model";
import { joinPath, parentPath } from "./paths";
import type { InstalledItemsManifest, RootKind } from "./types";

type PlacedKind = "dctl" | "lut" | "powergrade";

interface PlannedFile {
  sourcePath: string;
  fileName: string;
  lang?: string;
}

interface PlannedFolder {
  type: PlacedKind;
  installFolder: string;
  files: PlannedFile[];
}

export interface InstallPlan {
  pluginId: string;
  pluginName: string;
  version: string;
  pluginType: string;
  language: string;
  folders: PlannedFolder[];
  languageFiles: Record<string, string[]>;
}

export interface PlanPlugin {
  id: string;
  name: string;
  version: string;
}

export function kindForFileName(name: string): RootKind | undefined {
  const lower = name.toLowerCase();
  if (lower.endsWith(".dctle") || lower.endsWith(".dctl")) return "dctl";
  if (lower.endsWith(".drx")) return "powergrade";
  if (lower.endsWith(".cube") || lower.endsWith(".lut")) return "lut";
  if (lower.endsWith(".lua") || lower.endsWith(".py") || lower.endsWith(".py3")) return "scripts";
  return undefined;
}

const PLACED: PlacedKind[] = ["dctl", "lut", "powergrade"];

const isLive = (status: string) => status === "installed" || status === "disabled";

// The add-on's own folder for a kind. A name with nothing left after
// sanitising falls back to the plug-in id, and a folder that another add-on
// already holds gets this add-on's id appended, so two add-ons never share
// (and later remove) one folder.
function ownInstallFolder(manifest: InstalledItemsManifest, kind: PlacedKind, plugin: PlanPlugin): string | null {
  const name = sanitizeFolderName(plugin.name) ? plugin.name : sanitizeFolderName(plugin.id);
  const folder = installFolderFor(manifest, kind.toUpperCase(), name);
  if (folder === null) return null;
  const held = manifest.installations.some(
    (record) =>
      record.pluginId !== plugin.id &&
      isLive(record.status) &&
      (record.installFolder === folder ||
        record.ivraManagedFolder === folder ||
        (record.installFolders ?? []).some((entry) => entry.path === folder)),
  );
  if (!held) return folder;
  return joinPath(parentPath(folder), `${folder.slice(parentPath(folder).length + 1)}_${sanitizeFolderName(plugin.id)}`);
}

export function planPackageInstall(input: {
  files: string[];
  language: string;
  localManifest: InstalledItemsManifest;
  plugin: PlanPlugin;
}): InstallPlan | string {
  const { files, language, localManifest, plugin } = input;
  const byKind = new Map<RootKind, PlannedFile[]>();
  for (const path of files) {
    const parts = path.split("/").filter(Boolean);
    if (parts.length === 0) continue;
    const lang = parts.length >= 2 ? parts[0]!.toUpperCase() : undefined;
    if (language !== "ALL" && lang !== language) continue;
    const fileName = parts[parts.length - 1]!;
    const kind = kindForFileName(fileName);
    if (!kind) continue;
    const file: PlannedFile = { sourcePath: parts.join("/"), fileName, ...(lang !== undefined ? { lang } : {}) };
    byKind.set(kind, [...(byKind.get(kind) ?? []), file]);
  }
  if (!PLACED.some((kind) => byKind.has(kind))) return INSTALL_TEXTS.noInstallable;
  const folders: PlannedFolder[] = [];
  const languageFiles: Record<string, string[]> = {};
  for (const kind of PLACED) {
    const kindFiles = byKind.get(kind);
    if (!kindFiles) continue;
    const installFolder = ownInstallFolder(localManifest, kind, plugin);
    if (installFolder === null) return INSTALL_TEXTS.rootNotConfigured(kind.toUpperCase());
    folders.push({ type: kind, installFolder, files: kindFiles });
    for (const file of kindFiles) {
      if (file.lang === undefined) continue;
      const target = `${installFolder}/${file.fileName}`;
      const list = (languageFiles[file.lang] ??= []);
      if (!list.includes(target)) list.push(target);
    }
  }
  return {
    pluginId: plugin.id,
    pluginName: plugin.name,
    version: plugin.version,
    pluginType: folders[0]!.type.toUpperCase(),
    language,
    folders,
    languageFiles,
  };
}

export function planCopyLists(plan: InstallPlan): { sourcePaths: string[]; targetPaths: string[] } {
  const sourcePaths: string[] = [];
  const targetPaths: string[] = [];
  for (const folder of plan.folders) {
    for (const file of folder.files) {
      sourcePaths.push(file.sourcePath);
      targetPaths.push(`${folder.installFolder}/${file.fileName}`);
    }
  }
  return { sourcePaths, targetPaths };
}

// The catalogue item as the install engine reads it, and the update test.

import { baseName } from "./paths";
import type { InstallationRecord } from "./types";

export interface CatalogLanguageFile {
  id: string;
  language: string;
  fileType: string;
  fileName: string;
  sha256: string;
}

export interface CatalogInstallItem {
  id: string;
  name: string;
  type: string;
  latestVersion?: string | null;
  latestPackageId?: string | null;
  latestPackageSha256?: string | null;
  latestPackageFileName?: string | null;
  readonly languageFiles?: readonly CatalogLanguageFile[];
}

export function needsUpdate(item: CatalogInstallItem, record: InstallationRecord | null | undefined): boolean {
  if (!record) return false;
  if (item.latestVersion && record.version && item.latestVersion !== record.version) return true;
  const files = item.languageFiles ?? [];
  const installedNames = new Set(record.installedFiles.map((path) => baseName(path).toLowerCase()));
  const languages = new Set(files.map((file) => file.language));
  if ((item.type === "DCTL" || record.pluginType === "DCTL") && languages.size >= 2) {
    const all = record.installedLanguage === "ALL" && Object.keys(record.installedLanguageFiles ?? {}).length >= languages.size;
    const hashed = Object.keys(record.languageFileHashes ?? {}).length >= files.length;
    const named = files.every((file) => installedNames.has(file.fileName.toLowerCase()));
    if (!all && !hashed && !named) return true;
  }
  const hashes = record.languageFileHashes;
  if (files.length > 0 && hashes) {
    const itemNames = new Set(files.map((file) => file.fileName.toLowerCase()));
    if (Array.from(installedNames).some((name) => !itemNames.has(name))) return true;
  }
  if (hashes) {
    return files.some((file) => hashes[file.fileName] !== undefined && hashes[file.fileName]!.toLowerCase() !== file.sha256.toLowerCase());
  }
  return false;
}

// Model operations on the manifest. Every one is pure: it returns a new
// manifest and leaves its input alone.

import { ACTIVITY_LIMIT, DEFAULT_MANAGER_VERSION, MANAGER_FOLDER_PREFIX, SCHEMA_VERSION } from "./constants";
import { joinPath, kindFolderPath, trimTrailingSeparators } from "./paths";
import {
  ROOT_KINDS,
  type ActivityType,
  type InstallationRecord,
  type InstallFolderEntry,
  type InstalledItemsManifest,
  type InstallRootEntry,
  type InstallRoots,
  type Language,
  type RootKind,
} from "./types";

export const nowIso = () => new Date().toISOString();

let activityCounter = 0;
export function newActivityId(): string {
  activityCounter += 1;
  return `act_${Date.now()}_${activityCounter}`;
}

export function emptyRoots(): InstallRoots {
  return {
    dctl: { path: null, status: "not_set" },
    lut: { path: null, status: "not_set" },
    powergrade: { path: null, status: "not_set" },
    scripts: { path: null, status: "not_set" },
  };
}

export function createDefaultManifest(managerVersion: string = DEFAULT_MANAGER_VERSION): InstalledItemsManifest {
  const now = nowIso();
  return {
    schemaVersion: SCHEMA_VERSION,
    managerVersion,
    createdAt: now,
    updatedAt: now,
    settings: { language: "en" },
    hostApps: { davinciResolve: { enabled: false, installRoots: emptyRoots() } },
    installations: [],
    activity: [],
  };
}

const touched = (manifest: InstalledItemsManifest): InstalledItemsManifest => ({ ...manifest, updatedAt: nowIso() });

export function withInstallRoot(manifest: InstalledItemsManifest, kind: RootKind, path: string | null): InstalledItemsManifest {
  const entry: InstallRootEntry = path !== null ? { path, lastValidatedAt: nowIso(), status: "exists" } : { path: null, status: "not_set" };
  const host = manifest.hostApps.davinciResolve;
  return touched({
    ...manifest,
    hostApps: { davinciResolve: { enabled: true, installRoots: { ...host.installRoots, [kind]: entry } } },
  });
}

export function withLanguage(manifest: InstalledItemsManifest, language: Language): InstalledItemsManifest {
  return touched({ ...manifest, settings: { ...manifest.settings, language } });
}

const ROOT_KIND_BY_TYPE: Record<string, RootKind> = {
  DCTL: "dctl",
  LUT: "lut",
  POWERGRADE: "powergrade",
  PowerGrade: "powergrade",
  SCRIPTS: "scripts",
  Scripts: "scripts",
};

export function rootKindForType(type: string): RootKind {
  return ROOT_KIND_BY_TYPE[type] ?? "dctl";
}

export function getRootForType(manifest: InstalledItemsManifest, type: string): InstallRootEntry {
  return manifest.hostApps.davinciResolve.installRoots[rootKindForType(type)];
}

export function sanitizeFolderName(name: string): string {
  return name.replace(/[^A-Za-z0-9 _+-]/g, "").replace(/^ +| +$/g, "");
}

export function installFolderFor(manifest: InstalledItemsManifest, type: string, pluginName: string): string | null {
  const kind = rootKindForType(type);
  const root = manifest.hostApps.davinciResolve.installRoots[kind].path;
  if (!root) return null;
  const name = MANAGER_FOLDER_PREFIX + sanitizeFolderName(pluginName);
  if (kind === "powergrade") return joinPath(root, name);
  if (kind === "scripts") return joinPath(root, "Comp", name);
  return joinPath(kindFolderPath(root, kind), name);
}

export function upsertInstallation(manifest: InstalledItemsManifest, record: InstallationRecord): InstalledItemsManifest {
  const index = manifest.installations.findIndex((existing) => existing.pluginId === record.pluginId);
  const installations =
    index >= 0 ? manifest.installations.map((existing, i) => (i === index ? record : existing)) : [...manifest.installations, record];
  return touched({ ...manifest, installations });
}

export function installedVersionOf(manifest: InstalledItemsManifest, pluginId: string): string | undefined {
  return manifest.installations.find((record) => record.pluginId === pluginId && record.status === "installed")?.version;
}

export function addActivity(
  manifest: InstalledItemsManifest,
  type: ActivityType,
  message: string,
  pluginId?: string,
): InstalledItemsManifest {
  const entry = { id: newActivityId(), type, message, createdAt: nowIso(), ...(pluginId !== undefined ? { pluginId } : {}) };
  return touched({ ...manifest, activity: [entry, ...manifest.activity].slice(0, ACTIVITY_LIMIT) });
}

export function markRemoved(manifest: InstalledItemsManifest, pluginId: string): InstalledItemsManifest {
  const now = nowIso();
  return touched({
    ...manifest,
    installations: manifest.installations.map((record) =>
      record.pluginId === pluginId ? { ...record, status: "removed", removedAt: now } : record,
    ),
  });
}

export function mapRecords(
  manifest: InstalledItemsManifest,
  pluginId: string,
  change: (record: InstallationRecord) => InstallationRecord,
): InstalledItemsManifest {
  return touched({
    ...manifest,
    installations: manifest.installations.map((record) => (record.pluginId === pluginId ? change(record) : record)),
  });
}

export function deriveInstallFolders(record: InstallationRecord, roots: InstallRoots): InstallationRecord {
  if ((record.installFolders && record.installFolders.length > 0) || record.installedFiles.length === 0) return record;
  const collected: Array<{ kind: RootKind; path: string; order: number }> = [];
  ROOT_KINDS.forEach((kind, order) => {
    const path = roots[kind].path;
    if (path) collected.push({ kind, path: trimTrailingSeparators(path), order });
  });
  collected.sort((a, b) => b.path.length - a.path.length || a.order - b.order);
  const kindOf = (path: string): RootKind | undefined =>
    collected.find((root) => path === root.path || path.startsWith(`${root.path}/`) || path.startsWith(`${root.path}\\`))?.kind;
  const entries: InstallFolderEntry[] = [];
  const taken = new Set<string>();
  const first = record.ivraManagedFolder || record.installFolder;
  if (first) {
    taken.add(first);
    const kind = kindOf(first);
    if (kind) entries.push({ type: kind, path: first });
  }
  for (const file of record.installedFiles) {
    const index = Math.max(file.lastIndexOf("/"), file.lastIndexOf("\\"));
    if (index <= 0) continue;
    const folder = file.slice(0, index);
    if (taken.has(folder)) continue;
    taken.add(folder);
    const kind = kindOf(folder);
    if (kind) entries.push({ type: kind, path: folder });
  }
  return entries.length === 0 ? record : { ...record, installFolders: entries };
}

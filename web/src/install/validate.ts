// Validation and normalisation of a stored manifest. Normalisation builds new
// objects with the known keys only, in their fixed order, so unknown keys are
// dropped. A missing time or id takes its default from the manifest itself,
// so that loading the same text twice gives the same manifest.

import { HOST_APP } from "./constants";
import { MANIFEST_ERRORS } from "./texts";
import { emptyRoots } from "./model";
import {
  ACTIVITY_TYPES,
  INSTALL_STRATEGIES,
  RECORD_STATUSES,
  ROOT_KINDS,
  ROOT_STATUSES,
  type ActivityEntry,
  type HostBlock,
  type InstallationRecord,
  type InstalledItemsManifest,
  type InstallFolderEntry,
  type InstallRootEntry,
  type RootKind,
} from "./types";

type Loose = Record<string, unknown>;

const isObject = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown, fallback: string) => (typeof value === "string" ? value : fallback);
const oneOf = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T =>
  typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
const isRootKind = (value: unknown): value is RootKind => oneOf(value, ROOT_KINDS, "dctl") === value;

function normalizeRoot(value: unknown): InstallRootEntry {
  if (!isObject(value)) return { path: null, status: "not_set" };
  const entry: InstallRootEntry = { path: typeof value.path === "string" ? value.path : null, status: "not_set" };
  if (typeof value.lastValidatedAt === "string") entry.lastValidatedAt = value.lastValidatedAt;
  entry.status = oneOf(value.status, ROOT_STATUSES, "not_set");
  return {
    path: entry.path,
    ...(entry.lastValidatedAt !== undefined ? { lastValidatedAt: entry.lastValidatedAt } : {}),
    status: entry.status,
  };
}

function normalizeHost(hostApps: unknown): HostBlock {
  const block = isObject(hostApps) ? hostApps.davinciResolve : undefined;
  if (!isObject(block)) return { enabled: false, installRoots: emptyRoots() };
  const roots = isObject(block.installRoots) ? block.installRoots : {};
  const installRoots = emptyRoots();
  for (const kind of ROOT_KINDS) installRoots[kind] = normalizeRoot(roots[kind]);
  return { enabled: block.enabled === true, installRoots };
}

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

function languageFiles(value: unknown): Record<string, string[]> | undefined {
  if (!isObject(value)) return undefined;
  const result: Record<string, string[]> = {};
  for (const [code, files] of Object.entries(value)) if (Array.isArray(files)) result[code] = textList(files);
  return Object.keys(result).length > 0 ? result : undefined;
}

function textMap(value: unknown, lower: boolean): Record<string, string> | undefined {
  if (!isObject(value)) return undefined;
  const result: Record<string, string> = {};
  for (const [key, item] of Object.entries(value)) if (typeof item === "string") result[key] = lower ? item.toLowerCase() : item;
  return Object.keys(result).length > 0 ? result : undefined;
}

export function normalizeRecord(value: unknown, defaultTime: string): InstallationRecord {
  const r = isObject(value) ? value : {};
  const optionalText = (key: string) => (typeof r[key] === "string" ? (r[key] as string) : undefined);
  const folders: InstallFolderEntry[] | undefined = Array.isArray(r.installFolders)
    ? r.installFolders
        .filter((entry): entry is Loose => isObject(entry) && isRootKind(entry.type) && typeof entry.path === "string")
        .map((entry) => ({ type: entry.type as RootKind, path: entry.path as string }))
    : undefined;
  const record: Record<string, unknown> = {
    pluginId: text(r.pluginId, "unknown"),
    pluginName: text(r.pluginName, "Unknown"),
    pluginType: text(r.pluginType, "DCTL"),
    version: text(r.version, "0.0.0"),
    hostApp: HOST_APP,
    installedAt: text(r.installedAt, defaultTime),
    updatedAt: optionalText("updatedAt"),
    removedAt: optionalText("removedAt"),
    installRoot: text(r.installRoot, ""),
    installFolder: text(r.installFolder, ""),
    installFolders: folders,
    installedLanguage: optionalText("installedLanguage"),
    installedLanguageFiles: languageFiles(r.installedLanguageFiles),
    ivraManagedFolder: text(r.ivraManagedFolder, ""),
    installedFiles: textList(r.installedFiles),
    originalInstallFolder: optionalText("originalInstallFolder"),
    originalInstallFolders: Array.isArray(r.originalInstallFolders) ? textList(r.originalInstallFolders) : undefined,
    packageSha256: optionalText("packageSha256")?.toLowerCase(),
    languageFileHashes: textMap(r.languageFileHashes, true),
    status: oneOf(r.status, RECORD_STATUSES, "installed"),
    installStrategy: oneOf(r.installStrategy, INSTALL_STRATEGIES, "mock-marker"),
    sourcePackage: optionalText("sourcePackage"),
    lastError: optionalText("lastError"),
    sizeBytes: typeof r.sizeBytes === "number" && Number.isFinite(r.sizeBytes) && r.sizeBytes >= 0 ? r.sizeBytes : undefined,
  };
  for (const key of Object.keys(record)) if (record[key] === undefined) delete record[key];
  return record as unknown as InstallationRecord;
}

function normalizeActivity(value: unknown, position: number, defaultTime: string): ActivityEntry {
  const a = isObject(value) ? value : {};
  const createdMs = Date.parse(defaultTime);
  const entry: ActivityEntry = {
    id: text(a.id, `act_${Number.isNaN(createdMs) ? 0 : createdMs}_${position}`),
    type: oneOf(a.type, ACTIVITY_TYPES, "catalog_refreshed"),
    message: text(a.message, ""),
    createdAt: text(a.createdAt, defaultTime),
  };
  if (typeof a.pluginId === "string") entry.pluginId = a.pluginId;
  return entry;
}

export function validateManifest(value: unknown): InstalledItemsManifest {
  if (!isObject(value)) throw new Error(MANIFEST_ERRORS.notObject);
  if (typeof value.schemaVersion !== "number") throw new Error(MANIFEST_ERRORS.schemaVersion);
  if (typeof value.managerVersion !== "string") throw new Error(MANIFEST_ERRORS.managerVersion);
  if (typeof value.createdAt !== "string") throw new Error(MANIFEST_ERRORS.createdAt);
  if (typeof value.updatedAt !== "string") throw new Error(MANIFEST_ERRORS.updatedAt);
  const createdAt = value.createdAt;
  const settings = isObject(value.settings) ? value.settings : {};
  return {
    schemaVersion: value.schemaVersion,
    managerVersion: value.managerVersion,
    createdAt,
    updatedAt: value.updatedAt,
    settings: { language: settings.language === "zh" ? "zh" : "en" },
    hostApps: { davinciResolve: normalizeHost(value.hostApps) },
    installations: Array.isArray(value.installations) ? value.installations.map((record) => normalizeRecord(record ?? {}, createdAt)) : [],
    activity: Array.isArray(value.activity)
      ? value.activity.map((entry, index) => normalizeActivity(entry ?? {}, index + 1, createdAt))
      : [],
  };
}

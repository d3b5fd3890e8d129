// What the market reads from the install engine. The engine's actions are
// looked up on the store when they are called, so the views work (showing
// add-ons as not installed) in windows where no engine is loaded.

import {
  installStore,
  needsUpdate as engineNeedsUpdate,
  type CatalogInstallItem,
  type InstallationRecord as EngineRecord,
  type InstallPhase,
  type InstallStatus,
} from "../install";
import type { CatalogItem } from "./catalogModel";

export interface InstallationRecord {
  pluginId: string;
  pluginName?: string;
  pluginType?: string;
  status: string;
  version?: string;
  installFolder?: string;
  installRoot?: string;
  installedFiles?: string[];
  installedLanguageFiles?: Record<string, string[]>;
  installStrategy?: string;
  lastError?: string | null;
  installedAt?: string;
}

export type { InstallPhase, InstallStatus } from "../install";

interface EngineState {
  manifest: { installations?: unknown } | null;
  catalogInstallStatus?: Record<string, InstallStatus | undefined>;
  installCatalogPlugin?(item: CatalogItem, language: string): Promise<boolean>;
  uninstallPlugin?(id: string): Promise<unknown>;
  togglePluginEnabled?(id: string): Promise<unknown>;
  renamePlugin?(id: string, name: string): Promise<unknown>;
  approveLargeDownload?(id: string): void;
  cancelLargeDownload?(id: string): void;
}

export function engine(): EngineState {
  return installStore.getState() as unknown as EngineState;
}

export function installationsOf(manifest: EngineState["manifest"]): InstallationRecord[] {
  const list = manifest?.installations;
  return Array.isArray(list)
    ? list.filter((record): record is InstallationRecord => typeof record === "object" && record !== null)
    : [];
}

/** The first record with this id, whatever its status. */
export function recordFor(records: InstallationRecord[], id: string): InstallationRecord | undefined {
  return records.find((record) => record.pluginId === id);
}

export function installedRecordFor(records: InstallationRecord[], id: string): InstallationRecord | undefined {
  return records.find((record) => record.pluginId === id && record.status === "installed");
}

export function needsUpdate(item: CatalogItem, record: InstallationRecord | null | undefined): boolean {
  if (!record) return false;
  return engineNeedsUpdate(item as unknown as CatalogInstallItem, record as unknown as EngineRecord);
}

export function phaseOf(statuses: EngineState["catalogInstallStatus"], id: string): InstallPhase {
  return statuses?.[id]?.phase ?? "idle";
}

export function useInstallations(): InstallationRecord[] {
  const manifest = installStore((state) => state.manifest) as EngineState["manifest"];
  return installationsOf(manifest);
}

export function useInstallStatus(id: string): InstallStatus {
  return installStore(
    (state) => (state as unknown as EngineState).catalogInstallStatus?.[id] ?? IDLE,
  );
}

const IDLE: InstallStatus = { phase: "idle" };

export function formatSize(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
  return `${Math.round(bytes / 1024 ** 2)} MB`;
}

// What the market reads from the install engine: the live installation
// records and per-add-on install status, and lookups over them.

import { installStore, type InstallationRecord, type InstallStatus } from "../install";

export function useInstallations(): InstallationRecord[] {
  return installStore((state) => state.manifest.installations);
}

const IDLE: InstallStatus = { phase: "idle" };

export function useInstallStatus(id: string): InstallStatus {
  return installStore((state) => state.catalogInstallStatus[id] ?? IDLE);
}

/** The first record with this id, whatever its status. */
export function recordFor(records: readonly InstallationRecord[], id: string): InstallationRecord | undefined {
  return records.find((record) => record.pluginId === id);
}

export function installedRecordFor(records: readonly InstallationRecord[], id: string): InstallationRecord | undefined {
  return records.find((record) => record.pluginId === id && record.status === "installed");
}

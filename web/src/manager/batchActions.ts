// What the action strip does to the selected records: one record at a time,
// on past failures, with one toast for everything that failed.

import { installStore, type InstallationRecord } from "../install";
import { errorMessage, explainFailure, isDesktopMode, revealFiles, t, toast } from "../lib";
import { VIEW_TEXTS } from "./texts";

const recordOf = (id: string): InstallationRecord | undefined =>
  installStore.getState().manifest.installations.find((r) => r.pluginId === id);

async function eachReporting(ids: readonly string[], act: (id: string) => Promise<unknown> | null): Promise<void> {
  let tried = 0;
  const failures: string[] = [];
  for (const id of ids) {
    const work = act(id);
    if (!work) continue;
    tried++;
    try {
      await work;
    } catch (error) {
      failures.push(explainFailure(error, "Unknown error", { folder: recordOf(id)?.installRoot ?? null }));
    }
  }
  if (failures.length > 0) toast.error(VIEW_TEXTS.batchFailed(failures.length, tried, failures[0]!));
}

/** Enables the disabled records (true) or disables the others (false); discovered files are left alone. */
export function setSelectedEnabled(ids: readonly string[], enable: boolean): Promise<void> {
  return eachReporting(ids, (id) => {
    const record = recordOf(id);
    if (!record || record.installStrategy === "discovered") return null;
    if ((record.status === "disabled") !== enable) return null;
    return installStore.getState().togglePluginEnabled(id);
  });
}

export function trashSelected(ids: readonly string[]): Promise<void> {
  return eachReporting(ids, (id) => installStore.getState().uninstallPlugin(id));
}

/** Reveals every selected record's file in one call to the file manager. */
export async function revealSelected(ids: readonly string[]): Promise<void> {
  const paths = ids.map((id) => recordOf(id)?.installFolder ?? "").filter((path) => path !== "");
  if (paths.length === 0 || !isDesktopMode()) return;
  try {
    await revealFiles(paths);
  } catch (error) {
    toast.error(errorMessage(error, t("installed.failedReveal")));
  }
}

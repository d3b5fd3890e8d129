// What a row's menu and name field do, with the toasts that report how it
// went. Every change goes through the install store's actions.

import { installStore } from "../install";
import { errorMessage, explainFailure, fillPlaceholder, isDesktopMode, openFolder, t, toast, updateToast } from "../lib";
import { ROW_TEXTS } from "./texts";

export async function revealFile(path: string | undefined): Promise<void> {
  const folder = path ?? "";
  if (!isDesktopMode()) {
    toast.info(ROW_TEXTS.revealFile(folder));
    return;
  }
  try {
    await openFolder(folder);
  } catch (error) {
    toast.error(errorMessage(error, ROW_TEXTS.openFailed));
  }
}

/** Enables or disables by the record's status in the store at this moment. */
export async function toggleFile(pluginId: string, name: string): Promise<void> {
  const record = installStore.getState().manifest.installations.find((r) => r.pluginId === pluginId);
  const enabling = record?.status === "disabled";
  const toastId = toast.loading(enabling ? ROW_TEXTS.enabling(name) : ROW_TEXTS.disabling(name));
  try {
    await installStore.getState().togglePluginEnabled(pluginId);
    updateToast(toastId, { type: "success", message: enabling ? ROW_TEXTS.enabled(name) : ROW_TEXTS.disabled(name), duration: 4000 });
  } catch (error) {
    const fallback = enabling ? ROW_TEXTS.enableFailed : ROW_TEXTS.disableFailed;
    const why = explainFailure(error, fallback, { folder: record?.installRoot ?? null });
    updateToast(toastId, { type: "error", ...(why === fallback ? {} : { title: fallback }), message: why, duration: 6000 });
  }
}

export async function copyPath(path: string | undefined): Promise<void> {
  if (!path) {
    toast.warning(ROW_TEXTS.noPath);
    return;
  }
  try {
    await navigator.clipboard.writeText(path);
    toast.info(ROW_TEXTS.pathCopied);
  } catch {
    toast.error(ROW_TEXTS.copyFailed);
  }
}

export async function renameFile(pluginId: string, oldName: string, typed: string): Promise<void> {
  const name = typed.trim();
  if (!name || name === oldName.trim()) return;
  try {
    await installStore.getState().renamePlugin(pluginId, name);
    toast.info(ROW_TEXTS.renamed(name));
  } catch (error) {
    toast.error(errorMessage(error, ROW_TEXTS.renameFailed));
  }
}

export async function trashFile(pluginId: string, name: string): Promise<void> {
  const toastId = toast.loading(fillPlaceholder(t("market.removing"), "name", name));
  try {
    await installStore.getState().uninstallPlugin(pluginId);
    updateToast(toastId, { type: "success", message: fillPlaceholder(t("market.removed"), "name", name), duration: 4000 });
  } catch (error) {
    const fallback = fillPlaceholder(t("market.removeFailed"), "name", name);
    updateToast(toastId, { type: "error", message: errorMessage(error, fallback), duration: 6000 });
  }
}

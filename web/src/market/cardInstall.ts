// Installing and removing an add-on from a card or its detail view, with the
// toasts that report how it went.

import { installStore } from "../install";
import { addToast, dismissToast, errorMessage, explainFailure, fillPlaceholder, t, toast, updateToast, type FailureContext } from "../lib";
import { type CatalogItem, languageLabel, writeLanguageChoice } from "./catalogModel";
import { progressText, type InstallProgress } from "./cardModel";

export type CardInstallOutcome = "installed" | "sign-in" | "confirm-large-download" | "failed" | "error";

export function installLanguageArgument(item: CatalogItem, offered: readonly string[], chosen: string): string {
  return item.type === "DCTL" || offered.length === 0 ? "ALL" : chosen;
}

export function installLabelSuffix(item: CatalogItem, offered: readonly string[], chosen: string): string {
  return item.type !== "DCTL" && offered.length > 0 ? ` (${languageLabel(chosen)})` : "";
}

export interface InstallWording {
  /** The add-on's name as the toasts show it. */
  name: string;
  /** Put after the name in the loading toast and, when `suffixOnSuccess`, after the success text. */
  suffix: string;
  suffixOnSuccess: boolean;
}

// A text with each of its placeholders filled in.
function filled(key: string, values: Record<string, string>): string {
  return Object.entries(values).reduce((text, [name, value]) => fillPlaceholder(text, name, value), t(key));
}

/**
 * What the install's toast says while it runs: the phase the card shows and,
 * while downloading, how far; an update says it is updating.
 */
function installToastText(progress: InstallProgress | undefined, name: string, updating: boolean): string {
  const shown = progress ? progressText(progress) : null;
  if (shown?.phase === "market.phaseDownloading") return filled("detail.downloadingToast", { name, amount: shown.amount }).trimEnd();
  if (shown?.phase === "market.phaseVerifying") return filled("detail.verifyingToast", { name });
  return filled(updating ? "detail.updatingToast" : "detail.installingToast", { name });
}

/**
 * Installs the item and tells the user how it went. The "Installing …" toast
 * appears only once the install really starts: while the sign-in dialog
 * waits there is none, and closing that dialog ends the attempt quietly.
 */
export async function installWithToasts(
  item: CatalogItem,
  offered: readonly string[],
  chosen: string,
  wording: InstallWording,
): Promise<CardInstallOutcome> {
  const failed = fillPlaceholder(t("detail.installFailed"), "name", wording.name);
  let toastId: string | null = null;
  // An add-on the manifest holds already is updated, to the catalogue's version.
  const updating = installStore
    .getState()
    .manifest.installations.some((record) => record.pluginId === item.id && record.status !== "removed");
  const label = wording.name + wording.suffix;
  let said = "";
  const follow = installStore.subscribe((state) => {
    const text = installToastText(state.catalogInstallStatus[item.id], label, updating);
    if (toastId === null || text === said) return;
    said = text;
    updateToast(toastId, { message: text });
  });
  const finish = (type: "success" | "error", message: string, duration: number, title?: string) => {
    const fields = title === undefined ? { type, message, duration } : { type, title, message, duration };
    if (toastId === null) addToast(fields);
    else updateToast(toastId, fields);
  };
  // A failure names the add-on in the title and says why below it.
  const fail = (failure: unknown, duration: number, context: FailureContext = {}) => {
    const why = explainFailure(failure, failed, context);
    if (why === failed) finish("error", failed, duration);
    else finish("error", why, duration, failed);
  };
  try {
    const result = await installStore.getState().installCatalogItem(item, installLanguageArgument(item, offered, chosen), {
      onStart: () => {
        said = installToastText(installStore.getState().catalogInstallStatus[item.id], label, updating);
        toastId = toast.loading(said);
      },
    });
    if (result.installed) {
      if (item.languages.length > 0) writeLanguageChoice(item.id, chosen);
      const success =
        updating && item.latestVersion
          ? filled("detail.updatedSuccess", { name: wording.name, version: item.latestVersion })
          : fillPlaceholder(t("detail.installedSuccess"), "name", wording.name);
      const drag = result.hasDrx ? t("detail.installedDraggableSuffix") : "";
      finish("success", success + (wording.suffixOnSuccess ? wording.suffix : "") + drag, 4000);
      return "installed";
    }
    if (result.stop === "sign-in") return "sign-in";
    if (result.stop === "confirm-large-download") {
      if (toastId !== null) dismissToast(toastId);
      return "confirm-large-download";
    }
    const status = installStore.getState().catalogInstallStatus[item.id];
    fail({ message: status?.error, kind: status?.errorKind }, 6000, { folder: status?.errorFolder ?? null });
    return "failed";
  } catch (error) {
    fail(error, 10000);
    return "error";
  } finally {
    follow();
  }
}

/** Installs from a card; the toasts name the add-on as the card shows it. */
export function installFromCard(
  item: CatalogItem,
  offered: readonly string[],
  chosen: string,
  shownName: string = item.name,
): Promise<CardInstallOutcome> {
  return installWithToasts(item, offered, chosen, {
    name: shownName,
    suffix: installLabelSuffix(item, offered, chosen),
    suffixOnSuccess: true,
  });
}

export async function removeFromCard(id: string, name: string): Promise<boolean> {
  const toastId = toast.loading(fillPlaceholder(t("market.removing"), "name", name));
  try {
    await installStore.getState().uninstallPlugin(id);
    updateToast(toastId, { type: "success", message: fillPlaceholder(t("market.removed"), "name", name), duration: 4000 });
    return true;
  } catch (error) {
    updateToast(toastId, {
      type: "error",
      message: errorMessage(error, fillPlaceholder(t("market.removeFailed"), "name", name)),
      duration: 10000,
    });
    return false;
  }
}

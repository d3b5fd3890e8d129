// Installing and removing an add-on from a card or its detail view, with the
// toasts that report how it went.

import { installStore } from "../install";
import { addToast, apiErrorMessage, dismissToast, fillPlaceholder, t, toast, updateToast } from "../lib";
import { type CatalogItem, languageLabel, writeLanguageChoice } from "./catalogModel";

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
  const finish = (type: "success" | "error", message: string, duration: number) => {
    if (toastId === null) addToast({ type, message, duration });
    else updateToast(toastId, { type, message, duration });
  };
  try {
    const result = await installStore.getState().installCatalogItem(item, installLanguageArgument(item, offered, chosen), {
      onStart: () => {
        toastId = toast.loading(fillPlaceholder(t("detail.installingToast"), "name", wording.name + wording.suffix));
      },
    });
    if (result.installed) {
      if (item.languages.length > 0) writeLanguageChoice(item.id, chosen);
      const success = fillPlaceholder(t("detail.installedSuccess"), "name", wording.name);
      const drag = result.hasDrx ? t("detail.installedDraggableSuffix") : "";
      finish("success", success + (wording.suffixOnSuccess ? wording.suffix : "") + drag, 4000);
      return "installed";
    }
    if (result.stop === "sign-in") return "sign-in";
    if (result.stop === "confirm-large-download") {
      if (toastId !== null) dismissToast(toastId);
      return "confirm-large-download";
    }
    finish("error", failed, 6000);
    return "failed";
  } catch (error) {
    finish("error", apiErrorMessage(error, failed), 10000);
    return "error";
  }
}

export function installFromCard(item: CatalogItem, offered: readonly string[], chosen: string): Promise<CardInstallOutcome> {
  return installWithToasts(item, offered, chosen, {
    name: item.name,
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
      message: apiErrorMessage(error, fillPlaceholder(t("market.removeFailed"), "name", name)),
      duration: 10000,
    });
    return false;
  }
}

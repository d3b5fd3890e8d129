// Installing and removing an add-on from a card, with the toasts that report
// how it went.

import { dismissToast, fillPlaceholder, t, toast, updateToast, apiErrorMessage } from "../lib";
import { type CatalogItem, languageLabel, writeLanguageChoice } from "./catalogModel";
import { engine, phaseOf } from "./installBridge";

export type CardInstallOutcome = "installed" | "confirm-large-download" | "failed" | "error";

export function installLanguageArgument(item: CatalogItem, offered: readonly string[], chosen: string): string {
  return item.type === "DCTL" || offered.length === 0 ? "ALL" : chosen;
}

export function installLabelSuffix(item: CatalogItem, offered: readonly string[], chosen: string): string {
  return item.type !== "DCTL" && offered.length > 0 ? ` (${languageLabel(chosen)})` : "";
}

export async function installFromCard(
  item: CatalogItem,
  offered: readonly string[],
  chosen: string,
): Promise<CardInstallOutcome> {
  const suffix = installLabelSuffix(item, offered, chosen);
  const toastId = toast.loading(`Installing ${item.name}${suffix}...`);
  const install = engine().installCatalogPlugin;
  try {
    if (!install) throw new Error(t("detail.cannotInstall"));
    const ok = await install(item, installLanguageArgument(item, offered, chosen));
    const status = engine().catalogInstallStatus?.[item.id];
    if (ok) {
      if (item.languages.length > 0) writeLanguageChoice(item.id, chosen);
      const drag = status?.hasDrx ? t("detail.installedDraggableSuffix") : "";
      updateToast(toastId, {
        type: "success",
        message: fillPlaceholder(t("detail.installedSuccess"), "name", item.name) + suffix + drag,
        duration: 4000,
      });
      return "installed";
    }
    if (phaseOf(engine().catalogInstallStatus, item.id) === "confirm-large-download") {
      dismissToast(toastId);
      return "confirm-large-download";
    }
    updateToast(toastId, { type: "error", message: `Failed to install ${item.name}`, duration: 6000 });
    return "failed";
  } catch (error) {
    updateToast(toastId, {
      type: "error",
      message: apiErrorMessage(error, `Failed to install ${item.name}`),
      duration: 10000,
    });
    return "error";
  }
}

export async function removeFromCard(id: string, name: string): Promise<boolean> {
  const toastId = toast.loading(fillPlaceholder(t("market.removing"), "name", name));
  try {
    const uninstall = engine().uninstallPlugin;
    if (!uninstall) throw new Error(fillPlaceholder(t("market.removeFailed"), "name", name));
    await uninstall(id);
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


// The manager card's own actions (its context menu and its name field), with
// the toasts that report how they went.

import { errorMessage, explainFailure, isDesktopMode, openFolder, toast, updateToast } from "../lib";
import { platformWords } from "../lib/platformWords";
import type { ContextMenuItem } from "../lib";
import { installStore } from "../install";
import { CARD_MENU_ICONS } from "./CardParts";

export async function revealInstallFolder(folder: string | undefined): Promise<void> {
  if (!folder) {
    toast.warning("Install folder not found in manifest. Install the plugin first.");
    return;
  }
  if (!isDesktopMode()) {
    toast.info(`Install folder: ${folder}`);
    return;
  }
  try {
    await openFolder(folder);
  } catch (error) {
    toast.error(errorMessage(error, "Failed to open folder"));
  }
}

/** Enables a disabled add-on or disables an enabled one, by the status it has now. */
export async function toggleEnabled(id: string, name: string, disabledNow: boolean): Promise<void> {
  const toastId = toast.loading(`${disabledNow ? "Enabling" : "Disabling"} ${name}...`);
  try {
    await installStore.getState().togglePluginEnabled(id);
    updateToast(toastId, { type: "success", message: `${name} ${disabledNow ? "enabled" : "disabled"}`, duration: 4000 });
  } catch (error) {
    const fallback = `${disabledNow ? "Failed to enable" : "Failed to disable"} ${name}`;
    const root = installStore.getState().manifest.installations.find((record) => record.pluginId === id)?.installRoot;
    const why = explainFailure(error, fallback, { folder: root ?? null });
    updateToast(toastId, { type: "error", ...(why === fallback ? {} : { title: fallback }), message: why, duration: 6000 });
  }
}

export async function copyInstallPath(folder: string | undefined): Promise<void> {
  if (!folder) {
    toast.warning("No file path available.");
    return;
  }
  try {
    await navigator.clipboard.writeText(folder);
    toast.info("Path copied to clipboard");
  } catch {
    toast.error("Failed to copy path");
  }
}

/** Gives the add-on a new display name; an empty or unchanged name changes nothing. */
export async function renameCard(id: string, oldName: string, typed: string): Promise<void> {
  const name = typed.trim();
  if (!name || name === oldName) return;
  try {
    await installStore.getState().renamePlugin(id, name);
    toast.info(`Renamed to "${name}"`);
  } catch (error) {
    toast.error(errorMessage(error, "Rename failed"));
  }
}

export interface CardMenuHandlers {
  reveal(): void;
  toggle(): void;
  copyPath(): void;
  rename(): void;
  trash(): void;
  multiSelect(): void;
}

// The menu's items have no entry in the string tables: they read the same
// in both languages, like the sidebar's folder menus.
const CARD_MENU_LABELS = {
  reveal: platformWords.en.revealInFileManager,
  enable: "Enable",
  disable: "Disable",
  copyPath: "Copy Path",
  rename: "Rename",
  trash: `Move to ${platformWords.en.trashName}`,
  multiSelect: "多選",
} as const;

/** The rows of a manager card's context menu, "多選" last. */
export function cardMenuItems(status: string | undefined, handlers: CardMenuHandlers): ContextMenuItem[] {
  const disabled = status === "disabled";
  return [
    { id: "reveal", label: CARD_MENU_LABELS.reveal, icon: CARD_MENU_ICONS.reveal, onClick: handlers.reveal },
    {
      id: "toggle",
      label: disabled ? CARD_MENU_LABELS.enable : CARD_MENU_LABELS.disable,
      icon: CARD_MENU_ICONS.toggle,
      onClick: handlers.toggle,
    },
    { id: "copy-path", label: CARD_MENU_LABELS.copyPath, icon: CARD_MENU_ICONS.copyPath, onClick: handlers.copyPath },
    { id: "rename", label: CARD_MENU_LABELS.rename, icon: CARD_MENU_ICONS.rename, onClick: handlers.rename },
    { id: "trash", label: CARD_MENU_LABELS.trash, icon: CARD_MENU_ICONS.trash, danger: true, onClick: handlers.trash },
    { id: "separator", separator: true },
    { id: "multi-select", label: CARD_MENU_LABELS.multiSelect, icon: CARD_MENU_ICONS.multiSelect, onClick: handlers.multiSelect },
  ];
}

// What an add-on card shows, worked out from its catalogue item, its
// installation record and its install phase. No views here.

import { type CatalogItem, type CardTone, cardTone } from "./catalogModel";
import type { DragRecord } from "../lib";
import type { InstallationRecord, InstallPhase } from "../install";

export type CardMode = "market" | "manager";

/** The card's mode: manager when asked for, or when not told and a record is given. */
export function cardMode(mode: CardMode | undefined, installation: InstallationRecord | null | undefined): CardMode {
  if (mode) return mode;
  return installation ? "manager" : "market";
}

export type CardStatus = "needs-attention" | "disabled" | "enabled";

export const CARD_STATUS_LABEL: Record<CardStatus, string> = {
  "needs-attention": "manager.statusAttention",
  disabled: "manager.statusDisabled",
  enabled: "manager.statusEnabled",
};

export function cardStatus(record: InstallationRecord | null | undefined): CardStatus {
  if (!record || record.lastError || record.status === "failed") return "needs-attention";
  if (record.status === "disabled") return "disabled";
  return "enabled";
}

const CAPSULE_BY_EXTENSION: Record<string, string> = { cube: "LUT", dctl: "DCTL", dctle: "DCTLE", drx: "PG" };
const STYLED_CAPSULES = new Set(["dctl", "dctle", "lut", "pg"]);

/** The text after the last "." of a path, when that dot does not begin the name. */
export function fileExtension(path: string | undefined): string | null {
  if (!path) return null;
  const dot = path.lastIndexOf(".");
  const slash = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (dot <= slash + 1 || dot === path.length - 1) return null;
  return path.slice(dot + 1);
}

/** The type capsule of a card that has no catalogue item. */
export function typeCapsule(record: Pick<InstallationRecord, "pluginType" | "installFolder"> | null | undefined): string {
  if (record?.pluginType) return record.pluginType;
  const extension = fileExtension(record?.installFolder)?.toLowerCase();
  if (!extension) return "FILE";
  return CAPSULE_BY_EXTENSION[extension] ?? extension.toUpperCase();
}

/** The style class suffix of a capsule: its own for the four known kinds, else the default. */
export function capsuleStyle(capsule: string): string {
  const lower = capsule.toLowerCase();
  return STYLED_CAPSULES.has(lower) ? lower : "default";
}

/** A discovered card's tone by its capsule; what the type table does not know is teal. */
export function capsuleTone(capsule: string): CardTone {
  const upper = capsule.toUpperCase();
  return ["DCTL", "LUT", "OFX", "POWERGRADE", "SCRIPT"].includes(upper) ? cardTone(upper) : "teal";
}

export function offeredLanguages(item: CatalogItem | null | undefined): string[] {
  if (!item) return [];
  if (item.languageFiles.length > 0) return [...new Set(item.languageFiles.map((file) => file.language))];
  return item.languages.filter((code) => code.trim() !== "");
}

export const BUSY_PHASES: readonly InstallPhase[] = ["downloading", "verifying", "installing"];

export type CardAction = "update" | "remove" | "reinstall" | "install" | "enable" | "unavailable";

/** True when the item has something to download: a package, or files per language. */
export function hasPackage(item: Pick<CatalogItem, "latestPackageId" | "languageFiles"> | null | undefined): boolean {
  return !!item && (!!item.latestPackageId || item.languageFiles.length > 0);
}

/**
 * The action button a card shows for the status of its record; only market
 * cards offer an update there. A disabled add-on is enabled again, never
 * downloaded anew, and an add-on without a package offers nothing to install.
 */
export function cardAction(
  record: Pick<InstallationRecord, "status"> | null | undefined,
  hasUpdate: boolean,
  mode: CardMode = "market",
  installable = true,
): CardAction {
  if (record?.status === "installed") return hasUpdate && mode === "market" && installable ? "update" : "remove";
  if (record?.status === "disabled") return "enable";
  if (!installable) return "unavailable";
  if (record?.status === "removed") return "reinstall";
  return "install";
}

const ACTION_LABEL: Record<CardAction, string> = {
  update: "detail.update",
  remove: "market.remove",
  reinstall: "detail.reinstall",
  install: "detail.install",
  enable: "market.enable",
  unavailable: "market.noPackage",
};

export interface ActionButton {
  /** String key of the button's text. */
  label: string;
  disabled: boolean;
  title?: string;
}

const INSTALLING_ACTIONS: readonly CardAction[] = ["update", "reinstall", "install"];

/** The action button's text and state: the installing buttons wait while an install runs. */
export function actionButton(action: CardAction, phase: InstallPhase): ActionButton {
  const busy = INSTALLING_ACTIONS.includes(action) && BUSY_PHASES.includes(phase);
  return {
    label: busy ? "detail.installing" : ACTION_LABEL[action],
    disabled: busy || action === "unavailable",
    title: action === "update" ? "detail.updateAvailable" : undefined,
  };
}

/** An install's progress as the card reads it; the byte counts are there while a download reports them. */
export interface InstallProgress {
  phase: InstallPhase;
  bytesDownloaded?: number;
  totalBytes?: number;
  percent?: number;
}

export interface ProgressText {
  /** String key of the phase. */
  phase: string;
  /** The percentage, or the bytes so far while the total is unknown; empty when neither is reported. */
  amount: string;
}

function bytesSoFar(bytes: number): string {
  if (bytes >= 1_073_741_824) return `${(bytes / 1_073_741_824).toFixed(1)} GB`;
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

const PHASE_LABEL: Partial<Record<InstallPhase, string>> = {
  downloading: "market.phaseDownloading",
  verifying: "market.phaseVerifying",
  installing: "market.phaseInstalling",
};

/** What a busy card shows of its install, or null when none runs. */
export function progressText(progress: InstallProgress): ProgressText | null {
  const phase = PHASE_LABEL[progress.phase];
  if (!phase) return null;
  if (progress.phase !== "downloading") return { phase, amount: "" };
  const { bytesDownloaded, totalBytes, percent } = progress;
  if (totalBytes !== undefined && totalBytes > 0) {
    const share = percent ?? Math.round(((bytesDownloaded ?? 0) / totalBytes) * 100);
    return { phase, amount: `${Math.min(100, Math.max(0, share))}%` };
  }
  if (bytesDownloaded !== undefined && bytesDownloaded > 0) return { phase, amount: bytesSoFar(bytesDownloaded) };
  return { phase, amount: "" };
}

/** True when the record is installed and carries a PowerGrade still. */
export function isDraggable(record: Pick<InstallationRecord, "status" | "installedFiles"> | null | undefined): boolean {
  return record?.status === "installed" && (record.installedFiles ?? []).some((file) => file.toLowerCase().endsWith(".drx"));
}

/** A record with nothing to drag, for cards that have none. */
export const EMPTY_REMOVED_RECORD: DragRecord = { status: "removed", installedFiles: [] };

// The self-update flow of this window: asking the shell's updater for a newer
// version, installing the one the user accepted with its progress, and the
// dialog state the views show. The shell only schedules the first check.

import { create } from "zustand";

import { errorMessage, failureKind, isDesktopMode, t, toast, type FailureKind } from "../lib";
import { checkForUpdate as checkShellUpdater, getVersion, relaunch, type DownloadEvent } from "../platform";

type UpdatePhase = "idle" | "checking" | "prompt" | "downloading" | "error";

interface UpdateDialogState {
  phase: UpdatePhase;
  version?: string;
  notes?: string | null;
  percent?: number;
  reason?: string;
}

// A failure keeps the updater's words (for the log) and their kind.
export type UpdateCheckResult =
  | { status: "available"; update: { version: string; notes: string | null } }
  | { status: "up-to-date" }
  | { status: "error"; reason: string; kind: FailureKind };

export type InstallResult = { status: "success" } | { status: "error"; reason: string; kind: FailureKind };

const UPDATE_TEXTS = {
  notDesktopCheck: "Update check failed: not running in the desktop app",
  notDesktopInstall: "Update install failed: not running in the desktop app",
  checkFailed: (message: string) => `Update check failed: ${message}`,
  noResponse: "no response from update server",
  noLongerAvailable: "Update no longer available",
  upToDate: "You're up to date",
} as const;

// Unforced checks are spaced this far apart, counted from the end of the last.
export const CHECK_SPACING_MS = 600_000;

// Shared by every check of this window: the check now running (a second one
// joins it instead of asking the feed again) and when the last one ended.
let running: Promise<UpdateCheckResult> | null = null;
let lastEndedAt = 0;

export function checkForUpdate(force = false): Promise<UpdateCheckResult> {
  if (!isDesktopMode()) return Promise.resolve({ status: "error", reason: UPDATE_TEXTS.notDesktopCheck, kind: "not-desktop" });
  if (running) return running;
  if (!force && Date.now() - lastEndedAt < CHECK_SPACING_MS) return Promise.resolve({ status: "up-to-date" });
  const check = (async (): Promise<UpdateCheckResult> => {
    try {
      const update = await checkShellUpdater();
      if (!update) return { status: "up-to-date" };
      return { status: "available", update: { version: update.version, notes: update.body ?? null } };
    } catch (error) {
      return {
        status: "error",
        reason: UPDATE_TEXTS.checkFailed(errorMessage(error, UPDATE_TEXTS.noResponse)),
        kind: failureKind(error),
      };
    } finally {
      running = null;
      lastEndedAt = Date.now();
    }
  })();
  running = check;
  return check;
}

/** Why a check or an install of an update failed, as the user is told it. */
export type UpdateProblem = "network" | "feed" | "signature" | "notDesktop" | "other";

const PROBLEM_KEYS: Record<UpdateProblem, string> = {
  network: "settings.updateProblemNetwork",
  feed: "settings.updateProblemFeed",
  signature: "settings.updateProblemSignature",
  notDesktop: "settings.updateProblemNotDesktop",
  other: "settings.updateProblemOther",
};

/** The plain sentence, in the interface's language, for a problem. */
export const updateProblemText = (problem: UpdateProblem) => t(PROBLEM_KEYS[problem]);

/**
 * The problem an updater failure names, by its kind: a transfer that did not
 * happen, a feed it could not read, a signature that does not verify.
 */
function updateProblemOf(kind: FailureKind): UpdateProblem {
  switch (kind) {
    case "network":
      return "network";
    case "invalid":
    case "too-large":
      return "feed";
    case "checksum":
      return "signature";
    case "not-desktop":
      return "notDesktop";
    default:
      return "other";
  }
}

const isCount = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value >= 0;

// Turns the download's events into whole percents for the callback.
export function progressReporter(onProgress: (percent: number) => void): (event: DownloadEvent) => void {
  let total = 0;
  let received = 0;
  return (event) => {
    if (event.event === "Started") {
      const length = (event.data as { contentLength?: unknown } | undefined)?.contentLength;
      total = isCount(length) ? length : 0;
    } else if (event.event === "Progress") {
      const chunk = (event.data as { chunkLength?: unknown } | undefined)?.chunkLength;
      if (!isCount(chunk)) return;
      received += chunk;
      if (total > 0) onProgress(Math.min(100, Math.max(0, Math.round((received / total) * 100))));
    }
  };
}

export async function installUpdate(version: string, onProgress: (percent: number) => void): Promise<InstallResult> {
  if (!isDesktopMode()) return { status: "error", reason: UPDATE_TEXTS.notDesktopInstall, kind: "not-desktop" };
  try {
    const update = await checkShellUpdater();
    if (!update || update.version !== version) return { status: "error", reason: UPDATE_TEXTS.noLongerAvailable, kind: "not-found" };
    await update.downloadAndInstall(progressReporter(onProgress));
    await relaunch();
    return { status: "success" };
  } catch (error) {
    const reason = error instanceof Error ? `${error.message} [${error.name}]` : String(error);
    return { status: "error", reason, kind: failureKind(error) };
  }
}

interface UpdateState {
  dialog: UpdateDialogState;
  autoChecked: boolean;
  // The last check that ran ended in a failure: the status says so, and
  // why, until another one answers.
  lastCheckFailed: boolean;
  lastCheckProblem: UpdateProblem | null;
  // A check has answered since the start: before that, no status is known.
  checkAnswered: boolean;
  checkNow(force?: boolean): Promise<void>;
  install(): Promise<void>;
  dismiss(): void;
}

const IDLE: UpdateDialogState = { phase: "idle" };

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  dialog: IDLE,
  autoChecked: false,
  lastCheckFailed: false,
  lastCheckProblem: null,
  checkAnswered: false,
  async checkNow(force = false) {
    if (!force && get().autoChecked) return;
    set({ autoChecked: true, dialog: { phase: "checking" } });
    const result = await checkForUpdate(force);
    if (result.status === "available") {
      set({
        dialog: { phase: "prompt", version: result.update.version, notes: result.update.notes },
        lastCheckFailed: false,
        lastCheckProblem: null,
        checkAnswered: true,
      });
      return;
    }
    // The updater's own words, with the feed's address and the network
    // library's text, are for the log; the user is told the problem plainly.
    const problem = result.status === "error" ? updateProblemOf(result.kind) : null;
    if (result.status === "error") console.log("[updater] check failed:", result.reason);
    set({ dialog: IDLE, lastCheckFailed: problem !== null, lastCheckProblem: problem, checkAnswered: true });
    if (!force) return;
    if (problem !== null) toast.error(updateProblemText(problem), t("settings.updateCheckFailed"));
    else toast.info(UPDATE_TEXTS.upToDate);
  },
  async install() {
    const { dialog } = get();
    if (dialog.phase !== "prompt" || dialog.version === undefined) return;
    const downloading = { phase: "downloading" as const, percent: 0 };
    set({ dialog: downloading });
    // Progress shows only while the download's dialog is the one up: once the
    // user has put it away, the install goes on quietly until it ends.
    let shown: UpdateDialogState = downloading;
    const result = await installUpdate(dialog.version, (percent) => {
      if (get().dialog !== shown || percent === shown.percent) return;
      shown = { phase: "downloading", percent };
      set({ dialog: shown });
    });
    if (result.status === "error") {
      console.log("[updater] install failed:", result.reason);
      // Once the failure is put away the status keeps saying why, not "Up to date".
      set({
        dialog: { phase: "error", reason: result.reason },
        lastCheckFailed: true,
        lastCheckProblem: updateProblemOf(result.kind),
      });
    }
  },
  dismiss() {
    set({ dialog: IDLE });
  },
}));

export const updateStore = useUpdateStore;

export function resetUpdatesForTesting(): void {
  running = null;
  lastEndedAt = 0;
  useUpdateStore.setState({ dialog: IDLE, autoChecked: false, lastCheckFailed: false, lastCheckProblem: null });
}

let version: Promise<string> | null = null;

// The application's version: "dev" in a plain browser, "unknown" when the
// shell cannot tell.
export function getAppVersion(): Promise<string> {
  if (!isDesktopMode()) return Promise.resolve("dev");
  version ??= getVersion().then(
    (text) => (typeof text === "string" && text ? text : "unknown"),
    () => "unknown",
  );
  return version;
}

export function resetAppVersionForTesting(): void {
  version = null;
}

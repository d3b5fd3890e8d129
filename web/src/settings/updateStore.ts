// The self-update flow of this window. Checking and installing come with the
// settings; the shell only schedules the first check.

import { create } from "zustand";

import { isDesktopMode } from "../lib";
import { getVersion } from "../platform";

export type UpdatePhase = "idle" | "checking" | "prompt" | "downloading" | "error";

export interface UpdateDialogState {
  phase: UpdatePhase;
  version?: string;
  notes?: string | null;
  percent?: number;
  reason?: string;
}

interface UpdateState {
  dialog: UpdateDialogState;
  autoChecked: boolean;
  checkNow(force?: boolean): Promise<void>;
  install(): Promise<void>;
  dismiss(): void;
}

export const useUpdateStore = create<UpdateState>()((set) => ({
  dialog: { phase: "idle" },
  autoChecked: false,
  async checkNow() {
    set({ autoChecked: true });
  },
  async install() {},
  dismiss() {
    set({ dialog: { phase: "idle" } });
  },
}));

export const updateStore = useUpdateStore;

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

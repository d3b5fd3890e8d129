// The installed-items manifest of this window. Reading and writing it come
// with the install engine.

import { create } from "zustand";

interface InstallState {
  manifest: Record<string, unknown> | null;
  loadManifest(): Promise<void>;
}

export const useInstallStore = create<InstallState>()(() => ({
  manifest: null,
  async loadManifest() {},
}));

export const installStore = useInstallStore;

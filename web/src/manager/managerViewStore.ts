// What the manager view shows in this window: the sidebar node, the view
// mode, and whether this run's automatic scan has started. Not persisted.

import { create } from "zustand";

type ViewMode = "grid" | "list";

interface ManagerViewState {
  selectedNode: string | null;
  autoScanned: boolean;
  viewMode: ViewMode;
  setSelectedNode(node: string | null): void;
  setAutoScanned(): void;
  setViewMode(mode: ViewMode): void;
}

export const useManagerViewStore = create<ManagerViewState>()((set) => ({
  selectedNode: null,
  autoScanned: false,
  viewMode: "grid",
  setSelectedNode: (selectedNode) => set({ selectedNode }),
  setAutoScanned: () => set({ autoScanned: true }),
  setViewMode: (viewMode) => set({ viewMode }),
}));

export const managerViewStore = useManagerViewStore;

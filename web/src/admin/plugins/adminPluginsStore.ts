// The staff list of add-ons and whether the editor panel is open, for as
// long as the console's window lives.

import { errorMessage } from "../../lib";
import { create } from "zustand";

import { createAdminPlugin, listAdminPlugins, updateAdminPlugin } from "../adminApi";
import { readAdminPlugin, type AdminPlugin, type PluginForm } from "./pluginModel";

interface AdminPluginsState {
  plugins: AdminPlugin[];
  loading: boolean;
  error: string | null;
  open: boolean;
  editingPluginId: string | null;
  loadPlugins(): Promise<void>;
  createPlugin(form: PluginForm): Promise<AdminPlugin>;
  updatePlugin(id: string, form: PluginForm): Promise<AdminPlugin>;
  openPanel(id?: string): void;
  closePanel(): void;
}

export const useAdminPluginsStore = create<AdminPluginsState>()((set, get) => ({
  plugins: [],
  loading: false,
  error: null,
  open: false,
  editingPluginId: null,
  async loadPlugins() {
    set({ loading: true, error: null });
    try {
      const items = await listAdminPlugins();
      set({ plugins: items.map(readAdminPlugin), loading: false });
    } catch (failure) {
      set({ error: failure instanceof Error ? failure.message : "Failed to load admin plugins", loading: false });
    }
  },
  async createPlugin(form) {
    set({ error: null });
    try {
      const created = readAdminPlugin(await createAdminPlugin({ ...form }));
      // The panel switches to the new record in the same update that lists
      // it, so its refill finds the values just saved.
      set((state) => ({ plugins: [...state.plugins, created], editingPluginId: state.open ? created.id : state.editingPluginId }));
      return created;
    } catch (failure) {
      set({ error: errorMessage(failure, "Failed to create plugin") });
      throw failure;
    }
  },
  async updatePlugin(id, form) {
    set({ error: null });
    try {
      const updated = readAdminPlugin(await updateAdminPlugin(id, { ...form }));
      set((state) => ({ plugins: state.plugins.map((p) => (p.id === id ? updated : p)) }));
      return updated;
    } catch (failure) {
      set({ error: errorMessage(failure, "Failed to update plugin") });
      throw failure;
    }
  },
  openPanel(id) {
    set({ open: true, editingPluginId: id ?? null });
    void get().loadPlugins();
  },
  closePanel() {
    set({ open: false, editingPluginId: null });
  },
}));

export const adminPluginsStore = useAdminPluginsStore;

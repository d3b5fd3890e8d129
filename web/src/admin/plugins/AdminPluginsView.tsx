// The plug-ins section: every add-on of the service, published or hidden.

import { Plus } from "lucide-react";
import { useEffect, useMemo, useState } from "react";

import { PageHead, ToneBadge } from "../parts";
import { adminPluginsStore, useAdminPluginsStore } from "./adminPluginsStore";
import type { AdminPlugin } from "./pluginModel";

export function filterPlugins(plugins: readonly AdminPlugin[], search: string): AdminPlugin[] {
  if (!search.trim()) return [...plugins];
  const text = search.toLowerCase();
  return plugins.filter((p) => `${p.name} ${p.slug} ${p.type}`.toLowerCase().includes(text));
}

export function AdminPluginsView() {
  const plugins = useAdminPluginsStore((s) => s.plugins);
  const loading = useAdminPluginsStore((s) => s.loading);
  const error = useAdminPluginsStore((s) => s.error);
  const [search, setSearch] = useState("");

  // Shown, or emptied: an empty list asks the service again.
  const empty = plugins.length === 0;
  useEffect(() => {
    const state = adminPluginsStore.getState();
    if (empty && !state.loading) void state.loadPlugins();
  }, [empty]);

  const shown = useMemo(() => filterPlugins(plugins, search), [plugins, search]);

  return (
    <div className="admin-page">
      <PageHead title="Plugins" desc="Plugin List, 分類管理, and 市場可見度 in one place.">
        <button type="button" className="ivra-button ivra-button-primary" onClick={() => adminPluginsStore.getState().openPanel()}>
          <Plus size={14} aria-hidden="true" />
          New Plugin
        </button>
      </PageHead>
      <div className="admin-workbar admin-workbar-one ivra-glass-card">
        <input
          className="admin-input"
          aria-label="Search plugins..."
          placeholder="Search plugins..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <div className="admin-table-card ivra-glass-card">
        {loading && plugins.length === 0 ? (
          <p className="admin-state">Loading plugins...</p>
        ) : error && plugins.length === 0 ? (
          <p className="admin-state admin-state-error" role="alert">
            {error}
          </p>
        ) : shown.length === 0 ? (
          <div className="admin-empty">
            <strong>{search ? "No results found." : "No plugins yet."}</strong>
          </div>
        ) : (
          <table className="admin-table" aria-label="Plugins">
            <thead>
              <tr>
                <th scope="col">Plugin</th>
                <th scope="col">Type</th>
                <th scope="col">Version</th>
                <th scope="col">Published</th>
                <th scope="col">Actions</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((plugin) => (
                <tr key={plugin.id}>
                  <td>
                    <strong className="admin-row-title">{plugin.name}</strong>
                    <span className="admin-row-meta">{plugin.slug}</span>
                  </td>
                  <td>
                    <span className="admin-chip">{plugin.type}</span>
                  </td>
                  <td className="admin-num">{plugin.version || plugin.latestVersion || "—"}</td>
                  <td>{plugin.isPublished ? <ToneBadge tone="good">Published</ToneBadge> : <ToneBadge>Hidden</ToneBadge>}</td>
                  <td>
                    <button type="button" className="ivra-button" onClick={() => adminPluginsStore.getState().openPanel(plugin.id)}>
                      Edit
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}

// Chooses up to three catalogue add-ons shown on a post's detail page.

import { X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";

import type { Story } from "../../hub";
import { catalogStore, useCatalogStore } from "../../market";
import type { UpdateField } from "../richtext/NoteEditor";

const RELATED_LIMIT = 3;
const RELATED_LIST_LIMIT = 8;

interface Candidate {
  id: string;
  name: string;
}

export function chooseRelated(chosen: readonly string[], id: string): string[] {
  const current = chosen.slice(0, RELATED_LIMIT);
  if (current.includes(id)) return current.filter((x) => x !== id);
  return current.length < RELATED_LIMIT ? [...current, id] : current;
}

export function relatedMatches(plugins: readonly Candidate[], chosen: readonly string[], query: string): Candidate[] {
  const text = query.trim().toLowerCase();
  if (!text) return [];
  const picked = new Set(chosen.slice(0, RELATED_LIMIT));
  return plugins
    .filter((p) => !picked.has(p.id) && (p.name.toLowerCase().includes(text) || p.id.toLowerCase().includes(text)))
    .slice(0, RELATED_LIST_LIMIT);
}

export function RelatedPluginsPicker({ post, updateField }: { post: Story; updateField: UpdateField }) {
  const plugins = useCatalogStore((state) => state.plugins);
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState(false);
  const chosen = (post.relatedPluginIds ?? []).slice(0, RELATED_LIMIT);
  const full = chosen.length >= RELATED_LIMIT;

  useEffect(() => {
    if (catalogStore.getState().plugins.length === 0) void catalogStore.getState().fetchCatalog();
  }, []);

  const chips = plugins.filter((p) => chosen.includes(p.id));
  const matches = useMemo(() => relatedMatches(plugins, chosen, query), [plugins, chosen, query]);

  const choose = (id: string) => {
    updateField({ relatedPluginIds: chooseRelated(post.relatedPluginIds ?? [], id) });
    setQuery("");
    setOpen(false);
  };

  return (
    <div className="admin-related">
      <div className="admin-related-head">
        <strong>相关插件</strong>
        <p className="admin-hint">详情页展示，从 Market 插件选 1-3 个（不是填 URL）</p>
      </div>
      {chips.length ? (
        <div className="admin-related-chips">
          {chips.map((plugin) => (
            <span key={plugin.id} className="admin-chip is-active">
              {plugin.name}
              <button type="button" className="admin-chip-remove" aria-label={`移除 ${plugin.name}`} onClick={() => choose(plugin.id)}>
                <X size={12} />
              </button>
            </span>
          ))}
        </div>
      ) : null}
      <div className="admin-related-search">
        <input
          className="admin-input"
          aria-label="搜索插件"
          placeholder={full ? "最多 3 个" : "搜索插件…"}
          disabled={full}
          value={query}
          onFocus={() => setOpen(true)}
          onBlur={() => setOpen(false)}
          onChange={(event) => {
            setQuery(event.target.value);
            setOpen(true);
          }}
        />
        {open && matches.length ? (
          <ul className="admin-related-list" role="listbox" aria-label="插件">
            {matches.map((plugin) => (
              <li
                key={plugin.id}
                role="option"
                aria-selected="false"
                className="admin-related-option"
                onMouseDown={(event) => {
                  event.preventDefault();
                  choose(plugin.id);
                }}
              >
                <strong>{plugin.name}</strong>
                <span>{plugin.id}</span>
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    </div>
  );
}

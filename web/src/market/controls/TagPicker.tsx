import { Plus, X } from "lucide-react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
  type RefObject,
} from "react";
import { createPortal } from "react-dom";

import { ConfirmDialog, designToken, toast, useMenuLayer } from "../../lib";
import { type Tag, useTagsStore } from "../tagsStore";

export const TAG_LIMIT = 4;
const WINDOW_MARGIN = 8;

export interface TagPickerProps {
  pluginId: string;
  pluginName: string;
  activeTagFilters: readonly string[];
  onToggleTagFilter(tagId: string): void;
  /** False leaves the chips to the caller and shows only the add button and its menu. */
  showChips?: boolean;
}

/** Where a tag menu opens: below its button, from its left edge; once drawn it is kept inside the window. */
export function tagMenuPosition(button: { bottom: number; left: number }, windowHeight: number) {
  return {
    top: Math.max(WINDOW_MARGIN, Math.min(button.bottom + 6, windowHeight - WINDOW_MARGIN)),
    left: Math.max(button.left, WINDOW_MARGIN),
  };
}

export function deleteSubmenuPosition(item: { bottom: number; right: number }, windowHeight: number) {
  return { bottom: windowHeight - item.bottom + 4, left: item.right + 4 };
}

// A menu is placed from its button or item, which may sit near the window's
// right edge. Once drawn, a menu that would run past that edge moves left
// until it fits, never past the left margin; `otherSide`, given its width,
// names where it goes instead (a submenu opens on its item's other side).
export function useInsideWindow<T extends { left: number }>(
  ref: RefObject<HTMLElement | null>,
  at: T | null,
  setAt: (at: T) => void,
  otherSide?: (width: number) => number,
) {
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || !at) return;
    const { width, height } = element.getBoundingClientRect();
    const limit = window.innerWidth - WINDOW_MARGIN;
    const next = { ...at };
    if (at.left + width > limit) next.left = Math.max(WINDOW_MARGIN, otherSide ? otherSide(width) : limit - width);
    // A menu placed by its top that would run past the window's bottom edge moves up until it fits.
    const top = (at as { top?: number }).top;
    if (top !== undefined && height > 0 && top + height > window.innerHeight - WINDOW_MARGIN) {
      (next as { top?: number }).top = Math.max(WINDOW_MARGIN, window.innerHeight - WINDOW_MARGIN - height);
    }
    if (next.left !== at.left || (next as { top?: number }).top !== top) setAt(next);
  });
}

function chipStyle(tag: Tag, active: boolean): CSSProperties | undefined {
  const color = active ? designToken("--ivra-tag-active") : tag.color;
  return color ? { borderColor: color, color } : undefined;
}

export function TagPicker({ pluginId, pluginName, activeTagFilters, onToggleTagFilter, showChips = true }: TagPickerProps) {
  const allTags = useTagsStore((state) => state.tags);
  const pluginTags = useTagsStore((state) => state.pluginTags);
  const store = useTagsStore.getState;
  const assigned = (pluginTags[pluginId] ?? []).map((id) => allTags[id]).filter((tag): tag is Tag => !!tag);
  const assignedIds = new Set(assigned.map((tag) => tag.id));
  const others = Object.values(allTags).filter((tag) => !assignedIds.has(tag.id));
  const atLimit = assigned.length >= TAG_LIMIT;
  const highlighted = assigned.some((tag) => activeTagFilters.includes(tag.id));

  const [menuAt, setMenuAt] = useState<{ top: number; left: number } | null>(null);
  const [creating, setCreating] = useState(false);
  const [newName, setNewName] = useState("");
  const [submenuAt, setSubmenuAt] = useState<{ bottom: number; left: number } | null>(null);
  const [deleting, setDeleting] = useState<Tag | null>(null);
  const addRef = useRef<HTMLButtonElement>(null);
  const submenuRef = useRef<HTMLDivElement>(null);
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A list keeps its rows' elements while their records change: what was
  // open for one record closes when the picker is given another.
  const [shownFor, setShownFor] = useState(pluginId);
  if (shownFor !== pluginId) {
    setShownFor(pluginId);
    setMenuAt(null);
    setCreating(false);
    setNewName("");
    setSubmenuAt(null);
    setDeleting(null);
  }

  const clearLeave = useCallback(() => {
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    leaveTimer.current = null;
  }, []);
  const closeMenu = useCallback(() => {
    clearLeave();
    setMenuAt(null);
    setCreating(false);
    setNewName("");
    setSubmenuAt(null);
  }, [clearLeave]);

  // The menu sits in the stack of open layers: Escape closes the topmost
  // one only (the confirmation of a deletion before the menu), and a sheet
  // or another menu opened from elsewhere closes it.
  const menuRef = useMenuLayer<HTMLDivElement>(menuAt !== null, closeMenu, { parts: [submenuRef] });
  // A right-click beside or on the menu stays with it: the row or card it
  // is drawn from would otherwise open its own menu as well.
  const keepRightClick = (event: MouseEvent, close: boolean) => {
    event.preventDefault();
    event.stopPropagation();
    if (close) closeMenu();
  };

  useEffect(() => clearLeave, [clearLeave]);
  const deleteItemLeft = useRef(0);
  useInsideWindow(menuRef, menuAt, setMenuAt);
  useInsideWindow(submenuRef, submenuAt, setSubmenuAt, (width) => deleteItemLeft.current - 4 - width);

  // The submenu of tags to delete: opened by its item (hovered, clicked, or
  // with Enter or the right arrow, which move the focus into it), walked by
  // the arrows, and left with the left arrow.
  const deleteRef = useRef<HTMLButtonElement>(null);
  const focusSubmenu = useRef(false);
  const openSubmenu = (item: HTMLElement, takeFocus: boolean) => {
    const rect = item.getBoundingClientRect();
    deleteItemLeft.current = rect.left;
    focusSubmenu.current = takeFocus;
    setSubmenuAt(deleteSubmenuPosition(rect, window.innerHeight));
  };
  useEffect(() => {
    if (!submenuAt || !focusSubmenu.current) return;
    focusSubmenu.current = false;
    submenuRef.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [submenuAt]);
  const onSubmenuKey = (event: KeyboardEvent) => {
    const items = [...(submenuRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (event.key === "ArrowLeft") {
      event.preventDefault();
      setSubmenuAt(null);
      deleteRef.current?.focus();
    } else if ((event.key === "ArrowDown" || event.key === "ArrowUp") && items.length > 0) {
      event.preventDefault();
      event.stopPropagation();
      items[(at + (event.key === "ArrowDown" ? 1 : -1) + items.length) % items.length]?.focus();
    }
  };

  const openMenu = () => {
    const rect = addRef.current?.getBoundingClientRect();
    setMenuAt(tagMenuPosition(rect ?? { bottom: 0, left: 0 }, window.innerHeight));
  };

  const create = () => {
    const name = newName.trim();
    if (!name) return;
    const tag = store().addTag(name);
    store().assignTag(pluginId, tag.id);
    closeMenu();
    toast.info("Tag created and assigned");
  };

  const onChipKey = (event: KeyboardEvent, tagId: string) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onToggleTagFilter(tagId);
    }
  };

  return (
    <div className={highlighted ? "market-card-tags m10-card-tag-highlighted" : "market-card-tags"} aria-label={`Tags of ${pluginName}`}>
      {showChips &&
        assigned.map((tag) => {
          const active = activeTagFilters.includes(tag.id);
          return (
            <span
              key={tag.id}
              role="button"
              tabIndex={0}
              title="Highlight by tag"
              className={active ? "m10-tag-chip m10-tag-chip-active" : "m10-tag-chip"}
              style={chipStyle(tag, active)}
              onClick={() => onToggleTagFilter(tag.id)}
              onKeyDown={(event) => onChipKey(event, tag.id)}
            >
              {tag.name}
            </span>
          );
        })}
      <button ref={addRef} type="button" className="market-tag-add" title="Add tag" aria-label="Add tag" onClick={openMenu}>
        <Plus size={12} aria-hidden="true" />
      </button>
      {menuAt &&
        createPortal(
          <>
            <div
              className="market-tag-backdrop"
              data-testid="tag-menu-backdrop"
              onClick={closeMenu}
              onContextMenu={(event) => keepRightClick(event, true)}
            />
            <div
              ref={menuRef}
              className="market-tag-menu"
              role="menu"
              style={{ ...menuAt, position: "fixed", zIndex: 9999 }}
              onContextMenu={(event) => keepRightClick(event, false)}
            >
              {assigned.length > 0 && (
                <>
                  <div className="market-tag-menu-label">Remove tag</div>
                  {assigned.map((tag) => (
                    <div key={tag.id} className="market-tag-menu-row">
                      <span>{tag.name}</span>
                      <button
                        type="button"
                        role="menuitem"
                        className="market-tag-remove"
                        title={`Remove tag "${tag.name}" from this plugin`}
                        aria-label={`Remove tag "${tag.name}"`}
                        onClick={() => {
                          store().unassignTag(pluginId, tag.id);
                          closeMenu();
                          toast.info("Tag removed");
                        }}
                      >
                        <X size={12} aria-hidden="true" />
                      </button>
                    </div>
                  ))}
                  <div className="market-tag-menu-divider" role="separator" />
                </>
              )}
              {others.length > 0 && (
                <>
                  <div className="market-tag-menu-label">{atLimit ? "Add tag (max 4)" : "Add tag"}</div>
                  {others.map((tag) => (
                    <button
                      key={tag.id}
                      type="button"
                      role="menuitem"
                      className="market-tag-menu-item"
                      disabled={atLimit}
                      onClick={() => {
                        if (atLimit) return;
                        store().assignTag(pluginId, tag.id);
                        closeMenu();
                        toast.info("Tag assigned");
                      }}
                    >
                      {tag.name}
                    </button>
                  ))}
                  <div className="market-tag-menu-divider" role="separator" />
                </>
              )}
              {creating ? (
                <div className="market-tag-new">
                  <input
                    autoFocus
                    placeholder="Tag name..."
                    value={newName}
                    onChange={(event) => setNewName(event.target.value)}
                    onKeyDown={(event) => {
                      if (event.key === "Enter") create();
                    }}
                  />
                  <button type="button" className="market-tag-menu-item" disabled={newName.trim() === ""} onClick={create}>
                    Add
                  </button>
                </div>
              ) : (
                <button type="button" role="menuitem" className="market-tag-menu-item" onClick={() => setCreating(true)}>
                  New tag
                </button>
              )}
              {Object.keys(allTags).length > 0 && (
                <button
                  ref={deleteRef}
                  type="button"
                  role="menuitem"
                  aria-haspopup="menu"
                  aria-expanded={submenuAt !== null}
                  className="market-tag-menu-item"
                  onClick={(event) => openSubmenu(event.currentTarget, true)}
                  onKeyDown={(event) => {
                    if (event.key === "ArrowRight") {
                      event.preventDefault();
                      openSubmenu(event.currentTarget, true);
                    }
                  }}
                  onMouseEnter={(event) => {
                    clearLeave();
                    openSubmenu(event.currentTarget, false);
                  }}
                  onMouseLeave={() => {
                    clearLeave();
                    leaveTimer.current = setTimeout(() => setSubmenuAt(null), 200);
                  }}
                >
                  Delete tag ▸
                </button>
              )}
            </div>
            {submenuAt && (
              <div
                ref={submenuRef}
                className="market-tag-menu market-tag-submenu"
                role="menu"
                style={{ ...submenuAt, position: "fixed", minWidth: 130, zIndex: 10001 }}
                onMouseEnter={clearLeave}
                onMouseLeave={() => setSubmenuAt(null)}
                onContextMenu={(event) => keepRightClick(event, false)}
                onKeyDown={onSubmenuKey}
              >
                {Object.values(allTags).map((tag) => (
                  <button
                    key={tag.id}
                    type="button"
                    role="menuitem"
                    className="market-tag-menu-item market-tag-menu-danger"
                    onClick={() => {
                      setSubmenuAt(null);
                      setDeleting(tag);
                    }}
                  >
                    {tag.name}
                  </button>
                ))}
              </div>
            )}
          </>,
          document.body,
        )}
      <ConfirmDialog
        open={deleting !== null}
        title={`Delete tag "${deleting?.name ?? ""}"?`}
        message={`Permanently delete the tag "${deleting?.name ?? ""}" from all plugins. This cannot be undone.`}
        confirmLabel="Delete tag"
        variant="danger"
        onConfirm={() => {
          const tag = deleting;
          setDeleting(null);
          if (!tag) return;
          store().removeTag(tag.id);
          closeMenu();
          toast.info(`Tag "${tag.name}" deleted`);
        }}
        onCancel={() => setDeleting(null)}
      />
    </div>
  );
}

// The keyboard of a menu that floats beside its button or under the
// pointer: the first item takes the focus when it opens, the arrows, Home and
// End walk its items, Escape closes it (the topmost layer only) and the focus
// goes back where it was. A sheet, a dialogue or another menu opened from
// outside it closes it; one opened from inside it sits above it.

import { useEffect, useRef, type RefObject } from "react";

import { useLayerStack } from "./useOverlayLayer";

const ITEMS = '[role="menuitem"]:not([disabled]),[role="menuitemradio"]:not([disabled]),[role="menuitemcheckbox"]:not([disabled])';
const FOCUS_FALLBACK_MS = 100;

// Whether the keyboard gave the last input: a menu it opened, or an item its
// arrows reached, shows the ring, as the browser would not for a focus set
// by script.
let lastInputByKeys = false;
let watching = false;
function watchInput(): void {
  if (watching) return;
  watching = true;
  document.addEventListener("keydown", () => (lastInputByKeys = true), true);
  document.addEventListener("pointerdown", () => (lastInputByKeys = false), true);
  document.addEventListener("mousedown", () => (lastInputByKeys = false), true);
}
// Not every engine takes the focusVisible option, nor shows the ring for a
// focus set by script after a key: an item the keyboard reached is marked
// while it holds the focus, and the sheet draws the ring for the mark.
const focusItem = (item: HTMLElement | undefined) => {
  if (!item) return;
  item.focus({ focusVisible: lastInputByKeys } as FocusOptions);
  if (!lastInputByKeys || document.activeElement !== item) return;
  item.setAttribute("data-key-focus", "");
  item.addEventListener("blur", () => item.removeAttribute("data-key-focus"), { once: true });
};

function menuItemsIn(menu: HTMLElement | null): HTMLElement[] {
  return menu ? [...menu.querySelectorAll<HTMLElement>(ITEMS)] : [];
}

export interface MenuOptions {
  /** Elements drawn apart from the menu that still belong to it, as a submenu beside it. */
  parts?: ReadonlyArray<RefObject<HTMLElement | null>>;
}

export function useMenuLayer<T extends HTMLElement = HTMLDivElement>(
  open: boolean,
  onClose: () => void,
  options: MenuOptions = {},
): RefObject<T | null> {
  const menuRef = useRef<T | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const parts = options.parts ?? [];
  const partsRef = useRef(parts);
  partsRef.current = parts;
  const isTop = useLayerStack(open, {
    close: () => onCloseRef.current(),
    holds: (node) => [menuRef, ...parts].some((part) => part.current?.contains(node) ?? false),
  });

  // Watched from the start, so that the key that opens the menu is seen.
  useEffect(watchInput, []);

  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const opened = menuRef.current;
    const moveIn = () => {
      const menu = menuRef.current;
      // A focus already inside the menu or a part of it (a submenu) stays.
      if (!menu || [menu, ...partsRef.current.map((part) => part.current)].some((part) => part?.contains(document.activeElement))) return;
      focusItem(menuItemsIn(menu)[0]);
    };
    const frame = requestAnimationFrame(moveIn);
    const timer = setTimeout(moveIn, FOCUS_FALLBACK_MS);

    const onKeyDown = (event: KeyboardEvent) => {
      if (!isTop()) return;
      if (event.key === "Escape") {
        event.preventDefault();
        onCloseRef.current();
        return;
      }
      const menu = menuRef.current;
      if (!menu || !menu.contains(document.activeElement)) return;
      const items = menuItemsIn(menu);
      if (items.length === 0) return;
      const active = document.activeElement as HTMLElement;
      const at = items.indexOf(active);
      // A field inside the menu keeps its own arrow keys.
      if (at < 0 && (active.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(active.tagName))) return;
      let next: number | null = null;
      if (event.key === "ArrowDown") next = at + 1;
      else if (event.key === "ArrowUp") next = at < 0 ? items.length - 1 : at - 1;
      else if (event.key === "Home") next = 0;
      else if (event.key === "End") next = items.length - 1;
      if (next === null) return;
      event.preventDefault();
      focusItem(items[(next + items.length) % items.length]);
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      document.removeEventListener("keydown", onKeyDown);
      // Back to where it was, unless the user has put the focus elsewhere.
      const active = document.activeElement;
      if (active === null || active === document.body || (opened !== null && opened.contains(active)))
        previous?.focus({ preventScroll: true });
    };
  }, [open, isTop]);

  return menuRef;
}

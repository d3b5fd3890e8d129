// The behaviour every overlay and modal dialog shares: focus moves in and
// stays in, Escape closes the topmost layer, a click on the backdrop closes only when the press
// also began there, and focus goes back where it was.

import { useCallback, useEffect, useRef, type MouseEvent as ReactMouseEvent, type RefObject } from "react";

const FOCUSABLE = [
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "a[href]",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => element.getAttribute("tabindex") !== "-1");
}

// Open layers, the most recent last. Only the top one answers Escape and
// keeps Tab inside itself, so a dialog opened over an overlay can be tabbed
// through and closed on its own.
interface Layer {
  // A menu gives way to a layer opened from outside it; an overlay stays
  // until its own close.
  menu: boolean;
  close?: () => void;
  holds(node: Node): boolean;
}
const openLayers: Layer[] = [];

// The open layers that held the target of the latest press or key. A layer
// that input opens sits above them (a menu's submenu, the confirmation a
// menu asks for); every other menu open at its level closes, so a sheet or a
// second menu never leaves a menu open beneath it.
let heldByLastInput: readonly Layer[] = [];
let watchingInput = false;
function watchInput(): void {
  if (watchingInput) return;
  watchingInput = true;
  const note = (event: Event) => {
    const target = event.target;
    heldByLastInput = target instanceof Node ? openLayers.filter((layer) => layer.holds(target)) : [];
  };
  for (const type of ["pointerdown", "mousedown", "keydown"]) document.addEventListener(type, note, true);
}

function enterLayer(layer: Layer): () => void {
  watchInput();
  // The level a layer opens on is everything above the topmost overlay.
  let level = openLayers.length;
  while (level > 0 && openLayers[level - 1]!.menu) level--;
  const givingWay = openLayers.slice(level).filter((open) => open.close && !heldByLastInput.includes(open));
  openLayers.push(layer);
  for (const menu of givingWay) menu.close!();
  return () => {
    const at = openLayers.indexOf(layer);
    if (at >= 0) openLayers.splice(at, 1);
  };
}

const isTopLayer = (layer: Layer | null) => layer !== null && openLayers[openLayers.length - 1] === layer;

export interface MenuLayerOptions {
  /** Closes the menu when a layer opens from outside it. */
  close?: () => void;
  /** Whether a node belongs to the menu: input there opens layers above it. */
  holds?: (node: Node) => boolean;
}

/**
 * Keeps a menu or a picker's list in the stack of open layers while `open`
 * is true; the function it returns tells whether that layer is the topmost
 * one, the only one that should answer a key.
 */
export function useLayerStack(open: boolean, options: MenuLayerOptions = {}): () => boolean {
  const token = useRef<Layer | null>(null);
  const latest = useRef(options);
  latest.current = options;
  useEffect(() => {
    if (!open) return;
    const mine: Layer = {
      menu: true,
      close: latest.current.close && (() => latest.current.close?.()),
      holds: (node) => latest.current.holds?.(node) ?? false,
    };
    token.current = mine;
    const leave = enterLayer(mine);
    return () => {
      leave();
      token.current = null;
    };
  }, [open]);
  return useCallback(() => isTopLayer(token.current), []);
}

const FOCUS_FALLBACK_MS = 100;

export interface OverlayLayer<T extends HTMLElement> {
  layerRef: RefObject<T | null>;
  handleBackdropClick: (event: ReactMouseEvent<T>) => void;
}

export interface OverlayOptions {
  /** The element that takes the focus when the layer opens, in place of its first focusable one. */
  initialFocus?: RefObject<HTMLElement | null>;
}

export function useOverlayLayer<T extends HTMLElement = HTMLDivElement>(
  open: boolean,
  onClose: () => void,
  options: OverlayOptions = {},
): OverlayLayer<T> {
  const layerRef = useRef<T | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const pressBeganOnRoot = useRef(false);
  const initialFocus = options.initialFocus;

  useEffect(() => {
    if (!open) return;
    const token: Layer = { menu: false, holds: (node) => layerRef.current?.contains(node) ?? false };
    const leave = enterLayer(token);
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // Focus moves in on the next frame, unless the user has already put it
    // somewhere inside (a click into a field of a dialog that just opened):
    // taking it away then would send the next keys to the first button. A
    // web view that paints only when something changes may hold the frame
    // back indefinitely, so a short timer moves it in as well.
    const moveIn = () => {
      const layer = layerRef.current;
      if (!layer || layer.contains(document.activeElement)) return;
      (initialFocus?.current ?? focusableIn(layer)[0])?.focus();
    };
    const frame = requestAnimationFrame(moveIn);
    const timer = setTimeout(moveIn, FOCUS_FALLBACK_MS);

    const onKeyDown = (event: KeyboardEvent) => {
      // Every open layer hears the key; only the top one answers, so Escape
      // in a dialog leaves the overlay beneath it open.
      if (!isTopLayer(token)) return;
      if (event.key === "Escape") {
        onCloseRef.current();
        return;
      }
      if (event.key !== "Tab") return;
      const layer = layerRef.current;
      if (!layer) return;
      const items = focusableIn(layer);
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const first = items[0]!;
      const last = items[items.length - 1]!;
      const active = document.activeElement;
      const inside = active instanceof Node && layer.contains(active);
      if (event.shiftKey && (active === first || !inside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !inside)) {
        event.preventDefault();
        first.focus();
      }
    };
    const onPointerDown = (event: Event) => {
      pressBeganOnRoot.current = event.target === layerRef.current;
    };

    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("mousedown", onPointerDown, true);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      leave();
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("mousedown", onPointerDown, true);
      pressBeganOnRoot.current = false;
      previous?.focus({ preventScroll: true });
    };
    // The element to focus first is read when the layer opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const handleBackdropClick = useCallback((event: ReactMouseEvent<T>) => {
    const began = pressBeganOnRoot.current;
    pressBeganOnRoot.current = false;
    if (event.target === layerRef.current && began) onCloseRef.current();
  }, []);

  return { layerRef, handleBackdropClick };
}

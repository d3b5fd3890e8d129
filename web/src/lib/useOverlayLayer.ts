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
const openLayers: object[] = [];

/**
 * Keeps a layer (an overlay, a menu, a picker's list) in the stack of open
 * layers while `open` is true; the function it returns tells whether that
 * layer is the topmost one, the only one that should answer a key.
 */
export function useLayerStack(open: boolean): () => boolean {
  const token = useRef<object | null>(null);
  useEffect(() => {
    if (!open) return;
    const mine = {};
    token.current = mine;
    openLayers.push(mine);
    return () => {
      openLayers.splice(openLayers.indexOf(mine), 1);
      token.current = null;
    };
  }, [open]);
  return useCallback(() => token.current !== null && openLayers[openLayers.length - 1] === token.current, []);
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
    const token = {};
    openLayers.push(token);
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
      if (openLayers[openLayers.length - 1] !== token) return;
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
      openLayers.splice(openLayers.indexOf(token), 1);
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

// Moving a file by dragging its row or card onto a sidebar folder. The drag
// stays inside the page: it carries only a data type of our own, and the
// file's path waits in one slot on the window until a folder takes it.

import type { DragEvent } from "react";

export const DRAG_TYPE = "application/x-ivra-manager-file";

declare global {
  interface Window {
    __ivraDragPayload?: string | null;
  }
}

/** Takes the waiting path and empties the slot. */
export function takeDragPayload(): string | null {
  const payload = window.__ivraDragPayload ?? null;
  window.__ivraDragPayload = null;
  return payload;
}

/** True when a drag carries files or links from outside the page. */
export function isOutsideDrag(event: DragEvent): boolean {
  const types = Array.from(event.dataTransfer?.types ?? []);
  return types.includes("Files") || types.includes("text/uri-list");
}

/**
 * The drag handlers of a row or card of a discovered file. An element the
 * drag-out has armed starts no page drag, so the drag into Resolve goes ahead.
 */
export function inPageDragHandlers(path: string | undefined, isArmed: () => boolean) {
  return {
    draggable: !!path,
    onDragStart(event: DragEvent) {
      if (!path || isArmed()) {
        event.preventDefault();
        return;
      }
      window.__ivraDragPayload = path;
      event.dataTransfer.effectAllowed = "move";
      event.dataTransfer.setData(DRAG_TYPE, path);
      // While the page drag runs no mouse-up reaches the page; this one ends
      // the drag-out's hold, so that it does not arm behind the page drag.
      document.dispatchEvent(new MouseEvent("mouseup"));
    },
    onDragEnd() {
      window.__ivraDragPayload = null;
    },
  };
}

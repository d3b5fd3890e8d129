// Moving the window from the page's own drag regions (title strips, the top
// bar): the shell takes the pointer over until the button is let go.

import type { MouseEvent as ReactMouseEvent } from "react";

import { currentWindow } from "../platform";
import { isDesktopMode } from "./commandBridge";

export function startWindowDrag(): void {
  if (!isDesktopMode()) return;
  try {
    void currentWindow()
      .startDragging()
      .catch(() => undefined);
  } catch {
    // no window to move
  }
}

// A left press on the region itself (not on a control inside it) moves the window.
export function dragWindowFromRegion(event: ReactMouseEvent<HTMLElement>): void {
  if (event.button === 0 && event.target === event.currentTarget) startWindowDrag();
}

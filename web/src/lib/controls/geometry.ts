// Where the floating menus go, so that they stay inside the window.

export interface Point {
  x: number;
  y: number;
}

const CONTEXT_MENU_WIDTH = 200;
const CONTEXT_MENU_ITEM_HEIGHT = 32;

export function optionMenuPosition(button: { bottom: number; left: number }, windowHeight: number) {
  return { top: Math.min(button.bottom + 8, windowHeight - 200), left: Math.max(button.left, 8) };
}

export function contextMenuPosition(at: Point, itemCount: number, windowWidth: number, windowHeight: number): Point {
  const height = CONTEXT_MENU_ITEM_HEIGHT * itemCount + 4;
  let { x, y } = at;
  if (x + CONTEXT_MENU_WIDTH > windowWidth - 8) x = Math.max(8, windowWidth - CONTEXT_MENU_WIDTH - 8);
  if (y + height > windowHeight - 8) y = Math.max(8, windowHeight - height - 8);
  return { x, y };
}

/**
 * Where the keyboard opens a context menu: the Menu key or Shift+F10 on a
 * focused element opens it at the element's lower left corner. Null for any
 * other key.
 */
export function keyboardMenuPoint(event: {
  key: string;
  shiftKey: boolean;
  currentTarget: Element;
  preventDefault(): void;
  stopPropagation(): void;
}): Point | null {
  if (event.key !== "ContextMenu" && !(event.shiftKey && event.key === "F10")) return null;
  event.preventDefault();
  event.stopPropagation();
  const rect = event.currentTarget.getBoundingClientRect();
  return { x: rect.left + 12, y: rect.bottom - 4 };
}

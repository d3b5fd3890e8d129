// The order in which the preset menu lists the presets: the user's dragged
// order, kept in local storage, then the presets it does not name.

const PRESET_ORDER_KEY = "ivra_nt_preset_order";

// The stored order, or null when there is none or it is not a list of names.
export function readPresetOrder(): string[] | null {
  let text: string | null;
  try {
    text = localStorage.getItem(PRESET_ORDER_KEY);
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) && parsed.every((name) => typeof name === "string") ? parsed : null;
  } catch {
    return null;
  }
}

export function writePresetOrder(order: readonly string[]): void {
  try {
    localStorage.setItem(PRESET_ORDER_KEY, JSON.stringify(order));
  } catch {
    // the order then lasts for this page only
  }
}

export function displayOrder(presetList: readonly string[], stored: readonly string[] | null): string[] {
  if (!stored) return [...presetList];
  const ordered = stored.filter((name, i) => presetList.includes(name) && stored.indexOf(name) === i);
  return [...ordered, ...presetList.filter((name) => !ordered.includes(name))];
}

// The drop position for a pointer: the first row whose vertical middle lies
// below it, or the end of the list.
export function dropIndex(pointerY: number, rowMiddles: readonly number[]): number {
  const index = rowMiddles.findIndex((middle) => middle > pointerY);
  return index === -1 ? rowMiddles.length : index;
}

// Moves the row at `from` to the drop position; a position after the row's
// own place counts one less, since the row leaves its place first.
export function moveRow<T>(rows: readonly T[], from: number, drop: number): T[] {
  const next = [...rows];
  const [row] = next.splice(from, 1);
  if (row === undefined) return [...rows];
  next.splice(drop > from ? drop - 1 : drop, 0, row);
  return next;
}

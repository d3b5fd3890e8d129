// Hotkey strings from key events, and readable names for the Resolve
// functions a hotkey clashes with.

import { platformWords } from "../lib/platformWords";
import { ResolveActionNames } from "./resolveActionNames";

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta"]);

export interface KeyLike {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// "Cmd", "Ctrl", "Opt", "Shift" in that order, then the physical key without
// its "Key", "Digit" or "Numpad" prefix; a modifier pressed alone gives null.
export function hotkeyFromEvent(event: KeyLike): string | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const key = event.code.replace(/^(Key|Digit|Numpad)(?=.)/, "");
  if (key === "") return null;
  const parts: string[] = [];
  if (event.metaKey) parts.push("Cmd");
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.altKey) parts.push("Opt");
  if (event.shiftKey) parts.push("Shift");
  parts.push(key);
  return parts.join("+");
}

export const isBareKey = (hotkey: string) => !hotkey.includes("+");

// A hotkey string as the desktop names its keys: the stored "Cmd" and "Opt"
// read as this platform's words for them (Super and Alt on Linux). Only the
// modifiers change; the key itself is the last part.
export function hotkeyLabel(hotkey: string): string {
  const parts = hotkey.split("+");
  const names: Record<string, string> = { Cmd: platformWords.en.cmdKeyName, Opt: platformWords.en.optKeyName };
  return parts.map((part, index) => (index < parts.length - 1 ? (names[part] ?? part) : part)).join("+");
}

// Whether a key event happens inside a field the user types into.
export function isTextInput(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  return !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file"].includes(target.type);
}

const byId = new Map(ResolveActionNames);

// The label of one function name of Resolve's shortcut table, or null.
export function actionLabel(name: string): string | null {
  const bare = name
    .replace(/\{[^}]*\}/g, "")
    .replace(/\{[^}]*$/, "")
    .trim();
  if (bare === "") return null;
  const exact = byId.get(bare);
  if (exact !== undefined) return exact;
  for (const [id, label] of ResolveActionNames) {
    if (bare.endsWith(id) || bare.startsWith(id)) return label;
  }
  return null;
}

// A name with no label is shown as it is only when it reads as words: no
// "..", "{", "=" or "VK(", and either spaced words or a short word of letters.
export function fitToShow(name: string): boolean {
  if (name.includes("..") || name.includes("{") || name.includes("=") || name.includes("VK(")) return false;
  return /\s/.test(name) || /^\p{L}{1,6}$/u.test(name);
}

export function conflictLabels(names: readonly string[]): string[] {
  const labels: string[] = [];
  for (const name of names) {
    const label = actionLabel(name) ?? (fitToShow(name) ? name : null);
    if (label !== null && !labels.includes(label)) labels.push(label);
  }
  return labels;
}

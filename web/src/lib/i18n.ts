// The interface languages and their string tables. The language is read once
// from local storage when the page loads; `setLang` also tells the other
// windows, `applyLang` (used when another window told us) does not.

import { useSyncExternalStore } from "react";

import { broadcastLangChanged } from "./syncEvents";

export type Lang = "en" | "zh";

export const LANG_STORAGE_KEY = "ivra_lang";

/** A table of interface texts: key → text. English tables are the reference. */
export type StringTable = Readonly<Record<string, string>>;

/** The Chinese table of an English one: exactly its keys, so a missing or stray key fails to compile. */
export type TranslationOf<English extends StringTable> = { readonly [Key in keyof English]: string };

const tables: Record<Lang, Record<string, string>> = { en: {}, zh: {} };

export function isLang(value: unknown): value is Lang {
  return value === "en" || value === "zh";
}

export function readStoredLang(): Lang {
  try {
    const stored = localStorage.getItem(LANG_STORAGE_KEY);
    return isLang(stored) ? stored : "en";
  } catch {
    return "en";
  }
}

let current: Lang = readStoredLang();
const listeners = new Set<(lang: Lang) => void>();

export function registerDict(lang: Lang, table: StringTable): void {
  Object.assign(tables[lang], table);
}

export function t(key: string): string {
  const own = tables[current][key];
  if (own !== undefined) return own;
  const english = tables.en[key];
  return english !== undefined ? english : key;
}

export function getLang(): Lang {
  return current;
}

export function subscribeLang(listener: (lang: Lang) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function applyLang(lang: Lang): void {
  current = lang;
  try {
    localStorage.setItem(LANG_STORAGE_KEY, lang);
  } catch {
    // The language then only lasts for this page.
  }
  for (const listener of Array.from(listeners)) listener(lang);
}

export function setLang(lang: Lang): void {
  applyLang(lang);
  void broadcastLangChanged(lang);
}

export function useLang(): Lang {
  return useSyncExternalStore(subscribeLang, getLang, getLang);
}

// Tests start each case from the stored language.
export function reloadLangForTesting(): void {
  current = readStoredLang();
}

// Replaces the first `{name}` of a text with the value, as the texts expect.
export function fillPlaceholder(text: string, name: string, value: string | number): string {
  return text.replace(`{${name}}`, () => String(value));
}

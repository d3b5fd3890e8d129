// The kinds of detail blocks, their one-line summaries and which declared
// languages a block still lacks.

import { hasLocalized, pickLocalized, type ContentBlock, type LocalizedText } from "../../market";

export const BLOCK_TYPES = [
  ["heading", "Heading"],
  ["paragraph", "Paragraph"],
  ["image", "Image"],
  ["comparison", "Before / After"],
  ["video", "Video"],
  ["faq", "FAQ"],
] as const;

export type BlockType = (typeof BLOCK_TYPES)[number][0];

export function blockTypeLabel(type: string): string {
  return BLOCK_TYPES.find(([key]) => key === type)?.[1] ?? type;
}

export const EDITOR_LANGUAGES = [
  ["CN", "中文"],
  ["EN", "English"],
] as const;

type Loc = LocalizedText | null | undefined;
const loc = (value: unknown): Loc =>
  typeof value === "string" || (typeof value === "object" && value !== null && !Array.isArray(value))
    ? (value as LocalizedText)
    : undefined;

export interface FaqItem {
  q?: LocalizedText;
  a?: LocalizedText;
}

export function faqItems(block: ContentBlock): FaqItem[] {
  const items = block.data.items;
  return Array.isArray(items) ? items.filter((i): i is FaqItem => typeof i === "object" && i !== null) : [];
}

const orEmpty = (text: string) => (text ? text : "(empty)");

export function blockSummary(block: ContentBlock, lang: string): string {
  const d = block.data ?? {};
  switch (block.type) {
    case "heading":
      return orEmpty(pickLocalized(loc(d.text), lang));
    case "paragraph": {
      const text = pickLocalized(loc(d.html), lang)
        .replace(/<[^>]*>/g, " ")
        .replace(/\s+/g, " ")
        .trim();
      if (!text) return "(empty)";
      return text.length > 80 ? `${text.slice(0, 80)}…` : text;
    }
    case "image":
      return orEmpty(pickLocalized(loc(d.url), lang));
    case "comparison":
      return `${d.mode === "crossfade" ? "crossfade" : "slider"} — ${pickLocalized(loc(d.beforeUrl), lang) || "?"} ↔ ${pickLocalized(loc(d.afterUrl), lang) || "?"}`;
    case "video":
      return orEmpty(pickLocalized(loc(d.embedUrl), lang));
    case "faq":
      return `${faqItems(block).length} question(s)`;
    default:
      return "";
  }
}

function blockTexts(block: ContentBlock): Loc[] {
  const d = block.data ?? {};
  const caption = d.caption !== undefined && d.caption !== null ? [loc(d.caption)] : [];
  switch (block.type) {
    case "heading":
      return [loc(d.text)];
    case "paragraph":
      return [loc(d.html)];
    case "image":
    case "comparison":
      return caption;
    case "video":
      return [loc(d.embedUrl), ...caption];
    case "faq":
      return faqItems(block).flatMap((item) => [loc(item.q), loc(item.a)]);
    default:
      return [];
  }
}

// Declared languages that some text of the block has nothing for; only
// worth saying when more than one language is declared.
export function missingBlockLanguages(block: ContentBlock, declared: readonly string[]): string[] {
  if (declared.length <= 1) return [];
  const texts = blockTexts(block);
  if (!texts.length) return [];
  return declared.filter((code) => texts.some((text) => !hasLocalized(text, code)));
}

export function moveBlock<T>(list: readonly T[], from: number, to: number): T[] | null {
  if (to < 0 || to >= list.length || to === from || from < 0 || from >= list.length) return null;
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved as T);
  return next;
}

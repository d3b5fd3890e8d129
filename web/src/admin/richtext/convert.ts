// Between the editor's documents and the plain article blocks that are
// stored and shown. Inline formatting does not survive; a link survives only
// as a paragraph that is one link.

import type { JSONContent } from "@tiptap/core";
import { DOMParser as PMDOMParser, type Schema } from "@tiptap/pm/model";

import { checkImageUrl, type ArticleBlock } from "../../hub";
import { normalizeTone } from "./schema";

type Json = JSONContent;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const str = (value: unknown): string => (typeof value === "string" ? value : "");
const trimmed = (value: unknown): string => str(value).trim();
const strings = (value: unknown): string[] => (Array.isArray(value) ? value.map((v) => (typeof v === "string" ? v : "")) : []);

const paragraph = (text: string, marks?: Json["marks"]): Json => ({
  type: "paragraph",
  content: text ? [{ type: "text", text, ...(marks ? { marks } : {}) }] : [],
});

const cell = (type: "tableHeader" | "tableCell", text: string): Json => ({
  type,
  content: [paragraph(text.trim())],
});

function blockToNodes(block: unknown): Json[] {
  if (!isRecord(block)) return [];
  switch (block.type) {
    case "heading": {
      const text = trimmed(block.text);
      const level = block.level === 1 || block.level === 3 ? block.level : 2;
      return text ? [{ type: "heading", attrs: { level }, content: [{ type: "text", text }] }] : [];
    }
    case "paragraph": {
      const text = trimmed(block.text);
      return text ? [paragraph(text)] : [];
    }
    case "callout": {
      const text = trimmed(block.text);
      if (!text) return [];
      const icon = trimmed(block.icon) || "•";
      return [{ type: "callout", attrs: { tone: normalizeTone(block.tone), icon }, content: [paragraph(text)] }];
    }
    case "link": {
      const text = trimmed(block.text);
      return text ? [paragraph(text, [{ type: "link", attrs: { href: str(block.href) } }])] : [];
    }
    case "image": {
      const caption = trimmed(block.caption);
      return [{ type: "image", attrs: { src: str(block.src), alt: caption, caption: caption || null } }];
    }
    case "table": {
      const headers = strings(block.headers);
      const rows = Array.isArray(block.rows) ? block.rows.map(strings) : [];
      const tableRows: Json[] = [];
      if (headers.length) tableRows.push({ type: "tableRow", content: headers.map((h) => cell("tableHeader", h)) });
      for (const row of rows) if (row.length) tableRows.push({ type: "tableRow", content: row.map((c) => cell("tableCell", c)) });
      return tableRows.length ? [{ type: "table", content: tableRows }] : [];
    }
    case "columns": {
      const columns = (Array.isArray(block.columns) ? block.columns : [])
        .map((column) => ({ type: "column", content: blocksToNodes(column) }))
        .filter((column) => column.content.length > 0);
      return columns.length ? [{ type: "columns", content: columns }] : [];
    }
    case "list": {
      const items = strings(block.items).map((item) => ({ type: "listItem", content: [paragraph(item.trim())] }));
      return items.length ? [{ type: block.ordered === true ? "orderedList" : "bulletList", content: items }] : [];
    }
    case "divider":
      return [{ type: "horizontalRule" }];
    default:
      return [];
  }
}

function blocksToNodes(blocks: unknown): Json[] {
  return Array.isArray(blocks) ? blocks.flatMap(blockToNodes) : [];
}

export function blocksToDocument(blocks: unknown): Json {
  return { type: "doc", content: blocksToNodes(blocks) };
}

// Every text piece inside a node in order, white space collapsed. A hard
// break counts as a blank, so the words on either side stay apart.
function nodeText(node: Json): string {
  const parts: string[] = [];
  const walk = (n: Json) => {
    if (n.type === "text") parts.push(n.text ?? "");
    else if (n.type === "hardBreak") parts.push(" ");
    for (const child of n.content ?? []) walk(child);
  };
  walk(node);
  return parts.join("").replace(/\s+/g, " ").trim();
}

function nodeToBlocks(node: Json): ArticleBlock[] {
  switch (node.type) {
    case "heading": {
      const text = nodeText(node);
      const raw = node.attrs?.level;
      const level = raw === 1 || raw === 3 ? raw : 2;
      return text ? [{ type: "heading", level, text }] : [];
    }
    case "paragraph": {
      const pieces = node.content ?? [];
      if (pieces.length === 1 && pieces[0]!.type === "text") {
        const only = pieces[0]!;
        const link = only.marks?.find((mark) => mark.type === "link");
        const href = link?.attrs?.href;
        if (link && typeof href === "string" && (only.text ?? "").trim()) {
          return [{ type: "link", text: (only.text ?? "").trim(), href }];
        }
      }
      const text = nodeText(node);
      return text ? [{ type: "paragraph", text }] : [];
    }
    case "callout": {
      const text = nodeText(node);
      if (!text) return [];
      const icon = trimmed(node.attrs?.icon) ? str(node.attrs?.icon) : "•";
      return [{ type: "callout", tone: normalizeTone(node.attrs?.tone), icon, text }];
    }
    case "image": {
      const src = trimmed(node.attrs?.src);
      if (!src) return [];
      const caption = trimmed(node.attrs?.caption);
      return [caption ? { type: "image", src, caption } : { type: "image", src }];
    }
    case "table": {
      const rows = node.content ?? [];
      const texts = rows.map((row) => (row.content ?? []).map(nodeText)).filter((cells) => cells.some((c) => c !== ""));
      if (!texts.length) return [];
      const headed = (rows[0]?.content ?? []).some((c) => c.type === "tableHeader");
      return [headed ? { type: "table", headers: texts[0]!, rows: texts.slice(1) } : { type: "table", headers: [], rows: texts }];
    }
    case "columns": {
      const columns = (node.content ?? []).map((column) => (column.content ?? []).flatMap(nodeToBlocks)).filter((c) => c.length);
      return columns.length ? [{ type: "columns", columns }] : [];
    }
    case "bulletList":
    case "orderedList": {
      const items = (node.content ?? []).map(nodeText).filter((text) => text !== "");
      return items.length ? [{ type: "list", ordered: node.type === "orderedList", items }] : [];
    }
    case "horizontalRule":
      return [{ type: "divider" }];
    // The block model has no quotation: its paragraphs are kept as paragraphs.
    case "blockquote":
      return (node.content ?? []).flatMap(nodeToBlocks);
    default:
      return [];
  }
}

export function documentToBlocks(document: Json | null | undefined): ArticleBlock[] {
  return (document?.content ?? []).flatMap(nodeToBlocks);
}

// What an import keeps of its pictures: a web address or a data picture.
// Anything else (a script or file address, a relative path that only the
// exporting machine knew) is left out.
export function importedPictureSource(value: unknown): string | null {
  const checked = checkImageUrl(value);
  return checked !== null && /^(https?:|data:image\/)/i.test(checked) ? checked : null;
}

// The document without the pictures an import may not keep.
function withImportedPicturesOnly(document: Json): Json {
  const content = document.content
    ?.filter((node) => node.type !== "image" || importedPictureSource(node.attrs?.src) !== null)
    .map(withImportedPicturesOnly);
  return content ? { ...document, content } : document;
}

// The blocks of a Notion import as a document of the editor.
export function importedBlocksToDocument(blocks: unknown): Json {
  return withImportedPicturesOnly(blocksToDocument(blocks));
}

export interface ParsedHtml {
  document: Json | null;
  body: HTMLElement;
}

// Parses pasted HTML in a detached document, never in the live page, and
// reads it with the schema's own rules.
export function parseNotionHtml(html: string, schema: Schema): ParsedHtml {
  const parsed = new DOMParser().parseFromString(html, "text/html");
  const body = parsed.querySelector<HTMLElement>(".page-body") ?? parsed.body;
  try {
    const doc = PMDOMParser.fromSchema(schema).parse(body);
    const json = doc.toJSON() as Json;
    const kept = withImportedPicturesOnly(json);
    const empty =
      !kept.content?.length || (kept.content.length === 1 && kept.content[0]!.type === "paragraph" && !kept.content[0]!.content?.length);
    return { document: empty ? null : kept, body };
  } catch {
    return { document: null, body };
  }
}

// Pictures of a paste that the service cannot reach: relative addresses.
export function relativeImageCount(body: HTMLElement): number {
  return Array.from(body.querySelectorAll("img")).filter((img) => !/^(https?:|\/\/)/i.test(img.getAttribute("src") ?? "")).length;
}

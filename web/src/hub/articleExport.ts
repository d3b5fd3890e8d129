// Turns an exported Notion page into article blocks.

import type { ArticleBlock } from "./storyModel";

const CALLOUT_TONES: [string, string][] = [
  ["blue_background", "blue"],
  ["yellow_background", "yellow"],
  ["teal_background", "teal"],
  ["purple_background", "purple"],
  ["green_background", "green"],
  ["orange_background", "orange"],
  ["red_background", "red"],
];

const squeeze = (value: string | null | undefined) => (value ?? "").replace(/\s+/g, " ").trim();

function calloutTone(element: Element): string {
  const className = element.getAttribute("class") ?? "";
  for (const [marker, tone] of CALLOUT_TONES) if (className.includes(marker)) return tone;
  return "default";
}

function imageSource(src: string, assetFolder: string): string {
  if (/^https?:\/\//i.test(src)) return src;
  const last = src.split(/[/\\]/).pop() ?? "";
  let name = last;
  try {
    name = decodeURIComponent(last);
  } catch {
    // A broken escape keeps the name as written.
  }
  return `${assetFolder.replace(/\/+$/, "")}/${name}`;
}

function columnsOf(list: Element): Element[] {
  const columns: Element[] = [];
  for (const child of Array.from(list.children)) {
    if (child.classList.contains("column")) columns.push(child);
    else for (const inner of Array.from(child.children)) if (inner.classList.contains("column")) columns.push(inner);
  }
  return columns;
}

function parseElement(element: Element, assetFolder: string, out: ArticleBlock[]): void {
  const tag = element.tagName.toLowerCase();
  if (element.classList.contains("column-list")) {
    const columns = columnsOf(element)
      .map((column) => parseChildren(column, assetFolder))
      .filter((blocks) => blocks.length > 0);
    if (columns.length) out.push({ type: "columns", columns });
    return;
  }
  if (tag === "figure" && element.classList.contains("callout")) {
    const icon = squeeze(element.querySelector(".icon")?.textContent) || "•";
    const texts = Array.from(element.querySelectorAll("p, li"))
      .map((node) => squeeze(node.textContent))
      .filter(Boolean);
    out.push({ type: "callout", tone: calloutTone(element), icon, text: texts.join(" ") });
    return;
  }
  if (tag === "figure" && element.classList.contains("image")) {
    const img = element.querySelector("img");
    const src = img?.getAttribute("src");
    if (src) {
      const block: ArticleBlock = { type: "image", src: imageSource(src, assetFolder) };
      const caption = squeeze(element.querySelector("figcaption")?.textContent);
      if (caption) (block as { caption?: string }).caption = caption;
      out.push(block);
    }
    return;
  }
  if (tag === "table") {
    const headers = Array.from(element.querySelectorAll("thead th, thead td")).map((cell) => squeeze(cell.textContent));
    const bodyRows = Array.from(element.querySelectorAll("tbody tr"));
    const rows = bodyRows
      .map((row) => Array.from(row.querySelectorAll("th, td")).map((cell) => squeeze(cell.textContent)))
      .filter((cells) => cells.some(Boolean));
    if (rows.length) out.push({ type: "table", headers, rows });
    return;
  }
  if (tag === "h1" || tag === "h2" || tag === "h3") {
    const text = squeeze(element.textContent);
    if (text) out.push({ type: "heading", level: Number(tag[1]), text });
    return;
  }
  if (tag === "p") {
    const text = squeeze(element.textContent);
    if (text) out.push({ type: "paragraph", text });
    return;
  }
  if (tag === "ul" || tag === "ol") {
    const items = Array.from(element.children)
      .filter((child) => child.tagName.toLowerCase() === "li")
      .map((item) => squeeze(item.textContent))
      .filter(Boolean);
    if (items.length) out.push({ type: "list", ordered: tag === "ol", items });
    return;
  }
  if (tag === "hr") {
    out.push({ type: "divider" });
    return;
  }
  for (const child of Array.from(element.children)) parseElement(child, assetFolder, out);
}

function parseChildren(parent: Element, assetFolder: string): ArticleBlock[] {
  const out: ArticleBlock[] = [];
  for (const child of Array.from(parent.children)) parseElement(child, assetFolder, out);
  return out;
}

export function parseArticleExport(html: string, assetFolder: string): ArticleBlock[] {
  if (typeof DOMParser === "undefined") return [];
  const doc = new DOMParser().parseFromString(html, "text/html");
  const root = doc.querySelector(".page-body") ?? doc.body;
  return root ? parseChildren(root, assetFolder) : [];
}

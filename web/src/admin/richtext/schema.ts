// The one rich-text configuration of the console: the standard kit, tables,
// a placeholder and four node types of our own (callout, columns, column,
// image). Every pane and every HTML import goes through it.

import { Node, mergeAttributes, type AnyExtension } from "@tiptap/core";
import { Placeholder } from "@tiptap/extensions";
import { TableKit } from "@tiptap/extension-table";
import StarterKit from "@tiptap/starter-kit";

import { checkImageUrl } from "../../hub";

const CALLOUT_TONES = ["blue", "yellow", "teal", "purple", "green", "orange", "red", "default"] as const;
export type CalloutTone = (typeof CALLOUT_TONES)[number];

export function normalizeTone(value: unknown): CalloutTone {
  return (CALLOUT_TONES as readonly unknown[]).includes(value) ? (value as CalloutTone) : "default";
}

// A Notion export names its colours in class names such as
// "block-color-teal_background"; the first colour found in this order wins.
const BACKGROUND_TONES = ["blue", "yellow", "teal", "purple", "green", "orange", "red"] as const;

function toneFromClasses(element: Element): CalloutTone {
  const classes = Array.from(element.classList);
  for (const tone of BACKGROUND_TONES) {
    if (classes.some((name) => name.includes(`${tone}_background`))) return tone;
  }
  return "default";
}

function calloutIcon(element: Element): string {
  const fromIcon = element.querySelector(".icon")?.textContent?.trim();
  if (fromIcon) return fromIcon;
  const fromData = element.getAttribute("data-icon")?.trim();
  return fromData || "•";
}

// Where a callout's text lies: our own body element, or in a Notion figure
// the last child that is not the icon.
function calloutBody(element: HTMLElement): HTMLElement {
  const own = element.querySelector<HTMLElement>(":scope > .admin-note-callout-body");
  if (own) return own;
  const children = Array.from(element.children).filter(
    (child): child is HTMLElement => !child.matches(".icon") && !child.querySelector(".icon"),
  );
  return children.at(-1) ?? element;
}

const Callout = Node.create({
  name: "callout",
  group: "block",
  content: "paragraph+",
  defining: true,
  addAttributes() {
    return {
      tone: { default: "default" },
      icon: { default: "•" },
    };
  },
  parseHTML() {
    const read = (element: HTMLElement) => ({
      tone: element.hasAttribute("data-tone") ? normalizeTone(element.getAttribute("data-tone")) : toneFromClasses(element),
      icon: calloutIcon(element),
    });
    return [
      { tag: "div[data-callout]", getAttrs: (el) => read(el as HTMLElement), contentElement: (el) => calloutBody(el as HTMLElement) },
      { tag: "figure.callout", getAttrs: (el) => read(el as HTMLElement), contentElement: (el) => calloutBody(el as HTMLElement) },
    ];
  },
  renderHTML({ node }) {
    const tone = normalizeTone(node.attrs.tone);
    const icon = String(node.attrs.icon || "•");
    return [
      "div",
      { "data-callout": "", "data-tone": tone, "data-icon": icon, class: `admin-note-callout tone-${tone}` },
      ["span", { contenteditable: "false", class: "admin-note-callout-icon" }, icon],
      ["div", { class: "admin-note-callout-body" }, 0],
    ];
  },
});

const Columns = Node.create({
  name: "columns",
  group: "block",
  content: "column+",
  defining: true,
  parseHTML() {
    return [{ tag: "div[data-columns]" }, { tag: ".column-list" }];
  },
  renderHTML({ HTMLAttributes }) {
    return ["div", mergeAttributes(HTMLAttributes, { "data-columns": "", class: "admin-note-columns" }), 0];
  },
});

const Column = Node.create({
  name: "column",
  group: "column",
  content: "block+",
  defining: true,
  parseHTML() {
    return [{ tag: "div[data-column]" }, { tag: ".column" }];
  },
  renderHTML({ HTMLAttributes }) {
    return ["div", mergeAttributes(HTMLAttributes, { "data-column": "", class: "admin-note-column" }), 0];
  },
});

function imageAttrs(element: HTMLElement) {
  const img = element.matches("img") ? element : element.querySelector("img");
  const figure = element.closest("figure");
  const caption = figure?.querySelector("figcaption")?.textContent?.trim();
  return {
    src: img?.getAttribute("src") ?? null,
    alt: img?.getAttribute("alt") ?? "",
    caption: caption ? caption : null,
  };
}

const NoteImage = Node.create({
  name: "image",
  group: "block",
  atom: true,
  draggable: true,
  selectable: true,
  addAttributes() {
    return {
      src: { default: null },
      alt: { default: "" },
      caption: { default: null },
    };
  },
  parseHTML() {
    return [
      { tag: "figure.image", getAttrs: (el) => imageAttrs(el as HTMLElement) },
      { tag: "img[src]", getAttrs: (el) => imageAttrs(el as HTMLElement) },
    ];
  },
  renderHTML({ node }) {
    const src = checkImageUrl(typeof node.attrs.src === "string" ? node.attrs.src : "");
    const img: [string, Record<string, string>] = ["img", { ...(src ? { src } : {}), alt: String(node.attrs.alt ?? "") }];
    const caption = typeof node.attrs.caption === "string" ? node.attrs.caption.trim() : "";
    return caption
      ? ["figure", { class: "admin-note-image" }, img, ["figcaption", {}, caption]]
      : ["figure", { class: "admin-note-image" }, img];
  },
});

export const isHttpAddress = (url: string) => /^https?:\/\//i.test(url.trim());

export function noteExtensions(placeholder = ""): AnyExtension[] {
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3] },
      link: {
        openOnClick: false,
        autolink: true,
        HTMLAttributes: { rel: "noopener noreferrer", target: "_blank" },
        isAllowedUri: (url) => isHttpAddress(url),
      },
    }),
    TableKit.configure({ table: { resizable: true } }),
    Placeholder.configure({ placeholder }),
    Callout,
    Columns,
    Column,
    NoteImage,
  ];
}

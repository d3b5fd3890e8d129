// The HTML sanitizer for the rich text of add-on details and the console's
// editor. It keeps the tags and attributes below and, of the addresses, only
// those the browser would read as an allowed scheme.

import DOMPurify from "dompurify";

import { IMAGE_DATA, cleanUrlText, parses, schemeOf } from "./urlText";

// A sanitized href or src: kept only when the browser would read it as one
// of the allowed schemes, or, for a picture, as a relative address. A link
// is always absolute, for the same reason as in checkLinkUrl.
function allowedAttributeUrl(name: string, value: string): boolean {
  const text = cleanUrlText(value);
  if (name === "href") {
    const scheme = parses(text) ? schemeOf(text) : null;
    return scheme === "http:" || scheme === "https:" || scheme === "mailto:";
  }
  if (!text) return true;
  if (text.startsWith("/") || text.startsWith("\\")) return false;
  if (!parses(text)) return false;
  const scheme = schemeOf(text);
  if (scheme === null) return true;
  if (scheme === "http:" || scheme === "https:") return true;
  if (scheme === "mailto:") return name === "href";
  if (scheme === "data:") return IMAGE_DATA.test(text);
  return false;
}

const ALLOWED_TAGS = [
  "p",
  "br",
  "span",
  "strong",
  "b",
  "em",
  "i",
  "s",
  "strike",
  "u",
  "h1",
  "h2",
  "h3",
  "h4",
  "ul",
  "ol",
  "li",
  "blockquote",
  "code",
  "pre",
  "hr",
  "table",
  "thead",
  "tbody",
  "tr",
  "th",
  "td",
  "a",
  "img",
  "figure",
  "figcaption",
];
const ALLOWED_ATTR = ["href", "title", "target", "rel", "src", "alt"];
const FORBID_TAGS = ["script", "style", "iframe", "object", "embed", "form", "input", "button", "video", "audio", "source"];

const purifier = DOMPurify(typeof window === "undefined" ? undefined : window);
let hookInstalled = false;

function installHook(): void {
  if (hookInstalled || !purifier.isSupported) return;
  hookInstalled = true;
  purifier.addHook("afterSanitizeAttributes", (node) => {
    for (const name of ["href", "src"]) {
      const value = node.getAttribute(name);
      if (value !== null && !allowedAttributeUrl(name, value)) node.removeAttribute(name);
    }
    if (node.tagName === "A") node.setAttribute("rel", "noopener noreferrer");
  });
}

installHook();

export function sanitizeArticleHtml(html: string): string {
  if (!purifier.isSupported) return "";
  return purifier.sanitize(String(html ?? ""), {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    FORBID_TAGS,
    ALLOW_DATA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
  });
}

// The checks every story and add-on detail goes through before it reaches the
// page: the HTML sanitizer and the link, picture and embed address checks.
// Schemes are decided the way the browser decides them (tab and newline
// removed, trimmed, then parsed), so tricks such as "java\tscript:" or mixed
// case cannot slip past a text comparison.

import DOMPurify from "dompurify";

const PARSE_BASE = "https://relative.invalid/";
const IMAGE_DATA = /^data:image\/(png|jpg|jpeg|webp|gif);base64,/i;

function cleanUrlText(value: string): string {
  return value.replace(/[\t\n\r]/g, "").trim();
}

// The scheme the browser would use for the value, or null for a relative one.
function schemeOf(value: string): string | null {
  let absolute: URL;
  try {
    absolute = new URL(value);
  } catch {
    return null;
  }
  return absolute.protocol.toLowerCase();
}

function parses(value: string): boolean {
  try {
    new URL(value, PARSE_BASE);
    return true;
  } catch {
    return false;
  }
}

// A path of our own pages ("/…" but not "//…") or an http(s) address.
export function isSafeLink(value: unknown): value is string {
  if (typeof value !== "string") return false;
  const text = cleanUrlText(value);
  if (!text) return false;
  if (text.startsWith("/") || text.startsWith("\\")) {
    return !/^[/\\]{2}/.test(text) && parses(text);
  }
  const scheme = schemeOf(text);
  return scheme === "http:" || scheme === "https:";
}

function checkUrl(value: unknown, extraScheme: "mailto:" | "data:"): string | null {
  if (typeof value !== "string") return null;
  const text = cleanUrlText(value);
  if (!text || /^[/\\]{2}/.test(text)) return null;
  if (!parses(text)) return null;
  const scheme = schemeOf(text);
  if (scheme === null) return text;
  if (scheme === "http:" || scheme === "https:") return text;
  if (extraScheme === "mailto:" && scheme === "mailto:") return text;
  if (extraScheme === "data:" && scheme === "data:" && IMAGE_DATA.test(text)) return text;
  return null;
}

// The address to link to, or null when it must not become a link. Only an
// absolute web or mail address: a relative one would lead the window into
// our own pages (the console, or a view built from the link's query).
export function checkLinkUrl(value: unknown): string | null {
  const checked = checkUrl(value, "mailto:");
  return checked !== null && schemeOf(checked) !== null ? checked : null;
}

// The address to show as a picture, or null when it must not be loaded.
export function checkImageUrl(value: unknown): string | null {
  return checkUrl(value, "data:");
}

export const VIDEO_PLAYER_HOST: string = (() => {
  try {
    return new URL(__IVRA_VIDEO_PLAYER_ORIGIN__).host.toLowerCase();
  } catch {
    return "";
  }
})();

// An https address on an allowed host, written out again; else null.
export function checkEmbedUrl(value: unknown, allowList: readonly string[] = [VIDEO_PLAYER_HOST]): string | null {
  if (typeof value !== "string") return null;
  let url: URL;
  try {
    url = new URL(cleanUrlText(value));
  } catch {
    return null;
  }
  if (url.protocol !== "https:") return null;
  const allowed = allowList.map((host) => host.toLowerCase()).filter(Boolean);
  if (!allowed.includes(url.host.toLowerCase())) return null;
  return url.toString();
}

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

// The checks every story and add-on detail goes through before it reaches the
// page: the link, picture and embed address checks (the HTML sanitizer, which
// only the detail and the console need, is in sanitizeHtml.ts). Schemes are
// decided the way the browser decides them (tab and newline removed, trimmed,
// then parsed), so tricks such as "java\tscript:" or mixed case cannot slip
// past a text comparison.

import { IMAGE_DATA, cleanUrlText, parses, schemeOf } from "./urlText";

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

// Which outside addresses the market shows as pictures or frames, and the
// cleaning of catalogue HTML. Only secure web addresses and the page's own
// files pass.

import DOMPurify from "dompurify";

// The embeddable player hosts a detail page may frame.
export const EMBED_HOSTS = ["www.youtube-nocookie.com", "www.youtube.com", "player.vimeo.com"];

function parse(url: string): URL | null {
  try {
    return new URL(url, window.location.href);
  } catch {
    return null;
  }
}

export function checkImageUrl(url: unknown): boolean {
  if (typeof url !== "string" || url.trim() === "") return false;
  if (url.startsWith("/") && !url.startsWith("//")) return true;
  const parsed = parse(url);
  return parsed !== null && parsed.protocol === "https:";
}

/** The normalised embed address, or null when it may not be framed. */
export function checkEmbedUrl(url: unknown): string | null {
  if (typeof url !== "string" || url.trim() === "") return null;
  const parsed = parse(url.trim());
  if (!parsed || parsed.protocol !== "https:" || !EMBED_HOSTS.includes(parsed.hostname)) return null;
  return parsed.toString();
}

export function sanitizeArticleHtml(html: string): string {
  return DOMPurify.sanitize(html, { FORBID_TAGS: ["style", "iframe", "form"], FORBID_ATTR: ["style"] });
}

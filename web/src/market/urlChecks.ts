// Which outside addresses the market shows as pictures or frames. Only
// secure web addresses and the page's own files pass.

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

export function checkEmbedUrl(url: unknown): boolean {
  if (typeof url !== "string" || url.trim() === "") return false;
  const parsed = parse(url);
  return parsed !== null && parsed.protocol === "https:";
}

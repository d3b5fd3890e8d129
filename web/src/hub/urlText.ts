// How the browser reads an address's text: the pieces the address checks and
// the HTML sanitizer share.

const PARSE_BASE = "https://relative.invalid/";
export const IMAGE_DATA = /^data:image\/(png|jpg|jpeg|webp|gif);base64,/i;

export function cleanUrlText(value: string): string {
  return value.replace(/[\t\n\r]/g, "").trim();
}

// The scheme the browser would use for the value, or null for a relative one.
export function schemeOf(value: string): string | null {
  let absolute: URL;
  try {
    absolute = new URL(value);
  } catch {
    return null;
  }
  return absolute.protocol.toLowerCase();
}

export function parses(value: string): boolean {
  try {
    new URL(value, PARSE_BASE);
    return true;
  } catch {
    return false;
  }
}

// The page's own fonts are loaded before its first paint, so that no text is
// first drawn in a fallback face (where a face without the glyph shows a
// box). A font that cannot load within the deadline holds nothing back.

export const PAGE_FONTS_DEADLINE_MS = 3000;

export async function pageFontsReady(fonts: FontFaceSet | undefined = globalThis.document?.fonts): Promise<void> {
  if (!fonts) return;
  const loads = Array.from(fonts, (face) => face.load().catch(() => undefined));
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, PAGE_FONTS_DEADLINE_MS);
  });
  await Promise.race([Promise.all(loads), deadline]);
  clearTimeout(timer);
}

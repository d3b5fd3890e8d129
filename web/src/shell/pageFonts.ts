// Text is never shown in a fallback face (where a face without the glyph
// shows a box, and the real face swaps in later). Only the faces a screen
// draws are loaded: they are asked for by the screen's text (a tab shown for
// the first time is not laid out until then), and the screen is laid out
// hidden, which makes the engine start loading any face its text still asks
// for; it is shown once those have arrived. A face that cannot load within
// the deadline holds nothing back.

export const PAGE_FONTS_DEADLINE_MS = 3000;

// The engine marks the faces that layout asked for as loading at once and
// starts their requests from a task of its own; a task queued after that one
// sees them. No animation frame: a window not yet shown draws none.
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// Resolves once the faces that the laid-out element's text started loading
// have settled, or at the deadline.
export async function drawnFontsReady(
  element: Element,
  fonts: FontFaceSet | undefined = globalThis.document?.fonts,
  frame: () => Promise<void> = nextTask,
): Promise<void> {
  if (!fonts) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let late = false;
  const deadline = new Promise<void>((resolve) => {
    timer = setTimeout(() => {
      late = true;
      resolve();
    }, PAGE_FONTS_DEADLINE_MS);
  });
  const settled = (async () => {
    // Layout asks for the faces the text draws.
    element.getBoundingClientRect();
    await frame();
    // A face that arrives can lay out text that asks for another one.
    while (!late && fonts.status === "loading") {
      await fonts.ready.catch(() => undefined);
      element.getBoundingClientRect();
      await frame();
    }
  })();
  await Promise.race([settled, deadline]);
  clearTimeout(timer);
}

// The text an element shows, by the font it is set in (style, weight and
// family list, as the engine's font loading takes them): the characters of
// each. Parts that are not displayed are left out. Nothing is laid out.
export function shownTextByFont(element: Element): Map<string, string> {
  const view = element.ownerDocument.defaultView;
  const byFont = new Map<string, Set<string>>();
  if (!view) return new Map();
  const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (node) =>
      node.nodeType === Node.ELEMENT_NODE && ((node as HTMLElement).hidden || view.getComputedStyle(node as Element).display === "none")
        ? NodeFilter.FILTER_REJECT
        : NodeFilter.FILTER_ACCEPT,
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType !== Node.TEXT_NODE || !node.parentElement) continue;
    const text = node.textContent ?? "";
    if (text.trim() === "") continue;
    const style = view.getComputedStyle(node.parentElement);
    const font = `${style.fontStyle || "normal"} ${style.fontWeight || "400"} 16px ${style.fontFamily}`;
    let chars = byFont.get(font);
    if (!chars) byFont.set(font, (chars = new Set()));
    for (const ch of text) if (ch.trim() !== "") chars.add(ch);
  }
  return new Map([...byFont].map(([font, chars]) => [font, [...chars].join("")]));
}

// Resolves once the faces that the element's shown text will draw have
// loaded (or at the deadline), asking for them by the text itself, before
// the text is laid out: text laid out while its face is still loading is
// measured in a system face meanwhile, which the engine then keeps for the
// rest of the run. Each face loads only if the text has a character in its
// range, as layout would decide.
export async function shownTextFontsReady(element: Element, fonts: FontFaceSet | undefined = globalThis.document?.fonts): Promise<void> {
  await loadedByDeadline([...shownTextByFont(element)], fonts);
}

// A window's first screen is set in a few families (the main window: the
// page's base font, the hub's running text and the ZENTO+ tab's lettering; a
// popout: the base font, the hub's running text and the article's), with the
// Chinese face second in every family list. Its text is read without any
// element's style (which would run the document's first style pass over the
// whole tree before it is laid out anyway): the faces of those families are
// left to layout's own ask, which loads only the weights the screen draws;
// the Chinese face, large and slow to decode, is asked for before layout
// when the text holds a character none of those faces holds, so that such
// text is never laid out in a system face while it loads.
export const MAIN_FIRST_SCREEN_FAMILIES: readonly string[] = ["Outfit", "Nunito", "Bowlby One SC"];
export const POPOUT_FIRST_SCREEN_FAMILIES: readonly string[] = ["Outfit", "Nunito", "Inter"];
const STAND_IN_FAMILY = "JiangChengYuanTi";

// The characters of the text an element shows, read from its text alone:
// parts marked hidden, and elements that are never drawn, are left out.
export function shownCharacters(element: Element): Set<string> {
  const chars = new Set<string>();
  const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (node) =>
      node.nodeType === Node.ELEMENT_NODE && ((node as HTMLElement).hidden || NEVER_DRAWN.has(node.nodeName))
        ? NodeFilter.FILTER_REJECT
        : NodeFilter.FILTER_ACCEPT,
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType !== Node.TEXT_NODE) continue;
    for (const ch of node.nodeValue ?? "") if (ch.trim() !== "") chars.add(ch);
  }
  return chars;
}
const NEVER_DRAWN = new Set(["SCRIPT", "STYLE", "TEMPLATE", "NOSCRIPT"]);

// The code point ranges of a face's unicode-range ("U+0-FF, U+131, U+4??").
function codePointRanges(unicodeRange: string): [number, number][] {
  const ranges: [number, number][] = [];
  for (const part of unicodeRange.split(",")) {
    const token = part.trim().replace(/^u\+/i, "");
    if (!/^[0-9a-f?]+(-[0-9a-f]+)?$/i.test(token)) continue;
    const [from, to] = token.split("-") as [string, string | undefined];
    const low = parseInt(from.replaceAll("?", "0"), 16);
    const high = to !== undefined ? parseInt(to, 16) : parseInt(from.replaceAll("?", "F"), 16);
    ranges.push([low, high]);
  }
  return ranges;
}

const familyName = (family: string) => family.trim().replace(/^(["'])(.*)\1$/, "$2");

// The Chinese faces of the font set that the characters call for: those
// that hold a character no face of the window's families holds.
export function standInFacesFor(chars: Iterable<string>, families: readonly string[], fonts: Iterable<FontFace>): FontFace[] {
  const wanted = new Set(families);
  const primary: [number, number][] = [];
  const standIns: { face: FontFace; ranges: [number, number][] }[] = [];
  for (const face of fonts) {
    const family = familyName(face.family);
    const ranges = codePointRanges(face.unicodeRange || "U+0-10FFFF");
    if (wanted.has(family)) primary.push(...ranges);
    else if (family === STAND_IN_FAMILY) standIns.push({ face, ranges });
  }
  const holds = (ranges: [number, number][], point: number) => ranges.some(([low, high]) => point >= low && point <= high);
  const asked = new Set<FontFace>();
  for (const ch of chars) {
    const point = ch.codePointAt(0)!;
    if (holds(primary, point)) continue;
    for (const { face, ranges } of standIns) if (holds(ranges, point)) asked.add(face);
  }
  return [...asked];
}

// Resolves once the Chinese faces that the first screen's text calls for
// have loaded (or at the deadline), asked for before the screen is laid out.
export async function firstScreenFontsReady(
  element: Element,
  families: readonly string[],
  fonts: FontFaceSet | undefined = globalThis.document?.fonts,
): Promise<void> {
  if (!fonts || typeof (fonts as Partial<Iterable<FontFace>>)[Symbol.iterator] !== "function") return;
  const faces = standInFacesFor(shownCharacters(element), families, fonts as unknown as Iterable<FontFace>);
  if (faces.length === 0) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, PAGE_FONTS_DEADLINE_MS);
  });
  await Promise.race([Promise.all(faces.map((face) => face.load().catch(() => face))), deadline]);
  clearTimeout(timer);
}

// The main window draws Chinese text whatever the language: the ZENTO+
// surface in its own language and the install-root scan's notices. Those
// wait for the faces their own text draws; the face is also asked for once
// the start is over, so that later text (a catalogue's names, say) finds it
// loaded.
export const MAIN_WINDOW_CHINESE_FACES: readonly string[] = ['400 16px "JiangChengYuanTi"', '600 16px "JiangChengYuanTi"'];

// Resolves once the given faces have loaded for the text, or at the deadline.
export async function facesReady(
  faces: readonly string[],
  text: string,
  fonts: FontFaceSet | undefined = globalThis.document?.fonts,
): Promise<void> {
  await loadedByDeadline(
    faces.map((font) => [font, text]),
    fonts,
  );
}

async function loadedByDeadline(wanted: [font: string, text: string][], fonts: FontFaceSet | undefined): Promise<void> {
  if (!fonts || wanted.length === 0) return;
  const loads = wanted.map(([font, text]) => fonts.load(font, text).catch(() => []));
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, PAGE_FONTS_DEADLINE_MS);
  });
  await Promise.race([Promise.all(loads), deadline]);
  clearTimeout(timer);
}

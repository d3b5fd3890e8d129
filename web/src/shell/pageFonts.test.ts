import { afterEach, describe, expect, it, vi } from "vitest";

import {
  MAIN_WINDOW_CHINESE_FACES,
  PAGE_FONTS_DEADLINE_MS,
  drawnFontsReady,
  facesReady,
  firstScreenFontsReady,
  shownCharacters,
  shownTextByFont,
  shownTextFontsReady,
  standInFacesFor,
} from "./pageFonts";

// A font set standing in for the engine's: laying out the element asks for
// the faces its text draws (`asked`), which then load in `order`, each when
// the case lets it go.
function engine(faces: Record<string, { asked: boolean }>) {
  const loading = new Set<string>();
  const loaded: string[] = [];
  let release: (() => void) | null = null;
  let ready = Promise.resolve() as Promise<unknown>;
  const fonts = {
    get status() {
      return loading.size > 0 ? "loading" : "loaded";
    },
    get ready() {
      return ready;
    },
  } as unknown as FontFaceSet;
  const element = {
    getBoundingClientRect() {
      for (const [name, face] of Object.entries(faces)) {
        if (!face.asked || loaded.includes(name) || loading.has(name)) continue;
        loading.add(name);
        ready = new Promise<void>((resolve) => {
          release = () => {
            for (const n of loading) loaded.push(n);
            loading.clear();
            resolve();
          };
        });
      }
      return {} as DOMRect;
    },
  } as unknown as Element;
  return { fonts, element, loaded, finish: () => release?.() };
}

const frame = () => Promise.resolve();

describe("a screen is shown once the faces it draws have loaded", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    [
      "the faces its text asks for",
      { Outfit: { asked: true }, JiangChengYuanTi: { asked: true }, Inter: { asked: false } },
      ["Outfit", "JiangChengYuanTi"],
    ],
    ["nothing when its text asks for no face that is not loaded", { Inter: { asked: false } }, []],
  ])("waits for %s, and loads no other", async (_what, faces, expected) => {
    const page = engine(faces);
    let shown = false;
    const ready = drawnFontsReady(page.element, page.fonts, frame).then(() => (shown = true));
    await Promise.resolve();
    await Promise.resolve();
    if (expected.length > 0) expect(shown).toBe(false);
    page.finish();
    await ready;
    expect(shown).toBe(true);
    expect(page.loaded).toEqual(expected);
  });

  it("is shown at the deadline when a face never arrives", async () => {
    vi.useFakeTimers();
    const page = engine({ Outfit: { asked: true } });
    let shown = false;
    void drawnFontsReady(page.element, page.fonts, frame).then(() => (shown = true));
    await vi.advanceTimersByTimeAsync(PAGE_FONTS_DEADLINE_MS - 1);
    expect(shown).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(shown).toBe(true);
  });

  it("is shown at once where the page has no font set", async () => {
    await expect(drawnFontsReady({} as Element, undefined)).resolves.toBeUndefined();
  });
});

// A small screen: text in two fonts, some of it in parts not displayed.
function screen(html: string): HTMLElement {
  const element = document.createElement("div");
  element.innerHTML = html;
  document.body.append(element);
  return element;
}

const BODY = 'normal 400 16px Outfit, "JiangChengYuanTi"';
const BOLD = 'normal 600 16px Outfit, "JiangChengYuanTi"';

describe("a screen's faces are asked for by its text before it is laid out", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    vi.useRealTimers();
  });

  it.each([
    ["the text of each font", '<p>Hub 中</p><b style="font-weight:600">开 Go</b>', { [BODY]: "Hub中", [BOLD]: "开Go" }],
    [
      "no text of a part hidden or not displayed",
      '<p>Hub</p><section hidden><p>中文</p></section><p style="display:none">英</p>',
      { [BODY]: "Hub" },
    ],
    ["nothing for blank text", "<p>  </p>", {}],
  ])("takes %s", (_what, html, expected) => {
    const element = screen(html);
    element.style.fontFamily = 'Outfit, "JiangChengYuanTi"';
    element.style.fontWeight = "400";
    expect(Object.fromEntries(shownTextByFont(element))).toEqual(expected);
  });

  it("loads each font's faces for its characters, and waits for them", async () => {
    const element = screen('<p style="font-family:Outfit;font-weight:400">英 A</p>');
    const asked: [string, string][] = [];
    let release: () => void = () => undefined;
    const fonts = {
      load: (font: string, text: string) => {
        asked.push([font, text]);
        return new Promise<FontFace[]>((resolve) => (release = () => resolve([])));
      },
    } as unknown as FontFaceSet;
    let ready = false;
    const waiting = shownTextFontsReady(element, fonts).then(() => (ready = true));
    await Promise.resolve();
    expect(asked).toEqual([["normal 400 16px Outfit", "英A"]]);
    expect(ready).toBe(false);
    release();
    await waiting;
    expect(ready).toBe(true);
  });

  it("holds nothing back past the deadline or on a failed load", async () => {
    vi.useFakeTimers();
    const element = screen('<p style="font-family:Outfit">A</p><p style="font-family:Nunito">B</p>');
    const fonts = {
      load: (font: string) => (font.includes("Nunito") ? Promise.reject(new Error("no face")) : new Promise(() => undefined)),
    } as unknown as FontFaceSet;
    let ready = false;
    void shownTextFontsReady(element, fonts).then(() => (ready = true));
    await vi.advanceTimersByTimeAsync(PAGE_FONTS_DEADLINE_MS - 1);
    expect(ready).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(ready).toBe(true);
  });
});

describe("the main window's Chinese faces load with its first screen", () => {
  it("asks for both weights and waits for them", async () => {
    const asked: string[] = [];
    const releases: (() => void)[] = [];
    const fonts = {
      load: (font: string, text: string) => {
        asked.push(`${font} ${text}`);
        return new Promise<FontFace[]>((resolve) => releases.push(() => resolve([])));
      },
    } as unknown as FontFaceSet;
    let ready = false;
    const waiting = facesReady(MAIN_WINDOW_CHINESE_FACES, "中", fonts).then(() => (ready = true));
    expect(asked).toEqual(['400 16px "JiangChengYuanTi" 中', '600 16px "JiangChengYuanTi" 中']);
    releases[0]!();
    await Promise.resolve();
    expect(ready).toBe(false);
    releases[1]!();
    await waiting;
    expect(ready).toBe(true);
  });
});

// The faces of the sheet, as the font set lists them: Latin faces limited to
// their range, the Chinese face with none.
const LATIN = "U+0000-00FF, U+0131, U+2000-206F, U+20AC";
function sheetFace(family: string, weight: number, unicodeRange = "U+0-10FFFF") {
  const face = { family, weight: String(weight), unicodeRange, loads: 0, load: async () => (face.loads++, face) };
  return face;
}
function sheet() {
  return [
    sheetFace('"Outfit"', 400, LATIN),
    sheetFace("Outfit", 600, LATIN),
    sheetFace('"JiangChengYuanTi"', 400),
    sheetFace('"JiangChengYuanTi"', 600),
    sheetFace("Nunito", 400, LATIN),
    sheetFace("Inter", 400, LATIN),
    sheetFace('"Bowlby One SC"', 400, LATIN),
    sheetFace("Old", 400, "U+4??"),
  ];
}
const named = (faces: { family: string; weight: string }[]) => faces.map((face) => `${face.family.replaceAll('"', "")} ${face.weight}`);

describe("the first screen's faces are asked for by its text alone", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    vi.useRealTimers();
  });

  it("reads the shown characters without reading any style", () => {
    const element = screen("<p>Hub</p><section hidden><p>中文</p></section><style>.x{}</style><template>英</template><b>Go 开</b>");
    const styles = vi.spyOn(window, "getComputedStyle");
    expect([...shownCharacters(element)].sort()).toEqual(["G", "H", "b", "o", "u", "开"].sort());
    expect(styles).not.toHaveBeenCalled();
  });

  it.each([
    ["English text: no face (layout asks for the weights it draws)", "Hub", ["Outfit", "Nunito", "Bowlby One SC"], []],
    ["Chinese text as well: the Chinese faces for it", "Hub 中", ["Outfit"], ["JiangChengYuanTi 400", "JiangChengYuanTi 600"]],
    ["Chinese text alone", "中文", ["Outfit", "Nunito"], ["JiangChengYuanTi 400", "JiangChengYuanTi 600"]],
    ["a character a family of the window holds by a wildcard range", "\u0412", ["Old"], []],
    ["a character only another window's family holds", "\u0412", ["Outfit"], ["JiangChengYuanTi 400", "JiangChengYuanTi 600"]],
    ["no text: nothing", "", ["Outfit"], []],
  ])("%s", (_what, text, families, expected) => {
    const chars = [...text].filter((ch) => ch.trim() !== "");
    expect(named(standInFacesFor(chars, families, sheet() as unknown as FontFace[]))).toEqual(expected);
  });

  it("loads the faces it asks for and waits for them, at most until the deadline", async () => {
    vi.useFakeTimers();
    const element = screen("<p>中 A</p>");
    const faces = sheet();
    let release: () => void = () => undefined;
    faces[2]!.load = () => new Promise((resolve) => (release = () => resolve(faces[2]!)));
    const fonts = Object.assign(faces, { status: "loaded" }) as unknown as FontFaceSet;
    let ready = false;
    void firstScreenFontsReady(element, ["Outfit"], fonts).then(() => (ready = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(faces.map((face) => face.loads)).toEqual([0, 0, 0, 1, 0, 0, 0, 0]);
    expect(ready).toBe(false);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(ready).toBe(true);

    ready = false;
    faces[3]!.load = () => new Promise(() => undefined);
    void firstScreenFontsReady(element, ["Outfit"], fonts).then(() => (ready = true));
    await vi.advanceTimersByTimeAsync(PAGE_FONTS_DEADLINE_MS - 1);
    expect(ready).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(ready).toBe(true);
  });
});

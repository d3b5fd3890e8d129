import { afterEach, describe, expect, it, vi } from "vitest";

import { PAGE_FONTS_DEADLINE_MS, drawnFontsReady } from "./pageFonts";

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

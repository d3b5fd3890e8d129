import { afterEach, describe, expect, it, vi } from "vitest";

import { PAGE_FONTS_DEADLINE_MS, pageFontsReady } from "./pageFonts";

// A font set of faces whose loads settle as each case says.
function fontSet(loads: Array<() => Promise<unknown>>): FontFaceSet {
  const faces = loads.map((load) => ({ load }) as unknown as FontFace);
  return faces as unknown as FontFaceSet;
}

describe("the page's fonts before the first paint", () => {
  afterEach(() => vi.useRealTimers());

  it("waits for every face, and a face that fails holds nothing back", async () => {
    const loaded: string[] = [];
    const ready = pageFontsReady(
      fontSet([
        async () => loaded.push("Outfit"),
        async () => {
          throw new Error("missing");
        },
        () => new Promise((resolve) => setTimeout(() => resolve(loaded.push("JiangChengYuanTi")), 5)),
      ]),
    );
    await ready;
    expect(loaded).toEqual(["Outfit", "JiangChengYuanTi"]);
  });

  it("paints once the deadline passes when a face never arrives", async () => {
    vi.useFakeTimers();
    let done = false;
    void pageFontsReady(fontSet([() => new Promise(() => undefined)])).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(PAGE_FONTS_DEADLINE_MS - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";

import {
  MAIN_BACKDROP,
  installBackdropBitmap,
  keepBackdropBitmap,
  paintBackdrop,
  parseCanvasColor,
  type BackdropHost,
  type Rgba,
} from "./backdrop";

describe("parseCanvasColor", () => {
  it.each([
    ["#a7c4cf", [167, 196, 207, 1]],
    ["rgba(5, 6, 8, 0.62)", [5, 6, 8, 0.62]],
    ["rgb(1, 2, 3)", [1, 2, 3, 1]],
    ["transparent", null],
    ["#abc", null],
  ])("%s", (text, expected) => {
    expect(parseCanvasColor(text)).toEqual(expected);
  });
});

function recordingPainter() {
  const calls: string[] = [];
  const painter = {
    fillStyle: "" as unknown,
    fillRect: (x: number, y: number, w: number, h: number) => calls.push(`fill ${String(painter.fillStyle)} ${[x, y, w, h].join(" ")}`),
    clearRect: () => calls.push("clear"),
    save: () => calls.push("save"),
    restore: () => calls.push("restore"),
    translate: (x: number, y: number) => calls.push(`translate ${x} ${y}`),
    scale: (x: number, y: number) => calls.push(`scale ${x} ${y}`),
    createRadialGradient: (...args: number[]) => {
      const stops: string[] = [];
      return {
        addColorStop: (at: number, color: string) => stops.push(`${at} ${color}`),
        toString: () => `radial(${args.join(" ")}; ${stops.join("; ")})`,
      };
    },
  };
  return { painter: painter as unknown as CanvasRenderingContext2D, calls };
}

const TOKENS: Record<string, Rgba> = {
  "--ivra-surface-glass-strong": [5, 6, 8, 0.62],
  "--ivra-accent-brass": [222, 208, 181, 1],
  "--ivra-accent-sage": [147, 215, 192, 1],
  "--ivra-accent-blue": [167, 196, 207, 1],
};

describe("paintBackdrop", () => {
  it("lays the fill, then each wash stretched to its ellipse and fading to its own colour at no opacity", () => {
    const { painter, calls } = recordingPainter();
    expect(paintBackdrop(painter, 200, 100, MAIN_BACKDROP, (token) => TOKENS[token] ?? null)).toBe(true);
    expect(calls).toEqual([
      "clear",
      "fill rgba(5, 6, 8, 0.62) 0 0 200 100",
      "save",
      "translate 170 0",
      "scale 140 60",
      `fill radial(0 0 0 0 0 1; 0 rgba(222, 208, 181, 0.08); 0.55 rgba(222, 208, 181, 0)) ${[-170 / 140, 0, 200 / 140, 100 / 60].join(" ")}`,
      "restore",
      "save",
      "translate 200 100",
      "scale 180 70",
      `fill radial(0 0 0 0 0 1; 0 rgba(147, 215, 192, 0.11); 0.6 rgba(147, 215, 192, 0)) ${[-200 / 180, -100 / 70, 200 / 180, 100 / 70].join(" ")}`,
      "restore",
      "save",
      "translate 0 0",
      "scale 240 85",
      `fill radial(0 0 0 0 0 1; 0 rgba(167, 196, 207, 0.16); 0.62 rgba(167, 196, 207, 0)) ${[-0, -0, 200 / 240, 100 / 85].join(" ")}`,
      "restore",
    ]);
  });

  it("paints nothing when a token's colour cannot be read, so the stylesheet's look stays", () => {
    const { painter, calls } = recordingPainter();
    const color = (token: string) => (token === "--ivra-accent-sage" ? null : (TOKENS[token] ?? null));
    expect(paintBackdrop(painter, 200, 100, MAIN_BACKDROP, color)).toBe(false);
    expect(calls).toEqual([]);
  });
});

function fakeHost(initial: { width: number; height: number }) {
  const state = {
    size: initial,
    renders: [] as { width: number; height: number; resolve: (url: string | null) => void }[],
    shown: [] as string[],
    waits: new Set<() => void>(),
    starts: new Set<() => void>(),
    listeners: new Set<() => void>(),
  };
  const host: BackdropHost<string> = {
    size: () => state.size,
    render: (width, height) => new Promise((resolve) => state.renders.push({ width, height, resolve })),
    show: (url) => state.shown.push(url),
    onResize: (listener) => {
      state.listeners.add(listener);
      return () => state.listeners.delete(listener);
    },
    afterPause: (callback) => {
      state.waits.add(callback);
      return () => state.waits.delete(callback);
    },
    afterStart: (callback) => {
      state.starts.add(callback);
      return () => state.starts.delete(callback);
    },
  };
  const resize = (width: number, height: number) => {
    state.size = { width, height };
    for (const listener of state.listeners) listener();
  };
  const runFrames = () => {
    const waits = [...state.waits];
    state.waits.clear();
    waits.forEach((wait) => wait());
  };
  const endStart = () => {
    const starts = [...state.starts];
    state.starts.clear();
    starts.forEach((start) => start());
  };
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { host, state, resize, runFrames, endStart, settle };
}

describe("keepBackdropBitmap", () => {
  it("draws a draft at a quarter of the window's size each way, the full size once the start is over, and again once a resize pauses", async () => {
    const { host, state, resize, runFrames, endStart, settle } = fakeHost({ width: 1600, height: 1002 });
    keepBackdropBitmap(host);
    const sizes = () => state.renders.map(({ width, height }) => [width, height]);
    expect(sizes()).toEqual([[400, 251]]);
    state.renders[0]?.resolve("data:draft");
    await settle();
    expect(state.shown).toEqual(["data:draft"]);

    endStart();
    expect(sizes()).toEqual([
      [400, 251],
      [1600, 1002],
    ]);
    state.renders[1]?.resolve("data:a");
    await settle();
    expect(state.shown).toEqual(["data:draft", "data:a"]);

    resize(1700, 1000);
    resize(1800, 1100);
    expect(state.renders).toHaveLength(2);
    runFrames();
    expect(sizes().at(-1)).toEqual([1800, 1100]);
    state.renders[2]?.resolve("data:b");
    await settle();
    expect(state.shown).toEqual(["data:draft", "data:a", "data:b"]);

    // A resize event that leaves the size as it was draws nothing.
    resize(1800, 1100);
    runFrames();
    expect(state.renders).toHaveLength(3);
  });

  it("draws the full size once when a resize before the start's end has drawn it", () => {
    const { host, state, resize, runFrames, endStart } = fakeHost({ width: 800, height: 600 });
    keepBackdropBitmap(host);
    resize(900, 600);
    runFrames();
    endStart();
    expect(state.renders.map(({ width, height }) => [width, height])).toEqual([
      [200, 150],
      [900, 600],
    ]);
  });

  it("drops a bitmap that arrives after a later size was asked for", async () => {
    const { host, state, resize, runFrames, settle } = fakeHost({ width: 800, height: 600 });
    keepBackdropBitmap(host);
    resize(900, 600);
    runFrames();
    state.renders[1]?.resolve("data:new");
    await settle();
    state.renders[0]?.resolve("data:old");
    await settle();
    expect(state.shown).toEqual(["data:new"]);
  });

  it("stops listening and showing once stopped", async () => {
    const { host, state, resize, runFrames, endStart, settle } = fakeHost({ width: 800, height: 600 });
    const stop = keepBackdropBitmap(host);
    stop();
    state.renders[0]?.resolve("data:late");
    await settle();
    resize(900, 700);
    runFrames();
    endStart();
    expect(state.shown).toEqual([]);
    expect(state.renders).toHaveLength(1);
  });
});

describe("installBackdropBitmap", () => {
  afterEach(() => document.documentElement.classList.remove("ivra-flat-glass"));

  it.each([
    ["compositing on keeps the stylesheet's gradients", false, 0],
    ["flat glass draws the bitmap", true, 1],
  ])("%s", (_name, flat, renders) => {
    document.documentElement.classList.toggle("ivra-flat-glass", flat);
    const { host, state } = fakeHost({ width: 800, height: 600 });
    installBackdropBitmap(MAIN_BACKDROP, host)();
    expect(state.renders).toHaveLength(renders);
  });
});

describe("the page's backdrop canvas", () => {
  const tokens = ["--ivra-surface-glass-strong", "--ivra-accent-brass", "--ivra-accent-sage", "--ivra-accent-blue"];
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
    document.documentElement.classList.remove("ivra-flat-glass", "ivra-backdrop-bitmap");
    for (const token of tokens) document.documentElement.style.removeProperty(token);
    document.body.replaceChildren();
  });

  it("lays one canvas beneath the page, a draft and then one of the window's size, replaced rather than added to", async () => {
    vi.useFakeTimers();
    // A painter that takes any colour as it is given.
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
      () =>
        ({
          fillStyle: "",
          fillRect: () => undefined,
          clearRect: () => undefined,
          save: () => undefined,
          restore: () => undefined,
          translate: () => undefined,
          scale: () => undefined,
          createRadialGradient: () => ({ addColorStop: () => undefined }),
        }) as unknown as CanvasRenderingContext2D,
    );
    tokens.forEach((token, i) => document.documentElement.style.setProperty(token, `#1020${i}0`));
    document.documentElement.classList.add("ivra-flat-glass");
    document.body.append(Object.assign(document.createElement("div"), { id: "root" }));
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(800);
    vi.spyOn(window, "innerHeight", "get").mockReturnValue(600);
    const canvases = () => [...document.body.querySelectorAll("canvas")];

    const stop = installBackdropBitmap(MAIN_BACKDROP);
    await vi.advanceTimersByTimeAsync(0);
    expect(canvases().map((canvas) => [canvas.width, canvas.height])).toEqual([[200, 150]]);
    expect(document.body.firstElementChild).toBe(canvases()[0]);
    expect(document.documentElement).toHaveClass("ivra-backdrop-bitmap");
    await vi.advanceTimersByTimeAsync(2500);
    expect(canvases().map((canvas) => [canvas.width, canvas.height])).toEqual([[800, 600]]);
    expect(document.body.firstElementChild).toBe(canvases()[0]);

    vi.spyOn(window, "innerWidth", "get").mockReturnValue(1000);
    window.dispatchEvent(new Event("resize"));
    await vi.advanceTimersByTimeAsync(200);
    expect(canvases().map((canvas) => [canvas.width, canvas.height])).toEqual([[1000, 600]]);
    expect(document.body.firstElementChild).toBe(canvases()[0]);
    stop();
  });
});

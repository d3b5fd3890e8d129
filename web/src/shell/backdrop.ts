/* The window frame's washes of colour, drawn once into a bitmap where the
   engine paints without compositing. There every repaint of the file list
   rasterised the frame's radial gradients again beneath it; a canvas of the
   window's size, laid beneath the frame, is copied instead, and drawn again
   when the window resizes. The canvas is shown as it is painted: encoding it
   as an image for the stylesheet (and the engine decoding it again) cost
   about a tenth of a second before the first screen. Painting one of the
   window's size took another 20 ms there, so the start shows a draft with one
   pixel for each 4 × 4 of the window's, stretched (the washes are faint and
   change over hundreds of pixels: less than a colour step apart), and the
   full one is painted once the start is over. The draft is not kept: a
   stretched bitmap is scaled again at every repaint beneath it, which made
   scrolling the file list slower. */

/** One elliptical wash: its colour token at `alpha` in the centre, fading to
 *  nothing at `stop` of its radii. Sizes and centre are fractions of the box. */
interface Wash {
  token: string;
  alpha: number;
  radiusX: number;
  radiusY: number;
  centerX: number;
  centerY: number;
  stop: number;
}

/** A frame's backdrop: the fill token beneath, and the washes bottom first. */
export interface Backdrop {
  fill: string;
  washes: readonly Wash[];
}

// The same washes as the frames' gradients in shell.css, in painting order.
export const MAIN_BACKDROP: Backdrop = {
  fill: "--ivra-surface-glass-strong",
  washes: [
    { token: "--ivra-accent-brass", alpha: 0.08, radiusX: 0.7, radiusY: 0.6, centerX: 0.85, centerY: 0, stop: 0.55 },
    { token: "--ivra-accent-sage", alpha: 0.11, radiusX: 0.9, radiusY: 0.7, centerX: 1, centerY: 1, stop: 0.6 },
    { token: "--ivra-accent-blue", alpha: 0.16, radiusX: 1.2, radiusY: 0.85, centerX: 0, centerY: 0, stop: 0.62 },
  ],
};
export const POPOUT_BACKDROP: Backdrop = {
  fill: "--ivra-surface-glass-strong",
  washes: [{ token: "--ivra-accent-blue", alpha: 0.14, radiusX: 1.2, radiusY: 0.85, centerX: 0, centerY: 0, stop: 0.62 }],
};

export type Rgba = [number, number, number, number];

/** Reads a colour the way a canvas writes it back: `#rrggbb` or `rgba(r, g, b, a)`. */
export function parseCanvasColor(text: string): Rgba | null {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text.trim());
  if (hex) {
    const [, r = "", g = "", b = ""] = hex;
    return [parseInt(r, 16), parseInt(g, 16), parseInt(b, 16), 1];
  }
  const rgb = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(text.trim());
  if (!rgb) return null;
  const [, r = "", g = "", b = "", a = "1"] = rgb;
  return [Number(r), Number(g), Number(b), Number(a)];
}

type Painter = Pick<
  CanvasRenderingContext2D,
  "fillStyle" | "fillRect" | "clearRect" | "save" | "restore" | "translate" | "scale" | "createRadialGradient"
>;

/** Paints a backdrop into a `width` × `height` context; `color` gives a token's
 *  colour. False when a colour cannot be read, so the caller keeps the CSS look. */
export function paintBackdrop(
  painter: Painter,
  width: number,
  height: number,
  backdrop: Backdrop,
  color: (token: string) => Rgba | null,
): boolean {
  const fill = color(backdrop.fill);
  const washes = backdrop.washes.map((wash) => ({ wash, rgba: color(wash.token) }));
  if (!fill || washes.some(({ rgba }) => !rgba)) return false;
  painter.clearRect(0, 0, width, height);
  painter.fillStyle = `rgba(${fill.join(", ")})`;
  painter.fillRect(0, 0, width, height);
  for (const { wash, rgba } of washes) {
    const [r, g, b, a] = rgba as Rgba;
    const rx = wash.radiusX * width;
    const ry = wash.radiusY * height;
    const cx = wash.centerX * width;
    const cy = wash.centerY * height;
    painter.save();
    // A circle of radius 1 stretched to the ellipse's radii.
    painter.translate(cx, cy);
    painter.scale(rx, ry);
    const gradient = painter.createRadialGradient(0, 0, 0, 0, 0, 1);
    // Both ends share one colour, so the fade only changes its opacity, as
    // the CSS fade to transparent does.
    gradient.addColorStop(0, `rgba(${r}, ${g}, ${b}, ${a * wash.alpha})`);
    gradient.addColorStop(wash.stop, `rgba(${r}, ${g}, ${b}, 0)`);
    painter.fillStyle = gradient;
    painter.fillRect(-cx / rx, -cy / ry, width / rx, height / ry);
    painter.restore();
  }
  return true;
}

/** What the installer needs from the page; the browser's by default. */
export interface BackdropHost<Bitmap = unknown> {
  /** The window's size in device pixels. */
  size(): { width: number; height: number };
  /** Paints a bitmap of that size, or answers null. */
  render(width: number, height: number): Promise<Bitmap | null>;
  /** Shows `bitmap` as the frame's backdrop, in place of the one before. */
  show(bitmap: Bitmap): void;
  onResize(listener: () => void): () => void;
  /** Calls back once resizing has paused; answers the function that cancels it. */
  afterPause(callback: () => void): () => void;
  /** Calls back once the window's start is over; answers the function that cancels it. */
  afterStart(callback: () => void): () => void;
}

// The start's draft has one pixel for each DRAFT_SCALE × DRAFT_SCALE of the window's.
const DRAFT_SCALE = 4;

/** Keeps a bitmap of the window's size as the frame's backdrop: a draft at
 *  first, the full one once the start is over, and again once a resize pauses
 *  (until then the last one is stretched to fit). Returns the function that
 *  stops it. */
export function keepBackdropBitmap<Bitmap>(host: BackdropHost<Bitmap>): () => void {
  let drawn = "";
  let asked = 0;
  let cancel: (() => void) | null = null;
  let stopped = false;
  const draw = (scale: number) => {
    cancel = null;
    if (stopped) return;
    const { width, height } = host.size();
    const key = `${width}x${height}/${scale}`;
    if (width < 1 || height < 1 || key === drawn) return;
    drawn = key;
    const ticket = ++asked;
    void host.render(Math.ceil(width / scale), Math.ceil(height / scale)).then((bitmap) => {
      if (!bitmap) return;
      // A bitmap of a size the window has already left is dropped.
      if (!stopped && ticket === asked) host.show(bitmap);
    });
  };
  const schedule = () => {
    cancel?.();
    cancel = host.afterPause(() => draw(1));
  };
  const unlisten = host.onResize(schedule);
  draw(DRAFT_SCALE);
  const cancelFull = host.afterStart(() => draw(1));
  return () => {
    stopped = true;
    cancel?.();
    cancelFull();
    unlisten();
  };
}

// Painting a bitmap of the window's size takes a part of a frame, so a
// window being dragged larger is not drawn again at every step.
const RESIZE_PAUSE_MS = 150;
const READY_CLASS = "ivra-backdrop-bitmap";
// The boot animation is over by then, and the first clicks answered.
const START_OVER_MS = 2500;
const CANVAS_CLASS = "shell-backdrop-bitmap";

function browserHost(backdrop: Backdrop): BackdropHost<HTMLCanvasElement> {
  const root = document.documentElement;
  const probe = document.createElement("canvas").getContext("2d");
  const color = (token: string): Rgba | null => {
    const value = getComputedStyle(root).getPropertyValue(token).trim();
    if (!probe || !value) return null;
    // The canvas resolves any colour the stylesheet may hold; a sentinel
    // first shows whether it took this one.
    probe.fillStyle = "#010203";
    probe.fillStyle = value;
    const read = String(probe.fillStyle);
    return read === "#010203" && value.toLowerCase() !== "#010203" ? null : parseCanvasColor(read);
  };
  return {
    size: () => {
      const ratio = window.devicePixelRatio || 1;
      return { width: Math.round(window.innerWidth * ratio), height: Math.round(window.innerHeight * ratio) };
    },
    render: (width, height) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      canvas.className = CANVAS_CLASS;
      canvas.setAttribute("aria-hidden", "true");
      const painter = canvas.getContext("2d");
      if (!painter || !paintBackdrop(painter, width, height, backdrop, color)) return Promise.resolve(null);
      return Promise.resolve(canvas);
    },
    show: (canvas) => {
      // Laid first in the body, so the page's frame (fixed as well) draws
      // over it; until a resize is drawn again the stylesheet stretches it.
      const shown = document.body.querySelector(`:scope > canvas.${CANVAS_CLASS}`);
      if (shown) shown.replaceWith(canvas);
      else document.body.prepend(canvas);
      root.classList.add(READY_CLASS);
    },
    onResize: (listener) => {
      window.addEventListener("resize", listener);
      return () => window.removeEventListener("resize", listener);
    },
    afterPause: (callback) => {
      const timer = window.setTimeout(callback, RESIZE_PAUSE_MS);
      return () => window.clearTimeout(timer);
    },
    afterStart: (callback) => {
      const timer = window.setTimeout(callback, START_OVER_MS);
      return () => window.clearTimeout(timer);
    },
  };
}

/** Draws the frame's backdrop as a bitmap where the page paints without
 *  compositing (html.ivra-flat-glass); elsewhere the stylesheet's gradients stay. */
export function installBackdropBitmap(backdrop: Backdrop, host?: BackdropHost): () => void {
  if (!document.documentElement.classList.contains("ivra-flat-glass")) return () => {};
  return keepBackdropBitmap(host ?? browserHost(backdrop));
}

// A snapshot of a card or row, saved by the back-end as the drag image.

import { saveDragPreview } from "../commandBridge";
import { designToken } from "../designTokens";

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("Failed to load preview image"));
    image.src = src;
  });
}

async function roundCorners(dataUrl: string, radius: number): Promise<string> {
  const image = await loadImage(dataUrl);
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("No 2D canvas for the preview");
  context.drawImage(image, 0, 0);
  const r = Math.min(radius, width / 2, height / 2);
  context.globalCompositeOperation = "destination-in";
  context.beginPath();
  context.moveTo(r, 0);
  context.arcTo(width, 0, width, height, r);
  context.arcTo(width, height, 0, height, r);
  context.arcTo(0, height, 0, 0, r);
  context.arcTo(0, 0, width, 0, r);
  context.closePath();
  context.fill();
  return canvas.toDataURL("image/png");
}

// The snapshot library is code of its own, loaded on the first drag (or
// before, once a window's start is over).
let snapshotLibrary: Promise<typeof import("html-to-image")> | null = null;
const loadSnapshotLibrary = () =>
  (snapshotLibrary ??= import("html-to-image").catch((error: unknown) => {
    snapshotLibrary = null;
    throw error;
  }));

export function preloadDragPreview(): Promise<void> {
  return loadSnapshotLibrary().then(() => undefined);
}

export async function makeDragPreview(element: HTMLElement | null | undefined): Promise<string> {
  if (!element) return "";
  try {
    const { toPng } = await loadSnapshotLibrary();
    let dataUrl = await toPng(element, {
      pixelRatio: 1,
      backgroundColor: designToken("--ivra-snapshot-background"),
      skipFonts: true,
      style: { contentVisibility: "visible", transform: "none", animation: "none" } as Partial<CSSStyleDeclaration>,
    });
    const corner = getComputedStyle(element).borderTopLeftRadius;
    const radius = /^[\d.]+px$/.test(corner) ? parseFloat(corner) : 0;
    if (radius > 0) dataUrl = await roundCorners(dataUrl, radius);
    return await saveDragPreview(dataUrl);
  } catch (error) {
    console.warn("makeDragPreview failed:", error);
    return "";
  }
}

// Text is never shown in a fallback face (where a face without the glyph
// shows a box, and the real face swaps in later). Only the faces a screen
// draws are loaded: the screen is laid out hidden, which makes the engine
// start loading the faces its text asks for, and it is shown once those have
// arrived. A face that cannot load within the deadline holds nothing back.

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

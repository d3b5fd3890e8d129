// A sign-in made in an article or archive window, handed to the main window.
// Those windows may read the stored sign-in but not write it, so the main
// window keeps it: it takes the hand-over only from those windows (the shell
// names the sender), checks the token with the account service, and stores
// it; every window then picks the sign-in up from what is stored.

import { currentWindow, emitTo, listenUntilStopped } from "../platform";
import { isSessionAnswer, type SessionAnswer } from "./authApi";

export const SIGN_IN_HANDOFF_EVENT = "auth:sign-in-handoff";
const MAIN_WINDOW = "main";
const CONTENT_WINDOWS: ReadonlySet<string> = new Set(["ivra-popout-article", "ivra-popout-archive"]);

function ownWindowLabel(): string | null {
  try {
    return currentWindow().label;
  } catch {
    return null;
  }
}

/** Whether this window leaves keeping a sign-in to the main window. */
export const handsSignInToMain = () => CONTENT_WINDOWS.has(ownWindowLabel() ?? "");

/** Hands the sign-in to the main window; false when it could not be handed. */
export async function handSignInToMain(answer: SessionAnswer): Promise<boolean> {
  try {
    await emitTo(MAIN_WINDOW, SIGN_IN_HANDOFF_EVENT, answer);
    return true;
  } catch (error) {
    console.warn("The sign-in could not be handed to the main window:", error);
    return false;
  }
}

/** In the main window: takes sign-ins handed over by the content windows. */
export function listenForSignInHandoff(accept: (answer: SessionAnswer) => void): () => void {
  return listenUntilStopped(SIGN_IN_HANDOFF_EVENT, (event) => {
    if (event.sender === null || !CONTENT_WINDOWS.has(event.sender)) return;
    if (isSessionAnswer(event.payload)) accept(event.payload);
  });
}

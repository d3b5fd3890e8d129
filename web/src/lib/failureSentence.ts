// The user's sentence for a failure: its kind and what the caller knows (the
// folder it acted on) make it, in the interface's language.

import { errorMessage, failureKind, type FailureKind } from "./failure";
import { t } from "./i18n";
import { escapeControls } from "./logText";

/** What the caller knows about the failure: the folder it acted on, when there was one. */
export interface FailureContext {
  folder?: string | null;
}

type Sentence = (context: FailureContext) => string | null;

const key =
  (name: string): Sentence =>
  () =>
    t(name);

// No sentence of its own: the failure's message says it.
const ownWords: Sentence = () => null;

// The user's sentence for each kind. A kind the user can do nothing about
// beyond reading what happened keeps the message's own words.
const SENTENCES: Record<FailureKind, Sentence> = {
  internal: ownWords,
  "not-found": ownWords,
  exists: ownWords,
  "not-a-root": ownWords,
  "root-unavailable": ownWords,
  "not-writable": ({ folder }) => (folder ? t("install.rootNotWritable").replaceAll("{path}", folder) : t("market.failureNotWritable")),
  "no-space": key("market.failureDiskFull"),
  locked: ownWords,
  changed: ownWords,
  "too-large": ownWords,
  "refused-link": ownWords,
  refused: ownWords,
  invalid: ownWords,
  checksum: key("market.failureChecksum"),
  network: ownWords,
  stalled: key("market.failureStalled"),
  cancelled: ownWords,
  "no-package": key("market.failureNoPackage"),
  "not-desktop": ownWords,
};

/** The plain sentence for a kind of failure, or null when the failure's own message says it best. */
export function failureSentence(kind: FailureKind, context: FailureContext = {}): string | null {
  return SENTENCES[kind](context);
}

/**
 * What a failure toast says: the plain sentence when its kind has one, else
 * the failure's message, else the fallback. The message goes to the log.
 */
export function explainFailure(error: unknown, fallback: string, context: FailureContext = {}): string {
  const message = errorMessage(error, "");
  if (!message) return fallback;
  console.warn(escapeControls(`[failure] ${fallback}: ${message}`));
  return failureSentence(failureKind(error), context) ?? message;
}

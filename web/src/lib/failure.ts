// What went wrong, as a kind beside the message. The back-end answers a kind
// with every failure; the page adds the few that only it can tell. Code
// decides what to do by the kind, never by the words of the message; the
// user's sentence for a kind is in failureSentence.ts. The platform layer
// throws these too, so this module imports nothing of lib.

import { ERROR_KINDS, type ErrorKind } from "../platform/commands.generated";

// Failures only the page can tell: a package the catalogue lists but the
// service no longer serves, and a call made outside the desktop app.
export const PAGE_FAILURE_KINDS = ["no-package", "not-desktop"] as const;

export type FailureKind = ErrorKind | (typeof PAGE_FAILURE_KINDS)[number];

const KINDS: ReadonlySet<string> = new Set<string>([...ERROR_KINDS, ...PAGE_FAILURE_KINDS]);

export function isFailureKind(value: unknown): value is FailureKind {
  return typeof value === "string" && KINDS.has(value);
}

/** A failure the page itself detected, or one it passes on under its own words. */
export class Failure extends Error {
  constructor(
    message: string,
    readonly kind: FailureKind,
    options?: { cause?: unknown },
  ) {
    super(message, options);
    this.name = "Failure";
  }
}

/** The kind of anything thrown: its own kind when it carries a known one, else "internal". */
export function failureKind(error: unknown): FailureKind {
  if (typeof error !== "object" || error === null) return "internal";
  const kind = (error as { kind?: unknown }).kind;
  return isFailureKind(kind) ? kind : "internal";
}

/** The message of anything thrown, or the fallback when it has none. */
export function errorMessage(error: unknown, fallback: string): string {
  if (typeof error === "string") return error.trim() ? error : fallback;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message.trim()) return message;
  }
  return fallback;
}

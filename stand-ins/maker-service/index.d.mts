// Types of the maker's-service stand-in (index.mjs) for TypeScript tests.

export interface Fault {
  /** Path without query; a final "*" matches every path with that beginning. */
  path: string;
  /** Only this method (any case); every method when absent. */
  method?: string;
  /** How many requests the fault applies to (default 1); 0 = until cleared. */
  times?: number;
  /** Waits this long before answering (or before the other effects). */
  delayMs?: number;
  /** Answers this status with the error envelope (or `body`). */
  status?: number;
  code?: string;
  message?: string;
  factor?: string;
  /** A raw, non-JSON body (status 200 unless `status` is given). */
  body?: string;
  contentType?: string;
  /** Extra or replaced answer headers; null leaves the header out. */
  headers?: Record<string, string | null>;
  /** Answers as if the request had no Range header (a full 200). */
  ignoreRange?: boolean;
  /** Closes the connection without answering. */
  drop?: boolean;
  /** Sends the headers and this many body bytes (true: half), then closes. */
  truncate?: boolean | number;
  /** Sends the headers and this many body bytes (true: half), then sends nothing more. */
  stall?: boolean | number;
  /** Sends the body in `parts` equal pieces (default 10), `intervalMs` apart (default 100), then ends it. */
  throttle?: { parts?: number; intervalMs?: number };
  /** A chunked body that never ends; with a number it also announces that Content-Length. */
  endless?: boolean | number;
}

export interface LoggedRequest {
  method: string;
  /** Path with query. */
  path: string;
  headers: Record<string, string | string[] | undefined>;
  /** The body as UTF-8 text (multipart bodies as Latin-1, byte for byte). */
  body: string;
  at: string;
}

export interface ServedFiles {
  packages: { id: string; pluginId: string; fileName: string; sizeBytes: number; sha256: string; isPublished: boolean }[];
  languageFiles: { id: string; pluginId: string; language: string; fileType: string; fileName: string; sizeBytes: number; sha256: string }[];
}

export interface MakerService {
  /** "http://127.0.0.1:<port>" */
  readonly origin: string;
  readonly port: number;
  close(): Promise<void>;
  /** Back to the fixture state; clears faults, the request log and the clock. */
  reset(): void;
  addFault(fault: Fault): string;
  faults(): (Fault & { id: string })[];
  clearFaults(): void;
  requests(pathPrefix?: string): LoggedRequest[];
  clearRequests(): void;
  codes(target?: string, purpose?: string): { target: string; purpose: string; code: string; expiresAt: string }[];
  /** The latest verification code sent to a target (as typed) for a purpose, or null. */
  latestCode(target: string, purpose?: string): string | null;
  /** The current authenticator code of an account (its pending set-up secret first). */
  totp(target: string): { code: string; secret: string };
  /** Moves the service's clock; returns its new time in milliseconds. */
  advanceClock(ms: number): number;
  /** A session token for an account, without signing in. */
  session(target: string, expiresInSeconds?: number): { token: string; expiresIn: number; userId: string };
  files(): ServedFiles;
}

export function startMakerService(options?: { port?: number; fixturesDir?: string }): Promise<MakerService>;

export function totpCode(secret: string, timeMs: number, digits?: number): string;
export function totpMatches(secret: string, code: string, timeMs: number): boolean;
export function base32Encode(bytes: Uint8Array): string;
export function base32Decode(text: string): Uint8Array | null;
/** A multipart/form-data body for the upload routes. */
export function multipartBody(
  fields: Record<string, string>,
  files?: Record<string, { fileName: string; data: Uint8Array | string; type?: string }>,
): { body: Uint8Array; contentType: string };
export function buildZip(entries: { name: string; data?: Uint8Array | string; store?: boolean }[]): Uint8Array;
export function listZipEntries(zip: Uint8Array): string[] | null;

// The client of the maker's HTTP service: bearer token, JSON bodies, a time
// limit per request and one error value for every failure. Its fetch with a
// deadline and its URL builders serve every other caller of the service too.

import type { FailureKind } from "./failure";
import { readCappedText } from "./responseBody";

export interface ApiError {
  code: string;
  message: string;
  status: number;
  // A request that got no answer is a network failure.
  kind?: FailureKind;
}

export interface ApiFetchOptions extends Omit<RequestInit, "signal"> {
  noAuth?: boolean;
  timeoutMs?: number;
  signal?: AbortSignal;
}

type TokenGetter = () => string | null | undefined;

// The service's origin is a build setting, the same one the page's policy
// allows in connect-src.
export let API_BASE_URL: string = __IVRA_MAKER_SERVICE_ORIGIN__.replace(/\/+$/, "");

export function getApiBaseUrl(): string {
  return API_BASE_URL;
}

// Tests point the client at their own stand-in of the service.
export function setApiBaseUrlForTesting(origin: string): void {
  API_BASE_URL = origin.replace(/\/+$/, "");
}

/** The address of a path of the maker's service. */
export function serviceUrl(path: string): string {
  return API_BASE_URL + path;
}

export const packageDownloadUrl = (packageId: string) => serviceUrl(`/api/v1/packages/${encodeURIComponent(packageId)}/download`);

export const languageFileDownloadUrl = (fileId: string) => serviceUrl(`/api/v1/language-files/${encodeURIComponent(fileId)}/download`);

export const DEFAULT_TIMEOUT_MS = 30_000;

export interface DeadlineInit extends Omit<RequestInit, "signal"> {
  /** How long to wait for the answer to arrive; reading its body has no time limit. */
  timeoutMs?: number;
  /** The caller's own abort signal, which aborts the request at any point. */
  signal?: AbortSignal | null;
}

export function isTimeoutError(error: unknown): boolean {
  return error instanceof DOMException && error.name === "TimeoutError";
}

/**
 * The one fetch with a deadline: aborted with a "TimeoutError" when no answer
 * has arrived within `timeoutMs`, and whenever the caller's signal aborts.
 */
export async function fetchWithDeadline(url: string, init: DeadlineInit = {}): Promise<Response> {
  const { timeoutMs = DEFAULT_TIMEOUT_MS, signal, ...request } = init;
  const controller = new AbortController();
  const timeout = new DOMException(`The request timed out after ${timeoutMs} ms`, "TimeoutError");
  const timer = setTimeout(() => controller.abort(timeout), timeoutMs);
  if (signal?.aborted) controller.abort(signal.reason);
  else signal?.addEventListener("abort", () => controller.abort(signal.reason), { once: true });
  try {
    return await fetch(url, { ...request, signal: controller.signal });
  } catch (error) {
    // Some fetch implementations reject with a plain AbortError whatever the
    // reason; a request the deadline ended always fails as a time-out.
    throw controller.signal.reason === timeout ? timeout : error;
  } finally {
    clearTimeout(timer);
  }
}

let getToken: TokenGetter = () => null;
let logout: () => void = () => {};
let onSessionExpired: (() => void) | undefined;
let onTerminalBlock: ((code: string) => void) | undefined;
// The token (or "" for none) for which a terminal code was last reported.
let lastTerminalToken: string | null = null;

export function registerAuthCallbacks(
  tokenGetter: TokenGetter,
  logoutFn: () => void,
  sessionExpired?: () => void,
  terminalBlock?: (code: string) => void,
): void {
  getToken = tokenGetter;
  logout = logoutFn;
  onSessionExpired = sessionExpired;
  onTerminalBlock = terminalBlock;
}

export function resetApiClientForTesting(): void {
  registerAuthCallbacks(
    () => null,
    () => {},
  );
  lastTerminalToken = null;
}

function currentToken(): string | null {
  try {
    return getToken() || null;
  } catch {
    return null;
  }
}

export function getAuthHeader(): string | undefined {
  const token = currentToken();
  return token ? `Bearer ${token}` : undefined;
}

export function isApiError(value: unknown): value is ApiError {
  return typeof value === "object" && value !== null && typeof (value as { code?: unknown }).code === "string";
}

function reportTerminal(code: string): void {
  const current = currentToken() ?? "";
  if (lastTerminalToken === current) return;
  lastTerminalToken = current;
  onTerminalBlock?.(code);
}

export function handleTerminalBlockedCode(code: string, token: string | null | undefined): void {
  if (code !== "ACCOUNT_DISABLED") return;
  if (!token || token !== currentToken()) return;
  reportTerminal(code);
}

// Caller headers win over ours, whatever the case of their names.
function buildHeaders(token: string | null, hasBody: boolean, given: HeadersInit | undefined): Record<string, string> {
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (hasBody) headers["Content-Type"] = "application/json";
  if (!given) return headers;
  const entries = given instanceof Headers ? Array.from(given.entries()) : Array.isArray(given) ? given : Object.entries(given);
  for (const [name, value] of entries) {
    for (const existing of Object.keys(headers)) {
      if (existing.toLowerCase() === name.toLowerCase()) delete headers[existing];
    }
    headers[name] = value;
  }
  return headers;
}

function failureText(error: unknown): string {
  if (typeof error !== "object" || error === null || typeof (error as Error).message !== "string") {
    return "Network request failed";
  }
  const { name, message, cause } = error as Error;
  const typeName = name || (error as object).constructor?.name || "Error";
  return `${typeName}: ${message}${cause !== undefined ? ` (cause: ${String(cause)})` : ""}`;
}

async function readErrorEnvelope(response: Response): Promise<{ code: string; message: string }> {
  let code = "UNKNOWN_ERROR";
  let message = `Request failed with status ${response.status}`;
  try {
    const body = JSON.parse(await readCappedText(response)) as { error?: { code?: unknown; message?: unknown } };
    const envelope = body && typeof body === "object" ? body.error : undefined;
    if (envelope && typeof envelope === "object") {
      if (typeof envelope.code === "string" && envelope.code) code = envelope.code;
      if (typeof envelope.message === "string" && envelope.message) message = envelope.message;
    }
  } catch {
    // A body that is not JSON keeps the generic code and message.
  }
  return { code, message };
}

// A path on the service ("/api/…"). Anything else could name another host
// once joined to the origin ("@host", "//host", "https://…"), and the bearer
// token must never leave the service's origin.
function isServicePath(path: string): boolean {
  return path.startsWith("/") && !path.startsWith("//") && !path.includes("\\");
}

export async function apiFetch<T = unknown>(path: string, options: ApiFetchOptions = {}): Promise<T> {
  const { noAuth, timeoutMs = DEFAULT_TIMEOUT_MS, signal, headers: givenHeaders, ...init } = options;
  const method = init.method ?? "GET";
  if (!isServicePath(path)) {
    const refused: ApiError = {
      code: "INVALID_PATH",
      status: 0,
      message: `Refusing to send a request outside the service: ${path.slice(0, 80)}`,
    };
    throw refused;
  }
  const token = noAuth ? null : currentToken();
  const hasBody = init.body !== undefined && init.body !== null;
  try {
    const response = await fetchWithDeadline(serviceUrl(path), {
      ...init,
      method,
      headers: buildHeaders(token, hasBody, givenHeaders),
      timeoutMs,
      signal,
    });
    if (!response.ok) {
      const { code, message } = await readErrorEnvelope(response);
      // Only an answer for the token still in use says anything about the session.
      const stillCurrent = token !== null && token === currentToken();
      if (response.status === 401 && stillCurrent) {
        logout();
        onSessionExpired?.();
      } else if (response.status === 403 && code === "ACCOUNT_DISABLED" && stillCurrent) {
        reportTerminal(code);
      }
      const error: ApiError = { code, message, status: response.status };
      throw error;
    }
    if (response.status === 204 || response.status === 205) return undefined as T;
    return JSON.parse(await readCappedText(response)) as T;
  } catch (error) {
    if (isApiError(error)) throw error;
    const failure: ApiError = {
      code: "NETWORK_ERROR",
      kind: "network",
      status: 0,
      message: `${failureText(error)} [${method} ${path.slice(0, 80)}]`,
    };
    throw failure;
  }
}

export function apiGet<T = unknown>(path: string, options: ApiFetchOptions = {}): Promise<T> {
  return apiFetch<T>(path, { ...options, method: "GET" });
}

export function apiPost<T = unknown>(path: string, body?: unknown, options: ApiFetchOptions = {}): Promise<T> {
  return apiFetch<T>(path, {
    method: "POST",
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    ...options,
  });
}

// The account calls of the maker's service under /api/v1/auth/. They make
// their own requests rather than going through the API client: their errors
// carry the second factor the service asks for, and a 401 here (a wrong
// current password, say) must not end the session.

import { fetchWithDeadline, isTimeoutError, serviceUrl } from "../lib";
import type { User } from "./types";

export class AuthApiError extends Error {
  readonly code: string;
  readonly status: number;
  readonly factor: string | undefined;

  constructor(message: string, code: string, status: number, factor?: string) {
    super(message);
    this.name = "AuthApiError";
    this.code = code;
    this.status = status;
    this.factor = factor;
  }
}

export function isAuthApiError(value: unknown): value is AuthApiError {
  return value instanceof AuthApiError;
}

const ACCOUNT_CALL_TIMEOUT_MS = 30_000;

export async function readAuthResponse<T = unknown>(response: Response): Promise<T> {
  if (response.ok) return JSON.parse(await response.text()) as T;
  let code = "UNKNOWN_ERROR";
  let message = "Request failed";
  let factor: string | undefined;
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    body = undefined;
  }
  if (typeof body === "object" && body !== null) {
    const envelope = (body as { error?: unknown }).error;
    const error = typeof envelope === "object" && envelope !== null ? (envelope as Record<string, unknown>) : null;
    if (error && typeof error.code === "string" && error.code) code = error.code;
    if (error && typeof error.message === "string" && error.message) message = error.message;
    else if (typeof (body as { message?: unknown }).message === "string" && (body as { message: string }).message) {
      message = (body as { message: string }).message;
    }
    if (error && typeof error.factor === "string") factor = error.factor;
  }
  if (message === "Request failed") message = `Request failed (${response.status})`;
  throw new AuthApiError(message, code, response.status, factor);
}

async function authRequest<T>(method: "GET" | "POST", path: string, token: string | null, body?: object): Promise<T> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  let response: Response;
  try {
    response = await fetchWithDeadline(serviceUrl(path), {
      method,
      headers,
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
      timeoutMs: ACCOUNT_CALL_TIMEOUT_MS,
    });
  } catch (error) {
    if (isTimeoutError(error)) {
      throw new Error(`The account service did not answer within ${ACCOUNT_CALL_TIMEOUT_MS / 1000} seconds`, { cause: error });
    }
    throw error;
  }
  return readAuthResponse<T>(response);
}

export interface SessionAnswer {
  item: User;
  token: string;
  expiresIn: number;
}

export interface ItemAnswer {
  item: User;
}

// Register and sign-in answers are only used when they carry all three parts.
export function isSessionAnswer(answer: unknown): answer is SessionAnswer {
  if (typeof answer !== "object" || answer === null) return false;
  const { item, token, expiresIn } = answer as Record<string, unknown>;
  return (
    typeof token === "string" &&
    token !== "" &&
    isUserRecord(item) &&
    typeof expiresIn === "number" &&
    Number.isFinite(expiresIn) &&
    expiresIn > 0
  );
}

export function isUserRecord(value: unknown): value is User {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export const authApi = {
  requestVerifyCode: (target: string, purpose: string) =>
    authRequest<{ maskedTarget?: string }>("POST", "/api/v1/auth/verify-request", null, { target, purpose }),
  register: (target: string, password: string, displayName: string, code: string) =>
    authRequest<unknown>("POST", "/api/v1/auth/register", null, { target, password, displayName, code }),
  login: (identifier: string, password: string, remember = true) =>
    authRequest<unknown>("POST", "/api/v1/auth/login", null, { identifier, password, remember }),
  changePassword: (token: string, oldPassword: string, newPassword: string, code: string) =>
    authRequest<unknown>("POST", "/api/v1/auth/change-password", token, { oldPassword, newPassword, code }),
  resetPassword: (target: string, code: string, newPassword: string, secondFactorCode?: string) =>
    authRequest<unknown>("POST", "/api/v1/auth/reset-password", null, { target, code, newPassword, secondFactorCode }),
  bindIdentifier: (token: string, target: string, code: string) =>
    authRequest<ItemAnswer>("POST", "/api/v1/auth/bind-identifier", token, { target, code }),
  me: (token: string) => authRequest<unknown>("GET", "/api/v1/auth/me", token),
  initTotp: (token: string, code: string) =>
    authRequest<{ secret: string; otpauthUri: string }>("POST", "/api/v1/auth/totp/init", token, { code }),
  confirmTotp: (token: string, secret: string, code: string) =>
    authRequest<ItemAnswer & { backupCodes: string[] }>("POST", "/api/v1/auth/totp/confirm", token, { secret, code }),
  disableTotp: (token: string, code: string) => authRequest<ItemAnswer>("POST", "/api/v1/auth/totp/disable", token, { code }),
  changeEmail: (token: string, oldCode: string, newEmail: string, newCode: string) =>
    authRequest<ItemAnswer>("POST", "/api/v1/auth/change-email", token, { oldCode, newEmail, newCode }),
  changePhone: (token: string, oldCode: string, newPhone: string, newCode: string) =>
    authRequest<ItemAnswer>("POST", "/api/v1/auth/change-phone", token, { oldCode, newPhone, newCode }),
  deleteAccount: (token: string, password: string) => authRequest<unknown>("POST", "/api/v1/auth/delete-account", token, { password }),
};

// The stored sign-in session: the Keychain item on the desktop (through the
// back-end's commands only), three local-storage keys in a plain browser.

import { clearAuthToken, isDesktopMode, loadAuthToken, saveAuthToken } from "../lib";

export interface StoredSession {
  token: string;
  expiresAt: number;
  cachedUser?: unknown;
}

export const TOKEN_KEY = "ivra_auth_token";
export const EXPIRES_KEY = "ivra_auth_expires";
export const OFFLINE_SESSION_KEY = "ivra_auth_offline_session";

export async function saveAuthSession(token: string, expiresIn: number, extra: { cachedUser?: unknown } = {}): Promise<void> {
  const expiresAt = Date.now() + expiresIn * 1000;
  if (isDesktopMode()) {
    await saveAuthToken({ token, expiresAt, cachedUser: extra.cachedUser ?? null });
    return;
  }
  localStorage.setItem(TOKEN_KEY, token);
  localStorage.setItem(EXPIRES_KEY, String(expiresAt));
  localStorage.setItem(OFFLINE_SESSION_KEY, JSON.stringify({ cachedUser: extra.cachedUser ?? null }));
}

function readOfflineSession(): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(OFFLINE_SESSION_KEY) ?? "");
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

// The stored session as found, or null. Whether it is still usable (a token,
// a finite expiry in the future) is for the caller to decide.
export async function loadAuthSession(): Promise<StoredSession | null> {
  if (isDesktopMode()) {
    const stored = await loadAuthToken();
    if (typeof stored !== "object" || stored === null) return null;
    return stored as StoredSession;
  }
  const token = localStorage.getItem(TOKEN_KEY);
  const expires = localStorage.getItem(EXPIRES_KEY);
  if (token === null || expires === null) return null;
  const session: StoredSession = { token, expiresAt: Number(expires) };
  const offline = readOfflineSession();
  if ("cachedUser" in offline) session.cachedUser = offline.cachedUser;
  return session;
}

export async function clearAuthSession(): Promise<void> {
  if (isDesktopMode()) {
    await clearAuthToken();
    return;
  }
  localStorage.removeItem(TOKEN_KEY);
  localStorage.removeItem(EXPIRES_KEY);
  localStorage.removeItem(OFFLINE_SESSION_KEY);
}

// A session counts only with a non-empty token and a finite expiry that has
// not passed.
export function isUsableSession(session: StoredSession, now = Date.now()): boolean {
  return (
    typeof session.token === "string" &&
    session.token !== "" &&
    typeof session.expiresAt === "number" &&
    Number.isFinite(session.expiresAt) &&
    session.expiresAt >= now
  );
}

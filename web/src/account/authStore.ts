// The account session of this window: the signed-in user and the bearer
// token, restored from the stored session at start, and the state of the
// sign-in dialog so that any area can open it.

import { create } from "zustand";

import { errorMessage, addToast, isDesktopMode, registerAuthCallbacks, t, toast } from "../lib";
import { AuthApiError, authApi, isSessionAnswer, isUserRecord, type SessionAnswer } from "./authApi";
import { handSignInToMain, handsSignInToMain } from "./handoff";
import { clearAuthSession, isUsableSession, loadAuthSession, saveAuthSession } from "./session";
import type { AuthModalMode, User } from "./types";

export type { AuthModalMode, User } from "./types";

export const NOT_SIGNED_IN = "Not signed in";

// Long enough to be read: the notice explains why the next start asks again.
const SESSION_NOT_REMEMBERED_MS = 12000;

interface AuthData {
  user: User | null;
  token: string | null;
  isLoading: boolean;
  isBootstrapping: boolean;
  error: string | null;
  isAuthModalOpen: boolean;
  authModalMode: AuthModalMode;
}

export interface AuthState extends AuthData {
  bootstrap(): Promise<void>;
  /** In the main window: keeps a sign-in an article or archive window handed over. */
  acceptSignInHandoff(answer: SessionAnswer): Promise<void>;
  login(identifier: string, password: string, remember?: boolean): Promise<void>;
  register(target: string, password: string, displayName: string, code: string): Promise<void>;
  requestVerifyCode(target: string, purpose: string): Promise<{ maskedTarget?: string }>;
  changePassword(oldPassword: string, newPassword: string, code: string): Promise<void>;
  resetPassword(target: string, code: string, newPassword: string, secondFactorCode?: string): Promise<void>;
  bindIdentifier(target: string, code: string): Promise<void>;
  initTotp(code: string): Promise<{ secret: string; otpauthUri: string }>;
  confirmTotp(secret: string, code: string): Promise<string[]>;
  disableTotp(code: string): Promise<void>;
  changeEmail(oldCode: string, newEmail: string, newCode: string): Promise<void>;
  changePhone(oldCode: string, newPhone: string, newCode: string): Promise<void>;
  logout(): Promise<void>;
  clearError(): void;
  openAuthModal(mode?: AuthModalMode): void;
  closeAuthModal(): void;
  setAuthModalMode(mode: AuthModalMode): void;
}

const INITIAL_AUTH_STATE: AuthData = {
  user: null,
  token: null,
  isLoading: false,
  isBootstrapping: true,
  error: null,
  isAuthModalOpen: false,
  authModalMode: "login",
};

// An answer that should hold the updated user but does not fails the action
// with its fallback text.
function itemOf(answer: unknown): User {
  const item = typeof answer === "object" && answer !== null ? (answer as { item?: unknown }).item : undefined;
  if (!isUserRecord(item)) throw new Error("");
  return item;
}

async function clearStoredSessionQuietly(): Promise<void> {
  try {
    await clearAuthSession();
  } catch {
    // A session that cannot be removed is refused by the service next time.
  }
}

let bootstrapRun: Promise<void> | null = null;

export const useAuthStore = create<AuthState>()((set, get) => {
  const setState = set;
  // Runs a service call with the loading flag and the error text handled;
  // the fallback text stands in for a failure without a message.
  async function run<T>(fallback: string, rethrow: boolean, call: () => Promise<T>): Promise<T | undefined> {
    set({ isLoading: true, error: null });
    try {
      const result = await call();
      set({ isLoading: false });
      return result;
    } catch (error) {
      set({ isLoading: false, error: errorMessage(error, fallback) });
      if (rethrow) throw error;
      return undefined;
    }
  }

  // Token-only actions without a token: the error, and no call.
  function requireToken(): string | null {
    const { token } = get();
    if (token) return token;
    set({ error: NOT_SIGNED_IN });
    return null;
  }

  async function startSession(answer: unknown): Promise<void> {
    if (!isSessionAnswer(answer)) throw new Error("");
    // An article or archive window may not store a sign-in: the main window
    // keeps it, and this window is signed in meanwhile.
    if (isDesktopMode() && handsSignInToMain()) {
      const handed = await handSignInToMain(answer);
      set({ user: answer.item, token: answer.token, isAuthModalOpen: false });
      if (!handed) {
        addToast({
          type: "warning",
          title: t("auth.sessionNotRememberedTitle"),
          message: t("auth.signInInMainWindow"),
          duration: SESSION_NOT_REMEMBERED_MS,
        });
      }
      return;
    }
    // The other windows bootstrap from the stored session once they hear of
    // the new user, so it is saved first. A desktop without a keyring cannot
    // keep it: the user is still signed in, for this run, and told so in
    // plain words; the platform's own text goes to the log only.
    let remembered = true;
    try {
      await saveAuthSession(answer.token, answer.expiresIn, { cachedUser: answer.item });
    } catch (error) {
      remembered = false;
      console.warn("The sign-in could not be stored:", error);
    }
    set({ user: answer.item, token: answer.token, isAuthModalOpen: false });
    if (!remembered) {
      addToast({
        type: "warning",
        title: t("auth.sessionNotRememberedTitle"),
        message: t("auth.sessionNotRemembered"),
        duration: SESSION_NOT_REMEMBERED_MS,
      });
    }
  }

  // A sign-in an article or archive window handed over: kept once the
  // account service confirms the token is a live session of that user.
  async function acceptSignInHandoff(answer: SessionAnswer): Promise<void> {
    try {
      const confirmed = await authApi.me(answer.token);
      const item = typeof confirmed === "object" && confirmed !== null ? (confirmed as { item?: unknown }).item : undefined;
      if (!isUserRecord(item) || item.id !== answer.item.id) throw new Error("The account service did not confirm the sign-in");
      await startSession({ ...answer, item });
    } catch (error) {
      console.warn("A sign-in handed over by another window was not kept:", error);
    }
  }

  async function runBootstrap(): Promise<void> {
    setState({ isBootstrapping: true });
    // A sign-in or sign-out made while the restore runs is newer than what
    // the restore found, and stays.
    let expectedToken = get().token;
    const set = (fields: Partial<AuthData>) => {
      if (get().token !== expectedToken) fields = { isBootstrapping: false };
      else if ("token" in fields) expectedToken = fields.token ?? null;
      setState(fields);
    };
    const signedOut = { user: null, token: null, isBootstrapping: false };
    let session;
    try {
      session = await loadAuthSession();
    } catch {
      // An unreadable item counts as none; the next sign-in replaces it.
      session = null;
    }
    if (!session) {
      set(signedOut);
      return;
    }
    if (!isUsableSession(session)) {
      await clearStoredSessionQuietly();
      set(signedOut);
      return;
    }
    const stored = session;
    try {
      const answer = await authApi.me(stored.token);
      const item = typeof answer === "object" && answer !== null ? (answer as { item?: unknown }).item : undefined;
      if (!isUserRecord(item)) throw new Error("The account service sent an unreadable answer");
      set({ user: item, token: stored.token, isBootstrapping: false });
      if (get().error === t("auth.sessionExpired")) set({ isAuthModalOpen: false, error: null });
    } catch (error) {
      const status = error instanceof AuthApiError ? error.status : undefined;
      if (status === 403 && (error as AuthApiError).code === "ACCOUNT_DISABLED") {
        await clearStoredSessionQuietly();
        set({
          ...signedOut,
          isAuthModalOpen: true,
          authModalMode: "login",
          error: t("auth.accountDisabled"),
        });
      } else if (status === undefined || status === 0 || status === 429 || status >= 500) {
        // The service cannot be reached: run on the cached user, and keep the
        // stored session for the next start either way.
        const cached = stored.cachedUser;
        if (isUserRecord(cached)) set({ user: cached, token: stored.token, isBootstrapping: false });
        else set(signedOut);
      } else {
        await clearStoredSessionQuietly();
        set(signedOut);
      }
    }
  }

  return {
    ...INITIAL_AUTH_STATE,

    bootstrap() {
      if (!bootstrapRun) {
        bootstrapRun = runBootstrap().finally(() => {
          bootstrapRun = null;
          if (get().isBootstrapping) set({ isBootstrapping: false });
        });
      }
      return bootstrapRun;
    },

    acceptSignInHandoff,

    async login(identifier, password, remember = true) {
      await run("Login failed", false, async () => startSession(await authApi.login(identifier, password, remember)));
    },

    async register(target, password, displayName, code) {
      await run("Registration failed", false, async () => startSession(await authApi.register(target, password, displayName, code)));
    },

    async requestVerifyCode(target, purpose) {
      const answer = await run("Failed to send code", true, () => authApi.requestVerifyCode(target, purpose));
      return answer ?? {};
    },

    async changePassword(oldPassword, newPassword, code) {
      const token = requireToken();
      if (!token) return;
      await run("Failed to change password", false, async () => {
        await authApi.changePassword(token, oldPassword, newPassword, code);
        set({ isAuthModalOpen: false });
      });
    },

    async resetPassword(target, code, newPassword, secondFactorCode) {
      await run("Failed to reset password", true, async () => {
        await authApi.resetPassword(target, code, newPassword, secondFactorCode);
        set({ authModalMode: "login" });
      });
    },

    async bindIdentifier(target, code) {
      const token = requireToken();
      if (!token) return;
      await run("Failed to bind identifier", false, async () => {
        const user = itemOf(await authApi.bindIdentifier(token, target, code));
        set({ user, isAuthModalOpen: false });
      });
    },

    async initTotp(code) {
      const token = requireToken();
      if (!token) throw new Error(NOT_SIGNED_IN);
      const answer = await run("Failed to start TOTP setup", true, async () => {
        const result = await authApi.initTotp(token, code);
        if (typeof result?.secret !== "string" || typeof result?.otpauthUri !== "string") throw new Error("");
        return { secret: result.secret, otpauthUri: result.otpauthUri };
      });
      return answer!;
    },

    async confirmTotp(secret, code) {
      const token = requireToken();
      if (!token) throw new Error(NOT_SIGNED_IN);
      const codes = await run("Failed to enable TOTP", true, async () => {
        const answer = await authApi.confirmTotp(token, secret, code);
        const user = itemOf(answer);
        const backupCodes = Array.isArray(answer.backupCodes)
          ? answer.backupCodes.filter((entry): entry is string => typeof entry === "string")
          : [];
        set({ user });
        return backupCodes;
      });
      return codes!;
    },

    async disableTotp(code) {
      const token = requireToken();
      if (!token) return;
      await run("Failed to disable TOTP", true, async () => {
        set({ user: itemOf(await authApi.disableTotp(token, code)) });
      });
    },

    async changeEmail(oldCode, newEmail, newCode) {
      const token = requireToken();
      if (!token) return;
      await run("Failed to change email", false, async () => {
        const user = itemOf(await authApi.changeEmail(token, oldCode, newEmail, newCode));
        set({ user, isAuthModalOpen: false });
      });
    },

    async changePhone(oldCode, newPhone, newCode) {
      const token = requireToken();
      if (!token) return;
      await run("Failed to change phone", false, async () => {
        const user = itemOf(await authApi.changePhone(token, oldCode, newPhone, newCode));
        set({ user, isAuthModalOpen: false });
      });
    },

    async logout() {
      await clearStoredSessionQuietly();
      set({ user: null, token: null, error: null, isLoading: false });
    },

    clearError() {
      set({ error: null });
    },

    openAuthModal(mode = "login") {
      set({ isAuthModalOpen: true, authModalMode: mode, error: null });
    },

    closeAuthModal() {
      set({ isAuthModalOpen: false, error: null });
    },

    setAuthModalMode(mode) {
      set({ authModalMode: mode, error: null });
    },
  };
});

export const authStore = useAuthStore;

// Tells the API client where the token is and how this window ends a
// session the service refuses. Made once when the store is created.
export function registerSessionCallbacks(): void {
  registerAuthCallbacks(
    () => useAuthStore.getState().token,
    () => useAuthStore.setState({ user: null, token: null }),
    () => {
      const text = t("auth.sessionExpired");
      toast.error(text);
      useAuthStore.setState({ isAuthModalOpen: true, authModalMode: "login", error: text });
    },
    () => {
      void (async () => {
        await clearStoredSessionQuietly();
        const text = t("auth.accountDisabled");
        useAuthStore.setState({
          user: null,
          token: null,
          isAuthModalOpen: true,
          authModalMode: "login",
          error: text,
        });
        toast.error(text);
      })();
    },
  );
}

registerSessionCallbacks();

// Tests start each case from a fresh, signed-out store.
export function resetAuthStoreForTesting(): void {
  bootstrapRun = null;
  useAuthStore.setState({ ...INITIAL_AUTH_STATE });
  registerSessionCallbacks();
}

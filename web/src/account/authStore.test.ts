import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { apiGet, t, useToastStore } from "../lib";
import { makerService } from "../test/service";
import { useAuthStore } from "./authStore";
import { EXPIRES_KEY, OFFLINE_SESSION_KEY, TOKEN_KEY } from "./session";
import { freshAuthStore, installFakeKeychain, signInAs } from "./testSupport";

const store = () => useAuthStore.getState();
// The service runs in this process; under load an answer can take a while.
const eventually = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 20 });
const DAY = 86_400_000;

beforeEach(() => {
  freshAuthStore();
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function userItem(target: string) {
  const { token } = makerService().session(target);
  const response = await fetch(`${makerService().origin}/api/v1/auth/me`, { headers: { Authorization: `Bearer ${token}` } });
  return { token, item: ((await response.json()) as { item: Record<string, unknown> }).item };
}

describe("sign-in on the desktop", () => {
  it("saves {token, expiresAt, cachedUser} in the Keychain before the user changes, then closes the dialog", async () => {
    const keychain = installFakeKeychain();
    store().openAuthModal();
    const before = Date.now();
    await store().login("user@ivra.example", "User-pass-1");
    const state = store();
    expect(state.user?.email).toBe("user@ivra.example");
    expect(state).toMatchObject({ isLoading: false, error: null, isAuthModalOpen: false });
    expect(keychain.log).toEqual(["save", "user"]);
    const saved = keychain.item as { token: string; expiresAt: number; cachedUser: unknown };
    expect(saved.token).toBe(state.token);
    expect(saved.cachedUser).toEqual(state.user);
    expect(saved.expiresAt).toBeGreaterThanOrEqual(before + 30 * DAY);
    expect(saved.expiresAt).toBeLessThanOrEqual(Date.now() + 30 * DAY);
    expect(localStorage.getItem(TOKEN_KEY)).toBeNull();
  });

  it("signs in for this run when the desktop has no keyring, and says so without the platform's text", async () => {
    const keychain = installFakeKeychain();
    keychain.failSave =
      "Saving auth token to Keychain failed: Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d";
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    store().openAuthModal();
    await store().login("user@ivra.example", "User-pass-1");
    expect(store().user?.email).toBe("user@ivra.example");
    expect(store()).toMatchObject({ error: null, isAuthModalOpen: false, isLoading: false });
    const toasts = useToastStore.getState().toasts;
    expect(toasts.map((entry) => [entry.type, entry.title, entry.message])).toEqual([
      ["warning", t("auth.sessionNotRememberedTitle"), t("auth.sessionNotRemembered")],
    ]);
    expect(JSON.stringify(toasts)).not.toMatch(/freedesktop|Keychain/);
  });

  it.each([
    ["a wrong password", () => store().login("user@ivra.example", "wrong"), "Incorrect account or password"],
    ["a disabled account", () => store().login("disabled@ivra.example", "Disabled-pass-1"), "This account has been disabled"],
  ])("shows the service's message for %s and stores nothing", async (_name, call, message) => {
    const keychain = installFakeKeychain();
    await call();
    expect(store()).toMatchObject({ user: null, token: null, error: message, isLoading: false });
    expect(keychain.log).toEqual([]);
  });

  it.each([
    ["no token", '{"item":{"id":"u"},"expiresIn":60}'],
    ["no item", '{"token":"abc","expiresIn":60}'],
    ["a lifetime of zero", '{"item":{"id":"u"},"token":"abc","expiresIn":0}'],
  ])("refuses a sign-in answer with %s: the fallback text, nothing stored", async (_name, body) => {
    const keychain = installFakeKeychain();
    makerService().addFault({ path: "/api/v1/auth/login", body, contentType: "application/json" });
    await store().login("user@ivra.example", "User-pass-1");
    expect(store()).toMatchObject({ user: null, error: "Login failed" });
    expect(keychain.log).toEqual([]);
  });

  it("registers with a code and keeps the new user as the cached one", async () => {
    const keychain = installFakeKeychain();
    await store().requestVerifyCode("new@ivra.example", "register");
    const code = makerService().latestCode("new@ivra.example", "register")!;
    await store().register("new@ivra.example", "Newpass-12", "New Person", code);
    expect(store().user).toMatchObject({ displayName: "New Person" });
    expect((keychain.item as { cachedUser: unknown }).cachedUser).toEqual(store().user);
    expect(keychain.log).toEqual(["save", "user"]);
  });

  it("signs out by clearing the Keychain first", async () => {
    const keychain = installFakeKeychain();
    await signInAs("user@ivra.example");
    keychain.log.length = 0;
    await store().logout();
    expect(keychain.log).toEqual(["clear", "user"]);
    expect(store()).toMatchObject({ user: null, token: null, error: null, isLoading: false });
  });

  it("never writes the token or password to local storage on the desktop", async () => {
    installFakeKeychain();
    await signInAs("user@ivra.example");
    const all = Object.keys(localStorage)
      .map((key) => localStorage.getItem(key))
      .join("\n");
    expect(all).not.toContain(store().token!);
    expect(all).not.toContain("User-pass-1");
  });
});

describe("bootstrap", () => {
  type Case = {
    name: string;
    stored: (token: string, item: unknown) => unknown;
    fault?: Parameters<ReturnType<typeof makerService>["addFault"]>[0];
    signedIn: "service" | "cached" | false;
    kept: boolean;
    asksService: boolean;
  };
  const valid = (token: string, item: unknown) => ({ token, expiresAt: Date.now() + DAY, cachedUser: item });
  const cases: Case[] = [
    { name: "nothing stored", stored: () => null, signedIn: false, kept: false, asksService: false },
    {
      name: "an expired session",
      stored: (token, item) => ({ token, expiresAt: Date.now() - 1, cachedUser: item }),
      signedIn: false,
      kept: false,
      asksService: false,
    },
    {
      name: "an empty token",
      stored: (_t, item) => ({ token: "", expiresAt: Date.now() + DAY, cachedUser: item }),
      signedIn: false,
      kept: false,
      asksService: false,
    },
    {
      name: "an expiry that is not a number",
      stored: (token) => ({ token, expiresAt: "soon", cachedUser: null }),
      signedIn: false,
      kept: false,
      asksService: false,
    },
    { name: "a valid session", stored: valid, signedIn: "service", kept: true, asksService: true },
    {
      name: "a refused token (401)",
      stored: valid,
      fault: { path: "/api/v1/auth/me", status: 401, code: "UNAUTHORIZED" },
      signedIn: false,
      kept: false,
      asksService: true,
    },
    {
      name: "a 404",
      stored: valid,
      fault: { path: "/api/v1/auth/me", status: 404, code: "NOT_FOUND" },
      signedIn: false,
      kept: false,
      asksService: true,
    },
    {
      name: "a 503 with a cached user",
      stored: valid,
      fault: { path: "/api/v1/auth/me", status: 503 },
      signedIn: "cached",
      kept: true,
      asksService: true,
    },
    {
      name: "a 429 with a cached user",
      stored: valid,
      fault: { path: "/api/v1/auth/me", status: 429 },
      signedIn: "cached",
      kept: true,
      asksService: true,
    },
    {
      name: "a 503 without a cached user",
      stored: (token) => ({ token, expiresAt: Date.now() + DAY, cachedUser: null }),
      fault: { path: "/api/v1/auth/me", status: 503 },
      signedIn: false,
      kept: true,
      asksService: true,
    },
    {
      name: "no answer at all",
      stored: valid,
      fault: { path: "/api/v1/auth/me", drop: true },
      signedIn: "cached",
      kept: true,
      asksService: true,
    },
    {
      name: "an answer without an item",
      stored: valid,
      fault: { path: "/api/v1/auth/me", body: '{"ok":true}', contentType: "application/json" },
      signedIn: "cached",
      kept: true,
      asksService: true,
    },
  ];

  it.each(cases)("with $name", async ({ stored, fault, signedIn, kept, asksService }) => {
    const { token, item } = await userItem("user@ivra.example");
    const cachedItem = { ...item, displayName: "Cached Name" };
    const initial = stored(token, cachedItem);
    const keychain = installFakeKeychain(initial);
    if (fault) makerService().addFault(fault);
    makerService().clearRequests();
    await store().bootstrap();
    const state = store();
    expect(state.isBootstrapping).toBe(false);
    if (signedIn === false) expect(state).toMatchObject({ user: null, token: null });
    else {
      expect(state.token).toBe(token);
      expect(state.user?.displayName).toBe(signedIn === "cached" ? "Cached Name" : item.displayName);
    }
    expect(keychain.item).toEqual(kept ? initial : null);
    expect(makerService().requests("/api/v1/auth/me")).toHaveLength(asksService ? 1 : 0);
  });

  it("clears the session of a disabled account and opens the dialog with the account-disabled text", async () => {
    const { token } = makerService().session("disabled@ivra.example");
    const keychain = installFakeKeychain({ token, expiresAt: Date.now() + DAY, cachedUser: { id: "x" } });
    await store().bootstrap();
    expect(store()).toMatchObject({
      user: null,
      token: null,
      isBootstrapping: false,
      isAuthModalOpen: true,
      authModalMode: "login",
      error: t("auth.accountDisabled"),
    });
    expect(keychain.item).toBeNull();
  });

  it("counts a failing Keychain read as no session and leaves the item alone", async () => {
    const keychain = installFakeKeychain({ token: "kept" });
    keychain.failLoad = "Failed to parse auth token payload: syntax error";
    await store().bootstrap();
    expect(store()).toMatchObject({ user: null, isBootstrapping: false });
    expect(keychain.log).toEqual(["load"]);
  });

  it("runs once at a time: two calls make one request and end together", async () => {
    const { token, item } = await userItem("user@ivra.example");
    installFakeKeychain({ token, expiresAt: Date.now() + DAY, cachedUser: item });
    makerService().clearRequests();
    makerService().addFault({ path: "/api/v1/auth/me", delayMs: 100 });
    const first = store().bootstrap();
    const second = store().bootstrap();
    expect(second).toBe(first);
    await Promise.all([first, second]);
    expect(makerService().requests("/api/v1/auth/me")).toHaveLength(1);
    await store().bootstrap();
    expect(makerService().requests("/api/v1/auth/me")).toHaveLength(2);
  });

  it("ends a session another window signed out: user and token become null", async () => {
    const keychain = installFakeKeychain();
    await signInAs("user@ivra.example");
    keychain.item = null;
    await store().bootstrap();
    expect(store()).toMatchObject({ user: null, token: null });
  });

  it("leaves a sign-in made while it runs alone", async () => {
    const keychain = installFakeKeychain(null);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    keychain.shell.answer("load_auth_token", async () => {
      await gate;
      return null;
    });
    const restore = store().bootstrap();
    await signInAs("user@ivra.example");
    release();
    await restore;
    expect(store()).toMatchObject({ isBootstrapping: false, token: expect.any(String) });
    expect(store().user?.email).toBe("user@ivra.example");
  });

  it("closes a dialog that still shows the session-expired text once the session is good", async () => {
    const { token, item } = await userItem("user@ivra.example");
    installFakeKeychain({ token, expiresAt: Date.now() + DAY, cachedUser: item });
    useAuthStore.setState({ isAuthModalOpen: true, error: t("auth.sessionExpired") });
    await store().bootstrap();
    expect(store()).toMatchObject({ isAuthModalOpen: false, error: null });
  });
});

describe("the plain browser's stored session", () => {
  it("keeps the token, the expiry and the cached user under three keys, and clears all three", async () => {
    const before = Date.now();
    await signInAs("user@ivra.example");
    expect(localStorage.getItem(TOKEN_KEY)).toBe(store().token);
    const expires = Number(localStorage.getItem(EXPIRES_KEY));
    expect(expires).toBeGreaterThanOrEqual(before + 30 * DAY);
    expect(JSON.parse(localStorage.getItem(OFFLINE_SESSION_KEY)!)).toEqual({ cachedUser: store().user });
    await store().logout();
    expect([TOKEN_KEY, EXPIRES_KEY, OFFLINE_SESSION_KEY].map((key) => localStorage.getItem(key))).toEqual([null, null, null]);
  });

  it.each([
    ["a valid offline session", (item: unknown) => JSON.stringify({ cachedUser: item }), "Browser Cached"],
    ["an offline session that is not JSON", () => "{not json", null],
  ])("restores %s while the service is down", async (_name, offline, expected) => {
    const { token, item } = await userItem("user@ivra.example");
    localStorage.setItem(TOKEN_KEY, token);
    localStorage.setItem(EXPIRES_KEY, String(Date.now() + DAY));
    localStorage.setItem(OFFLINE_SESSION_KEY, offline({ ...item, displayName: "Browser Cached" }));
    makerService().addFault({ path: "/api/v1/auth/me", status: 503 });
    await store().bootstrap();
    expect(store().user?.displayName ?? null).toBe(expected);
    expect(localStorage.getItem(TOKEN_KEY)).toBe(token);
  });

  it("needs both the token and the expiry", async () => {
    localStorage.setItem(TOKEN_KEY, "abc");
    await store().bootstrap();
    expect(store().user).toBeNull();
    expect(makerService().requests("/api/v1/auth/me")).toHaveLength(0);
  });
});

describe("account actions", () => {
  it.each([
    ["changePassword", () => store().changePassword("a", "b", "c"), false],
    ["bindIdentifier", () => store().bindIdentifier("a", "b"), false],
    ["changeEmail", () => store().changeEmail("a", "b", "c"), false],
    ["disableTotp", () => store().disableTotp("a"), false],
    ["initTotp", () => store().initTotp("a"), true],
    ["confirmTotp", () => store().confirmTotp("a", "b"), true],
  ])("%s without a token says so and makes no request", async (_name, call, throws) => {
    makerService().clearRequests();
    const outcome = await call().then(
      () => "resolved",
      (e: Error) => e.message,
    );
    expect(outcome).toBe(throws ? "Not signed in" : "resolved");
    expect(store().error).toBe("Not signed in");
    expect(makerService().requests("/api/v1/auth")).toHaveLength(0);
  });

  it.each([
    ["requestVerifyCode", () => store().requestVerifyCode("bad", "register"), true],
    ["resetPassword", () => store().resetPassword("user@ivra.example", "000000", "Newpass-12"), true],
    ["changePassword", () => store().changePassword("wrong", "Newpass-12", "000000"), false],
  ])("%s: a failure sets the error, rethrown only where the dialog needs it", async (_name, call, rethrows) => {
    await signInAs("user@ivra.example");
    const outcome = await call().then(
      () => "resolved",
      () => "rejected",
    );
    expect(outcome).toBe(rethrows ? "rejected" : "resolved");
    expect(store().error).toBeTruthy();
    expect(store().isLoading).toBe(false);
  });

  it("keeps the cached user as it was at sign-in when the user changes later", async () => {
    const keychain = installFakeKeychain();
    await signInAs("user@ivra.example");
    await store().requestVerifyCode("13900139000", "bind");
    await store().bindIdentifier("13900139000", makerService().latestCode("13900139000", "bind")!);
    expect(store().user?.phone).toBe("13900139000");
    expect((keychain.item as { cachedUser: { phone?: unknown } }).cachedUser.phone ?? null).toBeNull();
  });

  it("sets up the authenticator and returns the backup codes", async () => {
    await signInAs("user@ivra.example");
    await store().requestVerifyCode("user@ivra.example", "totp_bind");
    const { secret, otpauthUri } = await store().initTotp(makerService().latestCode("user@ivra.example", "totp_bind")!);
    expect(otpauthUri).toContain(secret);
    const codes = await store().confirmTotp(secret, makerService().totp("user@ivra.example").code);
    expect(codes).toHaveLength(8);
    expect(store().user?.totpEnabled).toBe(true);
  });
});

describe("callbacks of the API client", () => {
  it("a 401 for the current token ends the session in the store, keeps the stored one and asks to sign in again", async () => {
    const keychain = installFakeKeychain();
    await signInAs("user@ivra.example");
    makerService().addFault({ path: "/api/v1/plugins", status: 401, code: "UNAUTHORIZED" });
    await apiGet("/api/v1/plugins").catch(() => undefined);
    expect(store()).toMatchObject({
      user: null,
      token: null,
      isAuthModalOpen: true,
      authModalMode: "login",
      error: t("auth.sessionExpired"),
    });
    expect(keychain.item).not.toBeNull();
    expect(useToastStore.getState().toasts.map((toast) => [toast.type, toast.message])).toEqual([["error", t("auth.sessionExpired")]]);
  });

  it("ACCOUNT_DISABLED for the current token clears the stored session before the user", async () => {
    const keychain = installFakeKeychain();
    await signInAs("user@ivra.example");
    keychain.log.length = 0;
    makerService().addFault({ path: "/api/v1/plugins", status: 403, code: "ACCOUNT_DISABLED" });
    await apiGet("/api/v1/plugins").catch(() => undefined);
    await eventually(() => expect(store().user).toBeNull());
    expect(keychain.log).toEqual(["clear", "user"]);
    expect(store()).toMatchObject({ isAuthModalOpen: true, error: t("auth.accountDisabled") });
    expect(useToastStore.getState().toasts.map((toast) => toast.message)).toEqual([t("auth.accountDisabled")]);
  });
});

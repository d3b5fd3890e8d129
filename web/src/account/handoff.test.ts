import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetDesktopModeForTesting, t, useToastStore } from "../lib";
import { installFakeShell } from "../platform/fake";
import { makerService } from "../test/service";
import { useAuthStore } from "./authStore";
import { SIGN_IN_HANDOFF_EVENT, listenForSignInHandoff } from "./handoff";
import { freshAuthStore, installFakeKeychain } from "./testSupport";

const store = () => useAuthStore.getState();

beforeEach(() => {
  freshAuthStore();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function liveSession(target: string) {
  const { token } = makerService().session(target);
  const response = await fetch(`${makerService().origin}/api/v1/auth/me`, { headers: { Authorization: `Bearer ${token}` } });
  return { token, expiresIn: 3600, item: ((await response.json()) as { item: { id: string } }).item };
}

describe("a sign-in in an article or archive window", () => {
  it.each(["ivra-popout-article", "ivra-popout-archive"])(
    "in %s is handed to the main window, with no word of a keyring",
    async (label) => {
      const shell = installFakeShell(label);
      resetDesktopModeForTesting();
      // That window may not store a sign-in: were it asked, it would fail.
      shell.answer("save_auth_token", () => {
        throw new Error("save_auth_token is not allowed in this window");
      });
      await store().login("user@ivra.example", "User-pass-1");
      expect(store().user?.email).toBe("user@ivra.example");
      expect(shell.calls.some((call) => call.name === "save_auth_token")).toBe(false);
      expect(shell.emitted).toEqual([
        { target: "main", event: SIGN_IN_HANDOFF_EVENT, payload: expect.objectContaining({ token: store().token }) },
      ]);
      expect(useToastStore.getState().toasts).toEqual([]);
    },
  );

  it("that cannot be handed over says plainly that the main window keeps sign-ins", async () => {
    const shell = installFakeShell("ivra-popout-article");
    resetDesktopModeForTesting();
    vi.spyOn(shell.bridge, "emitTo").mockRejectedValue(new Error("no main window"));
    await store().login("user@ivra.example", "User-pass-1");
    expect(store().user?.email).toBe("user@ivra.example");
    const toasts = useToastStore.getState().toasts;
    expect(toasts.map((toast) => toast.message)).toEqual([t("auth.signInInMainWindow")]);
    expect(t("auth.signInInMainWindow")).not.toMatch(/keyring/i);
  });
});

describe("the main window", () => {
  it.each([
    ["from the article window", "ivra-popout-article", true, true],
    ["from the archive window", "ivra-popout-archive", true, true],
    ["from the admin window", "ivra-popout-admin", true, false],
    ["from the back-end", null, true, false],
    ["with a token the service does not know", "ivra-popout-article", false, false],
  ] as const)("keeps a sign-in handed over %s: %s", async (_name, sender, live, kept) => {
    const keychain = installFakeKeychain();
    const stop = listenForSignInHandoff((answer) => void store().acceptSignInHandoff(answer));
    const session = await liveSession("user@ivra.example");
    const handed = live ? session : { ...session, token: "not-a-session" };
    // The listener is in place once its registration has answered.
    await new Promise((resolve) => setTimeout(resolve, 0));
    keychain.shell.deliver(SIGN_IN_HANDOFF_EVENT, handed, sender);
    if (kept) {
      await vi.waitFor(() => expect(store().user?.email).toBe("user@ivra.example"), { timeout: 5000 });
      expect((keychain.item as { token: string }).token).toBe(session.token);
    } else {
      await new Promise((resolve) => setTimeout(resolve, 200));
      expect(store().user).toBeNull();
      expect(keychain.log).not.toContain("save");
    }
    stop();
  });
});

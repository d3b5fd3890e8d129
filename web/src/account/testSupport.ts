// Shared pieces of the account tests: a fake Keychain behind the fake shell
// and a log that puts its calls beside the store's changes of the user.

import { resetDesktopModeForTesting } from "../lib";
import { installFakeShell, type FakeShell } from "../platform/fake";
import { resetAuthStoreForTesting, useAuthStore } from "./authStore";

const subscriptions: Array<() => void> = [];

const PASSWORDS: Record<string, string> = {
  "user@ivra.example": "User-pass-1",
  "staff@ivra.example": "Staff-pass-1",
  "disabled@ivra.example": "Disabled-pass-1",
  "totp@ivra.example": "Totp-pass-1",
};

export interface FakeKeychain {
  shell: FakeShell;
  item: unknown;
  // "save", "load", "clear" and "user" (a change of the store's user), in order.
  log: string[];
  failLoad: string | null;
  failSave: string | null;
}

export function installFakeKeychain(initial: unknown = null): FakeKeychain {
  const shell = installFakeShell("main");
  resetDesktopModeForTesting();
  const keychain: FakeKeychain = { shell, item: initial, log: [], failLoad: null, failSave: null };
  shell.answer("save_auth_token", ({ token }) => {
    keychain.log.push("save");
    if (keychain.failSave) throw new Error(keychain.failSave);
    keychain.item = token;
    return null;
  });
  shell.answer("load_auth_token", () => {
    keychain.log.push("load");
    if (keychain.failLoad) throw new Error(keychain.failLoad);
    return keychain.item;
  });
  shell.answer("clear_auth_token", () => {
    keychain.log.push("clear");
    keychain.item = null;
    return null;
  });
  shell.answer("shell:open", () => null);
  subscriptions.push(
    useAuthStore.subscribe((state, previous) => {
      if (state.user !== previous.user) keychain.log.push("user");
    }),
  );
  return keychain;
}

export function freshAuthStore(): void {
  for (const stop of subscriptions.splice(0)) stop();
  resetAuthStoreForTesting();
}

export async function signInAs(identifier: string): Promise<void> {
  await useAuthStore.getState().login(identifier, PASSWORDS[identifier]!);
  if (!useAuthStore.getState().user) throw new Error(`could not sign in as ${identifier}`);
}

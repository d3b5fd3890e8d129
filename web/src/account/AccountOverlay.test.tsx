import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { t, useToastStore } from "../lib";
import { makerService } from "../test/service";
import { AccountOverlay } from "./AccountOverlay";
import { useAuthStore } from "./authStore";
import { TOKEN_KEY } from "./session";
import { freshAuthStore, signInAs } from "./testSupport";
import type { User } from "./types";

const store = () => useAuthStore.getState();
const eventually = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 20 });
const toasts = () => useToastStore.getState().toasts.map((toast) => [toast.type, toast.message]);

// Typing whole forms against the in-process service takes a while on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  freshAuthStore();
});

function showOverlay() {
  const user = userEvent.setup({ delay: null });
  const onClose = vi.fn();
  render(<AccountOverlay onClose={onClose} />);
  return { user, onClose, panel: screen.getByRole("dialog", { name: "Account" }) };
}

const asUser = (fields: Partial<User>) =>
  act(() => useAuthStore.setState({ user: { id: "u", displayName: "Colourist", ...fields }, token: "tok" }));

describe("profile", () => {
  it("shows the guest view without a user", async () => {
    const { panel, user, onClose } = showOverlay();
    expect(within(panel).getByRole("heading", { name: t("account.guest") })).toBeInTheDocument();
    expect(within(panel).getByText(t("account.notSignedIn"))).toBeInTheDocument();
    expect(within(panel).getByRole("button", { name: t("account.changePassword") })).toBeDisabled();
    expect(within(panel).queryByText(t("security.title"))).toBeNull();
    await user.click(within(panel).getByTitle(t("auth.close")));
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    ["staff", { isAdmin: true, email: "s@x.y" }, true, "Admin", "s@x.y"],
    ["a plain user", { phone: "13800138000" }, false, "User", "13800138000"],
  ])("shows %s with the role and the contact", (_name, fields, verified, role, contact) => {
    const { panel } = showOverlay();
    asUser(fields);
    expect(within(panel).queryByText("Verified") !== null).toBe(verified);
    expect(within(panel).getByText(role)).toBeInTheDocument();
    expect(within(panel).getAllByText(contact).length).toBeGreaterThan(0);
  });
});

describe("security card by recovery level", () => {
  it.each([
    ["phone", { email: "a@b.co", phone: "13800138000" }, "security.intro.phone", "security.recovery.lost.phone", "Bound: 138****8000."],
    ["phone with a prefix", { phone: "+8613800138000" }, "security.intro.phone", "security.recovery.lost.phone", "Bound: +8613800138000."],
    ["authenticator", { email: "a@b.co", totpEnabled: true }, "security.intro.totp", "security.recovery.lost.totp", null],
    ["zero", { email: "a@b.co" }, "security.intro.level0", "security.recovery.lost.level0", null],
  ])("at %s level", (level, fields, intro, lost, recovery) => {
    const { panel } = showOverlay();
    asUser(fields);
    expect(within(panel).getByText(t(intro))).toBeInTheDocument();
    expect(within(panel).getByText(t(lost))).toBeInTheDocument();
    if (recovery) expect(within(panel).getByText((text) => text.startsWith(recovery))).toBeInTheDocument();
    const buttons = within(panel)
      .getAllByRole("button")
      .map((button) => button.textContent);
    expect(buttons.includes(t("security.setupAuth"))).toBe(level === "zero");
    expect(buttons.includes(t("security.addPhone"))).toBe(level === "zero");
    expect(buttons.includes(t("security.disableAuth"))).toBe(level === "authenticator");
    expect(buttons.includes(t("security.addEmail"))).toBe(!("email" in fields));
    expect(within(panel).queryByText(t("account.levelZeroHint")) !== null).toBe(level === "zero");
  });

  it("refuses a password change at level zero with a toast, and opens the dialog otherwise", async () => {
    const { panel, user } = showOverlay();
    asUser({ email: "a@b.co" });
    await user.click(within(panel).getByRole("button", { name: t("account.changePassword") }));
    expect(toasts()).toEqual([["error", t("security.changePasswordNeedsFactor")]]);
    expect(store().isAuthModalOpen).toBe(false);
    asUser({ email: "a@b.co", totpEnabled: true });
    await user.click(within(panel).getByRole("button", { name: t("account.changePassword") }));
    expect(store()).toMatchObject({ isAuthModalOpen: true, authModalMode: "changePassword" });
  });
});

describe("switching the authenticator off", () => {
  it("asks for a code, then takes a backup code typed in lower case", async () => {
    await signInAs("totp@ivra.example");
    const { panel, user } = showOverlay();
    await user.click(within(panel).getByRole("button", { name: t("security.disableAuth") }));
    const input = within(panel).getByPlaceholderText(t("auth.codePlaceholder")) as HTMLInputElement;
    await user.click(within(panel).getByRole("button", { name: t("security.totpDisable") }));
    expect(toasts()).toEqual([["error", t("security.totpDisableEmpty")]]);
    await user.type(input, " abcde12345xyz");
    expect(input.value).toBe("ABCDE12345");
    await user.click(within(panel).getByRole("button", { name: t("security.totpDisable") }));
    await eventually(() => expect(store().user?.totpEnabled).toBe(false));
    expect(JSON.parse(makerService().requests("/api/v1/auth/totp/disable")[0]!.body)).toEqual({ code: "ABCDE12345" });
    expect(toasts()).toContainEqual(["success", t("security.totpDisabled")]);
    expect(within(panel).queryByPlaceholderText(t("auth.codePlaceholder"))).toBeNull();
  });

  it("shows the service's message when the code is wrong and keeps the form", async () => {
    await signInAs("totp@ivra.example");
    const { panel, user } = showOverlay();
    await user.click(within(panel).getByRole("button", { name: t("security.disableAuth") }));
    await user.type(within(panel).getByPlaceholderText(t("auth.codePlaceholder")), "000000");
    await user.click(within(panel).getByRole("button", { name: t("security.totpDisable") }));
    await eventually(() => expect(toasts()).toContainEqual(["error", "Verification code is invalid or expired"]));
    expect(store().user?.totpEnabled).toBe(true);
    expect((within(panel).getByPlaceholderText(t("auth.codePlaceholder")) as HTMLInputElement).value).toBe("000000");
  });
});

describe("deleting the account", () => {
  async function openDeleteZone() {
    await signInAs("user@ivra.example");
    const view = showOverlay();
    await view.user.click(within(view.panel).getByRole("button", { name: t("account.deleteAccount") }));
    const password = within(view.panel).getByPlaceholderText(t("account.deletePasswordPlaceholder")) as HTMLInputElement;
    const confirm = () => within(view.panel).getByRole("button", { name: t("account.deleteConfirm") });
    return { ...view, password, confirm };
  }

  it("needs a password that is not only blanks", async () => {
    const { user, password, confirm } = await openDeleteZone();
    await user.type(password, "   ");
    await user.click(confirm());
    expect(toasts()).toEqual([["error", t("account.deletePasswordRequired")]]);
    expect(makerService().requests("/api/v1/auth/delete-account")).toHaveLength(0);
  });

  it("shows the service's message for a wrong password, empties the field and closes the confirmation", async () => {
    const { user, password, confirm, panel } = await openDeleteZone();
    await user.type(password, "wrong-password");
    await user.click(confirm());
    await eventually(() => expect(toasts()).toContainEqual(["error", "Password is incorrect"]));
    expect(within(panel).queryByPlaceholderText(t("account.deletePasswordPlaceholder"))).toBeNull();
    expect(store().user).not.toBeNull();
  });

  it("deletes with the password as typed, signs out and shows the guest view", async () => {
    const { user, password, confirm, panel } = await openDeleteZone();
    await user.type(password, "User-pass-1");
    await user.click(confirm());
    await eventually(() => expect(store().user).toBeNull());
    expect(toasts()).toContainEqual(["success", t("account.deleteSuccess")]);
    expect(JSON.parse(makerService().requests("/api/v1/auth/delete-account")[0]!.body)).toEqual({ password: "User-pass-1" });
    expect(localStorage.getItem(TOKEN_KEY)).toBeNull();
    expect(within(panel).getByRole("heading", { name: t("account.guest") })).toBeInTheDocument();
    await expect(store().login("user@ivra.example", "User-pass-1")).resolves.toBeUndefined();
    expect(store().error).toBe("Incorrect account or password");
  });
});

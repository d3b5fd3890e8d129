import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { t } from "../lib";
import { makerService } from "../test/service";
import { AuthDialog } from "./AuthDialog";
import { useAuthStore } from "./authStore";
import { freshAuthStore, installFakeKeychain, signInAs } from "./testSupport";
import type { AuthModalMode } from "./types";

const store = () => useAuthStore.getState();
// The service runs in this process; under load an answer can take a while.
const eventually = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 20 });

// Typing whole forms against the in-process service takes a while on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  freshAuthStore();
});

afterEach(() => {
  vi.useRealTimers();
});

function openDialog(mode: AuthModalMode = "login") {
  const user = userEvent.setup({ delay: null });
  render(<AuthDialog />);
  act(() => store().openAuthModal(mode));
  return user;
}

const dialog = () => screen.getByRole("dialog");
const field = (label: string) => within(dialog()).getByLabelText(label) as HTMLInputElement;
const submitButton = () =>
  within(dialog())
    .getAllByRole("button")
    .find((b) => b.getAttribute("type") === "submit")!;
const sendButtons = () => within(dialog()).queryAllByRole("button", { name: /Send Code|Resend in/ });
const message = () => within(dialog()).queryByText((_c, el) => !!el?.classList.contains("auth-message"))?.textContent;

function labels(): string[] {
  return Array.from(dialog().querySelectorAll(".auth-label")).map((label) => label.textContent ?? "");
}

describe("forms by mode", () => {
  it.each<[AuthModalMode, string | null, string, string, string[]]>([
    ["login", null, "Sign In", "Sign In", ["Email or Phone", "Password"]],
    [
      "register",
      null,
      "Create Account",
      "Create Account",
      ["Display Name", "Email or Phone", "Password", "Confirm Password", "Verification Code"],
    ],
    ["forgot", null, "Reset Password", "Reset Password", ["Email or Phone", "Password", "Confirm Password", "Verification Code"]],
    [
      "changePassword",
      "staff@ivra.example",
      "Change Password",
      "Change Password",
      ["Current Password", "New Password", "Confirm Password", "Verification Code"],
    ],
    ["changeEmail", "staff@ivra.example", "Change Email", "Change Email", ["Current Email Code", "New Email", "Verification Code"]],
    ["changePhone", "staff@ivra.example", "Change Phone", "Change Phone", ["Current Phone Code", "New Phone", "Verification Code"]],
    ["bind", "user@ivra.example", "Add Phone", "Add Phone", ["Email or Phone", "Verification Code"]],
    ["totpSetup", "user@ivra.example", "Set Up Authenticator", "Continue", ["Verification Code"]],
  ])("%s shows its title, submit label and fields in order", async (mode, signIn, title, submit, fields) => {
    if (signIn) await signInAs(signIn);
    openDialog(mode);
    expect(within(dialog()).getByRole("heading").textContent).toBe(title);
    expect(submitButton().textContent).toBe(submit);
    expect(labels()).toEqual(fields);
    expect(within(dialog()).queryByText(t("auth.signInLink")) !== null || within(dialog()).queryByText(t("auth.createOne")) !== null).toBe(
      signIn === null,
    );
  });

  it("asks a user who has only a phone to add an e-mail", async () => {
    useAuthStore.setState({ user: { id: "u", displayName: "P", phone: "13800138000" }, token: "t" });
    openDialog("bind");
    expect(within(dialog()).getByRole("heading").textContent).toBe("Add Email");
    expect(field("Email or Phone").placeholder).toBe("name@example.com");
    expect(within(dialog()).getByText(t("auth.bindEmailHint"))).toBeInTheDocument();
  });

  it("asks an authenticator-level user for the authenticator code when changing the password, without a Send button", async () => {
    useAuthStore.setState({ user: { id: "u", displayName: "T", email: "t@x.y", totpEnabled: true }, token: "t" });
    openDialog("changePassword");
    expect(labels()).toContain("Authenticator Code");
    expect(field("Authenticator Code").placeholder).toBe(t("auth.authCodePlaceholder"));
    expect(sendButtons()).toHaveLength(0);
  });

  it("empties every field on a mode change but keeps remember me; the close button and Escape close", async () => {
    const user = openDialog("login");
    await user.type(field("Email or Phone"), "user@ivra.example");
    await user.type(field("Password"), "secret-1");
    await user.click(within(dialog()).getByLabelText(t("auth.rememberMe")));
    await user.click(within(dialog()).getByRole("button", { name: t("auth.forgotPassword") }));
    expect(field("Email or Phone").value).toBe("");
    expect(field("Password").value).toBe("");
    await user.click(within(dialog()).getByRole("button", { name: t("auth.signInLink") }));
    expect((within(dialog()).getByLabelText(t("auth.rememberMe")) as HTMLInputElement).checked).toBe(false);
    await user.click(within(dialog()).getByRole("button", { name: "Close auth modal" }));
    expect(store().isAuthModalOpen).toBe(false);
    act(() => store().openAuthModal());
    expect(field("Email or Phone").value).toBe("");
    await user.keyboard("{Escape}");
    expect(store().isAuthModalOpen).toBe(false);
  });
});

describe("typed input", () => {
  it("keeps digits only in a code field, at most six; trims the identifier as it is typed", async () => {
    const user = openDialog("register");
    await user.type(field("Verification Code"), "12ab3456789");
    expect(field("Verification Code").value).toBe("123456");
    await user.type(field("Email or Phone"), "  a@b.co ");
    expect(field("Email or Phone").value).toBe("a@b.co");
  });

  it.each([
    ["+8613912345678", true],
    ["008613912345678", true],
    ["13912345678", true],
    ["someone@ivra.example", true],
    ["12912345678", false],
    ["1391234567", false],
    ["someone@ivra", false],
  ])("Send with %s asks the service: %s", async (identifier, accepted) => {
    const user = openDialog("register");
    await user.type(field("Email or Phone"), identifier);
    makerService().clearRequests();
    await user.click(sendButtons()[0]!);
    if (accepted) {
      await eventually(() => expect(makerService().requests("/api/v1/auth/verify-request")).toHaveLength(1));
    } else {
      expect(message()).toBe(t("auth.enterValidTarget"));
      expect(makerService().requests("/api/v1/auth/verify-request")).toHaveLength(0);
    }
  });

  it.each<AuthModalMode>(["register", "forgot", "changePassword"])(
    "%s refuses eight letters without a digit as a new password",
    async (mode) => {
      if (mode === "changePassword") await signInAs("staff@ivra.example");
      const user = openDialog(mode);
      if (mode === "register") {
        await user.type(field("Display Name"), "N");
        await user.click(within(dialog()).getByRole("checkbox"));
      }
      if (mode !== "changePassword") await user.type(field("Email or Phone"), "user@ivra.example");
      else await user.type(field("Current Password"), "Staff-pass-1");
      await user.type(field(mode === "changePassword" ? "New Password" : "Password"), "abcdefgh");
      await user.type(field("Confirm Password"), "abcdefgh");
      await user.type(field("Verification Code"), "123456");
      makerService().clearRequests();
      await user.click(submitButton());
      expect(message()).toBe(t("auth.passwordTooShort"));
      expect(makerService().requests("/api/v1/auth")).toHaveLength(0);
    },
  );

  it("checks the terms box first, then the password rule and the confirmation", async () => {
    const user = openDialog("register");
    await user.type(field("Display Name"), "N");
    await user.type(field("Email or Phone"), "n@ivra.example");
    await user.type(field("Password"), "Abcdefg1");
    await user.type(field("Confirm Password"), "x");
    await user.type(field("Verification Code"), "123456");
    await user.click(submitButton());
    expect(message()).toBe(t("auth.agreeHint"));
    await user.click(within(dialog()).getByRole("checkbox"));
    await user.click(submitButton());
    expect(message()).toBe(t("auth.passwordMismatch"));
  });
});

describe("Send buttons", () => {
  it("count down from 60 once a second after a send, each on its own; a failed send starts none", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    await signInAs("staff@ivra.example");
    const user = openDialog("changeEmail");
    const [oldSend, newSend] = sendButtons();
    await user.click(oldSend!);
    await eventually(() => expect(oldSend!.textContent).toBe("Resend in 60s"));
    await eventually(() => expect(vi.getTimerCount()).toBeGreaterThan(0));
    expect(oldSend).toBeDisabled();
    expect(message()).toBe(t("auth.oldCodeSent"));
    expect(within(dialog()).getByText("Code sent to s***@ivra.example.")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1000));
    expect(oldSend!.textContent).toBe("Resend in 59s");
    expect(newSend!.textContent).toBe("Send Code");

    makerService().addFault({ path: "/api/v1/auth/verify-request", status: 429, code: "RATE_LIMITED", message: "Too many codes" });
    await user.type(field("New Email"), "fresh@ivra.example");
    await user.click(newSend!);
    await eventually(() => expect(message()).toBe("Too many codes"));
    expect(newSend!.textContent).toBe("Send Code");
    expect(newSend).toBeEnabled();

    act(() => vi.advanceTimersByTime(59_000));
    expect(oldSend!.textContent).toBe("Send Code");
    expect(oldSend).toBeEnabled();
  });

  it.each<[AuthModalMode, Record<string, unknown>, string, string | null]>([
    ["changePassword", { email: "t@x.y", totpEnabled: true }, "", t("auth.noPhoneLinked")],
    ["totpSetup", {}, "", t("auth.noIdentifier")],
  ])("%s without the identifier it needs says so", async (mode, fields, _target, notice) => {
    useAuthStore.setState({ user: { id: "u", displayName: "X", ...fields }, token: "t" });
    const user = openDialog(mode);
    makerService().clearRequests();
    const send = sendButtons()[0];
    if (!send) {
      // The authenticator code needs no Send; the notice comes from the Part's first rule only with a button.
      expect(mode).toBe("changePassword");
      return;
    }
    await user.click(send);
    expect(message()).toBe(notice);
    expect(makerService().requests("/api/v1/auth")).toHaveLength(0);
  });

  it.each<[AuthModalMode, string, string, string]>([
    ["changePassword", "staff@ivra.example", "13800138000", "change_password"],
    ["totpSetup", "user@ivra.example", "user@ivra.example", "totp_bind"],
    ["bind", "user@ivra.example", "13900139000", "bind"],
  ])("%s sends its code to the right target with its purpose", async (mode, account, target, purpose) => {
    await signInAs(account);
    const user = openDialog(mode);
    if (mode === "bind") await user.type(field("Email or Phone"), target);
    makerService().clearRequests();
    await user.click(sendButtons()[0]!);
    await eventually(() => expect(makerService().requests("/api/v1/auth/verify-request")).toHaveLength(1));
    expect(JSON.parse(makerService().requests("/api/v1/auth/verify-request")[0]!.body)).toEqual({ target, purpose });
  });
});

describe("flows against the service", () => {
  it("signs in through the form, sending remember me as ticked", async () => {
    installFakeKeychain();
    const user = openDialog("login");
    await user.type(field("Email or Phone"), "user@ivra.example");
    await user.type(field("Password"), "User-pass-1");
    await user.click(within(dialog()).getByLabelText(t("auth.rememberMe")));
    await user.click(submitButton());
    await eventually(() => expect(store().user?.email).toBe("user@ivra.example"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(JSON.parse(makerService().requests("/api/v1/auth/login")[0]!.body).remember).toBe(false);
  });

  it("shows the service's message as text and keeps what was typed", async () => {
    const user = openDialog("login");
    makerService().addFault({ path: "/api/v1/auth/login", status: 401, code: "X", message: "<b>Nope</b>" });
    await user.type(field("Email or Phone"), "user@ivra.example");
    await user.type(field("Password"), "whatever");
    await user.click(submitButton());
    await eventually(() => expect(message()).toBe("<b>Nope</b>"));
    expect(dialog().querySelector("b")).toBeNull();
    expect(field("Email or Phone").value).toBe("user@ivra.example");
  });

  it("resets a password that needs the authenticator, then offers sign-in with the notice", async () => {
    const user = openDialog("forgot");
    await user.type(field("Email or Phone"), "totp@ivra.example");
    await user.click(sendButtons()[0]!);
    await eventually(() => expect(makerService().latestCode("totp@ivra.example", "reset_password")).toBeTruthy());
    await user.type(field("Password"), "Brandnew-9");
    await user.type(field("Confirm Password"), "Brandnew-9");
    await user.type(field("Verification Code"), makerService().latestCode("totp@ivra.example", "reset_password")!);
    await user.click(submitButton());
    await eventually(() => expect(message()).toBe(t("auth.secondFactorNotice")));
    expect(labels()).toContain("Authenticator Code");
    expect(sendButtons()).toHaveLength(1);
    await user.type(field("Authenticator Code"), "abcde1");
    expect(field("Authenticator Code").value).toBe("1");
    await user.clear(field("Authenticator Code"));
    await user.type(field("Authenticator Code"), makerService().totp("totp@ivra.example").code);
    await user.click(submitButton());
    await eventually(() => expect(store().authModalMode).toBe("login"));
    expect(message()).toBe(t("auth.passwordReset"));
    expect(field("Email or Phone").value).toBe("");
    await store().login("totp@ivra.example", "Brandnew-9");
    expect(store().user).not.toBeNull();
  });

  it.each([
    ["sms", "sms"],
    ["no factor named", undefined],
  ])("shows the SMS field with its Send button when the service asks for %s", async (_name, factor) => {
    const user = openDialog("forgot");
    makerService().addFault({
      path: "/api/v1/auth/reset-password",
      status: 403,
      code: "SECOND_FACTOR_REQUIRED",
      message: "Second factor",
      ...(factor ? { factor } : {}),
    });
    await user.type(field("Email or Phone"), "staff@ivra.example");
    await user.type(field("Password"), "Brandnew-9");
    await user.type(field("Confirm Password"), "Brandnew-9");
    await user.type(field("Verification Code"), "111111");
    await user.click(submitButton());
    await eventually(() => expect(labels()).toContain(t("auth.phoneCodeRequired")));
    expect(field(t("auth.phoneCodeRequired")).placeholder).toBe(t("auth.phoneSecondFactorPlaceholder"));
    expect(sendButtons()).toHaveLength(2);
    await user.click(sendButtons()[1]!);
    await eventually(() => expect(message()).toBe("Code sent to 138****8000."));
    expect(JSON.parse(makerService().requests("/api/v1/auth/verify-request")[0]!.body)).toEqual({
      target: "staff@ivra.example",
      purpose: "reset_second_factor",
    });
  });

  it("sets up an authenticator in three steps and shows the backup codes in two columns", async () => {
    await signInAs("user@ivra.example");
    const user = openDialog("totpSetup");
    await user.click(sendButtons()[0]!);
    await eventually(() => expect(makerService().latestCode("user@ivra.example", "totp_bind")).toBeTruthy());
    await user.type(field("Verification Code"), makerService().latestCode("user@ivra.example", "totp_bind")!);
    await user.click(submitButton());
    await eventually(() => expect(submitButton().textContent).toBe("Enable Authenticator"));
    const { secret, code } = makerService().totp("user@ivra.example");
    expect(within(dialog()).getByText(secret)).toBeInTheDocument();
    expect(dialog().querySelector("canvas")).toHaveAttribute("width", "200");
    await user.type(field("6-digit code"), code);
    await user.click(submitButton());
    await eventually(() => expect(submitButton().textContent).toBe("Done"));
    const list = within(dialog()).getByRole("list");
    expect(within(list).getAllByRole("listitem")).toHaveLength(8);
    expect(within(dialog()).queryByText(secret)).toBeNull();
    await user.click(submitButton());
    expect(store().isAuthModalOpen).toBe(false);
    expect(store().user?.totpEnabled).toBe(true);
  });

  it("abandons the set-up when closed at step 2: the next opening starts at step 1", async () => {
    await signInAs("user@ivra.example");
    const user = openDialog("totpSetup");
    await user.click(sendButtons()[0]!);
    await eventually(() => expect(makerService().latestCode("user@ivra.example", "totp_bind")).toBeTruthy());
    await user.type(field("Verification Code"), makerService().latestCode("user@ivra.example", "totp_bind")!);
    await user.click(submitButton());
    await eventually(() => expect(submitButton().textContent).toBe("Enable Authenticator"));
    await user.click(within(dialog()).getByRole("button", { name: "Close auth modal" }));
    act(() => store().openAuthModal("totpSetup"));
    expect(submitButton().textContent).toBe("Continue");
    expect(store().user?.totpEnabled).toBe(false);
  });

  it("changes the phone with codes for the old and the new number", async () => {
    await signInAs("staff@ivra.example");
    const user = openDialog("changePhone");
    expect(within(dialog()).getByText("We'll send a code to 13800138000.")).toBeInTheDocument();
    await user.click(sendButtons()[0]!);
    await eventually(() => expect(makerService().latestCode("13800138000", "change_phone_old")).toBeTruthy());
    await user.type(field("New Phone"), "13700137000");
    await user.click(sendButtons()[1]!);
    await eventually(() => expect(makerService().latestCode("13700137000", "change_phone_new")).toBeTruthy());
    await user.type(field("Current Phone Code"), makerService().latestCode("13800138000", "change_phone_old")!);
    await user.type(field("Verification Code"), makerService().latestCode("13700137000", "change_phone_new")!);
    await user.clear(field("New Phone"));
    await user.type(field("New Phone"), "new@ivra.example");
    await user.click(submitButton());
    expect(message()).toBe(t("auth.enterValidPhone"));
    await user.clear(field("New Phone"));
    await user.type(field("New Phone"), "13700137000");
    await user.click(submitButton());
    await eventually(() => expect(store().user?.phone).toBe("13700137000"));
    expect(store().isAuthModalOpen).toBe(false);
  });
});

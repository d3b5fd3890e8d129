// The sign-in dialog's eight forms as one table: for each mode the purpose of
// the code it sends, its headings, the fields it shows in order, how its
// identifier field reads, and what its submit button does.

import { fillPlaceholder, t } from "../lib";
import { isAuthApiError } from "./authApi";
import type { AuthState } from "./authStore";
import { bindKind, isEmail, isIdentifier, isPhone, isSixDigits, isStrongPassword, recoveryLevel } from "./rules";
import type { AuthModalMode, User } from "./types";
import type { AuthForm, FormState } from "./useAuthForm";

export type AuthField =
  | "displayName"
  | "oldCode"
  | "identifier"
  | "currentPassword"
  | "password"
  | "remember"
  | "confirm"
  | "code"
  | "secondFactor"
  | "totpSteps"
  | "terms";

export interface SubmitContext extends AuthForm {
  actions: AuthState;
  user: User | null;
  remember: boolean;
  // Shows a notice in the form (and clears the store's error).
  tell(notice: string | null): void;
}

interface ModeSpec {
  // The purpose of the code the form sends to the typed identifier (or, where
  // the mode sends to the user's own, to that one); none for sign-in.
  codePurpose?: string;
  headings(step: FormState["totpStep"], user: User | null): [title: string, subtitle: string, submit: string];
  fields: readonly AuthField[];
  identifier?: { label(): string; placeholder(user: User | null): string; hint?(user: User | null): string | null };
  submit(context: SubmitContext): Promise<void>;
}

const passwordChecks = (form: FormState, tell: SubmitContext["tell"]): boolean => {
  if (!isStrongPassword(form.password)) return (void tell(t("auth.passwordTooShort")), false);
  if (form.password !== form.confirm) return (void tell(t("auth.passwordMismatch")), false);
  if (!form.code) return (void tell(t("auth.enterCode")), false);
  return true;
};

const bindLabel = (user: User | null) => t(bindKind(user) === "phone" ? "security.phone" : "security.email");

async function changeIdentifier(mode: "changeEmail" | "changePhone", { form, actions, tell }: SubmitContext) {
  const email = mode === "changeEmail";
  if (!form.oldCode) return tell(t("auth.enterOldCode"));
  if (!form.code) return tell(t("auth.enterNewCode"));
  if (!isIdentifier(form.identifier) || !(email ? isEmail(form.identifier) : isPhone(form.identifier))) {
    return tell(t(email ? "auth.enterValidEmail" : "auth.enterValidPhone"));
  }
  await (email ? actions.changeEmail : actions.changePhone)(form.oldCode, form.identifier.trim(), form.code);
}

async function resetPassword({ form, actions, tell, patch, update, carryNotice }: SubmitContext) {
  if (!passwordChecks(form, tell)) return;
  if (form.second.required && !form.secondCode) {
    return tell(t(form.second.factor === "totp" ? "auth.authCodeRequired" : "auth.phoneCodeRequired"));
  }
  carryNotice(t("auth.passwordReset"));
  try {
    await actions.resetPassword(form.identifier, form.code, form.password, form.second.required ? form.secondCode : undefined);
    // The switch to the sign-in form may already have taken the notice.
    update((current) => ({ ...current, notice: t("auth.passwordReset") }));
  } catch (error) {
    carryNotice(null);
    if (isAuthApiError(error) && error.code === "SECOND_FACTOR_REQUIRED") {
      // Asking for the second factor is the next step, not a failure.
      actions.clearError();
      patch({
        second: { required: true, factor: error.factor === "totp" ? "totp" : "sms", maskedTarget: "" },
        notice: t("auth.secondFactorNotice"),
      });
    }
  }
}

async function setUpAuthenticator({ form, actions, tell, patch }: SubmitContext) {
  try {
    if (form.totpStep === 1) {
      if (!form.code) return tell(t("auth.enterCode"));
      const { secret, otpauthUri } = await actions.initTotp(form.code);
      patch({ secret, otpauthUri, totpStep: 2, notice: null, code: "" });
    } else if (form.totpStep === 2) {
      if (!form.secret) return;
      if (!isSixDigits(form.appCode)) return tell(t("auth.enterCodeFromApp"));
      const backupCodes = await actions.confirmTotp(form.secret, form.appCode);
      patch({ backupCodes, totpStep: 3, notice: null, secret: "", otpauthUri: "", appCode: "" });
    } else {
      actions.closeAuthModal();
    }
  } catch {
    // The store's error shows.
  }
}

export const AUTH_MODES: Record<AuthModalMode, ModeSpec> = {
  login: {
    headings: () => [t("auth.signIn"), t("auth.signInSubtitle"), t("auth.submitLogin")],
    fields: ["identifier", "password", "remember"],
    identifier: { label: () => t("auth.emailOrPhone"), placeholder: () => t("auth.emailOrPhone") },
    submit: async ({ form, actions, remember }) => actions.login(form.identifier, form.password, remember),
  },
  register: {
    codePurpose: "register",
    headings: () => [t("auth.createAccount"), t("auth.createAccountSubtitle"), t("auth.submitRegister")],
    fields: ["displayName", "identifier", "password", "confirm", "code", "terms"],
    identifier: {
      label: () => t("auth.emailOrPhone"),
      placeholder: () => t("auth.phoneOrEmailPlaceholder"),
      hint: () => t("auth.phoneHint"),
    },
    submit: async ({ form, actions, tell }) => {
      if (!form.agreed) return tell(t("auth.agreeHint"));
      if (!passwordChecks(form, tell)) return;
      await actions.register(form.identifier, form.password, form.displayName, form.code);
    },
  },
  forgot: {
    codePurpose: "reset_password",
    headings: () => [t("auth.resetPassword"), t("auth.resetPasswordSubtitle"), t("auth.submitReset")],
    fields: ["identifier", "password", "confirm", "code", "secondFactor"],
    identifier: { label: () => t("auth.emailOrPhone"), placeholder: () => t("auth.phoneOrEmailPlaceholder") },
    submit: resetPassword,
  },
  changePassword: {
    codePurpose: "change_password",
    headings: () => [t("auth.changePassword"), t("auth.changePasswordSubtitle"), t("auth.submitChangePassword")],
    fields: ["currentPassword", "password", "confirm", "code"],
    submit: async ({ form, actions, tell, user }) => {
      if (!passwordChecks(form, tell)) return;
      if (!form.currentPassword) return tell(t("auth.enterCurrentPassword"));
      if (recoveryLevel(user) === "zero") return tell(t("auth.levelZeroChangePassword"));
      await actions.changePassword(form.currentPassword, form.password, form.code);
    },
  },
  changeEmail: {
    codePurpose: "change_email_new",
    headings: () => [t("auth.changeEmail"), t("auth.changeEmailSubtitle"), t("auth.submitChangeEmail")],
    fields: ["oldCode", "identifier", "code"],
    identifier: { label: () => t("auth.newEmail"), placeholder: () => t("auth.newEmail").toLowerCase() },
    submit: (context) => changeIdentifier("changeEmail", context),
  },
  changePhone: {
    codePurpose: "change_phone_new",
    headings: () => [t("auth.changePhone"), t("auth.changePhoneSubtitle"), t("auth.submitChangePhone")],
    fields: ["oldCode", "identifier", "code"],
    identifier: { label: () => t("auth.newPhone"), placeholder: () => t("auth.newPhonePlaceholder") },
    submit: (context) => changeIdentifier("changePhone", context),
  },
  bind: {
    codePurpose: "bind",
    headings: (_step, user) => [
      fillPlaceholder(t("auth.addBind"), "label", bindLabel(user)),
      t("auth.addBindSubtitle"),
      fillPlaceholder(t("auth.submitAdd"), "label", bindLabel(user)),
    ],
    fields: ["identifier", "code"],
    identifier: {
      label: () => t("auth.emailOrPhone"),
      placeholder: (user) => (bindKind(user) === "phone" ? t("auth.phonePlaceholder") : "name@example.com"),
      hint: (user) => t(bindKind(user) === "phone" ? "auth.bindPhoneHint" : "auth.bindEmailHint"),
    },
    submit: async ({ form, actions }) => actions.bindIdentifier(form.identifier, form.code),
  },
  totpSetup: {
    codePurpose: "totp_bind",
    headings: (step) => {
      if (step === 2) return [t("auth.setupAuthStep2"), t("auth.setupAuthStep2"), t("auth.submitEnableAuth")];
      if (step === 3) return [t("auth.setupAuthStep3"), t("auth.setupAuthStep3"), t("auth.submitDone")];
      return [t("auth.setupAuth"), t("auth.setupAuthStep1"), t("auth.submitContinue")];
    },
    fields: ["totpSteps"],
    submit: setUpAuthenticator,
  },
};

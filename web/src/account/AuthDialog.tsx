// The sign-in dialog with its eight forms, opened by any area through the
// session store. Everything typed lives here while the dialog is open and is
// dropped whenever it closes or changes form.

import { useRef, useState, type FormEvent } from "react";
import { X } from "lucide-react";

import { fillPlaceholder, isDesktopMode, t, useLang, useOverlayLayer } from "../lib";
import { openUrl } from "../platform";
import { isAuthApiError } from "./authApi";
import { useAuthStore } from "./authStore";
import { CodeField, Field, QrCanvas, useCountdown } from "./fields";
import { bindKind, isEmail, isIdentifier, isPhone, isSixDigits, isStrongPassword, recoveryLevel } from "./rules";
import type { AuthModalMode, User } from "./types";
import "./account.css";

const MAKER_WEBSITE: string = __IVRA_MAKER_WEBSITE__.replace(/\/+$/, "");

interface SecondFactor {
  required: boolean;
  factor: "totp" | "sms";
  maskedTarget: string;
}

interface FormState {
  identifier: string;
  password: string;
  confirm: string;
  currentPassword: string;
  displayName: string;
  code: string;
  oldCode: string;
  codeCountdown: number;
  oldCodeCountdown: number;
  secondCountdown: number;
  maskedTarget: string;
  oldMaskedTarget: string;
  notice: string | null;
  totpStep: 1 | 2 | 3;
  secret: string;
  otpauthUri: string;
  appCode: string;
  backupCodes: string[];
  agreed: boolean;
  second: SecondFactor;
  secondCode: string;
}

const blankForm = (notice: string | null = null): FormState => ({
  identifier: "",
  password: "",
  confirm: "",
  currentPassword: "",
  displayName: "",
  code: "",
  oldCode: "",
  codeCountdown: 0,
  oldCodeCountdown: 0,
  secondCountdown: 0,
  maskedTarget: "",
  oldMaskedTarget: "",
  notice,
  totpStep: 1,
  secret: "",
  otpauthUri: "",
  appCode: "",
  backupCodes: [],
  agreed: false,
  second: { required: false, factor: "sms", maskedTarget: "" },
  secondCode: "",
});

function headings(mode: AuthModalMode, step: number, user: User | null): [string, string, string] {
  const label = t(bindKind(user) === "phone" ? "security.phone" : "security.email");
  switch (mode) {
    case "register":
      return [t("auth.createAccount"), t("auth.createAccountSubtitle"), t("auth.submitRegister")];
    case "forgot":
      return [t("auth.resetPassword"), t("auth.resetPasswordSubtitle"), t("auth.submitReset")];
    case "changePassword":
      return [t("auth.changePassword"), t("auth.changePasswordSubtitle"), t("auth.submitChangePassword")];
    case "changeEmail":
      return [t("auth.changeEmail"), t("auth.changeEmailSubtitle"), t("auth.submitChangeEmail")];
    case "changePhone":
      return [t("auth.changePhone"), t("auth.changePhoneSubtitle"), t("auth.submitChangePhone")];
    case "totpSetup":
      if (step === 2) return [t("auth.setupAuthStep2"), t("auth.setupAuthStep2"), t("auth.submitEnableAuth")];
      if (step === 3) return [t("auth.setupAuthStep3"), t("auth.setupAuthStep3"), t("auth.submitDone")];
      return [t("auth.setupAuth"), t("auth.setupAuthStep1"), t("auth.submitContinue")];
    case "bind":
      return [
        fillPlaceholder(t("auth.addBind"), "label", label),
        t("auth.addBindSubtitle"),
        fillPlaceholder(t("auth.submitAdd"), "label", label),
      ];
    default:
      return [t("auth.signIn"), t("auth.signInSubtitle"), t("auth.submitLogin")];
  }
}

const accountTarget = (user: User | null) => user?.email || user?.phone || "your account";

export function AuthDialog() {
  useLang();
  const open = useAuthStore((s) => s.isAuthModalOpen);
  const mode = useAuthStore((s) => s.authModalMode);
  const isLoading = useAuthStore((s) => s.isLoading);
  const error = useAuthStore((s) => s.error);
  const user = useAuthStore((s) => s.user);
  const store = useAuthStore.getState;
  const close = useAuthStore((s) => s.closeAuthModal);
  const { layerRef, handleBackdropClick } = useOverlayLayer<HTMLDivElement>(open, close);

  const [remember, setRemember] = useState(true);
  const [form, setForm] = useState<FormState>(() => blankForm());
  // A notice meant for the form that a successful call switches to.
  const carriedNotice = useRef<string | null>(null);
  const formKey = open ? mode : null;
  const [shownKey, setShownKey] = useState<AuthModalMode | null>(formKey);
  if (shownKey !== formKey) {
    setShownKey(formKey);
    setForm(blankForm(carriedNotice.current));
    carriedNotice.current = null;
  }

  const patch = (fields: Partial<FormState>) => setForm((current) => ({ ...current, ...fields }));
  const tell = (notice: string | null) => {
    if (notice) store().clearError();
    patch({ notice });
  };
  useCountdown(form.codeCountdown, () => setForm((f) => ({ ...f, codeCountdown: Math.max(0, f.codeCountdown - 1) })));
  useCountdown(form.oldCodeCountdown, () =>
    setForm((f) => ({ ...f, oldCodeCountdown: Math.max(0, f.oldCodeCountdown - 1) })),
  );
  useCountdown(form.secondCountdown, () =>
    setForm((f) => ({ ...f, secondCountdown: Math.max(0, f.secondCountdown - 1) })),
  );

  if (!open) return null;

  const level = recoveryLevel(user);
  const kind = bindKind(user);
  const [title, subtitle, submitLabel] = headings(mode, form.totpStep, user);
  const authenticatorForPassword = mode === "changePassword" && !user?.phone;

  const sendCode = async () => {
    let target: string;
    let purpose: string;
    if (mode === "changePassword") {
      if (!user?.phone) return tell(t("auth.noPhoneLinked"));
      target = user.phone;
      purpose = "change_password";
    } else if (mode === "totpSetup") {
      const own = user?.email || user?.phone;
      if (!own) return tell(t("auth.noIdentifier"));
      target = own;
      purpose = "totp_bind";
    } else {
      if (!isIdentifier(form.identifier)) return tell(t("auth.enterValidTarget"));
      target = form.identifier;
      purpose =
        mode === "changeEmail"
          ? "change_email_new"
          : mode === "changePhone"
            ? "change_phone_new"
            : mode === "register"
              ? "register"
              : mode === "forgot"
                ? "reset_password"
                : "bind";
    }
    try {
      const answer = await store().requestVerifyCode(target, purpose);
      patch({ codeCountdown: 60, maskedTarget: answer.maskedTarget || target, notice: t("auth.codeSentCheck") });
    } catch {
      // The store's error shows; the button works again at once.
    }
  };

  const sendOldCode = async () => {
    const email = mode === "changeEmail";
    const target = email ? user?.email : user?.phone;
    if (!target) return tell(t(email ? "auth.noEmailLinked" : "auth.noPhoneLinkedShort"));
    try {
      const answer = await store().requestVerifyCode(target, email ? "change_email_old" : "change_phone_old");
      patch({ oldCodeCountdown: 60, oldMaskedTarget: answer.maskedTarget || target, notice: t("auth.oldCodeSent") });
    } catch {
      // The store's error shows.
    }
  };

  const sendSecondFactor = async () => {
    if (!isIdentifier(form.identifier)) return tell(t("auth.enterValidTarget"));
    try {
      const answer = await store().requestVerifyCode(form.identifier, "reset_second_factor");
      if (answer.maskedTarget) {
        patch({
          secondCountdown: 60,
          second: { ...form.second, maskedTarget: answer.maskedTarget },
          notice: fillPlaceholder(t("auth.codeSentToMasked"), "target", answer.maskedTarget),
        });
      } else {
        patch({ secondCountdown: 60, notice: t("auth.smsCodeSent") });
      }
    } catch {
      // The store's error shows.
    }
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!event.currentTarget.checkValidity()) {
      event.currentTarget.reportValidity();
      return;
    }
    const actions = store();
    if (mode === "totpSetup") {
      if (form.totpStep === 1) {
        if (!form.code) return tell(t("auth.enterCode"));
        try {
          const { secret, otpauthUri } = await actions.initTotp(form.code);
          patch({ secret, otpauthUri, totpStep: 2, notice: null, code: "" });
        } catch {
          // The store's error shows.
        }
      } else if (form.totpStep === 2) {
        if (!form.secret) return;
        if (!isSixDigits(form.appCode)) return tell(t("auth.enterCodeFromApp"));
        try {
          const backupCodes = await actions.confirmTotp(form.secret, form.appCode);
          patch({ backupCodes, totpStep: 3, notice: null, secret: "", otpauthUri: "", appCode: "" });
        } catch {
          // The store's error shows.
        }
      } else {
        actions.closeAuthModal();
      }
      return;
    }
    if (mode === "changeEmail" || mode === "changePhone") {
      if (!form.oldCode) return tell(t("auth.enterOldCode"));
      if (!form.code) return tell(t("auth.enterNewCode"));
      const wanted = mode === "changeEmail" ? isEmail(form.identifier) : isPhone(form.identifier);
      if (!isIdentifier(form.identifier) || !wanted) {
        return tell(t(mode === "changeEmail" ? "auth.enterValidEmail" : "auth.enterValidPhone"));
      }
      const change = mode === "changeEmail" ? actions.changeEmail : actions.changePhone;
      await change(form.oldCode, form.identifier.trim(), form.code);
      return;
    }
    if (mode === "forgot") {
      if (!isStrongPassword(form.password)) return tell(t("auth.passwordTooShort"));
      if (form.password !== form.confirm) return tell(t("auth.passwordMismatch"));
      if (!form.code) return tell(t("auth.enterCode"));
      if (form.second.required && !form.secondCode) {
        return tell(t(form.second.factor === "totp" ? "auth.authCodeRequired" : "auth.phoneCodeRequired"));
      }
      carriedNotice.current = t("auth.passwordReset");
      try {
        await actions.resetPassword(
          form.identifier,
          form.code,
          form.password,
          form.second.required ? form.secondCode : undefined,
        );
        // The switch to the sign-in form may already have taken the notice.
        setForm((current) => ({ ...current, notice: t("auth.passwordReset") }));
      } catch (error) {
        carriedNotice.current = null;
        if (isAuthApiError(error) && error.code === "SECOND_FACTOR_REQUIRED") {
          // Asking for the second factor is the next step, not a failure.
          store().clearError();
          patch({
            second: { required: true, factor: error.factor === "totp" ? "totp" : "sms", maskedTarget: "" },
            notice: t("auth.secondFactorNotice"),
          });
        }
      }
      return;
    }
    if (mode === "register" || mode === "changePassword") {
      if (mode === "register" && !form.agreed) return tell(t("auth.agreeHint"));
      if (!isStrongPassword(form.password)) return tell(t("auth.passwordTooShort"));
      if (form.password !== form.confirm) return tell(t("auth.passwordMismatch"));
      if (!form.code) return tell(t("auth.enterCode"));
      if (mode === "changePassword") {
        if (!form.currentPassword) return tell(t("auth.enterCurrentPassword"));
        if (level === "zero") return tell(t("auth.levelZeroChangePassword"));
      }
    }
    if (mode === "login") await actions.login(form.identifier, form.password, remember);
    else if (mode === "register") await actions.register(form.identifier, form.password, form.displayName, form.code);
    else if (mode === "changePassword") await actions.changePassword(form.currentPassword, form.password, form.code);
    else if (mode === "bind") await actions.bindIdentifier(form.identifier, form.code);
  };

  const switchMode = (next: AuthModalMode) => store().setAuthModalMode(next);

  const openPolicy = (path: string) => (event: { preventDefault(): void }) => {
    const url = MAKER_WEBSITE + path;
    event.preventDefault();
    if (isDesktopMode()) void openUrl(url).catch(() => {});
    else window.open(url, "_blank", "noopener,noreferrer");
  };

  const shows = (...modes: AuthModalMode[]) => modes.includes(mode);
  const passwordIsNew = mode !== "login";

  const identifierLabel =
    mode === "changeEmail" ? t("auth.newEmail") : mode === "changePhone" ? t("auth.newPhone") : t("auth.emailOrPhone");
  const identifierPlaceholder =
    mode === "bind"
      ? kind === "phone"
        ? t("auth.phonePlaceholder")
        : "name@example.com"
      : mode === "register" || mode === "forgot"
        ? t("auth.phoneOrEmailPlaceholder")
        : mode === "changeEmail"
          ? t("auth.newEmail").toLowerCase()
          : mode === "changePhone"
            ? t("auth.newPhonePlaceholder")
            : t("auth.emailOrPhone");
  const identifierHint =
    mode === "register"
      ? t("auth.phoneHint")
      : mode === "bind"
        ? t(kind === "phone" ? "auth.bindPhoneHint" : "auth.bindEmailHint")
        : null;

  const codeSentHint = (masked: string, otherwise: string) =>
    masked ? fillPlaceholder(t("auth.codeSentTo"), "target", masked) : otherwise;

  return (
    <div ref={layerRef} className="ivra-overlay-backdrop auth-backdrop" onClick={handleBackdropClick}>
      <div className="ivra-dialog-panel auth-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <header className="auth-head">
          <h2 id="auth-dialog-title" className="auth-title">
            {title}
          </h2>
          <p className="auth-subtitle">{subtitle}</p>
        </header>

        {error ? (
          <p className="auth-message auth-message-error" role="alert">
            {error}
          </p>
        ) : form.notice ? (
          <p className="auth-message auth-message-notice" role="status">
            {form.notice}
          </p>
        ) : null}

        <form className="auth-form" onSubmit={(event) => void submit(event)}>
          {shows("register") ? (
            <Field label={t("auth.displayName")}>
              {(id) => (
                <input
                  id={id}
                  className="auth-input"
                  value={form.displayName}
                  onChange={(e) => patch({ displayName: e.target.value })}
                  placeholder={t("auth.namePlaceholder")}
                  autoComplete="nickname"
                  required
                />
              )}
            </Field>
          ) : null}

          {shows("changeEmail", "changePhone") ? (
            <CodeField
              label={t(mode === "changeEmail" ? "auth.currentEmailCode" : "auth.currentPhoneCode")}
              placeholder={t("auth.codePlaceholder")}
              value={form.oldCode}
              onChange={(oldCode) => patch({ oldCode })}
              hint={codeSentHint(
                form.oldMaskedTarget,
                // The old code goes to the identifier being changed, so the hint names that one.
                fillPlaceholder(
                  t("auth.enterCodeSentTo"),
                  "target",
                  (mode === "changeEmail" ? user?.email : user?.phone) || accountTarget(user),
                ),
              )}
              send={{ onSend: () => void sendOldCode(), countdown: form.oldCodeCountdown, busy: isLoading }}
            />
          ) : null}

          {shows("login", "register", "forgot", "bind", "changeEmail", "changePhone") ? (
            <Field label={identifierLabel} hint={identifierHint}>
              {(id) => (
                <input
                  id={id}
                  className="auth-input"
                  value={form.identifier}
                  onChange={(e) => patch({ identifier: e.target.value.trim() })}
                  placeholder={identifierPlaceholder}
                  autoComplete="username"
                  required
                />
              )}
            </Field>
          ) : null}

          {shows("changePassword") ? (
            <Field label={t("auth.currentPassword")}>
              {(id) => (
                <input
                  id={id}
                  type="password"
                  className="auth-input"
                  value={form.currentPassword}
                  onChange={(e) => patch({ currentPassword: e.target.value })}
                  placeholder={t("auth.currentPassword")}
                  autoComplete="current-password"
                  required
                />
              )}
            </Field>
          ) : null}

          {shows("login", "register", "forgot", "changePassword") ? (
            <Field label={t(mode === "changePassword" ? "auth.newPassword" : "auth.password")}>
              {(id) => (
                <input
                  id={id}
                  type="password"
                  className="auth-input"
                  value={form.password}
                  onChange={(e) => patch({ password: e.target.value })}
                  placeholder={t(passwordIsNew ? "auth.newPasswordPlaceholder" : "auth.passwordPlaceholder")}
                  autoComplete={passwordIsNew ? "new-password" : "current-password"}
                  minLength={passwordIsNew ? 8 : 1}
                  required
                />
              )}
            </Field>
          ) : null}

          {shows("login") ? (
            <label className="auth-check">
              <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
              <span>{t("auth.rememberMe")}</span>
            </label>
          ) : null}

          {shows("register", "changePassword", "forgot") ? (
            <Field label={t("auth.confirmPassword")}>
              {(id) => (
                <input
                  id={id}
                  type="password"
                  className="auth-input"
                  value={form.confirm}
                  onChange={(e) => patch({ confirm: e.target.value })}
                  placeholder={t("auth.confirmPlaceholder")}
                  autoComplete="new-password"
                  required
                />
              )}
            </Field>
          ) : null}

          {shows("register", "forgot", "changePassword", "bind", "changeEmail", "changePhone") ? (
            authenticatorForPassword ? (
              <CodeField
                label={t("auth.authenticatorCode")}
                placeholder={t("auth.authCodePlaceholder")}
                value={form.code}
                onChange={(code) => patch({ code })}
                hint={t("auth.enterCodeFromApp")}
              />
            ) : (
              <CodeField
                label={t("auth.verificationCode")}
                placeholder={t("auth.codePlaceholder")}
                value={form.code}
                onChange={(code) => patch({ code })}
                hint={codeSentHint(form.maskedTarget, t("auth.codeValidHint"))}
                send={{ onSend: () => void sendCode(), countdown: form.codeCountdown, busy: isLoading }}
              />
            )
          ) : null}

          {mode === "forgot" && form.second.required ? (
            form.second.factor === "totp" ? (
              <CodeField
                label={t("auth.authenticatorCode")}
                placeholder={t("auth.authCodePlaceholder")}
                value={form.secondCode}
                onChange={(secondCode) => patch({ secondCode })}
                hint={t("auth.enterCodeFromApp")}
              />
            ) : (
              <CodeField
                label={t("auth.phoneCodeRequired")}
                placeholder={t("auth.phoneSecondFactorPlaceholder")}
                value={form.secondCode}
                onChange={(secondCode) => patch({ secondCode })}
                hint={codeSentHint(form.second.maskedTarget, t("auth.phoneCodeWillSend"))}
                send={{ onSend: () => void sendSecondFactor(), countdown: form.secondCountdown, busy: isLoading }}
              />
            )
          ) : null}

          {mode === "totpSetup" && form.totpStep === 1 ? (
            <CodeField
              label={t("auth.verificationCode")}
              placeholder={t("auth.codePlaceholder")}
              value={form.code}
              onChange={(code) => patch({ code })}
              hint={codeSentHint(
                form.maskedTarget,
                fillPlaceholder(t("auth.enterCodeSentTo"), "target", accountTarget(user)),
              )}
              send={{ onSend: () => void sendCode(), countdown: form.codeCountdown, busy: isLoading }}
            />
          ) : null}

          {mode === "totpSetup" && form.totpStep === 2 ? (
            <>
              <div className="auth-totp">
                <QrCanvas uri={form.otpauthUri} />
                <div className="auth-totp-text">
                  <p className="auth-totp-heading">{t("auth.authenticatorCode")}</p>
                  <p className="auth-hint">{t("auth.scanWithApp")}</p>
                  <p className="auth-hint">{t("auth.manualKey")}</p>
                  <code className="auth-secret">{form.secret}</code>
                </div>
              </div>
              <CodeField
                label={t("auth.sixDigitCode")}
                placeholder={t("auth.fromAuthApp")}
                value={form.appCode}
                onChange={(appCode) => patch({ appCode })}
              />
            </>
          ) : null}

          {mode === "totpSetup" && form.totpStep === 3 ? (
            <div className="auth-backup">
              <p className="auth-backup-title">{t("auth.saveBackupCodes")}</p>
              <p className="auth-hint">{t("auth.saveBackupCodesHint")}</p>
              <ul className="auth-backup-codes" aria-label={t("auth.saveBackupCodes")}>
                {form.backupCodes.map((code) => (
                  <li key={code}>
                    <code>{code}</code>
                  </li>
                ))}
              </ul>
            </div>
          ) : null}

          {shows("register") ? (
            <div className="auth-terms">
              <label className="auth-check">
                <input type="checkbox" checked={form.agreed} onChange={(e) => patch({ agreed: e.target.checked })} />
                <span>
                  {t("auth.agreePrefix")}{" "}
                  <a href={`${MAKER_WEBSITE}/terms`} onClick={openPolicy("/terms")}>
                    {t("auth.agreeTermsTitle")}
                  </a>{" "}
                  {t("auth.agreeConnector")}{" "}
                  <a href={`${MAKER_WEBSITE}/privacy`} onClick={openPolicy("/privacy")}>
                    {t("auth.agreePrivacyTitle")}
                  </a>{" "}
                  {t("auth.agreePicsConnector")}{" "}
                  <a href={`${MAKER_WEBSITE}/pics`} onClick={openPolicy("/pics")}>
                    {t("auth.agreePicsTitle")}
                  </a>
                </span>
              </label>
              <p className="auth-hint">{t("auth.ageConfirm")}</p>
            </div>
          ) : null}

          <button type="submit" className="ivra-button ivra-button-primary auth-submit" disabled={isLoading}>
            {isLoading ? t("auth.pleaseWait") : submitLabel}
          </button>
        </form>

        {!user ? (
          <footer className="auth-footer">
            {mode === "login" ? (
              <>
                <button type="button" className="auth-link" onClick={() => switchMode("forgot")}>
                  {t("auth.forgotPassword")}
                </button>
                <span>
                  {t("auth.noAccount")}{" "}
                  <button type="button" className="auth-link" onClick={() => switchMode("register")}>
                    {t("auth.createOne")}
                  </button>
                </span>
              </>
            ) : (
              <span>
                {t(mode === "forgot" ? "auth.remembered" : "auth.alreadyHaveAccount")}{" "}
                <button type="button" className="auth-link" onClick={() => switchMode("login")}>
                  {t("auth.signInLink")}
                </button>
              </span>
            )}
          </footer>
        ) : null}

        <button type="button" className="ivra-icon-button auth-close" aria-label="Close auth modal" onClick={close}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}

// The sign-in dialog with its eight forms, opened by any area through the
// session store. Each form is a row of the mode table (authModes.ts); what is
// typed lives in the form hook while the dialog is open and is dropped
// whenever it closes or changes form.

import { Fragment, useState, type FormEvent, type ReactNode } from "react";
import { X } from "lucide-react";

import { fillPlaceholder, isDesktopMode, t, useLang, useOverlayLayer } from "../lib";
import { openUrl } from "../platform";
import { AUTH_MODES, type AuthField, type SubmitContext } from "./authModes";
import { useAuthStore } from "./authStore";
import { CodeField, Field, QrCanvas } from "./fields";
import { isIdentifier } from "./rules";
import type { User } from "./types";
import { useAuthForm, type FormState } from "./useAuthForm";
import "./account.css";

const MAKER_WEBSITE: string = __IVRA_MAKER_WEBSITE__.replace(/\/+$/, "");

const accountTarget = (user: User | null) => user?.email || user?.phone || "your account";

const codeSentHint = (masked: string, otherwise: string) => (masked ? fillPlaceholder(t("auth.codeSentTo"), "target", masked) : otherwise);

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
  const formHook = useAuthForm(open ? mode : null);
  const { form, patch } = formHook;
  const tell = (notice: string | null) => {
    if (notice) store().clearError();
    patch({ notice });
  };

  if (!open) return null;

  const spec = AUTH_MODES[mode];
  const [title, subtitle, submitLabel] = spec.headings(form.totpStep, user);
  const sending = { busy: isLoading };

  // Sends a code: for a password change to the user's phone, for the
  // authenticator to the user's own identifier, otherwise to the one typed.
  const sendCode = async () => {
    if (!spec.codePurpose) return;
    let target: string;
    if (mode === "changePassword") {
      if (!user?.phone) return tell(t("auth.noPhoneLinked"));
      target = user.phone;
    } else if (mode === "totpSetup") {
      const own = user?.email || user?.phone;
      if (!own) return tell(t("auth.noIdentifier"));
      target = own;
    } else {
      if (!isIdentifier(form.identifier)) return tell(t("auth.enterValidTarget"));
      target = form.identifier;
    }
    try {
      const answer = await store().requestVerifyCode(target, spec.codePurpose);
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
    const context: SubmitContext = { ...formHook, actions: store(), user, remember, tell };
    await spec.submit(context);
  };

  const switchMode = (next: typeof mode) => store().setAuthModalMode(next);

  const openPolicy = (path: string) => (event: { preventDefault(): void }) => {
    const url = MAKER_WEBSITE + path;
    event.preventDefault();
    if (isDesktopMode()) void openUrl(url).catch(() => {});
    else window.open(url, "_blank", "noopener,noreferrer");
  };

  const passwordIsNew = mode !== "login";
  const passwordField = (
    key: "currentPassword" | "password" | "confirm",
    label: string,
    placeholder: string,
    autoComplete: string,
    minLength?: number,
  ) => (
    <Field label={label}>
      {(id) => (
        <input
          id={id}
          type="password"
          className="auth-input"
          value={form[key]}
          onChange={(e) => patch({ [key]: e.target.value })}
          placeholder={placeholder}
          autoComplete={autoComplete}
          minLength={minLength}
          required
        />
      )}
    </Field>
  );
  const sections: Record<AuthField, () => ReactNode> = {
    displayName: () => (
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
    ),
    oldCode: () => (
      <CodeField
        label={t(mode === "changeEmail" ? "auth.currentEmailCode" : "auth.currentPhoneCode")}
        placeholder={t("auth.codePlaceholder")}
        value={form.oldCode}
        onChange={(oldCode) => patch({ oldCode })}
        hint={codeSentHint(
          form.oldMaskedTarget,
          // The old code goes to the identifier being changed, so the hint names that one.
          fillPlaceholder(t("auth.enterCodeSentTo"), "target", (mode === "changeEmail" ? user?.email : user?.phone) || accountTarget(user)),
        )}
        send={{ onSend: () => void sendOldCode(), countdown: form.oldCodeCountdown, ...sending }}
      />
    ),
    identifier: () => (
      <Field label={spec.identifier?.label() ?? ""} hint={spec.identifier?.hint?.(user) ?? null}>
        {(id) => (
          <input
            id={id}
            className="auth-input"
            value={form.identifier}
            onChange={(e) => patch({ identifier: e.target.value.trim() })}
            placeholder={spec.identifier?.placeholder(user)}
            autoComplete="username"
            required
          />
        )}
      </Field>
    ),
    currentPassword: () => passwordField("currentPassword", t("auth.currentPassword"), t("auth.currentPassword"), "current-password"),
    password: () =>
      passwordField(
        "password",
        t(mode === "changePassword" ? "auth.newPassword" : "auth.password"),
        t(passwordIsNew ? "auth.newPasswordPlaceholder" : "auth.passwordPlaceholder"),
        passwordIsNew ? "new-password" : "current-password",
        passwordIsNew ? 8 : 1,
      ),
    remember: () => (
      <label className="auth-check">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
        <span>{t("auth.rememberMe")}</span>
      </label>
    ),
    confirm: () => passwordField("confirm", t("auth.confirmPassword"), t("auth.confirmPlaceholder"), "new-password"),
    // Without a phone, a password change is confirmed with the authenticator.
    code: () =>
      mode === "changePassword" && !user?.phone ? (
        <AuthenticatorCode value={form.code} onChange={(code) => patch({ code })} />
      ) : (
        <CodeField
          label={t("auth.verificationCode")}
          placeholder={t("auth.codePlaceholder")}
          value={form.code}
          onChange={(code) => patch({ code })}
          hint={codeSentHint(form.maskedTarget, t("auth.codeValidHint"))}
          send={{ onSend: () => void sendCode(), countdown: form.codeCountdown, ...sending }}
        />
      ),
    secondFactor: () =>
      !form.second.required ? null : form.second.factor === "totp" ? (
        <AuthenticatorCode value={form.secondCode} onChange={(secondCode) => patch({ secondCode })} />
      ) : (
        <CodeField
          label={t("auth.phoneCodeRequired")}
          placeholder={t("auth.phoneSecondFactorPlaceholder")}
          value={form.secondCode}
          onChange={(secondCode) => patch({ secondCode })}
          hint={codeSentHint(form.second.maskedTarget, t("auth.phoneCodeWillSend"))}
          send={{ onSend: () => void sendSecondFactor(), countdown: form.secondCountdown, ...sending }}
        />
      ),
    totpSteps: () =>
      form.totpStep === 1 ? (
        <CodeField
          label={t("auth.verificationCode")}
          placeholder={t("auth.codePlaceholder")}
          value={form.code}
          onChange={(code) => patch({ code })}
          hint={codeSentHint(form.maskedTarget, fillPlaceholder(t("auth.enterCodeSentTo"), "target", accountTarget(user)))}
          send={{ onSend: () => void sendCode(), countdown: form.codeCountdown, ...sending }}
        />
      ) : form.totpStep === 2 ? (
        <TotpScanStep form={form} onAppCode={(appCode) => patch({ appCode })} />
      ) : (
        <TotpBackupStep codes={form.backupCodes} />
      ),
    terms: () => <TermsAgreement agreed={form.agreed} onAgree={(agreed) => patch({ agreed })} openPolicy={openPolicy} />,
  };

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
          {spec.fields.map((field) => (
            <Fragment key={field}>{sections[field]()}</Fragment>
          ))}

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

function AuthenticatorCode({ value, onChange }: { value: string; onChange(value: string): void }) {
  return (
    <CodeField
      label={t("auth.authenticatorCode")}
      placeholder={t("auth.authCodePlaceholder")}
      value={value}
      onChange={onChange}
      hint={t("auth.enterCodeFromApp")}
    />
  );
}

// Authenticator set-up, step 2: the QR code, the secret and the app's code.
function TotpScanStep({ form, onAppCode }: { form: FormState; onAppCode(value: string): void }) {
  return (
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
      <CodeField label={t("auth.sixDigitCode")} placeholder={t("auth.fromAuthApp")} value={form.appCode} onChange={onAppCode} />
    </>
  );
}

// Authenticator set-up, step 3: the one-time backup codes.
function TotpBackupStep({ codes }: { codes: readonly string[] }) {
  return (
    <div className="auth-backup">
      <p className="auth-backup-title">{t("auth.saveBackupCodes")}</p>
      <p className="auth-hint">{t("auth.saveBackupCodesHint")}</p>
      <ul className="auth-backup-codes" aria-label={t("auth.saveBackupCodes")}>
        {codes.map((code) => (
          <li key={code}>
            <code>{code}</code>
          </li>
        ))}
      </ul>
    </div>
  );
}

function TermsAgreement({
  agreed,
  onAgree,
  openPolicy,
}: {
  agreed: boolean;
  onAgree(agreed: boolean): void;
  openPolicy(path: string): (event: { preventDefault(): void }) => void;
}) {
  return (
    <div className="auth-terms">
      <label className="auth-check">
        <input type="checkbox" checked={agreed} onChange={(e) => onAgree(e.target.checked)} />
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
  );
}

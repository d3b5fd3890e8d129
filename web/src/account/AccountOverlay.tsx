// The account page: profile, the account's recovery methods, switching the
// authenticator off and deleting the account.

import { useState } from "react";
import { KeyRound, Mail, ShieldCheck, Smartphone, Trash2, UserRound, X } from "lucide-react";

import { errorMessage, fillPlaceholder, t, toast, useLang, useOverlayLayer } from "../lib";
import { authApi } from "./authApi";
import { useAuthStore } from "./authStore";
import { disableCodeInput, maskPhone, recoveryLevel } from "./rules";
import type { User } from "./types";
import "./account.css";

function ProfileCard({ user }: { user: User | null }) {
  const initial = user?.displayName?.trim().charAt(0).toUpperCase();
  return (
    <section className="ivra-glass-card account-card account-profile">
      <div className="account-avatar" aria-hidden="true">
        {initial ? initial : <UserRound size={26} />}
      </div>
      <div className="account-profile-text">
        <div className="account-name-row">
          <h3 className="account-name">{user ? user.displayName : t("account.guest")}</h3>
          {user?.isAdmin ? (
            <span className="account-tag">
              <ShieldCheck size={12} aria-hidden="true" />
              Verified
            </span>
          ) : null}
        </div>
        <p className="account-contact">{user ? user.email || user.phone || "" : t("account.notSignedIn")}</p>
        <dl className="account-role">
          <dt>{t("account.role")}</dt>
          <dd>{!user ? t("account.guest") : user.isAdmin ? t("account.tierAdmin") : t("account.tierUser")}</dd>
        </dl>
      </div>
    </section>
  );
}

function SecurityCard({ user }: { user: User }) {
  const level = recoveryLevel(user);
  const openAuthModal = useAuthStore((s) => s.openAuthModal);
  const disableTotp = useAuthStore((s) => s.disableTotp);
  const [disableOpen, setDisableOpen] = useState(false);
  const [disableCode, setDisableCode] = useState("");
  const [disabling, setDisabling] = useState(false);

  const submitDisable = async () => {
    if (!disableCode) {
      toast.error(t("security.totpDisableEmpty"));
      return;
    }
    setDisabling(true);
    try {
      await disableTotp(disableCode);
      setDisableOpen(false);
      setDisableCode("");
      toast.success(t("security.totpDisabled"));
    } catch (error) {
      toast.error(errorMessage(error, t("security.totpDisableFailed")));
    } finally {
      setDisabling(false);
    }
  };

  const intro = level === "phone" ? "security.intro.phone" : level === "totp" ? "security.intro.totp" : "security.intro.level0";
  const lost =
    level === "phone" ? "security.recovery.lost.phone" : level === "totp" ? "security.recovery.lost.totp" : "security.recovery.lost.level0";

  return (
    <section className="ivra-glass-card account-card" aria-labelledby="account-security-title">
      <h3 id="account-security-title" className="account-card-title">
        {t("security.title")}
      </h3>
      <p className="account-text">{t(intro)}</p>
      <dl className="account-rows">
        <div className="account-row">
          <dt>
            <Mail size={14} aria-hidden="true" />
            {t("security.email")}
          </dt>
          <dd className={user.email ? "" : "account-muted"}>{user.email || t("security.notLinked")}</dd>
        </div>
        {level === "phone" ? (
          <div className="account-row">
            <dt>
              <Smartphone size={14} aria-hidden="true" />
              {t("security.phone")}
            </dt>
            <dd>{user.phone}</dd>
          </div>
        ) : null}
        {level === "totp" ? (
          <div className="account-row">
            <dt>
              <KeyRound size={14} aria-hidden="true" />
              {t("security.authenticator")}
            </dt>
            <dd className="account-ok">{t("security.enabled")}</dd>
          </div>
        ) : null}
      </dl>

      <div className="account-recovery">
        <p className="account-recovery-title">{t("security.recovery.title")}</p>
        {level === "phone" ? (
          <p className="account-text">{fillPlaceholder(t("security.recovery.phone"), "phone", maskPhone(user.phone!))}</p>
        ) : level === "totp" ? (
          <p className="account-text">{t("security.recovery.totp")}</p>
        ) : (
          <>
            <p className="account-text">{t("security.recovery.level0.phone")}</p>
            <p className="account-text">{t("security.recovery.level0.auth")}</p>
            <p className="account-text">{t("security.recovery.level0.backup")}</p>
          </>
        )}
        <p className="account-warning">{t(lost)}</p>
      </div>

      <div className="account-actions">
        {!user.email ? (
          <button type="button" className="ivra-button" onClick={() => openAuthModal("bind")}>
            {t("security.addEmail")}
          </button>
        ) : null}
        {level === "zero" ? (
          <>
            <button type="button" className="ivra-button" onClick={() => openAuthModal("bind")}>
              {t("security.addPhone")}
            </button>
            <button type="button" className="ivra-button" onClick={() => openAuthModal("totpSetup")}>
              {t("security.setupAuth")}
            </button>
          </>
        ) : null}
        {user.totpEnabled ? (
          <button type="button" className="ivra-button" onClick={() => setDisableOpen((v) => !v)}>
            {t("security.disableAuth")}
          </button>
        ) : null}
      </div>

      {user.totpEnabled && disableOpen ? (
        <form
          className="account-inline-form"
          onSubmit={(event) => {
            event.preventDefault();
            void submitDisable();
          }}
        >
          <p className="account-text">{t("security.totpDisableHint")}</p>
          <div className="auth-input-row">
            <input
              className="auth-input"
              aria-label={t("security.totpDisableHint")}
              value={disableCode}
              onChange={(e) => setDisableCode(disableCodeInput(e.target.value))}
              placeholder={t("auth.codePlaceholder")}
              autoComplete="one-time-code"
              maxLength={10}
            />
            <button type="submit" className="ivra-button ivra-button-danger" disabled={disabling}>
              {disabling ? t("security.totpDisabling") : t("security.totpDisable")}
            </button>
          </div>
        </form>
      ) : null}
    </section>
  );
}

function DeleteZone() {
  const [open, setOpen] = useState(false);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);

  const finish = () => {
    setPassword("");
    setOpen(false);
  };

  const confirmDelete = async () => {
    if (!password.trim()) {
      toast.error(t("account.deletePasswordRequired"));
      return;
    }
    const { token, logout } = useAuthStore.getState();
    if (!token) {
      finish();
      return;
    }
    setBusy(true);
    try {
      await authApi.deleteAccount(token, password);
      toast.success(t("account.deleteSuccess"));
      await logout();
    } catch (error) {
      toast.error(errorMessage(error, t("account.deleteFailed")));
    } finally {
      setBusy(false);
      finish();
    }
  };

  return (
    <section className="account-card account-danger-zone">
      {!open ? (
        <button type="button" className="ivra-button ivra-button-danger" onClick={() => setOpen(true)}>
          <Trash2 size={14} aria-hidden="true" />
          {t("account.deleteAccount")}
        </button>
      ) : (
        <form
          className="account-inline-form"
          onSubmit={(event) => {
            event.preventDefault();
            void confirmDelete();
          }}
        >
          <p className="account-warning">{t("account.deleteAccountWarning")}</p>
          <input
            type="password"
            className="auth-input"
            aria-label={t("account.deletePasswordPlaceholder")}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            placeholder={t("account.deletePasswordPlaceholder")}
            autoComplete="current-password"
          />
          <div className="account-actions">
            <button type="submit" className="ivra-button ivra-button-danger" disabled={busy}>
              {busy ? t("common.loading") : t("account.deleteConfirm")}
            </button>
            <button type="button" className="ivra-button ivra-button-quiet" onClick={finish} disabled={busy}>
              {t("common.cancel")}
            </button>
          </div>
        </form>
      )}
    </section>
  );
}

export function AccountOverlay({ onClose }: { onClose: () => void }) {
  useLang();
  const user = useAuthStore((s) => s.user);
  const openAuthModal = useAuthStore((s) => s.openAuthModal);
  const { layerRef, handleBackdropClick } = useOverlayLayer<HTMLDivElement>(true, onClose);
  const level = recoveryLevel(user);

  const changePassword = () => {
    if (level === "zero") toast.error(t("security.changePasswordNeedsFactor"));
    else openAuthModal("changePassword");
  };

  return (
    <div ref={layerRef} className="ivra-overlay-backdrop" onClick={handleBackdropClick}>
      <div className="ivra-dialog-panel ivra-overlay-panel account-panel" role="dialog" aria-modal="true" aria-label="Account">
        <header className="ivra-overlay-panel-head">
          <h2 className="ivra-overlay-panel-title">{t("account.menu")}</h2>
          <button type="button" className="ivra-icon-button" title={t("auth.close")} aria-label={t("auth.close")} onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="ivra-overlay-panel-body account-body">
          <ProfileCard user={user} />
          <div className="account-actions">
            <button type="button" className="ivra-button" disabled={!user} onClick={changePassword}>
              {t("account.changePassword")}
            </button>
            {user?.email ? (
              <button type="button" className="ivra-button" onClick={() => openAuthModal("changeEmail")}>
                {t("account.changeEmail")}
              </button>
            ) : null}
            {user?.phone ? (
              <button type="button" className="ivra-button" onClick={() => openAuthModal("changePhone")}>
                {t("account.changePhone")}
              </button>
            ) : null}
          </div>
          {user && level === "zero" ? <p className="account-hint">{t("account.levelZeroHint")}</p> : null}
          {user ? <SecurityCard user={user} /> : null}
          <DeleteZone />
        </div>
      </div>
    </div>
  );
}

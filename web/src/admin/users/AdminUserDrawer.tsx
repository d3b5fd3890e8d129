// One account's details, activity and actions, in a panel at the window's
// right edge.

import { X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { errorMessage, ConfirmDialog, fillPlaceholder, t, toast, useLang } from "../../lib";
import { deleteAdminUser, getAdminUser, updateAdminUser, type AdminRecord } from "../adminApi";
import { auditActionLabel, formatAdminTime } from "./auditModel";

type Action = "admin" | "disable" | "enable" | "delete";

interface Detail {
  user: Record<string, unknown> | null;
  downloads: number;
  timeline: Array<{ id: string; type: string; label: string; summary?: string; createdAt: string; ip?: string }>;
}

const str = (value: unknown) => (typeof value === "string" ? value : "");
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

function readDetail(item: AdminRecord): Detail {
  const stats = isRecord(item.stats) ? item.stats : {};
  return {
    user: isRecord(item.user) ? item.user : null,
    downloads: typeof stats.downloadCount === "number" ? stats.downloadCount : 0,
    timeline: (Array.isArray(item.timeline) ? item.timeline : []).filter(isRecord).map((e) => ({
      id: str(e.id),
      type: str(e.type),
      label: str(e.label),
      ...(str(e.summary) ? { summary: str(e.summary) } : {}),
      createdAt: str(e.createdAt),
      ...(str(e.ip) ? { ip: str(e.ip) } : {}),
    })),
  };
}

export interface AdminUserDrawerProps {
  userId: string;
  onClose: () => void;
  onUserUpdated: (record: AdminRecord) => void;
  onUserDeleted: (id: string) => void;
}

const CONFIRM: Record<Action, { title: string; message: string; danger: boolean }> = {
  admin: { title: "adminUsers.confirmAdminTitle", message: "adminUsers.confirmAdminMessage", danger: false },
  disable: { title: "adminUsers.confirmDisableTitle", message: "adminUsers.confirmDisableMessage", danger: true },
  enable: { title: "adminUsers.confirmEnableTitle", message: "adminUsers.confirmEnableMessage", danger: false },
  delete: { title: "adminUsers.confirmDeleteTitle", message: "adminUsers.confirmDeleteMessage", danger: true },
};

export function AdminUserDrawer({ userId, onClose, onUserUpdated, onUserDeleted }: AdminUserDrawerProps) {
  const lang = useLang();
  const [detail, setDetail] = useState<Detail | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [pending, setPending] = useState<Action | null>(null);
  const latest = useRef(0);
  const panelRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const load = useCallback(() => {
    const request = ++latest.current;
    setLoading(true);
    setError(null);
    getAdminUser(userId).then(
      (item) => {
        if (request !== latest.current) return;
        setDetail(readDetail(item));
        setLoading(false);
      },
      (failure) => {
        if (request !== latest.current) return;
        setError(errorMessage(failure, t("adminUsers.loadFailed")));
        setLoading(false);
      },
    );
  }, [userId]);

  useEffect(() => load(), [load]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeRef.current();
    };
    document.addEventListener("keydown", onKey);
    panelRef.current?.focus();
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  const user = detail?.user ?? null;
  const name = user ? str(user.displayName) || str(user.email) : "";

  const run = async () => {
    const action = pending;
    setPending(null);
    if (!action || !user) return;
    setBusy(true);
    try {
      if (action === "delete") {
        await deleteAdminUser(userId);
        toast.success(t("adminUsers.deleted"));
        onUserDeleted(userId);
        onClose();
        return;
      }
      const body = action === "admin" ? { isAdmin: user.isAdmin !== true } : { disabled: action === "disable" };
      const record = await updateAdminUser(userId, body);
      setDetail((current) => (current && current.user ? { ...current, user: { ...current.user, ...record } } : current));
      onUserUpdated(record);
      toast.success(t("adminUsers.updated"));
    } catch (failure) {
      toast.error(errorMessage(failure, t("adminUsers.actionFailed")));
      if ((failure as { status?: unknown })?.status === 400) load();
    } finally {
      setBusy(false);
    }
  };

  const field = (label: string, value: string) => (
    <div className="admin-drawer-field" key={label}>
      <span>{label}</span>
      <strong>{value || "—"}</strong>
    </div>
  );

  const confirm = pending ? CONFIRM[pending] : null;

  return createPortal(
    <>
      <div className="admin-drawer-backdrop" onClick={onClose} />
      <div
        ref={panelRef}
        tabIndex={-1}
        className="admin-drawer ivra-dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-label={t("adminUsers.detailTitle")}
      >
        <header className="admin-drawer-head">
          <h2 className="admin-card-title">{t("adminUsers.detailTitle")}</h2>
          <button type="button" className="admin-icon-button" aria-label={t("adminUsers.detailClose")} onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        <div className="admin-drawer-body">
          {loading ? (
            <p className="admin-state">{t("adminUsers.loading")}</p>
          ) : error ? (
            <p className="admin-state admin-state-error" role="alert">
              {error}
            </p>
          ) : !user ? (
            <p className="admin-state">{t("common.notFound")}</p>
          ) : (
            <>
              <section className="admin-form-section">
                <h3 className="admin-form-title">{t("adminUsers.sectionAccount")}</h3>
                <div className="admin-drawer-grid">
                  {field(t("adminUsers.fieldEmail"), str(user.email))}
                  {field(t("adminUsers.fieldPhone"), str(user.phone))}
                  {field(t("adminUsers.fieldDisplayName"), str(user.displayName))}
                  {field(t("adminUsers.fieldRegistered"), formatAdminTime(str(user.createdAt)))}
                  {field(t("adminUsers.fieldLastActive"), formatAdminTime(str(user.lastActiveAt) || null))}
                  {field(t("adminUsers.fieldLastIp"), str(user.lastIp))}
                  {field(t("adminUsers.fieldRegion"), str(user.region))}
                  {field(t("adminUsers.fieldTotp"), user.totpVerifiedAt ? t("adminUsers.totpEnabled") : t("adminUsers.totpDisabled"))}
                </div>
              </section>
              <section className="admin-form-section">
                <h3 className="admin-form-title">{t("adminUsers.sectionStats")}</h3>
                <div className="admin-stat ivra-glass-card admin-drawer-stat">
                  <span className="admin-stat-label">{t("adminUsers.statDownloads")}</span>
                  <strong className="admin-stat-value">{detail?.downloads ?? 0}</strong>
                </div>
              </section>
              <section className="admin-form-section">
                <h3 className="admin-form-title">{t("adminUsers.sectionActions")}</h3>
                <div className="admin-inline">
                  <button type="button" className="ivra-button" disabled={busy} onClick={() => setPending("admin")}>
                    {user.isAdmin === true ? t("adminUsers.removeAdmin") : t("adminUsers.makeAdmin")}
                  </button>
                  {user.disabledAt ? (
                    <button type="button" className="ivra-button ivra-button-primary" disabled={busy} onClick={() => setPending("enable")}>
                      {t("adminUsers.enable")}
                    </button>
                  ) : (
                    <button type="button" className="ivra-button" disabled={busy} onClick={() => setPending("disable")}>
                      {t("adminUsers.disable")}
                    </button>
                  )}
                  <button type="button" className="ivra-button ivra-button-danger" disabled={busy} onClick={() => setPending("delete")}>
                    {t("adminUsers.deleteAccount")}
                  </button>
                </div>
              </section>
              <section className="admin-form-section">
                <h3 className="admin-form-title">{t("adminUsers.sectionTimeline")}</h3>
                {detail && detail.timeline.length ? (
                  <ol className="admin-timeline">
                    {detail.timeline.map((entry, index) => (
                      <li key={`${entry.id}-${index}`} className="admin-timeline-item">
                        <span
                          className={`admin-timeline-dot admin-timeline-${entry.type === "audit" ? "audit" : "track"}`}
                          aria-hidden="true"
                        />
                        <div className="admin-timeline-text">
                          <span className="admin-timeline-type">{t(`adminUsers.timelineType.${entry.type}`)}</span>
                          <strong title={entry.label}>{auditActionLabel(entry.label, lang)}</strong>
                          {entry.summary ? <span>{entry.summary}</span> : null}
                          <small>{`${formatAdminTime(entry.createdAt)}${entry.ip ? ` · ${entry.ip}` : ""}`}</small>
                        </div>
                      </li>
                    ))}
                  </ol>
                ) : (
                  <p className="admin-state">{t("adminUsers.emptyActivity")}</p>
                )}
              </section>
            </>
          )}
        </div>
      </div>
      <ConfirmDialog
        open={confirm !== null}
        title={confirm ? t(confirm.title) : ""}
        message={confirm ? fillPlaceholder(t(confirm.message), "name", name) : ""}
        confirmLabel={t("common.confirm")}
        cancelLabel={t("common.cancel")}
        variant={confirm?.danger ? "danger" : "default"}
        onConfirm={() => void run()}
        onCancel={() => setPending(null)}
      />
    </>,
    document.body,
  );
}

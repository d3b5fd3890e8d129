// The service's audit entries with an action and a target filter, and their
// CSV export.

import { useEffect, useRef, useState } from "react";

import { errorMessage, t, useLang } from "../../lib";
import { listAuditLogs } from "../adminApi";
import { exportCsv } from "../csv";
import { PageHead, ToneBadge } from "../parts";
import {
  AUDIT_TARGET_TYPES,
  auditActionLabel,
  auditActor,
  auditChangeSummary,
  auditLogCsv,
  auditTargetLabel,
  minuteText,
  readAuditEntry,
  type AuditEntry,
} from "./auditModel";

const AUDIT_LIMIT = 500;

export function AuditLogView() {
  const lang = useLang();
  const [rows, setRows] = useState<AuditEntry[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [action, setAction] = useState("");
  const [targetType, setTargetType] = useState("all");
  const [exporting, setExporting] = useState(false);
  const latest = useRef(0);

  useEffect(() => {
    const request = ++latest.current;
    setLoading(true);
    setError(null);
    listAuditLogs({
      action: action.trim() || undefined,
      targetType: targetType === "all" ? undefined : targetType,
      limit: AUDIT_LIMIT,
    }).then(
      (answer) => {
        if (request !== latest.current) return;
        setRows(answer.items.map(readAuditEntry));
        setTotal(answer.total);
        setLoading(false);
      },
      (failure) => {
        if (request !== latest.current) return;
        setError(errorMessage(failure, t("auditLog.actionFailed")));
        setLoading(false);
      },
    );
  }, [action, targetType]);

  const onExport = async () => {
    if (exporting) return;
    setExporting(true);
    try {
      await exportCsv({
        topic: "audit-log",
        build: () => auditLogCsv(rows),
        successText: t("auditLog.exported"),
        fallbackText: t("auditLog.actionFailed"),
      });
    } finally {
      setExporting(false);
    }
  };

  return (
    <div className="admin-page">
      <PageHead title={t("auditLog.title")} desc={t("auditLog.desc")}>
        {total > 0 ? (
          <>
            <ToneBadge>{total}</ToneBadge>
            <button
              type="button"
              className="ivra-button ivra-button-primary"
              disabled={exporting || rows.length === 0}
              onClick={() => void onExport()}
            >
              {t("auditLog.exportCsv")}
            </button>
          </>
        ) : null}
      </PageHead>
      <div className="admin-workbar admin-workbar-two ivra-glass-card">
        <input
          className="admin-input"
          aria-label={t("auditLog.filterAction")}
          placeholder={t("auditLog.filterAction")}
          value={action}
          onChange={(e) => setAction(e.target.value)}
        />
        <select
          className="admin-input"
          aria-label={t("auditLog.filterType")}
          value={targetType}
          onChange={(e) => setTargetType(e.target.value)}
        >
          <option value="all">{t("auditLog.allTypes")}</option>
          {AUDIT_TARGET_TYPES.map((type) => (
            <option key={type} value={type}>
              {type}
            </option>
          ))}
        </select>
      </div>
      <div className="admin-table-card ivra-glass-card">
        {loading ? (
          <p className="admin-state">{t("auditLog.loading")}</p>
        ) : error ? (
          <p className="admin-state admin-state-error" role="alert">
            {error}
          </p>
        ) : rows.length === 0 ? (
          <div className="admin-empty">
            <strong>{t("auditLog.empty")}</strong>
          </div>
        ) : (
          <table className="admin-table" aria-label={t("auditLog.title")}>
            <thead>
              <tr>
                <th scope="col">{t("auditLog.colTime")}</th>
                <th scope="col">{t("auditLog.colActor")}</th>
                <th scope="col">{t("auditLog.colAction")}</th>
                <th scope="col">{t("auditLog.colTarget")}</th>
                <th scope="col">{t("auditLog.colIp")}</th>
                <th scope="col">{t("auditLog.colChanges")}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row, index) => {
                const changes = auditChangeSummary(row);
                return (
                  <tr key={`${row.id}-${index}`}>
                    <td className="admin-num admin-nowrap">{minuteText(row.createdAt)}</td>
                    <td title={row.actorId}>{auditActor(row)}</td>
                    <td title={row.action}>{auditActionLabel(row.action, lang)}</td>
                    <td title={row.targetId}>
                      {auditTargetLabel(row.targetType, lang)}
                      {row.targetId ? `:${row.targetId.slice(0, 10)}` : ""}
                    </td>
                    <td>{row.ip || "—"}</td>
                    <td className="admin-changes" title={changes}>
                      {changes.slice(0, 60)}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}

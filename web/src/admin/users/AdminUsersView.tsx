// The users section: search, a status filter over the loaded rows, the
// drawer of one account, and the export of all accounts.

import { useEffect, useMemo, useRef, useState } from "react";

import { errorMessage, t } from "../../lib";
import { exportAdminUsers, listAdminUsers } from "../adminApi";
import { exportCsv } from "../csv";
import { PageHead, ToneBadge } from "../parts";
import { AdminUserDrawer } from "./AdminUserDrawer";
import { readUserRow, userLines, type UserRow } from "./auditModel";

export const USER_SEARCH_DEBOUNCE_MS = 300;

type StatusFilter = "all" | "active" | "disabled";

function filterByStatus(rows: readonly UserRow[], status: StatusFilter): UserRow[] {
  if (status === "active") return rows.filter((r) => !r.disabledAt);
  if (status === "disabled") return rows.filter((r) => !!r.disabledAt);
  return [...rows];
}

export function AdminUsersView() {
  const [rows, setRows] = useState<UserRow[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [debounced, setDebounced] = useState("");
  const [status, setStatus] = useState<StatusFilter>("all");
  const [openId, setOpenId] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  // Only the newest request's answer changes what is shown.
  const latest = useRef(0);

  useEffect(() => {
    const timer = setTimeout(() => setDebounced(search), USER_SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [search]);

  useEffect(() => {
    const request = ++latest.current;
    setLoading(true);
    setError(null);
    listAdminUsers(debounced.trim() || undefined).then(
      (answer) => {
        if (request !== latest.current) return;
        setRows(answer.items.map(readUserRow));
        setTotal(answer.total);
        setLoading(false);
      },
      (failure) => {
        if (request !== latest.current) return;
        setError(errorMessage(failure, t("adminUsers.loadFailed")));
        setLoading(false);
      },
    );
  }, [debounced]);

  const shown = useMemo(() => filterByStatus(rows, status), [rows, status]);

  const onExport = async () => {
    if (exporting) return;
    setExporting(true);
    try {
      await exportCsv({
        topic: "users",
        build: () => exportAdminUsers(),
        successText: t("adminUsers.exported"),
        fallbackText: t("adminUsers.actionFailed"),
      });
    } finally {
      setExporting(false);
    }
  };

  return (
    <div className="admin-page">
      <PageHead title={t("adminUsers.title")} desc={t("adminUsers.desc")}>
        {total > 0 ? <ToneBadge>{total}</ToneBadge> : null}
        <button type="button" className="ivra-button ivra-button-primary" disabled={exporting} onClick={() => void onExport()}>
          {t("adminUsers.exportCsv")}
        </button>
      </PageHead>
      <div className="admin-workbar admin-workbar-two ivra-glass-card">
        <input
          className="admin-input"
          aria-label={t("adminUsers.searchPlaceholder")}
          placeholder={t("adminUsers.searchPlaceholder")}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <select
          className="admin-input"
          aria-label={t("adminUsers.colStatus")}
          value={status}
          onChange={(e) => setStatus(e.target.value as StatusFilter)}
        >
          <option value="all">{t("adminUsers.allStatus")}</option>
          <option value="active">{t("adminUsers.statusActive")}</option>
          <option value="disabled">{t("adminUsers.statusDisabled")}</option>
        </select>
      </div>
      <div className="admin-table-card ivra-glass-card">
        {loading ? (
          <p className="admin-state">{t("adminUsers.loading")}</p>
        ) : error ? (
          <p className="admin-state admin-state-error" role="alert">
            {error}
          </p>
        ) : shown.length === 0 ? (
          <div className="admin-empty">
            <strong>{search.trim() || status !== "all" ? t("adminUsers.noResults") : t("adminUsers.noUsers")}</strong>
          </div>
        ) : (
          <table className="admin-table" aria-label={t("adminUsers.title")}>
            <thead>
              <tr>
                <th scope="col">{t("adminUsers.colUser")}</th>
                <th scope="col">{t("adminUsers.colRole")}</th>
                <th scope="col">{t("adminUsers.colStatus")}</th>
                <th scope="col">{t("adminUsers.colDownloads")}</th>
                <th scope="col">{t("adminUsers.colJoined")}</th>
                <th scope="col">{t("adminUsers.colActions")}</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((row) => {
                const [first, second] = userLines(row);
                return (
                  <tr key={row.id} className="admin-row-clickable" onClick={() => setOpenId(row.id)}>
                    <td>
                      <strong className="admin-row-title">{first}</strong>
                      {second !== null ? <span className="admin-row-meta">{second}</span> : null}
                    </td>
                    <td>
                      <ToneBadge tone={row.isAdmin ? "good" : undefined}>
                        {row.isAdmin ? t("adminUsers.roleAdmin") : t("adminUsers.roleUser")}
                      </ToneBadge>
                    </td>
                    <td>
                      <ToneBadge tone={row.disabledAt ? "bad" : "good"}>
                        {row.disabledAt ? t("adminUsers.statusDisabled") : t("adminUsers.statusActive")}
                      </ToneBadge>
                    </td>
                    <td className="admin-num">{row.downloadCount}</td>
                    <td className="admin-num">{row.createdAt.slice(0, 10)}</td>
                    <td>
                      <button
                        type="button"
                        className="ivra-button"
                        onClick={(event) => {
                          event.stopPropagation();
                          setOpenId(row.id);
                        }}
                      >
                        {t("adminUsers.view")}
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </div>
      {openId ? (
        <AdminUserDrawer
          userId={openId}
          onClose={() => setOpenId(null)}
          onUserUpdated={(record) => {
            const updated = readUserRow(record);
            setRows((list) => list.map((r) => (r.id === updated.id ? updated : r)));
          }}
          onUserDeleted={(id) => {
            setRows((list) => list.filter((r) => r.id !== id));
            setTotal((n) => Math.max(0, n - 1));
          }}
        />
      ) : null}
    </div>
  );
}

// Status and replacement of the service's Notion integration key. The key
// is typed once and sent; only the service's masked form is ever shown.

import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";

import { errorMessage, toast } from "../lib";
import { getNotionKeyStatus, saveNotionKey, type NotionKeyStatus } from "./adminApi";
import { PageHead, SectionCard } from "./parts";

export function keyStatusLine(status: NotionKeyStatus | null): string {
  if (!status?.configured) return "未配置——从 Notion 后台复制 integration token 后保存";
  let line = `已配置（${status.masked}${status.source === "db" ? " · 数据库" : " · 服务器环境变量"}）`;
  if (status.updatedAt) {
    const when = new Date(status.updatedAt);
    if (!Number.isNaN(when.getTime())) line += ` · 更新于 ${when.toLocaleString("zh-CN")}`;
  }
  return line;
}

export function AdminSettingsView() {
  const [status, setStatus] = useState<NotionKeyStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [key, setKey] = useState("");
  const [saving, setSaving] = useState(false);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setStatus(await getNotionKeyStatus());
    } catch (error) {
      setStatus(null);
      toast.error(errorMessage(error, "读取设置失败"));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const save = async () => {
    if (saving) return;
    const value = key.trim();
    if (!value) {
      toast.error("先粘贴 Notion API key");
      return;
    }
    setSaving(true);
    try {
      const answer = await saveNotionKey(value);
      toast.success(`已保存（${answer.masked}）`);
      setKey("");
      void load();
    } catch (error) {
      toast.error(errorMessage(error, "保存失败：key 需要是 Notion internal integration token（ntn_… 或 secret_… 开头）"));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="admin-page">
      <PageHead title="Settings" desc="Notion 集成与后台配置。" />
      <SectionCard title="Notion API Key" className="admin-settings-card">
        <button type="button" className="ivra-button ivra-button-quiet admin-card-action" title="刷新状态" onClick={() => void load()}>
          <RefreshCw size={14} aria-hidden="true" />
          刷新
        </button>
        {loading ? (
          <p className="admin-state">读取中…</p>
        ) : (
          <div className="admin-settings-rows">
            <div className="admin-settings-row">
              <span className="admin-settings-label">当前状态</span>
              <span className="admin-settings-value">{keyStatusLine(status)}</span>
            </div>
            <div className="admin-settings-row">
              <span className="admin-settings-label">新 key</span>
              <span className="admin-settings-value admin-settings-entry">
                <input
                  className="admin-input"
                  type="password"
                  autoComplete="off"
                  spellCheck={false}
                  aria-label="新 key"
                  placeholder="ntn_xxxxxxxxxxxxxxxxxxxx…"
                  value={key}
                  onChange={(event) => setKey(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === "Enter" && !saving) void save();
                  }}
                />
                <button type="button" className="ivra-button ivra-button-primary" disabled={saving} onClick={() => void save()}>
                  {saving ? "保存中…" : "保存"}
                </button>
              </span>
            </div>
            <p className="admin-hint">
              key 存在服务器数据库（只显示掩码）。换 key 在此直接改，立即生效，无需 SSH。 Notion 后台：Settings → Connections → 对应
              integration → 复制 Internal Integration Secret。
            </p>
          </div>
        )}
      </SectionCard>
    </div>
  );
}

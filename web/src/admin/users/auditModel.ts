// Labels, time texts, change summaries and CSV lines of the users list and
// the audit log.

import { t, type Lang } from "../../lib";
import { toCsv } from "../csv";

type LabelTable = Record<string, readonly [en: string, zh: string]>;

const AUDIT_ACTION_LABELS: LabelTable = {
  "auth.login": ["User login", "用户登录"],
  "auth.login_failed": ["Login failed", "登录失败"],
  "auth.register": ["New registration", "新用户注册"],
  "auth.bind": ["Identifier bound", "绑定登录标识"],
  "auth.change_email": ["Email changed", "更换邮箱"],
  "auth.change_phone": ["Phone changed", "更换手机号"],
  "auth.change_password": ["Password changed", "修改密码"],
  "auth.reset_password": ["Password reset", "重置密码"],
  "auth.totp_init": ["TOTP enabled", "开启动态口令"],
  "auth.totp_confirm": ["TOTP verified", "动态口令验证"],
  "auth.totp_disable": ["TOTP disabled", "关闭动态口令"],
  "admin.user.patch": ["User updated by admin", "管理员更新用户"],
  "admin.user.delete": ["User deleted by admin", "管理员删除用户"],
  "admin.plugin.create": ["Plugin created", "创建插件"],
  "admin.plugin.patch": ["Plugin updated", "更新插件"],
  "admin.package.upload": ["Package uploaded", "上传安装包"],
  "admin.navigation.create": ["Navigation created", "创建导航"],
  "admin.navigation.patch": ["Navigation updated", "更新导航"],
  "admin.navigation.delete": ["Navigation deleted", "删除导航"],
  "admin.marketing.create": ["Placement created", "创建营销位"],
  "admin.marketing.patch": ["Placement updated", "更新营销位"],
  "admin.marketing.delete": ["Placement deleted", "删除营销位"],
  "admin.content.create": ["Content created", "创建内容"],
  "admin.content.patch": ["Content updated", "更新内容"],
  "admin.content.delete": ["Content deleted", "删除内容"],
  "download.package": ["Plugin downloaded", "下载插件"],
  install: ["Installed", "安装插件"],
  app_launch: ["App launched", "打开应用"],
  content_view: ["Viewed content", "浏览内容"],
  download: ["Downloaded", "下载"],
  app_action: ["App action", "应用操作"],
};

const AUDIT_TARGET_LABELS: LabelTable = {
  user: ["User", "用户"],
  plugin: ["Plugin", "插件"],
  content: ["Content", "内容"],
  navigation: ["Navigation", "导航"],
  marketing: ["Placement", "营销位"],
  package: ["Package", "安装包"],
};

export const AUDIT_TARGET_TYPES = ["user", "plugin", "content", "navigation", "marketing", "package"] as const;

const label = (table: LabelTable, name: string, lang: Lang) => {
  const known = Object.prototype.hasOwnProperty.call(table, name) ? table[name] : undefined;
  return known ? known[lang === "zh" ? 1 : 0] : name;
};

export const auditActionLabel = (name: string, lang: Lang) => label(AUDIT_ACTION_LABELS, name, lang);
export const auditTargetLabel = (name: string, lang: Lang) => label(AUDIT_TARGET_LABELS, name, lang);

// UTC date and time to the minute.
export function minuteText(iso: string): string {
  return iso.slice(0, 16).replace("T", " ");
}

export function formatAdminTime(iso: string | null | undefined): string {
  return iso ? minuteText(iso) : t("adminUsers.never");
}

export interface AuditEntry {
  id: string;
  createdAt: string;
  actorId?: string;
  actorEmail?: string;
  action: string;
  targetType: string;
  targetId?: string;
  ip?: string;
  before?: unknown;
  after?: unknown;
}

const str = (value: unknown) => (typeof value === "string" ? value : "");
const opt = (value: unknown) => (typeof value === "string" && value ? value : undefined);

export function readAuditEntry(record: Record<string, unknown>): AuditEntry {
  const entry: AuditEntry = {
    id: str(record.id),
    createdAt: str(record.createdAt),
    action: str(record.action),
    targetType: str(record.targetType),
  };
  const actorId = opt(record.actorId);
  const actorEmail = opt(record.actorEmail);
  const targetId = opt(record.targetId);
  const ip = opt(record.ip);
  if (actorId) entry.actorId = actorId;
  if (actorEmail) entry.actorEmail = actorEmail;
  if (targetId) entry.targetId = targetId;
  if (ip) entry.ip = ip;
  if (record.before !== undefined && record.before !== null) entry.before = record.before;
  if (record.after !== undefined && record.after !== null) entry.after = record.after;
  return entry;
}

const json = (value: unknown) => (value === undefined ? "" : JSON.stringify(value));

export function auditChangeSummary(entry: Pick<AuditEntry, "before" | "after">): string {
  const b = json(entry.before);
  const a = json(entry.after);
  if (!b && !a) return "—";
  if (b && a) return `${b} → ${a}`;
  return b ? `${b} → —` : `→ ${a}`;
}

export function auditActor(entry: AuditEntry): string {
  return entry.actorEmail || (entry.actorId ? entry.actorId.slice(0, 12) : t("auditLog.anonymous"));
}

export function auditLogCsv(rows: readonly AuditEntry[]): string {
  return toCsv([
    ["time", "actor", "action", "targetType", "targetId", "ip", "before", "after"],
    ...rows.map((r) => [
      r.createdAt,
      r.actorEmail || r.actorId || "",
      r.action,
      r.targetType,
      r.targetId ?? "",
      r.ip ?? "",
      JSON.stringify(r.before ?? {}),
      JSON.stringify(r.after ?? {}),
    ]),
  ]);
}

export interface UserRow {
  id: string;
  email?: string;
  phone?: string;
  displayName?: string;
  isAdmin: boolean;
  disabledAt?: string;
  downloadCount: number;
  createdAt: string;
}

export function readUserRow(record: Record<string, unknown>): UserRow {
  const row: UserRow = {
    id: str(record.id),
    isAdmin: record.isAdmin === true,
    downloadCount: typeof record.downloadCount === "number" ? record.downloadCount : 0,
    createdAt: str(record.createdAt),
  };
  for (const key of ["email", "phone", "displayName", "disabledAt"] as const) {
    const value = opt(record[key]);
    if (value) row[key] = value;
  }
  return row;
}

// The user column's two lines; the second is null when there is none.
export function userLines(row: Pick<UserRow, "email" | "phone" | "displayName">): [string, string | null] {
  const first = row.email || row.phone || "—";
  if (!row.displayName && !row.email) return [first, null];
  const parts = [row.displayName, row.email ? row.phone : undefined].filter((p): p is string => !!p);
  return [first, parts.length ? parts.join(" · ") : "—"];
}

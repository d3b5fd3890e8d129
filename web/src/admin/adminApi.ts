// The staff calls of the maker's service under /api/v1/admin/. JSON calls go
// through apiFetch; uploads send multipart bodies themselves, with only the
// Authorization header, and never end the session on a 401 or 403.

import { errorMessage, API_BASE_URL, apiFetch, getAuthHeader, type ApiError } from "../lib";

export type AdminRecord = Record<string, unknown>;

export interface ListAnswer<T = AdminRecord> {
  items: T[];
  total: number;
}

interface TrendPoint {
  date: string;
  count: number;
}

export interface OverviewRecord {
  users: { total: number; active: number; trend: TrendPoint[] };
  downloads: { total: number; trend: TrendPoint[]; topPlugins: Array<{ pluginId: string; count: number }> };
  contentViews: {
    total: number;
    items: Array<{ postId: string; count: number; title?: string; type?: string; thumbnailUrl?: string }>;
  };
  events: { total: number };
}

export interface FunnelRecord {
  range: string;
  funnel: Array<{ step: string; count: number }>;
  retention: { installed: number; retained7: number; retained30: number; rate7: number; rate30: number };
}

export interface NotionKeyStatus {
  configured: boolean;
  masked: string;
  source: string;
  updatedAt?: string;
}

const JSON_HEADERS = { "Content-Type": "application/json" };
const enc = encodeURIComponent;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const records = (value: unknown): AdminRecord[] => list(value).filter(isRecord);

// Standard query encoding; no keys, no "?".
function withQuery(path: string, query: Record<string, string | number | undefined | null>): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null || value === "") continue;
    params.append(key, String(value));
  }
  const encoded = params.toString();
  return encoded ? `${path}?${encoded}` : path;
}

function readList(answer: unknown): ListAnswer {
  const body = isRecord(answer) ? answer : {};
  return { items: records(body.items), total: num(body.total) };
}

function readItem(answer: unknown): AdminRecord {
  const body = isRecord(answer) ? answer : {};
  return isRecord(body.item) ? body.item : {};
}

function trend(value: unknown): TrendPoint[] {
  return records(value).map((point) => ({ date: text(point.date), count: num(point.count) }));
}

// Missing or mistyped members read as empty or 0.
export function readOverview(answer: unknown): OverviewRecord | null {
  if (!isRecord(answer)) return null;
  const users = isRecord(answer.users) ? answer.users : {};
  const downloads = isRecord(answer.downloads) ? answer.downloads : {};
  const views = isRecord(answer.contentViews) ? answer.contentViews : {};
  const events = isRecord(answer.events) ? answer.events : {};
  const optional = (value: unknown) => (typeof value === "string" && value ? value : undefined);
  return {
    users: { total: num(users.total), active: num(users.active), trend: trend(users.trend) },
    downloads: {
      total: num(downloads.total),
      trend: trend(downloads.trend),
      topPlugins: records(downloads.topPlugins).map((p) => ({ pluginId: text(p.pluginId), count: num(p.count) })),
    },
    contentViews: {
      total: num(views.total),
      items: records(views.items).map((item) => ({
        postId: text(item.postId),
        count: num(item.count),
        title: optional(item.title),
        type: optional(item.type),
        thumbnailUrl: optional(item.thumbnailUrl),
      })),
    },
    events: { total: num(events.total) },
  };
}

export function readFunnel(answer: unknown): FunnelRecord | null {
  if (!isRecord(answer)) return null;
  const retention = isRecord(answer.retention) ? answer.retention : {};
  return {
    range: text(answer.range),
    funnel: records(answer.funnel).map((s) => ({ step: text(s.step), count: num(s.count) })),
    retention: {
      installed: num(retention.installed),
      retained7: num(retention.retained7),
      retained30: num(retention.retained30),
      rate7: num(retention.rate7),
      rate30: num(retention.rate30),
    },
  };
}

function readKeyStatus(answer: unknown): NotionKeyStatus {
  const body = isRecord(answer) ? answer : {};
  const status: NotionKeyStatus = {
    configured: body.configured === true,
    masked: text(body.masked),
    source: text(body.source),
  };
  if (typeof body.updatedAt === "string" && body.updatedAt) status.updatedAt = body.updatedAt;
  return status;
}

// ---- uploads ----

type Field = [name: string, value: string | Blob, fileName?: string];

interface UploadSpec {
  method: "POST" | "DELETE";
  path: string;
  fields?: Field[];
  timeoutMs: number;
  fallback: string;
  readAnswer: boolean;
}

async function uploadRequest(spec: UploadSpec): Promise<unknown> {
  let body: FormData | undefined;
  if (spec.fields) {
    body = new FormData();
    for (const [name, value, fileName] of spec.fields) {
      if (typeof value === "string") body.append(name, value);
      else if (fileName !== undefined) body.append(name, value, fileName);
      else body.append(name, value);
    }
  }
  const headers: Record<string, string> = {};
  const auth = getAuthHeader();
  if (auth) headers.Authorization = auth;
  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new DOMException(`The upload timed out after ${spec.timeoutMs} ms`, "TimeoutError")),
    spec.timeoutMs,
  );
  try {
    const response = await fetch(API_BASE_URL + spec.path, { method: spec.method, headers, body, signal: controller.signal });
    if (!response.ok) {
      let code = "UNKNOWN_ERROR";
      let message = `Request failed with status ${response.status}`;
      try {
        const envelope = (JSON.parse(await response.text()) as { error?: unknown })?.error;
        if (isRecord(envelope)) {
          if (typeof envelope.code === "string" && envelope.code) code = envelope.code;
          if (typeof envelope.message === "string" && envelope.message) message = envelope.message;
        }
      } catch {
        // not JSON: the generic code and message stay
      }
      const error: ApiError = { code, message, status: response.status };
      throw error;
    }
    if (!spec.readAnswer) return undefined;
    return JSON.parse(await response.text());
  } catch (error) {
    if (typeof error === "object" && error !== null && typeof (error as ApiError).status === "number" && (error as ApiError).status > 0) {
      throw error;
    }
    const failure: ApiError = { code: "NETWORK_ERROR", message: errorMessage(error, spec.fallback), status: 0 };
    throw failure;
  } finally {
    clearTimeout(timer);
  }
}

function fileField(name: string, file: Blob): Field {
  const fileName = (file as File).name;
  return typeof fileName === "string" && fileName ? [name, file, fileName] : [name, file];
}

// ---- the calls ----

export async function listAdminPlugins(): Promise<AdminRecord[]> {
  return readList(await apiFetch("/api/v1/admin/plugins", { timeoutMs: 30000 })).items;
}

export async function createAdminPlugin(record: AdminRecord): Promise<AdminRecord> {
  const answer = await apiFetch("/api/v1/admin/plugins", {
    method: "POST",
    body: JSON.stringify(record),
    headers: JSON_HEADERS,
    timeoutMs: 30000,
  });
  return readItem(answer);
}

export async function updateAdminPlugin(id: string, changes: AdminRecord): Promise<AdminRecord> {
  const answer = await apiFetch(`/api/v1/admin/plugins/${enc(id)}`, {
    method: "PATCH",
    body: JSON.stringify(changes),
    timeoutMs: 30000,
  });
  return readItem(answer);
}

export async function uploadPackage(
  id: string,
  input: { version: string; platform?: string; isPublished?: boolean; file: Blob },
): Promise<AdminRecord> {
  const answer = await uploadRequest({
    method: "POST",
    path: `/api/v1/admin/plugins/${enc(id)}/packages`,
    fields: [
      ["version", input.version],
      ["platform", input.platform || "UNIVERSAL"],
      ["isPublished", input.isPublished ? "true" : "false"],
      fileField("file", input.file),
    ],
    timeoutMs: 60000,
    fallback: "Package upload failed",
    readAnswer: true,
  });
  return readItem(answer);
}

export async function uploadLanguageFile(
  id: string,
  input: { language: string; fileType: string; version: string; file: Blob },
): Promise<{ item: AdminRecord; retired: unknown[] }> {
  const answer = await uploadRequest({
    method: "POST",
    path: `/api/v1/admin/plugins/${enc(id)}/language-files`,
    fields: [
      ["language", input.language],
      ["fileType", input.fileType],
      ["version", input.version],
      fileField("file", input.file),
      ["immediate", "true"],
    ],
    timeoutMs: 60000,
    fallback: "Language file upload failed",
    readAnswer: true,
  });
  return { item: readItem(answer), retired: list(isRecord(answer) ? answer.retired : undefined) };
}

export async function deactivateLanguageFile(id: string, fileId: string): Promise<void> {
  await uploadRequest({
    method: "DELETE",
    path: `/api/v1/admin/plugins/${enc(id)}/language-files/${enc(fileId)}`,
    timeoutMs: 15000,
    fallback: "Failed to deactivate language file",
    readAnswer: false,
  });
}

export async function uploadAdminImage(file: Blob): Promise<{ url: string }> {
  const answer = await uploadRequest({
    method: "POST",
    path: "/api/v1/admin/uploads/images",
    fields: [fileField("image", file)],
    timeoutMs: 30000,
    fallback: "Image upload failed",
    readAnswer: true,
  });
  return { url: isRecord(answer) ? text(answer.url) : "" };
}

const UPLOADED_IMAGE = /\/api\/v1\/uploads\/images\/([A-Za-z0-9_-]+\.(?:jpg|jpeg|png|webp|gif))$/;

// The name of a picture this service stored, from its address; else null.
export function uploadedImageName(url: string): string | null {
  return UPLOADED_IMAGE.exec(url)?.[1] ?? null;
}

export async function deleteAdminImage(url: string): Promise<void> {
  const name = uploadedImageName(url);
  if (!name) return;
  await apiFetch(`/api/v1/admin/uploads/images/${enc(name)}`, { method: "DELETE", timeoutMs: 30000 });
}

export async function listAdminUsers(search?: string): Promise<ListAnswer> {
  return readList(await apiFetch(withQuery("/api/v1/admin/users", { q: search }), { timeoutMs: 30000 }));
}

export async function getAdminUser(id: string): Promise<AdminRecord> {
  return readItem(await apiFetch(`/api/v1/admin/users/${enc(id)}`, { timeoutMs: 30000 }));
}

export async function updateAdminUser(id: string, changes: AdminRecord): Promise<AdminRecord> {
  const answer = await apiFetch(`/api/v1/admin/users/${enc(id)}`, {
    method: "PATCH",
    body: JSON.stringify(changes),
    timeoutMs: 30000,
  });
  return readItem(answer);
}

export async function deleteAdminUser(id: string): Promise<void> {
  await apiFetch(`/api/v1/admin/users/${enc(id)}`, { method: "DELETE", timeoutMs: 30000 });
}

// The users' CSV as the service writes it. A hung export ends after a minute,
// so the button that started it comes back.
export async function exportAdminUsers(timeoutMs = 60000): Promise<string> {
  const headers: Record<string, string> = {};
  const auth = getAuthHeader();
  if (auth) headers.Authorization = auth;
  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new DOMException(`The export timed out after ${timeoutMs} ms`, "TimeoutError")),
    timeoutMs,
  );
  let response: Response;
  let body: string;
  try {
    response = await fetch(API_BASE_URL + "/api/v1/admin/users/export", { headers, signal: controller.signal });
    body = await response.text();
  } catch (error) {
    const failure: ApiError = { code: "NETWORK_ERROR", message: errorMessage(error, "Export failed"), status: 0 };
    throw failure;
  } finally {
    clearTimeout(timer);
  }
  if (!response.ok) throw new Error(`Export failed (${response.status})`);
  return body;
}

export async function listAuditLogs(filter: { action?: string; targetType?: string; limit?: number } = {}): Promise<ListAnswer> {
  const path = withQuery("/api/v1/admin/audit-logs", {
    action: filter.action,
    targetType: filter.targetType,
    limit: filter.limit,
  });
  return readList(await apiFetch(path, { timeoutMs: 30000 }));
}

export async function getAdminOverview(range = "30d"): Promise<OverviewRecord | null> {
  return readOverview(await apiFetch(`/api/v1/admin/overview?range=${enc(range)}`, { timeoutMs: 30000 }));
}

export async function getFunnel(range = "30d"): Promise<FunnelRecord | null> {
  return readFunnel(await apiFetch(`/api/v1/admin/funnel?range=${enc(range)}`, { timeoutMs: 30000 }));
}

export async function getNotionKeyStatus(): Promise<NotionKeyStatus> {
  return readKeyStatus(await apiFetch("/api/v1/admin/settings/notion-api-key", { timeoutMs: 30000 }));
}

export async function saveNotionKey(value: string): Promise<NotionKeyStatus> {
  const answer = await apiFetch("/api/v1/admin/settings/notion-api-key", {
    method: "PUT",
    body: JSON.stringify({ value }),
    headers: JSON_HEADERS,
    timeoutMs: 30000,
  });
  return readKeyStatus(answer);
}

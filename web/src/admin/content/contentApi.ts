// The content service's staff calls and how a post is saved there.

import type { Story } from "../../hub";
import { errorMessage, apiFetch } from "../../lib";
import { entryFromStory, type EntryPayload } from "./contentModel";

export interface AdminEntry {
  id: string;
  slug: string;
  [member: string]: unknown;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const enc = encodeURIComponent;

export async function listAdminContentEntries(): Promise<AdminEntry[]> {
  const answer = await apiFetch("/api/v1/admin/content-entries", { timeoutMs: 30000 });
  const items = isRecord(answer) && Array.isArray(answer.items) ? answer.items : [];
  return items.filter((item): item is AdminEntry => isRecord(item) && typeof item.id === "string" && typeof item.slug === "string");
}

async function createAdminContentEntry(entry: EntryPayload): Promise<Record<string, unknown>> {
  const answer = await apiFetch("/api/v1/admin/content-entries", {
    method: "POST",
    body: JSON.stringify(entry),
    timeoutMs: 30000,
  });
  return isRecord(answer) && isRecord(answer.item) ? answer.item : {};
}

async function updateAdminContentEntry(id: string, changes: EntryPayload): Promise<Record<string, unknown>> {
  const answer = await apiFetch(`/api/v1/admin/content-entries/${enc(id)}`, {
    method: "PATCH",
    body: JSON.stringify(changes),
    timeoutMs: 30000,
  });
  return isRecord(answer) && isRecord(answer.item) ? answer.item : {};
}

export async function deleteAdminContentEntry(id: string): Promise<void> {
  await apiFetch(`/api/v1/admin/content-entries/${enc(id)}`, { method: "DELETE", timeoutMs: 30000 });
}

export async function getContentViewCounts(): Promise<Record<string, number>> {
  const answer = await apiFetch("/api/v1/admin/content-views", { timeoutMs: 30000 });
  const counts = isRecord(answer) && isRecord(answer.counts) ? answer.counts : {};
  const result: Record<string, number> = {};
  for (const [id, count] of Object.entries(counts)) if (typeof count === "number" && Number.isFinite(count)) result[id] = count;
  return result;
}

export async function findAdminEntryBySlug(slug: string): Promise<AdminEntry | null> {
  return (await listAdminContentEntries()).find((entry) => entry.slug === slug) ?? null;
}

export const TAKEN_DOWN = "已下架（缺少有效 targetUrl）";
export const KEPT_LOCAL = "缺少有效 Notion/外部链接 URL — 仅保留本地";
export const SYNC_FAILED = "同步到服务器失败";

export interface SyncResult {
  synced: boolean;
  reason?: string;
  // The service copy was unpublished because the post has no valid link.
  takenDown?: boolean;
}

// `createOnly`: the post has never reached the service, so an entry found
// under its slug belongs to another post and must not be overwritten.
export async function saveStoryToService(post: Story, options: { createOnly?: boolean } = {}): Promise<SyncResult> {
  try {
    const payload = entryFromStory(post);
    const existing = await findAdminEntryBySlug(post.id);
    if (!payload) {
      if (existing && !options.createOnly) {
        await updateAdminContentEntry(existing.id, { isPublished: false });
        return { synced: true, reason: TAKEN_DOWN, takenDown: true };
      }
      return { synced: false, reason: KEPT_LOCAL };
    }
    if (existing) {
      if (options.createOnly) return { synced: false, reason: "An entry with this slug exists" };
      await updateAdminContentEntry(existing.id, payload);
    } else {
      await createAdminContentEntry({ slug: post.id, ...payload });
    }
    return { synced: true };
  } catch (error) {
    return { synced: false, reason: errorMessage(error, SYNC_FAILED) };
  }
}

// The console's content section: the hub posts with filters and sorting,
// creation, deletion, and the editor over the list.

import { Pencil, Plus, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";

import { PLACEMENT_NAMES, postsStore, type Story } from "../../hub";
import { errorMessage, ConfirmDialog, Picture, toast } from "../../lib";
import { PageHead } from "../parts";
import { ContentEditorPanel, StatusBadge } from "./ContentEditorPanel";
import {
  deleteAdminContentEntry,
  findAdminEntryBySlug,
  getContentViewCounts,
  listAdminContentEntries,
  saveStoryToService,
} from "./contentApi";
import { PLACEMENT_LABELS, STATUSES, STATUS_LABELS, TYPE_LABELS, effectiveStatus, newPost } from "./contentModel";

export interface ContentEditorProps {
  posts: Story[];
  editingContentId: string | null;
  cropContentId: string | null;
  setEditingContentId: (id: string | null) => void;
  setCropContentId: (id: string | null) => void;
  setContentPosts: (next: Story[] | ((posts: Story[]) => Story[])) => void;
  updateContentPost: (id: string, changes: Partial<Story>) => void;
}

export type SortKey = "title" | "status" | "views" | "date";

interface ListFilter {
  search: string;
  status: string;
  placement: string;
  sortKey: SortKey;
  ascending: boolean;
}

function shownPosts(posts: readonly Story[], filter: ListFilter, views: Record<string, number>, now = new Date()): Story[] {
  const text = filter.search.trim().toLowerCase();
  const shown = posts.filter((post) => {
    if (filter.status !== "all" && effectiveStatus(post, now) !== filter.status) return false;
    if (filter.placement !== "all" && post.placements?.[filter.placement]?.active !== true) return false;
    if (text && ![post.title, post.kicker, post.body].some((v) => (v ?? "").toLowerCase().includes(text))) return false;
    return true;
  });
  const compare = (a: Story, b: Story): number => {
    switch (filter.sortKey) {
      case "title":
        return (a.title ?? "").localeCompare(b.title ?? "");
      case "status": {
        const sa = effectiveStatus(a, now);
        const sb = effectiveStatus(b, now);
        return sa < sb ? -1 : sa > sb ? 1 : 0;
      }
      case "views":
        return (views[a.id] ?? 0) - (views[b.id] ?? 0);
      default:
        return (a.publishDate ?? "") < (b.publishDate ?? "") ? -1 : (a.publishDate ?? "") > (b.publishDate ?? "") ? 1 : 0;
    }
  };
  return [...shown].sort((a, b) => (filter.ascending ? compare(a, b) : -compare(a, b)));
}

function nextSort(current: { sortKey: SortKey; ascending: boolean }, key: SortKey): { sortKey: SortKey; ascending: boolean } {
  if (current.sortKey === key) return { sortKey: key, ascending: !current.ascending };
  return { sortKey: key, ascending: key !== "date" };
}

const HEADERS: Array<[SortKey | null, string]> = [
  ["title", "内容"],
  ["status", "状态"],
  ["views", "Views"],
  ["date", "日期"],
  [null, "位置"],
  [null, "封面"],
  [null, ""],
];

export function ContentEditor(props: ContentEditorProps) {
  const { posts, editingContentId, cropContentId, setEditingContentId, setCropContentId, setContentPosts, updateContentPost } = props;
  const [views, setViews] = useState<Record<string, number>>({});
  const [serviceSlugs, setServiceSlugs] = useState<ReadonlySet<string>>(new Set());
  const [search, setSearch] = useState("");
  const [status, setStatus] = useState("all");
  const [placement, setPlacement] = useState("all");
  const [sort, setSort] = useState<{ sortKey: SortKey; ascending: boolean }>({ sortKey: "date", ascending: false });
  const [deleting, setDeleting] = useState<Story | null>(null);
  const [savedVersion, setSavedVersion] = useState(0);
  const newIds = useRef(new Set<string>()).current;

  useEffect(() => {
    getContentViewCounts().then(setViews, () => setViews({}));
    listAdminContentEntries().then(
      (entries) => setServiceSlugs(new Set(entries.map((e) => e.slug))),
      () => undefined,
    );
  }, []);

  const shown = useMemo(
    () => shownPosts(posts, { search, status, placement, ...sort }, views),
    [posts, search, status, placement, sort, views],
  );
  const editing = editingContentId ? (posts.find((p) => p.id === editingContentId) ?? null) : null;

  const create = () => {
    const post = newPost(posts);
    newIds.add(post.id);
    setContentPosts((list) => [post, ...list]);
    setEditingContentId(post.id);
  };

  const closeIfShown = (id: string) => {
    if (editingContentId === id) setEditingContentId(null);
    if (cropContentId === id) setCropContentId(null);
  };

  const takeOffline = (post: Story) => {
    setDeleting(null);
    const placements = Object.fromEntries(Object.entries(post.placements ?? {}).map(([name, p]) => [name, { ...p, active: false }]));
    const changes: Partial<Story> = { placements, status: "archived", updatedAt: "Now", editorDirty: true };
    updateContentPost(post.id, changes);
    closeIfShown(post.id);
    // The edit stays marked until the service holds it, so a refresh cannot
    // bring the post back meanwhile; once it does, the post follows the service again.
    void saveStoryToService({ ...post, ...changes }).then((result) => {
      if (result.synced) updateContentPost(post.id, { editorDirty: false, placementsDirty: false, imageSrcDirty: false });
      else toast.error(result.reason || "同步到服务器失败");
    });
  };

  const deleteForever = async (post: Story) => {
    setDeleting(null);
    try {
      const entry = await findAdminEntryBySlug(post.id);
      if (entry) await deleteAdminContentEntry(entry.id);
      postsStore.getState().removePost(post.id);
      newIds.delete(post.id);
      closeIfShown(post.id);
      toast.success("已彻底删除");
    } catch (error) {
      toast.error(errorMessage(error, "彻底删除失败，请重试"));
    }
  };

  const onSaved = (message?: string) => {
    setSavedVersion((n) => n + 1);
    if (message) toast.success(message);
  };

  return (
    <div className="admin-page">
      <PageHead title="内容" desc="正文留在 Notion。后台只管发布状态、封面、裁切、位置和时序。">
        <button type="button" className="ivra-button ivra-button-primary" onClick={create}>
          <Plus size={14} aria-hidden="true" />
          新建内容
        </button>
      </PageHead>
      <div className="admin-workbar ivra-glass-card">
        <input
          className="admin-input admin-workbar-search"
          aria-label="搜索"
          placeholder="搜索标题、公开标题、角标..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <select className="admin-input" aria-label="状态筛选" value={status} onChange={(e) => setStatus(e.target.value)}>
          <option value="all">全部状态</option>
          {STATUSES.map((s) => (
            <option key={s} value={s}>
              {STATUS_LABELS[s]}
            </option>
          ))}
        </select>
        <select className="admin-input" aria-label="位置筛选" value={placement} onChange={(e) => setPlacement(e.target.value)}>
          <option value="all">全部位置</option>
          {PLACEMENT_NAMES.map((name) => (
            <option key={name} value={name}>
              {PLACEMENT_LABELS[name]}
            </option>
          ))}
        </select>
      </div>
      <div className="admin-table-card ivra-glass-card">
        <table className="admin-table" aria-label="Content posts newest first">
          <thead>
            <tr>
              {HEADERS.map(([key, label], index) => (
                <th key={index} scope="col">
                  {key ? (
                    <button type="button" className="admin-sort" onClick={() => setSort((s) => nextSort(s, key))}>
                      {label}
                      {sort.sortKey === key ? (sort.ascending ? " ▲" : " ▼") : ""}
                    </button>
                  ) : (
                    label
                  )}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {shown.map((post) => (
              <tr key={post.id} className={post.id === editingContentId ? "is-active" : undefined}>
                <td>
                  <strong className="admin-row-title">{post.title || "未命名"}</strong>
                  <span className="admin-row-meta">{`${TYPE_LABELS[post.type] ?? post.type} · ${post.readTime} · Notion`}</span>
                </td>
                <td>
                  <StatusBadge post={post} />
                </td>
                <td className="admin-num">{post.showInOverview === false ? "—" : (views[post.id] ?? 0)}</td>
                <td className="admin-num">{post.publishDate}</td>
                <td>
                  <span className="admin-chips">
                    {Object.entries(post.placements ?? {})
                      .filter(([, p]) => p?.active)
                      .map(([name]) => (
                        <span key={name} className="admin-chip">
                          {name}
                        </span>
                      ))}
                  </span>
                </td>
                <td>
                  {post.imageSrc ? (
                    <Picture
                      className="admin-row-thumb"
                      src={post.imageSrc}
                      alt=""
                      style={{
                        objectPosition: `${post.crop?.x ?? 50}% ${post.crop?.y ?? 45}%`,
                        transform: `scale(${post.crop?.zoom ?? 1})`,
                      }}
                    />
                  ) : (
                    <span className="admin-row-thumb admin-row-thumb-empty" />
                  )}
                </td>
                <td className="admin-row-actions">
                  <button type="button" className="ivra-button" onClick={() => setEditingContentId(post.id)}>
                    <Pencil size={13} aria-hidden="true" />
                    编辑
                  </button>
                  <button
                    type="button"
                    className="admin-icon-button admin-icon-danger"
                    title={`删除 ${post.title}`}
                    aria-label={`删除 ${post.title}`}
                    onClick={() => setDeleting(post)}
                  >
                    <Trash2 size={14} />
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        {shown.length === 0 ? (
          <div className="admin-empty">
            <strong>没有匹配内容</strong>
            <span>换一个状态或位置筛选，或者新建一条内容。</span>
          </div>
        ) : null}
      </div>
      {editing ? (
        <ContentEditorPanel
          post={editing}
          posts={posts}
          savedVersion={savedVersion}
          newIds={newIds}
          serviceSlugs={serviceSlugs}
          updateContentPost={updateContentPost}
          setContentPosts={setContentPosts}
          setEditingContentId={setEditingContentId}
          setCropContentId={setCropContentId}
          cropContentId={cropContentId}
          onSaved={onSaved}
        />
      ) : null}
      <ConfirmDialog
        open={deleting !== null}
        title="删除文章？"
        message="下线 = 从 Hub 撤下并保留（可从状态筛选恢复）；彻底删除 = 服务器和本地都删掉，不可恢复。"
        confirmLabel="下线"
        cancelLabel="取消"
        dangerConfirmLabel="彻底删除"
        onDangerConfirm={() => deleting && void deleteForever(deleting)}
        onConfirm={() => deleting && takeOffline(deleting)}
        onCancel={() => setDeleting(null)}
      />
    </div>
  );
}

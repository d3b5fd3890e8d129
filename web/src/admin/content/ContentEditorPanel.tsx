// The post editor over the content list: card fields, body source, media,
// publishing, and the save buttons of the post's status.

import { ChevronDown, Eye, ImageOff, Upload, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";

import { lookupVideo, postsStore, type Story, type StoryStatus } from "../../hub";
import { errorMessage, ConfirmDialog, dragWindowFromRegion, toast, useOverlayLayer } from "../../lib";
import { deleteAdminImage, uploadAdminImage } from "../adminApi";
import { canonicalJson } from "../canonical";
import { TabList, ToneBadge } from "../parts";
import { NoteEditor, type UpdateField } from "../richtext/NoteEditor";
import { NotionPreview } from "../richtext/NotionPreview";
import { SYNC_FAILED, TAKEN_DOWN, listAdminContentEntries, saveStoryToService } from "./contentApi";
import {
  COVER_LIMIT_BYTES,
  MEDIA_LABELS,
  POSTER_LABELS,
  PROVISIONAL_ID,
  STATUSES,
  STATUS_LABELS,
  TONE_LABELS,
  TYPES,
  TYPE_LABELS,
  VISUAL_LABELS,
  effectiveStatus,
  findBvId,
  isBlankPost,
  slugFromTitle,
  uniqueSlug,
  type MediaChoice,
} from "./contentModel";
import { ContentPreviewPopout, type PreviewMode } from "./ContentPreviewPopout";
import { CoverCropDialog, VideoWindowDialog } from "./FramingDialogs";
import { PlacementMatrix, activePlacementCount } from "./PlacementMatrix";
import { RelatedPluginsPicker } from "./RelatedPluginsPicker";

const STATUS_TONES: Record<StoryStatus, "good" | "warn" | "bad" | undefined> = {
  published: "good",
  scheduled: "warn",
  archived: "bad",
  draft: undefined,
};

export function StatusBadge({ post }: { post: Story }) {
  const status = effectiveStatus(post);
  return <ToneBadge tone={STATUS_TONES[status]}>{STATUS_LABELS[status]}</ToneBadge>;
}

type StatusButton = { label: string; status: StoryStatus; confirm?: boolean; primary?: boolean };

function statusButtons(status: StoryStatus): StatusButton[] {
  switch (status) {
    case "archived":
      return [{ label: "恢复草稿", status: "draft", primary: true }];
    case "published":
      return [
        { label: "保存修改", status: "published", primary: true },
        { label: "转为草稿", status: "draft", confirm: true },
      ];
    case "scheduled":
      return [
        { label: "保存修改", status: "scheduled", primary: true },
        { label: "立即发布", status: "published" },
        { label: "转为草稿", status: "draft", confirm: true },
      ];
    default:
      return [
        { label: "保存草稿", status: "draft" },
        { label: "定时发布", status: "scheduled" },
        { label: "发布", status: "published", primary: true },
      ];
  }
}

const SUCCESS_TEXT: Partial<Record<StoryStatus, string>> = {
  published: "已发布到服务器",
  scheduled: "已定时发布到服务器",
  archived: "已从服务器下线",
};

// The local field's value for a stored publish date, and back.
function dateFieldValue(publishDate: string | undefined): string {
  if (!publishDate) return "";
  return publishDate.includes("T") ? publishDate.slice(0, 16) : `${publishDate}T09:00`;
}

export interface ContentEditorPanelProps {
  post: Story;
  posts: Story[];
  savedVersion: number;
  newIds: Set<string>;
  serviceSlugs: ReadonlySet<string>;
  updateContentPost: (id: string, changes: Partial<Story>) => void;
  setContentPosts: (next: Story[] | ((posts: Story[]) => Story[])) => void;
  setEditingContentId: (id: string | null) => void;
  setCropContentId: (id: string | null) => void;
  cropContentId: string | null;
  onSaved: (message?: string) => void;
}

export function ContentEditorPanel(props: ContentEditorPanelProps) {
  const {
    post,
    posts,
    savedVersion,
    newIds,
    serviceSlugs,
    updateContentPost,
    setContentPosts,
    setEditingContentId,
    setCropContentId,
    cropContentId,
    onSaved,
  } = props;
  const postRef = useRef(post);
  postRef.current = post;
  const [saved, setSaved] = useState(() => ({ text: canonicalJson(post), copy: structuredClone(post) }));
  useEffect(() => {
    setSaved({ text: canonicalJson(postRef.current), copy: structuredClone(postRef.current) });
  }, [savedVersion]);
  const dirty = canonicalJson(post) !== saved.text;

  const uploaded = useRef<string[]>([]);
  const [syncError, setSyncError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [askLeave, setAskLeave] = useState(false);
  const [askDraft, setAskDraft] = useState(false);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [previewMode, setPreviewMode] = useState<PreviewMode>("hub");
  const [videoOpen, setVideoOpen] = useState(false);

  const updateField: UpdateField = (changes) => {
    const current = postRef.current;
    const next: Partial<Story> = { ...changes, updatedAt: "Now" };
    if (!("editorDirty" in changes)) next.editorDirty = true;
    // Until the post first reaches the service its id follows the whole
    // title, not just the first letters typed.
    if ("title" in changes && (PROVISIONAL_ID.test(current.id) || newIds.has(current.id))) {
      const slug = slugFromTitle(changes.title ?? "");
      if (slug) {
        const taken = new Set([...posts.filter((p) => p.id !== current.id).map((p) => p.id), ...serviceSlugs]);
        const id = uniqueSlug(slug, taken);
        if (newIds.delete(current.id)) newIds.add(id);
        next.id = id;
        postRef.current = { ...current, ...next };
        updateContentPost(current.id, next);
        setEditingContentId(id);
        return;
      }
    }
    postRef.current = { ...current, ...next };
    updateContentPost(current.id, next);
  };

  const close = () => {
    const current = postRef.current;
    if (isBlankPost(current)) {
      newIds.delete(current.id);
      setContentPosts((list) => list.filter((p) => p.id !== current.id));
      setEditingContentId(null);
      return;
    }
    if (dirty) {
      setAskLeave(true);
      return;
    }
    setEditingContentId(null);
  };

  const leave = () => {
    setAskLeave(false);
    const current = postRef.current;
    // The saved state had no local edits unless it says so, so the post takes
    // the service's changes again.
    updateContentPost(current.id, {
      ...saved.copy,
      editorDirty: saved.copy.editorDirty ?? false,
      imageSrcDirty: saved.copy.imageSrcDirty ?? false,
      placementsDirty: saved.copy.placementsDirty ?? false,
    });
    for (const url of uploaded.current) void deleteAdminImage(url).catch(() => undefined);
    uploaded.current = [];
    setEditingContentId(null);
  };

  const { layerRef } = useOverlayLayer<HTMLDivElement>(true, () => {
    if (!askLeave && !askDraft && !previewOpen && !videoOpen && !cropContentId) close();
  });

  // A post that never reached the service gets a slug no one else holds,
  // checked against the service once more just before it is created.
  const claimSlug = async (current: Story): Promise<Story> => {
    if (!newIds.has(current.id)) return current;
    const slugs = new Set((await listAdminContentEntries()).map((entry) => entry.slug));
    const taken = new Set([
      ...postsStore
        .getState()
        .posts.filter((p) => p !== current && p.id !== current.id)
        .map((p) => p.id),
      ...slugs,
    ]);
    if (!taken.has(current.id)) return current;
    const id = uniqueSlug(current.id, taken);
    newIds.delete(current.id);
    newIds.add(id);
    updateContentPost(current.id, { id });
    setEditingContentId(id);
    return { ...current, id };
  };

  const save = async (status: StoryStatus) => {
    if (saving) return;
    setSaving(true);
    setSyncError(null);
    try {
      updateField({ status });
      let current: Story = { ...postRef.current, status };
      const createOnly = newIds.has(current.id);
      try {
        current = await claimSlug(current);
      } catch (error) {
        const reason = errorMessage(error, SYNC_FAILED);
        setSyncError(reason);
        toast.error(reason);
        return;
      }
      const result = await saveStoryToService(current, { createOnly });
      const publishing = status === "published" || status === "scheduled";
      if (!result.synced || (result.takenDown && publishing)) {
        const reason = result.takenDown ? TAKEN_DOWN : result.reason || SYNC_FAILED;
        setSyncError(reason);
        toast.error(reason);
        return;
      }
      newIds.delete(current.id);
      const clear: Partial<Story> = { imageSrcDirty: false, editorDirty: false };
      if (current.placementsDirty) clear.placementsDirty = false;
      updateContentPost(current.id, clear);
      await postsStore.getState().hydrateFromApi();
      const keep = postsStore.getState().posts.find((p) => p.id === current.id)?.imageSrc ?? current.imageSrc;
      for (const url of uploaded.current) if (url !== keep) void deleteAdminImage(url).catch(() => undefined);
      uploaded.current = [];
      onSaved();
      toast.success(result.reason || SUCCESS_TEXT[status] || "草稿已保存到服务器");
    } finally {
      setSaving(false);
    }
  };

  return (
    <div ref={layerRef} className="ivra-overlay-backdrop admin-editor-layer" onMouseDown={dragWindowFromRegion}>
      <div className="ivra-dialog-panel admin-editor" role="dialog" aria-modal="true" aria-label="Content editor">
        <header className="admin-editor-head">
          <div className="admin-editor-heading">
            <span className="admin-kicker">内容编辑</span>
            <h2 className="admin-editor-title">{post.title || "未命名"}</h2>
          </div>
          <div className="admin-editor-actions">
            <button type="button" className={`ivra-button${previewOpen ? " is-active" : ""}`} onClick={() => setPreviewOpen((o) => !o)}>
              <Eye size={14} aria-hidden="true" />
              浮窗预览
            </button>
            {statusButtons(post.status).map((button) => (
              <button
                key={button.label}
                type="button"
                className={`ivra-button${button.primary ? " ivra-button-primary" : ""}`}
                disabled={saving}
                onClick={() => (button.confirm ? setAskDraft(true) : void save(button.status))}
              >
                {button.label}
              </button>
            ))}
            <button type="button" className="admin-icon-button" title="关闭内容编辑器" aria-label="关闭内容编辑器" onClick={close}>
              <X size={16} />
            </button>
          </div>
        </header>
        {syncError ? (
          <p className="admin-sync-error" role="alert">
            {syncError}
          </p>
        ) : null}
        <div className="admin-editor-body">
          <EditorForm
            post={post}
            updateField={updateField}
            uploaded={uploaded}
            onCrop={() => setCropContentId(post.id)}
            onVideoWindow={() => setVideoOpen(true)}
          />
        </div>
      </div>
      {previewOpen ? (
        <ContentPreviewPopout
          post={post}
          posts={posts}
          activePlacements={activePlacementCount(post)}
          mode={previewMode}
          setMode={setPreviewMode}
          onClose={() => setPreviewOpen(false)}
        />
      ) : null}
      {cropContentId === post.id ? (
        <CoverCropDialog post={post} updatePost={updateContentPost} onClose={() => setCropContentId(null)} onSaved={onSaved} />
      ) : null}
      {videoOpen ? (
        <VideoWindowDialog post={post} updatePost={updateContentPost} onClose={() => setVideoOpen(false)} onSaved={onSaved} />
      ) : null}
      <ConfirmDialog
        open={askLeave}
        title="未儲存的更改"
        message="你有未儲存的更改，確定要離開嗎？"
        confirmLabel="離開"
        cancelLabel="取消"
        onConfirm={leave}
        onCancel={() => setAskLeave(false)}
      />
      <ConfirmDialog
        open={askDraft}
        title="转为草稿？"
        message="文章会从 Hub 下线（状态变为草稿）。数据不会删除，可随时重新发布。"
        confirmLabel="转为草稿"
        cancelLabel="取消"
        onConfirm={() => {
          setAskDraft(false);
          void save("draft");
        }}
        onCancel={() => setAskDraft(false)}
      />
    </div>
  );
}

function Section({ title, children, folded = false }: { title: string; children: ReactNode; folded?: boolean }) {
  if (folded) {
    return (
      <details className="admin-form-section">
        <summary className="admin-form-title">
          {title}
          <ChevronDown size={14} aria-hidden="true" />
        </summary>
        <div className="admin-form-grid">{children}</div>
      </details>
    );
  }
  return (
    <section className="admin-form-section">
      <h3 className="admin-form-title">{title}</h3>
      <div className="admin-form-grid">{children}</div>
    </section>
  );
}

function Field({ label, children, wide = false }: { label: string; children: ReactNode; wide?: boolean }) {
  return (
    <label className={`admin-field${wide ? " admin-field-wide" : ""}`}>
      <span>{label}</span>
      {children}
    </label>
  );
}

function Switch({ label, checked, onChange }: { label: string; checked: boolean; onChange: (value: boolean) => void }) {
  return (
    <label className="admin-switch">
      <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span className="admin-switch-track" aria-hidden="true" />
      <span>{label}</span>
    </label>
  );
}

async function checkVideo(url: string, updateField: UpdateField): Promise<void> {
  const address = url.trim();
  if (!address) {
    toast.error("先粘贴视频 URL");
    return;
  }
  if (!findBvId(address) && !/^https?:\/\//i.test(address)) {
    toast.error("不是有效的链接（需要 B 站链接）");
    return;
  }
  updateField({ mediaType: "video", videoUrl: address });
  toast.success("视频已确认");
  try {
    const found = await lookupVideo(address);
    updateField({ videoDurationSec: found.duration, ...(found.pic ? { imageSrc: found.pic } : {}) });
    toast.success(`已解析：${found.title}（约 ${Math.round(found.duration / 60)} 分钟）`);
  } catch (error) {
    if ((error as { code?: unknown })?.code === "BILIBILI_NOT_FOUND") toast.error("视频不存在或已被删除，请检查链接");
    else toast.error("解析失败（网络不可达），时长请手动填写");
  }
}

export async function uploadCover(file: File, updateField: UpdateField, uploaded: { current: string[] }): Promise<void> {
  if (file.size > COVER_LIMIT_BYTES) {
    toast.error("图片超过 5MB 限制，请压缩后再上传");
    return;
  }
  try {
    const { url } = await uploadAdminImage(file);
    updateField({ imageSrc: url, imageSrcDirty: true, mediaType: "image", crop: { x: 50, y: 45, zoom: 1 } });
    uploaded.current.push(url);
    toast.success("封面已上传到服务器，保存文章后生效");
  } catch (error) {
    toast.error(errorMessage(error, "封面上传失败"));
  }
}

function EditorForm({
  post,
  updateField,
  uploaded,
  onCrop,
  onVideoWindow,
}: {
  post: Story;
  updateField: UpdateField;
  uploaded: { current: string[] };
  onCrop: () => void;
  onVideoWindow: () => void;
}) {
  const [videoDraft, setVideoDraft] = useState(post.videoUrl ?? "");
  const [uploading, setUploading] = useState(false);
  // The address that failed to load: a new picture is tried again.
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  const imageFailed = failedSrc !== null && failedSrc === post.imageSrc;
  const fileRef = useRef<HTMLInputElement>(null);
  const source = post.contentSource === "local" ? "local" : "notion-url";
  const media: MediaChoice = post.mediaType === "video" || post.mediaType === "none" ? post.mediaType : "image";
  const crop = post.crop ?? { x: 50, y: 45, zoom: 1 };

  return (
    <>
      <Section title="基础信息">
        <Field label="大标题" wide>
          <input className="admin-input admin-input-title" value={post.title} onChange={(e) => updateField({ title: e.target.value })} />
        </Field>
        <Field label="角标（kicker）">
          <input
            className="admin-input"
            placeholder="Tutorial / News / Guide..."
            value={post.kicker}
            onChange={(e) => updateField({ kicker: e.target.value })}
          />
        </Field>
        <Field label="类型">
          <select className="admin-input" value={post.type} onChange={(e) => updateField({ type: e.target.value as Story["type"] })}>
            {TYPES.map((type) => (
              <option key={type} value={type}>
                {TYPE_LABELS[type]}
              </option>
            ))}
          </select>
        </Field>
      </Section>

      <Section title="内容">
        <div className="admin-field admin-field-wide">
          <span>正文来源</span>
          <div className="admin-inline">
            <TabList
              label="正文来源"
              options={[
                ["notion-url", "Notion URL"],
                ["local", "本地编辑"],
              ]}
              current={source}
              onSelect={(contentSource) => updateField({ contentSource })}
            />
            <span className="admin-hint">{source === "local" ? "解析后的本地内容，可编辑保存" : "从公开 Notion URL 实时显示（只读）"}</span>
          </div>
        </div>
        <Field label="Notion 页面 URL">
          <input
            className="admin-input"
            placeholder="https://www.notion.so/… 或 https://xxx.notion.site/…"
            value={post.notionUrl}
            onChange={(e) => updateField({ notionUrl: e.target.value })}
          />
        </Field>
        <Field label="English Notion URL（可选，双语版）">
          <input
            className="admin-input"
            placeholder="https://www.notion.so/…"
            value={post.notionUrlEn ?? ""}
            onChange={(e) => updateField({ notionUrlEn: e.target.value })}
          />
        </Field>
        <div className="admin-field admin-field-wide">
          {source === "notion-url" ? (
            <>
              <span>正文预览（从 Notion 实时抓取）</span>
              <NotionPreview post={post} updateField={updateField} />
            </>
          ) : (
            <>
              <span>正文分中英两栏富文本编辑（保存时转为文章块）</span>
              <NoteEditor post={post} updateField={updateField} />
            </>
          )}
        </div>
        <Field label="商单 / 广告链接（可选）" wide>
          <input
            className="admin-input"
            placeholder="详情页展示，卡片不跳转到这里"
            value={post.externalUrl ?? ""}
            onChange={(e) => updateField({ externalUrl: e.target.value })}
          />
        </Field>
        <Field label="摘要（卡片文字）" wide>
          <textarea
            className="admin-input admin-textarea"
            rows={3}
            value={post.body}
            onChange={(e) => updateField({ body: e.target.value })}
          />
        </Field>
      </Section>

      <Section title="媒体">
        <div className="admin-field admin-field-wide">
          <span>封面 / 媒体</span>
          <TabList
            label="封面 / 媒体"
            options={(Object.keys(MEDIA_LABELS) as MediaChoice[]).map((key) => [key, MEDIA_LABELS[key]] as [MediaChoice, string])}
            current={media}
            onSelect={(mediaType) => updateField({ mediaType })}
          />
        </div>
        {media === "image" ? (
          <div className="admin-media admin-field-wide">
            <div className={imageFailed || !post.imageSrc ? "admin-cover is-failed" : "admin-cover"}>
              {post.imageSrc && !imageFailed ? (
                <img
                  src={post.imageSrc}
                  alt=""
                  style={{ objectPosition: `${crop.x}% ${crop.y}%`, transform: `scale(${crop.zoom})` }}
                  onError={() => setFailedSrc(post.imageSrc ?? "")}
                />
              ) : null}
              {imageFailed || !post.imageSrc ? (
                <span className="admin-cover-failed">
                  <ImageOff size={16} aria-hidden="true" />
                  {`图片加载失败：${post.imageSrc || "(empty src)"}`}
                </span>
              ) : null}
            </div>
            <div className="admin-media-side">
              <strong>图片封面</strong>
              <p className="admin-hint">封面会上传到服务器存储；裁切信息会影响 Hub 和 Market 的卡片。</p>
              <div className="admin-inline">
                <button type="button" className="ivra-button" disabled={uploading} onClick={() => fileRef.current?.click()}>
                  <Upload size={14} aria-hidden="true" />
                  {uploading ? "上传中…" : "上传封面"}
                </button>
                <button type="button" className="ivra-button ivra-button-quiet" onClick={onCrop}>
                  裁切
                </button>
              </div>
              <input
                ref={fileRef}
                type="file"
                accept="image/*"
                hidden
                aria-label="上传封面"
                onChange={async (event) => {
                  const file = event.target.files?.[0];
                  if (!file) return;
                  setUploading(true);
                  try {
                    await uploadCover(file, updateField, uploaded);
                  } finally {
                    setUploading(false);
                    if (fileRef.current) fileRef.current.value = "";
                  }
                }}
              />
            </div>
          </div>
        ) : media === "video" ? (
          <>
            <Field label="视频 URL（B 站链接）" wide>
              <span className="admin-inline">
                <input className="admin-input" value={videoDraft} onChange={(e) => setVideoDraft(e.target.value)} />
                <button type="button" className="ivra-button" onClick={() => void checkVideo(videoDraft, updateField)}>
                  确认
                </button>
              </span>
              <small className="admin-hint">粘贴 B 站链接后点「确认」——校验通过即生效（视频取代封面）。</small>
            </Field>
            <Field label="时长（秒，循环计时用）">
              <input
                className="admin-input"
                type="number"
                min={1}
                value={post.videoDurationSec ?? ""}
                onChange={(e) => {
                  const value = e.target.value === "" ? null : Math.max(1, Number(e.target.value));
                  updateField({ videoDurationSec: value });
                }}
              />
            </Field>
            <Field label="来源标注 curated by（可选）">
              <input
                className="admin-input"
                placeholder="Shot by / Curated by 谁"
                value={post.curatedBy ?? ""}
                onChange={(e) => updateField({ curatedBy: e.target.value })}
              />
            </Field>
            <Field label="主页卡片署名（可选）">
              <input
                className="admin-input"
                placeholder="显示在 Kicker 右侧"
                value={post.cardCredit ?? ""}
                onChange={(e) => updateField({ cardCredit: e.target.value })}
              />
            </Field>
            <Field label="循环间隙显示">
              <select
                className="admin-input"
                value={post.posterMode ?? "black"}
                onChange={(e) => updateField({ posterMode: e.target.value as "black" | "image" })}
              >
                {(Object.keys(POSTER_LABELS) as Array<keyof typeof POSTER_LABELS>).map((mode) => (
                  <option key={mode} value={mode}>
                    {POSTER_LABELS[mode]}
                  </option>
                ))}
              </select>
            </Field>
            <div className="admin-field">
              <span>点击跳转 B 站</span>
              <Switch label="点击跳转 B 站" checked={post.videoJump === true} onChange={(videoJump) => updateField({ videoJump })} />
            </div>
            <div className="admin-field">
              <span>显示窗口（比例 / 缩放 / 位置）</span>
              <button type="button" className="ivra-button" onClick={onVideoWindow}>
                设定
              </button>
            </div>
          </>
        ) : (
          <div className="admin-media admin-field-wide">
            <div className="admin-cover admin-cover-empty" />
            <div className="admin-media-side">
              <strong>无媒体</strong>
              <p className="admin-hint">卡片将不显示封面或视频。</p>
            </div>
          </div>
        )}
        <div className="admin-note-strip admin-field-wide">
          <strong>正文在 Notion 编辑</strong>
          <span>这里只管卡片：发布、位置、封面和公开文案。</span>
        </div>
      </Section>

      <Section title="发布">
        <Field label="发布日期 / 定时">
          <input
            className="admin-input"
            type="datetime-local"
            aria-label="Publish date and time"
            value={dateFieldValue(post.publishDate)}
            onChange={(e) => updateField({ publishDate: e.target.value })}
          />
        </Field>
        <Field label="状态">
          <span className="admin-inline">
            <select className="admin-input" value={post.status} onChange={(e) => updateField({ status: e.target.value as StoryStatus })}>
              {STATUSES.map((status) => (
                <option key={status} value={status}>
                  {STATUS_LABELS[status]}
                </option>
              ))}
            </select>
            <StatusBadge post={post} />
          </span>
        </Field>
        <div className="admin-field-wide">
          <PlacementMatrix post={post} updateField={updateField} />
        </div>
        <div className="admin-field-wide">
          <RelatedPluginsPicker post={post} updateField={updateField} />
        </div>
      </Section>

      <Section title="高级选项" folded>
        <Field label="阅读时长">
          <input className="admin-input" value={post.readTime} onChange={(e) => updateField({ readTime: e.target.value })} />
        </Field>
        <Field label="主题色（tone）">
          <select className="admin-input" value={post.tone} onChange={(e) => updateField({ tone: e.target.value as Story["tone"] })}>
            {(Object.keys(TONE_LABELS) as Array<keyof typeof TONE_LABELS>).map((tone) => (
              <option key={tone} value={tone}>
                {TONE_LABELS[tone]}
              </option>
            ))}
          </select>
        </Field>
        <Field label="插画风格（visual）">
          <select className="admin-input" value={post.visual} onChange={(e) => updateField({ visual: e.target.value as Story["visual"] })}>
            {(Object.keys(VISUAL_LABELS) as Array<keyof typeof VISUAL_LABELS>).map((visual) => (
              <option key={visual} value={visual}>
                {VISUAL_LABELS[visual]}
              </option>
            ))}
          </select>
        </Field>
        <div className="admin-field">
          <span>出现在 More from Hub</span>
          <Switch
            label="出现在 More from Hub"
            checked={post.showInOverview !== false}
            onChange={(showInOverview) => updateField({ showInOverview })}
          />
        </div>
      </Section>
    </>
  );
}

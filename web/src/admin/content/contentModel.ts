// Vocabularies of the content editor and the mapping from a post to the
// content entry the service stores.

import { PLACEMENT_NAMES, isSafeLink, type Story, type StoryStatus, type StoryType } from "../../hub";

export const STATUS_LABELS: Record<StoryStatus, string> = {
  draft: "草稿",
  published: "已发布",
  scheduled: "定时",
  archived: "已下线",
};
export const STATUSES = Object.keys(STATUS_LABELS) as StoryStatus[];

export const TYPE_LABELS: Record<StoryType, string> = {
  article: "文章",
  tutorial: "教程",
  release: "发布",
  news: "资讯",
  guide: "指南",
};
export const TYPES = Object.keys(TYPE_LABELS) as StoryType[];

export const PLACEMENT_LABELS: Record<(typeof PLACEMENT_NAMES)[number], string> = {
  "hub feature": "Hub 首屏主位",
  "hub editor pick": "Hub 编辑推荐",
  "hub card 1": "Hub 左上小卡",
  "hub card 2": "Hub 右上小卡",
  "hub card 3": "Hub 左下小卡",
  "hub card 4": "Hub 右下小卡",
  "market side 1": "Market 侧栏 1",
  "market side 2": "Market 侧栏 2",
  "market side 3": "Market 侧栏 3",
  "installed side": "Manager 侧栏卡片",
};

export const FEATURE_STYLES = [
  ["standard", "默认"],
  ["cover", "封面"],
  ["full-bleed", "全幅"],
] as const;

export const TONE_LABELS = { teal: "青绿", blue: "蓝", rose: "玫瑰", green: "绿", gold: "金", ivory: "象牙" } as const;
export const VISUAL_LABELS = {
  cinema: "电影",
  resolve: "调色台",
  nodes: "节点",
  curves: "曲线",
  luts: "LUT",
  timeline: "时间线",
  licenses: "授权",
  folders: "文件夹",
} as const;

export const MEDIA_LABELS = { image: "图片封面", video: "视频", none: "无媒体" } as const;
export type MediaChoice = keyof typeof MEDIA_LABELS;

export const POSTER_LABELS = { black: "黑屏（推荐，视频即封面）", image: "封面图" } as const;

export const VIDEO_PRESET_LABELS = {
  original: "原始画面",
  "16:9": "16:9 横屏",
  "2.35:1": "2.35:1 电影",
  "4:3": "4:3",
  "1:1": "1:1 方形",
  "9:16": "9:16 竖屏",
  custom: "自定义",
} as const;

export const COVER_LIMIT_BYTES = 5 * 1024 * 1024;

// A date and time, or a bare date as local midnight; null when unreadable.
function parseLocalDate(value: string): Date | null {
  const text = value.trim();
  const bare = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  const when = bare ? new Date(Number(bare[1]), Number(bare[2]) - 1, Number(bare[3])) : text.includes("T") ? new Date(text) : null;
  return when && !Number.isNaN(when.getTime()) ? when : null;
}

export function effectiveStatus(post: Pick<Story, "status" | "publishDate">, now: Date = new Date()): StoryStatus {
  if (post.status === "draft" || post.status === "archived") return post.status;
  const when = parseLocalDate(post.publishDate ?? "");
  return when && when.getTime() > now.getTime() ? "scheduled" : "published";
}

export function slugFromTitle(title: string): string {
  return title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 48)
    .replace(/-+$/, "");
}

// The slug itself when free, else with "-2", "-3", … kept within 48 characters.
export function uniqueSlug(slug: string, taken: ReadonlySet<string>): string {
  if (!taken.has(slug)) return slug;
  for (let n = 2; ; n += 1) {
    const suffix = `-${n}`;
    const candidate = slug.slice(0, 48 - suffix.length).replace(/-+$/, "") + suffix;
    if (!taken.has(candidate)) return candidate;
  }
}

export const PROVISIONAL_ID = /^draft-content-\d+$/;

// The smallest free "draft-content-<n>" from the number of posts + 1 on.
export function provisionalId(posts: ReadonlyArray<Pick<Story, "id">>): string {
  const ids = new Set(posts.map((p) => p.id));
  let n = posts.length + 1;
  while (ids.has(`draft-content-${n}`)) n += 1;
  return `draft-content-${n}`;
}

export function findBvId(text: string): string | null {
  return /BV[A-Za-z0-9]{10}(?![A-Za-z0-9])/.exec(text)?.[0] ?? null;
}

function todayUtc(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

export function newPost(posts: ReadonlyArray<Pick<Story, "id">>, now: Date = new Date()): Story {
  return {
    id: provisionalId(posts),
    kicker: "",
    title: "",
    readTime: "",
    imageSrc: "",
    body: "",
    notionUrl: "",
    tone: "teal",
    visual: "resolve",
    status: "draft",
    type: "article",
    publishDate: todayUtc(now),
    updatedAt: "Now",
    placements: {},
    mediaType: "none",
    crop: { x: 50, y: 45, zoom: 1 },
    showInOverview: true,
    contentSource: "notion-url",
  };
}

const ENTRY_TYPE: Record<StoryType, string> = {
  article: "news",
  tutorial: "tutorial",
  release: "news",
  news: "news",
  guide: "support",
};

export function sortOrderFor(placements: Story["placements"] | undefined): number {
  for (const [name, placement] of Object.entries(placements ?? {})) {
    if (!placement?.active) continue;
    if (name === "hub feature") return 10;
    if (name === "hub editor pick") return 20;
    const card = /^hub card (\d+)$/.exec(name);
    return card ? 30 + Number(card[1]) : 100;
  }
  return 100;
}

// The moment a local date field names, as ISO 8601 UTC; unreadable text stays.
export function startsAtFor(publishDate: string): string {
  return parseLocalDate(publishDate)?.toISOString() ?? publishDate;
}

const trimmedOrNull = (value: unknown) => (typeof value === "string" && value.trim() ? value.trim() : null);
const nonEmptyOrNull = (value: unknown) => (typeof value === "string" && value ? value : null);

export type EntryPayload = Record<string, unknown>;

function targetLink(post: Story): string {
  if (post.externalUrl) return post.externalUrl;
  if (post.notionUrl) return post.notionUrl;
  if (post.mediaType === "video" && post.videoUrl) return post.videoUrl;
  return "";
}

export function entryFromStory(post: Story): EntryPayload | null {
  if (!/^[a-z0-9][a-z0-9-]*$/.test(post.id)) return null;
  const target = targetLink(post);
  if (!isSafeLink(target)) return null;
  const video = post.mediaType === "video" && !!post.videoUrl;
  const placements = post.placements && Object.keys(post.placements).length ? post.placements : null;
  return {
    title: post.title?.trim() || "Untitled",
    summary: post.body?.trim() || "—",
    type: post.externalUrl ? "external_link" : (ENTRY_TYPE[post.type] ?? "news"),
    targetUrl: target,
    thumbnailUrl: isSafeLink(post.imageSrc) ? post.imageSrc : null,
    videoUrl: post.mediaType === "video" && isSafeLink(post.videoUrl) ? post.videoUrl : null,
    videoDurationSec: video ? (post.videoDurationSec ?? null) : null,
    videoAspect: video && post.videoAspect ? JSON.stringify(post.videoAspect) : null,
    curatedBy: video ? trimmedOrNull(post.curatedBy) : null,
    cardCredit: video ? trimmedOrNull(post.cardCredit) : null,
    videoJump: video ? (post.videoJump ?? false) : null,
    posterMode: video ? post.posterMode || "black" : null,
    blocks: post.blocks?.length ? post.blocks : null,
    blocksEn: post.blocksEn?.length ? post.blocksEn : null,
    notionUrlEn: isSafeLink(post.notionUrlEn) ? post.notionUrlEn : null,
    crop: video ? null : post.crop ? JSON.stringify(post.crop) : null,
    kicker: trimmedOrNull(post.kicker),
    readTime: trimmedOrNull(post.readTime),
    tone: nonEmptyOrNull(post.tone),
    visual: nonEmptyOrNull(post.visual),
    placements,
    showInOverview: typeof post.showInOverview === "boolean" ? post.showInOverview : null,
    relatedPluginIds: post.relatedPluginIds?.length ? post.relatedPluginIds : null,
    isPublished: post.status === "published" || post.status === "scheduled",
    sortOrder: sortOrderFor(post.placements),
    startsAt: post.status === "scheduled" ? startsAtFor(post.publishDate) : null,
  };
}

// The post is empty: nothing typed, no address, no picture.
export function isBlankPost(post: Story): boolean {
  return (
    !post.title?.trim() &&
    !post.body?.trim() &&
    !post.kicker?.trim() &&
    !post.notionUrl &&
    !post.videoUrl &&
    !post.imageSrc &&
    !post.curatedBy &&
    !post.cardCredit
  );
}

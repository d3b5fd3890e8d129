// The story the hub works with and how the maker's content entries become one.

import { isSafeLink } from "./safeContent";

export const TONES = ["teal", "blue", "rose", "green", "gold", "ivory"] as const;
export const VISUALS = ["cinema", "resolve", "nodes", "curves", "luts", "timeline", "licenses", "folders"] as const;
export const PLACEMENT_NAMES = [
  "hub feature",
  "hub editor pick",
  "hub card 1",
  "hub card 2",
  "hub card 3",
  "hub card 4",
  "market side 1",
  "market side 2",
  "market side 3",
  "installed side",
] as const;
export const BUILTIN_POSTERS = [
  "/hub-samples/hub-stripy-poster.jpg",
  "/hub-samples/hub-se7en-poster.jpg",
  "/hub-samples/tool-drt709.jpg",
  "/hub-samples/hub-focus-poster.jpg",
];

export type Tone = (typeof TONES)[number];
export type Visual = (typeof VISUALS)[number];
export type StoryStatus = "draft" | "published" | "scheduled" | "archived";
export type StoryType = "article" | "tutorial" | "release" | "news" | "guide";
export type VideoPreset = "original" | "16:9" | "2.35:1" | "4:3" | "1:1" | "9:16" | "custom";

export interface Crop {
  x: number;
  y: number;
  zoom: number;
}

export interface VideoFraming {
  preset: VideoPreset;
  zoom: number;
  x: number;
  y: number;
  customRatio?: number;
}

export interface Placement {
  active: boolean;
  style?: string;
}

export type ArticleBlock =
  | { type: "heading"; level: number; text: string }
  | { type: "paragraph"; text: string }
  | { type: "callout"; tone: string; icon: string; text: string }
  | { type: "link"; href: string; text: string }
  | { type: "image"; src: string; caption?: string }
  | { type: "table"; headers: string[]; rows: string[][] }
  | { type: "columns"; columns: ArticleBlock[][] }
  | { type: "list"; ordered: boolean; items: string[] }
  | { type: "divider" }
  | { type: string; [member: string]: unknown };

export interface Story {
  id: string;
  kicker: string;
  title: string;
  body: string;
  readTime: string;
  tone: Tone;
  visual: Visual;
  imageSrc: string;
  crop: Crop;
  status: StoryStatus;
  type: StoryType;
  externalUrl?: string;
  notionUrl: string;
  notionUrlEn?: string;
  blocks?: ArticleBlock[];
  blocksEn?: ArticleBlock[];
  contentSource: "local" | "notion-url";
  publishDate: string;
  updatedAt: string;
  placements: Record<string, Placement>;
  mediaType: "image" | "video" | "none";
  videoUrl?: string;
  videoDurationSec?: number | null;
  videoAspect?: VideoFraming;
  curatedBy?: string | null;
  cardCredit?: string | null;
  videoJump?: boolean;
  posterMode?: "black" | "image";
  showInOverview?: boolean;
  relatedPluginIds?: string[];
  editorDirty?: boolean;
  placementsDirty?: boolean;
  imageSrcDirty?: boolean;
}

export type ContentEntry = Record<string, unknown>;

const TYPE_TABLE: Record<string, { type: StoryType; kicker: string; visual: Visual }> = {
  news: { type: "news", kicker: "News", visual: "timeline" },
  tutorial: { type: "tutorial", kicker: "Tutorial", visual: "resolve" },
  support: { type: "guide", kicker: "Guide", visual: "folders" },
  external_link: { type: "article", kicker: "Link", visual: "luts" },
};

const KICKERS_ZH: Record<string, string> = {
  "Featured note": "精选笔记",
  "Editor pick": "编辑精选",
  Tutorial: "教程",
  Release: "发布",
  News: "新资讯",
  Guide: "教程",
  Workflow: "工作流",
  Reference: "参考",
  Curation: "精选",
  Weekly: "每周精选",
  "Look dev": "外观开发",
  Community: "社区",
};

export function localizeKicker(kicker: string, lang: string): string {
  if (lang !== "zh") return kicker;
  return Object.prototype.hasOwnProperty.call(KICKERS_ZH, kicker) ? KICKERS_ZH[kicker]! : kicker;
}

export function typeFromKicker(kicker: string): StoryType {
  const text = kicker.toLowerCase();
  if (text.includes("tutorial")) return "tutorial";
  if (text.includes("release")) return "release";
  if (text.includes("news")) return "news";
  if (text.includes("guide") || text.includes("reference")) return "guide";
  return "article";
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const trimmedOrNull = (value: unknown): string | null => {
  const t = typeof value === "string" ? value.trim() : "";
  return t ? t : null;
};

function parseJsonText(value: unknown): unknown {
  if (typeof value !== "string") return value;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

const PRESETS: VideoPreset[] = ["original", "16:9", "2.35:1", "4:3", "1:1", "9:16", "custom"];

export function normalizeVideoFraming(value: unknown): VideoFraming | undefined {
  if (value === null || value === undefined) return undefined;
  const framing: VideoFraming = { preset: "16:9", zoom: 1, x: 50, y: 50 };
  if (typeof value === "string") {
    if (value === "9:16" || value === "1:1") framing.preset = value;
    return framing;
  }
  if (!isRecord(value)) return framing;
  if (typeof value.preset === "string" && (PRESETS as string[]).includes(value.preset)) {
    framing.preset = value.preset as VideoPreset;
  }
  if (isFiniteNumber(value.zoom) && value.zoom > 0) framing.zoom = value.zoom;
  if (isFiniteNumber(value.x) && value.x >= 0 && value.x <= 100) framing.x = value.x;
  if (isFiniteNumber(value.y) && value.y >= 0 && value.y <= 100) framing.y = value.y;
  if (isFiniteNumber(value.customRatio) && value.customRatio > 0) framing.customRatio = value.customRatio;
  return framing;
}

export function parseCrop(value: unknown): Crop {
  const parsed = parseJsonText(value);
  const crop: Crop = { x: 50, y: 45, zoom: 1 };
  if (!isRecord(parsed)) return crop;
  if (isFiniteNumber(parsed.x)) crop.x = parsed.x;
  if (isFiniteNumber(parsed.y)) crop.y = parsed.y;
  if (isFiniteNumber(parsed.zoom) && parsed.zoom > 0) crop.zoom = parsed.zoom;
  return crop;
}

function blockList(value: unknown): ArticleBlock[] | undefined {
  if (!Array.isArray(value) || value.length === 0) return undefined;
  return value.every((block) => isRecord(block) && typeof block.type === "string") ? (value as ArticleBlock[]) : undefined;
}

function placementMap(value: unknown): Record<string, Placement> {
  const result: Record<string, Placement> = {};
  if (!isRecord(value)) return result;
  for (const [name, member] of Object.entries(value)) {
    if (!isRecord(member) || typeof member.active !== "boolean") continue;
    const placement: Placement = { active: member.active };
    if (typeof member.style === "string" && member.style) placement.style = member.style;
    result[name] = placement;
  }
  return result;
}

function isoDay(now: Date): string {
  return now.toISOString().slice(0, 10);
}

function validTime(value: unknown): number | null {
  if (typeof value !== "string" || !value) return null;
  const time = Date.parse(value);
  return Number.isFinite(time) ? time : null;
}

export function storyFromEntry(entry: ContentEntry, index: number, now: Date = new Date()): Story {
  const kind = TYPE_TABLE[text(entry.type)] ?? TYPE_TABLE.news!;
  const isExternal = entry.type === "external_link";
  const videoUrl = trimmedOrNull(entry.videoUrl);
  const targetUrl = text(entry.targetUrl);
  const cycle = (list: readonly string[]) => list[((index % list.length) + list.length) % list.length]!;

  const startsAt = validTime(entry.startsAt);
  let status: StoryStatus = "published";
  if (entry.isPublished !== true) status = "draft";
  else if (startsAt !== null && startsAt > now.getTime()) status = "scheduled";

  const blocks = blockList(entry.blocks);
  const blocksEn = blockList(entry.blocksEn);
  const publishDate =
    (typeof entry.startsAt === "string" && entry.startsAt ? entry.startsAt.slice(0, 10) : "") ||
    (typeof entry.createdAt === "string" && entry.createdAt ? entry.createdAt.slice(0, 10) : "") ||
    isoDay(now);

  const story: Story = {
    id: text(entry.slug),
    kicker: trimmedOrNull(entry.kicker) ?? kind.kicker,
    title: text(entry.title),
    body: text(entry.summary),
    readTime: trimmedOrNull(entry.readTime) ?? "3 min read",
    tone: (TONES as readonly string[]).includes(text(entry.tone)) ? (entry.tone as Tone) : (cycle(TONES) as Tone),
    visual: (VISUALS as readonly string[]).includes(text(entry.visual)) ? (entry.visual as Visual) : kind.visual,
    imageSrc: isSafeLink(entry.thumbnailUrl) ? (entry.thumbnailUrl as string) : cycle(BUILTIN_POSTERS),
    crop: parseCrop(entry.crop),
    status,
    type: kind.type,
    notionUrl: isExternal || (videoUrl !== null && targetUrl === videoUrl) ? "" : targetUrl,
    contentSource: blocks ? "local" : "notion-url",
    publishDate,
    updatedAt: "Today",
    placements: placementMap(entry.placements),
    mediaType: videoUrl ? "video" : "image",
    showInOverview: typeof entry.showInOverview === "boolean" ? entry.showInOverview : true,
  };
  if (isExternal) story.externalUrl = targetUrl;
  if (blocks) story.blocks = blocks;
  if (blocksEn) story.blocksEn = blocksEn;
  if (isSafeLink(entry.notionUrlEn)) story.notionUrlEn = entry.notionUrlEn;
  if (videoUrl) {
    story.videoUrl = videoUrl;
    story.videoDurationSec = isFiniteNumber(entry.videoDurationSec) ? entry.videoDurationSec : null;
    const framing = normalizeVideoFraming(parseJsonText(entry.videoAspect));
    if (framing) story.videoAspect = framing;
    story.curatedBy = typeof entry.curatedBy === "string" ? entry.curatedBy : null;
    story.cardCredit = typeof entry.cardCredit === "string" ? entry.cardCredit : null;
    story.videoJump = entry.videoJump === true;
    story.posterMode = entry.posterMode === "black" ? "black" : "image";
  }
  if (Array.isArray(entry.relatedPluginIds)) {
    const ids = entry.relatedPluginIds.filter((id): id is string => typeof id === "string" && id !== "");
    if (ids.length) story.relatedPluginIds = ids;
  }
  return story;
}

const VIDEO_FIELDS = ["videoUrl", "videoDurationSec", "videoAspect", "curatedBy", "cardCredit", "videoJump", "posterMode"] as const;
const FROM_SERVICE = [
  "title",
  "body",
  "crop",
  "status",
  "type",
  "externalUrl",
  "publishDate",
  "updatedAt",
  "mediaType",
  ...VIDEO_FIELDS,
  "blocks",
  "blocksEn",
  "notionUrlEn",
] as const;
const FROM_SERVICE_WHEN_SET = ["kicker", "readTime", "tone", "visual", "showInOverview"] as const;

function hasAny(value: unknown): boolean {
  if (Array.isArray(value)) return value.length > 0;
  if (isRecord(value)) return Object.keys(value).length > 0;
  return false;
}

// The service's version of a story laid together with the one this window holds.
export function mergeStory(mapped: Story, held: Story | undefined): Story {
  if (!held) return mapped;
  if (held.editorDirty) return held;
  const merged: Record<string, unknown> = { ...mapped, ...held };
  const from = mapped as unknown as Record<string, unknown>;
  for (const field of FROM_SERVICE) {
    if (field in from) merged[field] = from[field];
    else delete merged[field];
  }
  merged.imageSrc = held.imageSrcDirty ? held.imageSrc : mapped.imageSrc;
  merged.notionUrl = held.notionUrl && held.notionUrl !== mapped.notionUrl ? held.notionUrl : mapped.notionUrl;
  for (const field of FROM_SERVICE_WHEN_SET) {
    if (from[field] !== undefined && from[field] !== null) merged[field] = from[field];
  }
  if (held.placementsDirty) merged.placements = held.placements;
  else merged.placements = hasAny(mapped.placements) ? mapped.placements : held.placements;
  merged.relatedPluginIds = hasAny(mapped.relatedPluginIds) ? mapped.relatedPluginIds : held.relatedPluginIds;
  if (merged.relatedPluginIds === undefined) delete merged.relatedPluginIds;
  return merged as unknown as Story;
}

export function mergeServiceStories(held: Story[], mapped: Story[]): Story[] {
  const byId = new Map(held.map((post) => [post.id, post]));
  const sent = new Set(mapped.map((story) => story.id));
  const merged = mapped.map((story) => mergeStory(story, byId.get(story.id)));
  return [...merged, ...held.filter((post) => !sent.has(post.id))];
}

export interface HubLayout {
  featureRotationStories: Story[];
  editorRotationStories: Story[];
  storyGrid: Story[];
  latestStories: Story[];
}

const activeIn = (story: Story, name: string) => story.placements?.[name]?.active === true;

export function buildHubLayout(posts: Story[]): HubLayout {
  const published = posts.filter((post) => post.status === "published");
  const storyGrid: Story[] = [];
  for (const slot of ["hub card 1", "hub card 2", "hub card 3", "hub card 4"]) {
    const found = published.find((post) => activeIn(post, slot));
    if (found) storyGrid.push(found);
  }
  return {
    featureRotationStories: published.filter((post) => activeIn(post, "hub feature")),
    editorRotationStories: published.filter((post) => activeIn(post, "hub editor pick")),
    storyGrid,
    latestStories: published.filter((post) => post.showInOverview !== false),
  };
}

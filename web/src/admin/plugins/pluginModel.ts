// The admin add-on record, the editor's form and the rules of its fields.

import { writeLocalized, type ContentBlock, type LocalizedText } from "../../market";

export const PLUGIN_TYPES = ["DCTL", "LUT", "POWERGRADE", "OFX", "SCRIPT"] as const;

const LANGUAGE_NAMES: Record<string, string> = { CN: "简体中文", EN: "English", ZHT: "繁體中文" };
export const PICKER_LANGUAGES = ["CN", "EN", "ZHT"] as const;
export const languageName = (code: string) => LANGUAGE_NAMES[code] ?? code;

export interface LanguageFileRecord {
  id: string;
  language: string;
  fileType: string;
  fileName: string;
  version: string;
  effectiveFrom?: string;
  createdAt: string;
}

export interface AdminPlugin {
  id: string;
  slug: string;
  name: string;
  version: string;
  latestVersion?: string;
  description: string;
  type: string;
  category: string;
  tags: string[];
  iconLetter?: string;
  coverUrl?: string;
  nameLoc: LocalizedText;
  descriptionLoc: LocalizedText;
  cardDescriptionLoc: LocalizedText;
  versionNotes: LocalizedText;
  languages: string[];
  languageFiles: LanguageFileRecord[];
  isPublished: boolean;
  contentBlocks: ContentBlock[];
}

export interface PluginForm {
  slug: string;
  name: string;
  version: string;
  description: string;
  type: string;
  category: string;
  tags: string[];
  iconLetter?: string;
  coverUrl?: string;
  languages: string[];
  nameLoc: LocalizedText;
  descriptionLoc: LocalizedText;
  cardDescriptionLoc: LocalizedText;
  versionNotes: LocalizedText;
  isPublished: boolean;
  contentBlocks: ContentBlock[];
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const str = (value: unknown, fallback = "") => (typeof value === "string" ? value : fallback);
const texts = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
const loc = (value: unknown): LocalizedText => (typeof value === "string" || isRecord(value) ? (value as LocalizedText) : {});
const opt = (value: unknown) => (typeof value === "string" && value ? value : undefined);

export function readLanguageFile(value: Record<string, unknown>): LanguageFileRecord {
  const record: LanguageFileRecord = {
    id: str(value.id),
    language: str(value.language),
    fileType: str(value.fileType),
    fileName: str(value.fileName),
    version: str(value.version),
    createdAt: str(value.createdAt),
  };
  const from = opt(value.effectiveFrom);
  if (from) record.effectiveFrom = from;
  return record;
}

// Missing members take the form's defaults, but for the version: the list
// shows a missing one as missing, and the form fills in its own default.
export function readAdminPlugin(value: Record<string, unknown>): AdminPlugin {
  const plugin: AdminPlugin = {
    id: str(value.id),
    slug: str(value.slug),
    name: str(value.name),
    version: str(value.version),
    description: str(value.description),
    type: str(value.type, "DCTL") || "DCTL",
    category: str(value.category),
    tags: texts(value.tags),
    nameLoc: loc(value.nameLoc),
    descriptionLoc: loc(value.descriptionLoc),
    cardDescriptionLoc: loc(value.cardDescriptionLoc),
    versionNotes: loc(value.versionNotes),
    languages: texts(value.languages),
    languageFiles: (Array.isArray(value.languageFiles) ? value.languageFiles : []).filter(isRecord).map(readLanguageFile),
    isPublished: value.isPublished === true,
    contentBlocks: (Array.isArray(value.contentBlocks) ? value.contentBlocks : []).filter(
      (b): b is ContentBlock => isRecord(b) && typeof b.id === "string" && typeof b.type === "string",
    ),
  };
  const latest = opt(value.latestVersion);
  const icon = opt(value.iconLetter);
  const cover = opt(value.coverUrl);
  if (latest) plugin.latestVersion = latest;
  if (icon) plugin.iconLetter = icon;
  if (cover) plugin.coverUrl = cover;
  return plugin;
}

export function newForm(): PluginForm {
  return {
    slug: "",
    name: "",
    version: "1.0.0",
    description: "",
    type: "DCTL",
    category: "",
    tags: [],
    languages: [],
    nameLoc: {},
    descriptionLoc: {},
    cardDescriptionLoc: {},
    versionNotes: {},
    isPublished: false,
    contentBlocks: [],
  };
}

export function formFromRecord(record: AdminPlugin): PluginForm {
  const form: PluginForm = {
    slug: record.slug,
    name: record.name,
    version: record.version || "1.0.0",
    description: record.description,
    type: record.type,
    category: record.category,
    tags: [...record.tags],
    languages: [...record.languages],
    nameLoc: record.nameLoc ?? {},
    descriptionLoc: record.descriptionLoc ?? {},
    cardDescriptionLoc: record.cardDescriptionLoc ?? {},
    versionNotes: record.versionNotes ?? {},
    isPublished: record.isPublished,
    contentBlocks: record.contentBlocks ?? [],
  };
  if (record.iconLetter) form.iconLetter = record.iconLetter;
  if (record.coverUrl) form.coverUrl = record.coverUrl;
  return form;
}

export const TAG_LIMIT = 24;

export function addTag(tags: readonly string[], text: string): string[] {
  const tag = text.trim();
  if (!tag || tags.includes(tag)) return [...tags];
  return [...tags, tag];
}

export function customCode(typed: string): string {
  return typed
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, "")
    .slice(0, 4);
}

// A name or description typed on a tab: the tab's text and the plain field.
export function writeNamed(
  form: PluginForm,
  locKey: "nameLoc" | "descriptionLoc",
  plainKey: "name" | "description",
  lang: string,
  text: string,
): PluginForm {
  return { ...form, [locKey]: writeLocalized(form[locKey], lang, text), [plainKey]: text };
}

const isCurrentFile = (record: LanguageFileRecord, now: Date = new Date()) =>
  !record.effectiveFrom || Date.parse(record.effectiveFrom) <= now.getTime();

// The current record of a slot: the latest created among the current ones.
export function currentRecord(records: readonly LanguageFileRecord[], now: Date = new Date()): LanguageFileRecord | null {
  let best: LanguageFileRecord | null = null;
  for (const record of records) {
    if (!isCurrentFile(record, now)) continue;
    if (!best || record.createdAt > best.createdAt) best = record;
  }
  return best;
}

// The card's line: the first current record of each type in list order.
export function firstCurrent(records: readonly LanguageFileRecord[], language: string, fileType: string, now: Date = new Date()) {
  return records.find((r) => r.language === language && r.fileType === fileType && isCurrentFile(r, now)) ?? null;
}

// After an upload: retired records go, the new one is appended; a replace
// for which the service named nothing retired drops the earlier records of
// that language and type as well.
export function afterUpload(
  files: readonly LanguageFileRecord[],
  record: LanguageFileRecord,
  retired: readonly string[],
  replaced: boolean,
): LanguageFileRecord[] {
  let kept = files.filter((f) => !retired.includes(f.id));
  if (replaced && retired.length === 0) kept = kept.filter((f) => !(f.language === record.language && f.fileType === record.fileType));
  return [...kept, record];
}

// The catalogue item of the whole front-end, built from the maker's wire
// records, and the localised texts those records carry.

import { getLang } from "../lib";

export type LanguageCode = "CN" | "EN" | "ZHT";
export type LocalizedText = string | Partial<Record<string, string>>;
export type FrontendType = "DCTL" | "LUT" | "OFX" | "APP" | "3rd Party";
export type CardTone = "teal" | "rose" | "blue" | "green";
export type SourceLabel = "official" | "verified" | "local" | "unverified" | "deprecated";
export type TrustLevel = "safe" | "neutral" | "caution" | "danger";

export interface TrustSignal {
  id: string;
  label: string;
  description: string;
  level: TrustLevel;
}

export interface LanguageFile {
  id: string;
  language: string;
  fileType: string;
  fileName: string;
  sha256: string;
}

export type ContentBlockType = "heading" | "paragraph" | "image" | "comparison" | "video" | "faq";

export interface ContentBlock {
  id: string;
  type: ContentBlockType;
  data: Record<string, unknown>;
}

export interface CatalogItem {
  readonly id: string;
  readonly slug: string;
  readonly name: string;
  readonly description: string;
  readonly type: FrontendType;
  /** The type as the catalogue sent it, upper-cased ("POWERGRADE", "SFX", ...). */
  readonly wireType: string;
  readonly category: string;
  readonly tags: readonly string[];
  readonly latestVersion: string;
  readonly iconLetter?: string;
  readonly coverUrl?: string;
  readonly sourceLabel: SourceLabel;
  readonly publisherName: string;
  readonly nameLoc?: LocalizedText;
  readonly descriptionLoc?: LocalizedText;
  readonly cardDescriptionLoc?: LocalizedText;
  readonly versionNotes?: LocalizedText;
  readonly trustSignals: readonly TrustSignal[];
  readonly latestPackageId: string | null;
  readonly latestPackageSha256: string | null;
  readonly latestPackageFileName: string | null;
  readonly languages: readonly string[];
  readonly languageFiles: readonly LanguageFile[];
  readonly contentBlocks: readonly ContentBlock[];
}

const TYPE_TABLE: Record<string, { type: FrontendType; tone: CardTone }> = {
  DCTL: { type: "DCTL", tone: "teal" },
  LUT: { type: "LUT", tone: "rose" },
  OFX: { type: "OFX", tone: "blue" },
  POWERGRADE: { type: "APP", tone: "teal" },
  SCRIPT: { type: "APP", tone: "teal" },
};

export function frontendType(wireType: unknown): FrontendType {
  return TYPE_TABLE[typeof wireType === "string" ? wireType : ""]?.type ?? "3rd Party";
}

export function cardTone(wireType: unknown): CardTone {
  return TYPE_TABLE[typeof wireType === "string" ? wireType : ""]?.tone ?? "green";
}

export const SOURCE_LABELS: Record<SourceLabel, { label: string; description: string }> = {
  official: { label: "Official", description: "Published by IVRA or an approved first-party catalog source." },
  verified: { label: "Verified", description: "Reviewed catalog listing with package integrity metadata." },
  local: { label: "Local", description: "Loaded from a local package or local catalog source." },
  unverified: { label: "Unverified", description: "Source has not been fully verified yet. Install with caution." },
  deprecated: { label: "Deprecated", description: "This listing is kept for compatibility and may be replaced later." },
};

function isSourceLabel(value: unknown): value is SourceLabel {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(SOURCE_LABELS, value);
}

function text(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

function optionalText(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function nullableText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
}

function isLocalized(value: unknown): value is LocalizedText {
  return typeof value === "string" || (typeof value === "object" && value !== null && !Array.isArray(value));
}

function deriveSourceLabel(wire: Record<string, unknown>, tags: string[]): SourceLabel {
  if (isSourceLabel(wire.sourceLabel)) return wire.sourceLabel;
  const lower = tags.map((tag) => tag.toLowerCase());
  if (lower.includes("deprecated")) return "deprecated";
  if (lower.includes("local")) return "local";
  if (lower.includes("unverified")) return "unverified";
  if (nullableText(wire.latestPackageId) && nullableText(wire.latestPackageSha256)) return "verified";
  return "official";
}

function derivedTrustSignals(source: SourceLabel, sha256: string | null): TrustSignal[] {
  const sourceSignal: TrustSignal = {
    id: "source-label",
    label: SOURCE_LABELS[source].label,
    description: SOURCE_LABELS[source].description,
    level: source === "deprecated" || source === "unverified" ? "caution" : "safe",
  };
  const digestSignal: TrustSignal = sha256
    ? {
        id: "sha256",
        label: "SHA-256 verified",
        description: "IVRA Manager verifies the package checksum before installation.",
        level: "safe",
      }
    : {
        id: "sha256-missing",
        label: "Package checksum missing",
        description: "Installation is blocked until package integrity metadata is available.",
        level: "caution",
      };
  return [sourceSignal, digestSignal];
}

function mapTrustSignals(value: unknown): TrustSignal[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((entry): entry is Record<string, unknown> => typeof entry === "object" && entry !== null)
    .map((entry) => ({
      id: text(entry.id),
      label: text(entry.label),
      description: text(entry.description),
      level: (["safe", "neutral", "caution", "danger"].includes(entry.level as string) ? entry.level : "neutral") as TrustLevel,
    }));
}

function mapLanguageFiles(value: unknown): LanguageFile[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((entry): entry is Record<string, unknown> => typeof entry === "object" && entry !== null)
    .map((entry) =>
      Object.freeze({
        id: text(entry.id),
        language: text(entry.language),
        fileType: text(entry.fileType),
        fileName: text(entry.fileName),
        sha256: text(entry.sha256),
      }),
    );
}

function mapContentBlocks(value: unknown): ContentBlock[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (entry): entry is ContentBlock => typeof entry === "object" && entry !== null && typeof (entry as ContentBlock).type === "string",
  );
}

/** True when the wire record can become an item (text `slug` and `name`). */
export function isUsableRecord(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.slug === "string" && record.slug !== "" && typeof record.name === "string";
}

export function mapCatalogItem(wire: Record<string, unknown>): CatalogItem {
  const tags = textList(wire.tags);
  const sha256 = nullableText(wire.latestPackageSha256);
  const sourceLabel = deriveSourceLabel(wire, tags);
  const wireSignals = mapTrustSignals(wire.trustSignals);
  const item: CatalogItem = {
    id: text(wire.slug),
    slug: text(wire.slug),
    name: text(wire.name),
    description: text(wire.description),
    type: frontendType(wire.type),
    wireType: text(wire.type).toUpperCase(),
    category: text(wire.category),
    tags: Object.freeze(tags),
    latestVersion: optionalText(wire.latestVersion) ?? "0.0.0",
    iconLetter: optionalText(wire.iconLetter),
    coverUrl: optionalText(wire.coverUrl),
    sourceLabel,
    publisherName: optionalText(wire.publisherName) ?? "IVRA Works",
    nameLoc: isLocalized(wire.nameLoc) ? wire.nameLoc : undefined,
    descriptionLoc: isLocalized(wire.descriptionLoc) ? wire.descriptionLoc : undefined,
    cardDescriptionLoc: isLocalized(wire.cardDescriptionLoc) ? wire.cardDescriptionLoc : undefined,
    versionNotes: isLocalized(wire.versionNotes) ? wire.versionNotes : undefined,
    trustSignals: Object.freeze(wireSignals.length > 0 ? wireSignals : derivedTrustSignals(sourceLabel, sha256)),
    latestPackageId: nullableText(wire.latestPackageId),
    latestPackageSha256: sha256,
    latestPackageFileName: nullableText(wire.latestPackageFileName),
    languages: Object.freeze(textList(wire.languages)),
    languageFiles: Object.freeze(mapLanguageFiles(wire.languageFiles)),
    contentBlocks: Object.freeze(mapContentBlocks(wire.contentBlocks)),
  };
  return Object.freeze(item);
}

/** Maps every usable record; the others are skipped with a warning. */
export function mapCatalogRecords(records: unknown[]): CatalogItem[] {
  const items: CatalogItem[] = [];
  records.forEach((record, index) => {
    if (isUsableRecord(record)) items.push(mapCatalogItem(record));
    else console.warn(`Catalog record ${index} skipped: it has no text slug or name`);
  });
  return items;
}

// Localised text.

export function pickLocalized(value: LocalizedText | null | undefined, code: string): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined || typeof value !== "object") return "";
  const own = value[code];
  if (typeof own === "string" && own !== "") return own;
  for (const entry of Object.values(value)) {
    if (typeof entry === "string" && entry !== "") return entry;
  }
  return "";
}

export function readLocalized(value: LocalizedText | null | undefined, code: string): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined || typeof value !== "object") return "";
  const own = value[code];
  return typeof own === "string" ? own : "";
}

export function writeLocalized(value: LocalizedText | null | undefined, code: string, entry: string): LocalizedText {
  let object: Partial<Record<string, string>>;
  if (typeof value === "string") object = value !== "" ? { CN: value } : {};
  else if (value && typeof value === "object") object = { ...value };
  else object = {};
  object[code] = entry;
  return object;
}

export function hasLocalized(value: LocalizedText | null | undefined, code: string): boolean {
  if (typeof value === "string") return value.trim() !== "";
  if (value === null || value === undefined || typeof value !== "object") return false;
  const own = value[code];
  return typeof own === "string" && own.trim() !== "";
}

/** The text code of the UI language ("CN" for the Chinese UI, else "EN"). */
export function uiLanguageCode(): LanguageCode {
  return getLang() === "zh" ? "CN" : "EN";
}

// Package languages.

const LANGUAGE_LABELS: Record<"en" | "zh", Record<string, string>> = {
  en: { CN: "Simplified", EN: "English", ZHT: "Traditional" },
  zh: { CN: "简体", EN: "ENG", ZHT: "繁体" },
};

export function languageLabel(code: string): string {
  return LANGUAGE_LABELS[getLang()][code] ?? code;
}

export const LANGUAGE_CHOICE_PREFIX = "ivra_market_lang_";

export function languageChoiceKey(pluginId: string): string {
  return LANGUAGE_CHOICE_PREFIX + pluginId;
}

/** The stored language choice of an add-on, or the UI language's default. */
/** The package language the user chose for the add-on, or null when none is stored. */
export function storedLanguageChoice(pluginId: string): string | null {
  try {
    return localStorage.getItem(languageChoiceKey(pluginId)) || null;
  } catch {
    // An unreadable storage gives the default.
    return null;
  }
}

/** The add-on's package language: the stored choice, else the one of the UI language as it is now. */
export function readLanguageChoice(pluginId: string): string {
  return storedLanguageChoice(pluginId) ?? uiLanguageCode();
}

export function writeLanguageChoice(pluginId: string, code: string): void {
  try {
    localStorage.setItem(languageChoiceKey(pluginId), code);
  } catch {
    // The choice then lasts only as long as the view.
  }
}

/** The language to offer: the chosen one when offered, else the first offered one. */
export function offeredLanguage(chosen: string, offered: readonly string[]): string | null {
  if (offered.length === 0) return null;
  return offered.includes(chosen) ? chosen : (offered[0] ?? null);
}

// Content blocks.

const NEW_BLOCK_DATA: Record<ContentBlockType, () => Record<string, unknown>> = {
  heading: () => ({ text: "" }),
  paragraph: () => ({ html: "" }),
  image: () => ({ url: "" }),
  comparison: () => ({ beforeUrl: "", afterUrl: "", mode: "slider" }),
  video: () => ({ embedUrl: "" }),
  faq: () => ({ items: [{ q: "", a: "" }] }),
};

export function newContentBlock(type: ContentBlockType): ContentBlock {
  let suffix = "";
  while (suffix.length < 6) suffix += Math.random().toString(36).slice(2);
  return { id: `${type}-${Date.now()}-${suffix.slice(0, 6)}`, type, data: NEW_BLOCK_DATA[type]() };
}

// Versions compare part by part: numeric parts as numbers, others as text.
export function compareVersions(a: string, b: string): number {
  const left = a.split(".");
  const right = b.split(".");
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const x = left[i] ?? "0";
    const y = right[i] ?? "0";
    const numeric = /^\d+$/.test(x) && /^\d+$/.test(y);
    const order = numeric ? Number(x) - Number(y) : x.localeCompare(y);
    if (order !== 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

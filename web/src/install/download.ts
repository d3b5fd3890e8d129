// Fetching packages and language files from the maker's service into the
// downloads folder: chunked appends, resumption from a record in local
// storage, a stall guard per read and a length check against the headers.

import { getApiBaseUrl, handleTerminalBlockedCode } from "../lib/apiClient";
import { calculateSha256, deleteFile, isDesktopMode, readDirectory, savePackageChunk } from "../lib/commandBridge";
import { DOWNLOAD, DOWNLOAD_TEXTS } from "./constants";
import { baseName, parentPath } from "./paths";

export interface DownloadProgress {
  phase: "downloading" | "completed" | "failed";
  bytesDownloaded: number;
  totalBytes?: number;
  percent?: number;
  message?: string;
}

export interface VerifiedProgress {
  phase: "downloading" | "verifying" | "verified" | "failed";
  bytesDownloaded: number;
  totalBytes?: number;
  percent?: number;
  message: string;
}

export interface DownloadResult {
  filePath: string;
  fileName: string;
  bytesDownloaded: number;
  resumed: boolean;
}

export interface VerifiedResult {
  filePath: string;
  fileName: string;
  bytesDownloaded: number;
  sha256: string;
  verified: true;
}

export class DownloadError extends Error {
  constructor(
    message: string,
    readonly code?: string,
  ) {
    super(message);
    this.name = "DownloadError";
  }
}

export interface DownloadOptions {
  url: string;
  fileName?: string;
  packageId?: string;
  onProgress?: (progress: DownloadProgress) => void;
  timeoutMs?: number;
  headers?: Record<string, string>;
  // Reads are saved in blocks of this size, so that a fast stream does not
  // pay one command call per network read.
  blockBytes?: number;
}

// The shell takes byte arguments as request bodies of its own scheme, which
// WebKit carries at about 40 MB/s up to half a MiB and at a third of that
// from 1 MiB up.
const DEFAULT_BLOCK_BYTES = 256 * 1024;

export const packageDownloadUrl = (id: string) =>
  `${getApiBaseUrl()}/api/v1/packages/${encodeURIComponent(id)}/download`;
export const languageFileDownloadUrl = (id: string) =>
  `${getApiBaseUrl()}/api/v1/language-files/${encodeURIComponent(id)}/download`;

export function sanitizeDownloadName(name: string): string {
  if (!name.trim()) return "download.zip";
  let result = name.replace(/[^A-Za-z0-9._+-]/g, "_");
  if (result.length > DOWNLOAD.fileNameLimit) result = result.slice(0, DOWNLOAD.fileNameLimit);
  if (!result.endsWith(".ivrapkg") && !result.endsWith(".zip")) result = `${result.replace(/\.(zip|tar|gz|pkg)$/i, "")}.zip`;
  return result;
}

export function downloadFileName(fileName?: string, packageId?: string): string {
  if (fileName && fileName.trim()) return sanitizeDownloadName(fileName);
  if (packageId && packageId.trim()) return sanitizeDownloadName(`${packageId}.zip`);
  return "download.zip";
}

export function formatSize(bytes: number): string {
  if (bytes >= 1_073_741_824) return `${(bytes / 1_073_741_824).toFixed(1)} GB`;
  return `${Math.round(bytes / 1_048_576)} MB`;
}

export function largeDownloadNoticeOn(): boolean {
  try {
    return localStorage.getItem(DOWNLOAD.largeDownloadSwitchKey) !== "false";
  } catch {
    return true;
  }
}

const resumeKey = (packageId: string) => DOWNLOAD.resumeKeyPrefix + packageId;

interface ResumeRecord {
  path: string;
  bytes: number;
}

function readResumeRecord(packageId: string | undefined, fileName: string): ResumeRecord | null {
  if (!packageId) return null;
  try {
    const value: unknown = JSON.parse(localStorage.getItem(resumeKey(packageId)) ?? "null");
    if (typeof value !== "object" || value === null) return null;
    const { path, bytes } = value as { path?: unknown; bytes?: unknown };
    if (typeof path !== "string" || typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return null;
    // A record written for another file name belongs to another download.
    if (baseName(path) !== fileName) return null;
    return { path, bytes };
  } catch {
    return null;
  }
}

function writeResumeRecord(packageId: string | undefined, record: ResumeRecord): void {
  if (!packageId) return;
  try {
    localStorage.setItem(resumeKey(packageId), JSON.stringify(record));
  } catch {
    // Without local storage the next download simply starts over.
  }
}

function deleteResumeRecord(packageId: string | undefined): void {
  if (!packageId) return;
  try {
    localStorage.removeItem(resumeKey(packageId));
  } catch {
    // nothing to remove
  }
}

// The size the recorded file really has on disk; the record's own count may
// lag behind by up to 49 chunks.
async function recordedFileSize(record: ResumeRecord): Promise<number | null> {
  try {
    const entries = await readDirectory(parentPath(record.path));
    const entry = entries.find((e) => e.path === record.path || e.name === baseName(record.path));
    return entry && !entry.is_dir ? entry.size : null;
  } catch {
    return null;
  }
}

function messageOf(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return fallback;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function parseDecimal(text: string | null): number | null {
  if (text === null || !/^\s*\d+\s*$/.test(text)) return null;
  return Number(text.trim());
}

async function errorCodeOf(response: Response): Promise<string> {
  try {
    const body = JSON.parse(await response.text()) as { error?: { code?: unknown } };
    const code = body && typeof body === "object" ? body.error?.code : undefined;
    if (typeof code === "string" && code) return code;
  } catch {
    // not a JSON envelope
  }
  return `HTTP ${response.status}`;
}

function lengthFailure(
  partial: boolean,
  offset: number,
  bytes: number,
  contentLength: number | null,
  range: { start: number; total: number } | null,
): string | null {
  if (partial) {
    if (contentLength === null || range === null) return DOWNLOAD_TEXTS.partialHeaders;
    if (range.start !== offset) return DOWNLOAD_TEXTS.offsetMismatch(range.start, offset);
    if (bytes !== contentLength) return DOWNLOAD_TEXTS.segmentMismatch(bytes, contentLength);
    if (offset + bytes !== range.total) return DOWNLOAD_TEXTS.totalMismatch(offset + bytes, range.total);
    return null;
  }
  if (contentLength === null) return DOWNLOAD_TEXTS.fullHeaders;
  if (bytes !== contentLength) return DOWNLOAD_TEXTS.lengthMismatch(bytes, contentLength);
  return null;
}

// The reads of a body not yet saved. Network reads are small (tens of KiB)
// while blocks are large, so reads are kept as they came and copied once,
// into the block that takes them: joining them read by read would copy the
// held bytes again on every read.
export class ReadQueue {
  private parts: Uint8Array[] = [];
  size = 0;

  add(part: Uint8Array): void {
    if (part.length === 0) return;
    this.parts.push(part);
    this.size += part.length;
  }

  // The first `bytes` bytes held (at most `size`).
  take(bytes: number): Uint8Array {
    const first = this.parts[0]!;
    let block: Uint8Array;
    if (first.length >= bytes) {
      block = first.subarray(0, bytes);
      if (first.length === bytes) this.parts.shift();
      else this.parts[0] = first.subarray(bytes);
    } else {
      block = new Uint8Array(bytes);
      let at = 0;
      while (at < bytes) {
        const part = this.parts[0]!;
        const used = Math.min(part.length, bytes - at);
        block.set(used === part.length ? part : part.subarray(0, used), at);
        at += used;
        if (used === part.length) this.parts.shift();
        else this.parts[0] = part.subarray(used);
      }
    }
    this.size -= bytes;
    return block;
  }
}

export async function downloadPackageFile(options: DownloadOptions): Promise<DownloadResult> {
  const { url, packageId, onProgress = () => {}, timeoutMs = DOWNLOAD.timeoutMs, headers = {} } = options;
  const blockBytes = Math.max(1, options.blockBytes ?? DEFAULT_BLOCK_BYTES);
  const fileName = downloadFileName(options.fileName, packageId);
  if (!url) throw new DownloadError(DOWNLOAD_TEXTS.urlRequired);
  const auth = Object.entries(headers).find(([name]) => name.toLowerCase() === "authorization")?.[1];
  const token = auth?.startsWith("Bearer ") ? auth.slice(7) : undefined;
  const desktop = isDesktopMode();
  let bytesDownloaded = 0;
  let totalBytes: number | undefined;
  const fail = (message: string, code?: string): never => {
    onProgress({ phase: "failed", bytesDownloaded, ...(totalBytes !== undefined ? { totalBytes } : {}), message });
    throw new DownloadError(message, code);
  };

  let record: ResumeRecord | null = null;
  let offset = 0;
  if (desktop) {
    record = readResumeRecord(packageId, fileName);
    if (record) {
      const size = await recordedFileSize(record);
      if (size === null) record = null;
      else offset = size;
    }
  }
  onProgress(
    offset === 0
      ? { phase: "downloading", bytesDownloaded: 0, percent: 0 }
      : { phase: "downloading", bytesDownloaded: offset, message: DOWNLOAD_TEXTS.resuming(offset) },
  );

  const controller = new AbortController();
  let response: Response | null = null;
  let lastMessage: string = DOWNLOAD_TEXTS.networkError;
  for (let attempt = 1; attempt <= DOWNLOAD.attempts && !response; attempt++) {
    const requestHeaders: Record<string, string> = { ...headers };
    if (desktop && offset > 0) requestHeaders.Range = `bytes=${offset}-`;
    const attemptController = new AbortController();
    const timer = setTimeout(() => attemptController.abort(new Error(`Request timed out after ${timeoutMs} ms`)), timeoutMs);
    const onAbort = () => attemptController.abort(controller.signal.reason);
    controller.signal.addEventListener("abort", onAbort);
    try {
      response = await fetch(url, { method: "GET", headers: requestHeaders, signal: attemptController.signal });
      // Later reads are stopped through the same signal when they stall.
      controller.signal.removeEventListener("abort", onAbort);
      const forward = () => attemptController.abort(controller.signal.reason);
      controller.signal.addEventListener("abort", forward, { once: true });
    } catch (error) {
      lastMessage = messageOf(attemptController.signal.aborted ? attemptController.signal.reason : error, DOWNLOAD_TEXTS.networkError);
      if (attempt < DOWNLOAD.attempts) {
        onProgress({ phase: "downloading", bytesDownloaded: offset, message: DOWNLOAD_TEXTS.retrying(attempt, DOWNLOAD.attempts - 1) });
        await sleep(DOWNLOAD.retryDelayMs);
      }
    } finally {
      clearTimeout(timer);
    }
  }
  if (!response) return fail(DOWNLOAD_TEXTS.failed(lastMessage));

  if (!response.ok) {
    const code = await errorCodeOf(response);
    if (response.status === 403 && code === "ACCOUNT_DISABLED") handleTerminalBlockedCode(code, token);
    return fail(DOWNLOAD_TEXTS.failed(code), code);
  }

  const partial = response.status === 206;
  const contentLength = parseDecimal(response.headers.get("content-length"));
  const rangeMatch = /^bytes (\d+)-(\d+)\/(\d+)$/.exec((response.headers.get("content-range") ?? "").trim());
  const range = rangeMatch ? { start: Number(rangeMatch[1]), total: Number(rangeMatch[3]) } : null;
  totalBytes = contentLength === null ? undefined : partial ? offset + contentLength : contentLength;
  const reader = response.body?.getReader();
  if (!reader) return fail(DOWNLOAD_TEXTS.unreadable);

  const resuming = partial && offset > 0 && record !== null;
  let filePath = `${DOWNLOAD.browserDownloadFolder}${fileName}`;
  const held: Uint8Array[] = [];
  try {
    if (desktop) {
      if (resuming) {
        filePath = record!.path;
        bytesDownloaded = offset;
      } else {
        filePath = (await savePackageChunk(new Uint8Array(0), fileName)).path;
        bytesDownloaded = 0;
      }
    }
  } catch (error) {
    return fail(messageOf(error, DOWNLOAD_TEXTS.failed(DOWNLOAD_TEXTS.networkError)));
  }
  if (!resuming) offset = partial ? offset : 0;

  let chunks = 0;
  const saveBlock = async (block: Uint8Array) => {
    if (desktop) {
      const saved = await savePackageChunk(block, fileName);
      bytesDownloaded = saved.size;
      filePath = saved.path;
    } else {
      held.push(block);
      bytesDownloaded += block.length;
    }
    chunks++;
    onProgress({
      phase: "downloading",
      bytesDownloaded,
      ...(totalBytes !== undefined ? { totalBytes, percent: totalBytes > 0 ? Math.round((bytesDownloaded / totalBytes) * 100) : 0 } : {}),
    });
    if (desktop && chunks % DOWNLOAD.resumeEveryChunks === 0) writeResumeRecord(packageId, { path: filePath, bytes: bytesDownloaded });
  };

  const mode = desktop ? DOWNLOAD.desktopModeWord : DOWNLOAD.browserModeWord;
  const pending = new ReadQueue();
  try {
    for (;;) {
      let stallTimer: ReturnType<typeof setTimeout> | undefined;
      const stalled = new Promise<"stalled">((resolve) => {
        stallTimer = setTimeout(() => resolve("stalled"), DOWNLOAD.stallMs);
      });
      const read = await Promise.race([reader.read(), stalled]);
      clearTimeout(stallTimer);
      if (read === "stalled") {
        controller.abort(new Error("stalled"));
        reader.cancel().catch(() => {});
        return fail(DOWNLOAD_TEXTS.stalled(mode, DOWNLOAD.stallMs / 1000));
      }
      if (read.done) break;
      pending.add(read.value);
      while (pending.size >= blockBytes) await saveBlock(pending.take(blockBytes));
    }
    if (pending.size > 0) await saveBlock(pending.take(pending.size));
  } catch (error) {
    if (error instanceof DownloadError) throw error;
    return fail(messageOf(error, DOWNLOAD_TEXTS.failed(DOWNLOAD_TEXTS.networkError)));
  }
  if (desktop) deleteResumeRecord(packageId);

  const received = resuming ? bytesDownloaded - offset : bytesDownloaded;
  const failure = lengthFailure(partial, resuming ? offset : 0, received, contentLength, range);
  if (failure) {
    if (desktop) await deleteFile(filePath).catch(() => {});
    deleteResumeRecord(packageId);
    return fail(failure, DOWNLOAD.lengthMismatchCode);
  }
  onProgress({ phase: "completed", bytesDownloaded, totalBytes: bytesDownloaded, percent: 100 });
  return { filePath, fileName, bytesDownloaded, resumed: resuming };
}

export interface VerifyOptions extends Omit<DownloadOptions, "onProgress"> {
  expectedSha256: string;
  onProgress?: (progress: VerifiedProgress) => void;
}

export async function downloadAndVerifyPackage(options: VerifyOptions): Promise<VerifiedResult> {
  const { url, expectedSha256, onProgress = () => {} } = options;
  if (!url) throw new DownloadError(DOWNLOAD_TEXTS.urlRequired);
  const expected = (expectedSha256 ?? "").trim();
  if (!expected) throw new DownloadError(DOWNLOAD_TEXTS.shaRequired);
  if (!/^[0-9a-fA-F]{64}$/.test(expected)) throw new DownloadError(DOWNLOAD_TEXTS.shaFormat);
  onProgress({ phase: "downloading", bytesDownloaded: 0, percent: 0, message: DOWNLOAD_TEXTS.downloadingPackage });
  let result: DownloadResult;
  try {
    result = await downloadPackageFile({
      ...options,
      onProgress: (p) => {
        if (p.phase === "completed") return;
        onProgress({
          phase: "downloading",
          bytesDownloaded: p.bytesDownloaded,
          ...(p.totalBytes !== undefined ? { totalBytes: p.totalBytes } : {}),
          ...(p.percent !== undefined ? { percent: p.percent } : {}),
          message: p.phase === "failed" ? DOWNLOAD_TEXTS.downloadFailedShort : DOWNLOAD_TEXTS.downloadingPackage,
        });
      },
    });
  } catch (error) {
    const message = messageOf(error, DOWNLOAD_TEXTS.downloadFailedShort);
    onProgress({ phase: "failed", bytesDownloaded: 0, message });
    throw error;
  }
  const bytes = result.bytesDownloaded;
  onProgress({ phase: "verifying", bytesDownloaded: bytes, totalBytes: bytes, percent: 100, message: DOWNLOAD_TEXTS.verifying });
  let matches = true;
  if (isDesktopMode()) {
    try {
      // Digests compare regardless of case; the file's is lower case.
      matches = (await calculateSha256(result.filePath)).toLowerCase() === expected.toLowerCase();
    } catch {
      matches = false;
    }
  }
  if (!matches) {
    let cleaned = true;
    if (isDesktopMode()) cleaned = await deleteFile(result.filePath).then(() => true, () => false);
    const message = DOWNLOAD_TEXTS.shaMismatch + (cleaned ? "" : DOWNLOAD_TEXTS.cleanupFailedSuffix);
    onProgress({ phase: "failed", bytesDownloaded: bytes, totalBytes: bytes, message });
    throw new DownloadError(message);
  }
  onProgress({ phase: "verified", bytesDownloaded: bytes, totalBytes: bytes, percent: 100, message: DOWNLOAD_TEXTS.verified });
  return { filePath: result.filePath, fileName: result.fileName, bytesDownloaded: bytes, sha256: expected, verified: true };
}

export async function probeDownloadSize(url: string, headers: Record<string, string> = {}): Promise<number | null> {
  try {
    const response = await fetch(url, { method: "HEAD", headers });
    if (!response.ok) return null;
    return parseDecimal(response.headers.get("content-length"));
  } catch {
    return null;
  }
}

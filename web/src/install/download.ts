// Fetching packages and language files from the maker's service into the
// downloads folder. In the application the shell downloads the file itself
// (into a file of the download's own, hashed as it is written, never past
// what the answer announced); in a plain browser the body is read here. Both
// guard against a stalled stream and check the length against the headers;
// the application also resumes from a record in local storage.

import { handleTerminalBlockedCode } from "../lib/apiClient";
import { errorMessage, Failure, failureKind, type FailureKind } from "../lib/failure";
import { calculateSha256, deleteFile, isDesktopMode, keepPackageDownload, readDirectory } from "../lib/commandBridge";
import { downloadFromService, type ServiceDownloadOutcome } from "../platform";
import { DOWNLOAD } from "./constants";
import { DOWNLOAD_TEXTS } from "./texts";
import { baseName, joinPath, parentPath } from "./paths";

export interface DownloadProgress {
  phase: "downloading" | "completed" | "failed";
  bytesDownloaded: number;
  totalBytes?: number;
  percent?: number;
  message?: string;
}

interface VerifiedProgress {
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
  // With keepLater: where keep() puts the package, and keep() itself, which
  // gives the path the package then has.
  keptPath?: string;
  keep?: () => Promise<string>;
}

export class DownloadError extends Failure {
  constructor(
    message: string,
    kind: FailureKind,
    readonly code?: string,
    // With the approval-needed code: the size the answer announced.
    readonly sizeBytes?: number,
  ) {
    super(message, kind);
    this.name = "DownloadError";
  }
}

export interface DownloadOptions {
  url: string;
  fileName?: string;
  packageId?: string;
  onProgress?: (progress: DownloadProgress) => void;
  timeoutMs?: number;
  // The signed-in user's token, sent as a bearer token with every request.
  token?: string;
  // An answer that announces more bytes than this stops before anything is
  // saved, with the approval-needed code and the announced size.
  askAboveBytes?: number;
  // The most the file may hold (at most the largest package): an answer that
  // announces more is refused before anything is saved, and no body grows
  // past it.
  maxBytes?: number;
  signal?: AbortSignal;
}

export function sanitizeDownloadName(name: string): string {
  if (!name.trim()) return "download.zip";
  let result = name.replace(/[^A-Za-z0-9._+-]/g, "_");
  if (result.length > DOWNLOAD.fileNameLimit) result = result.slice(0, DOWNLOAD.fileNameLimit);
  if (!result.endsWith(".ivrapkg") && !result.endsWith(".zip")) result = `${result.replace(/\.(zip|tar|gz|pkg)$/i, "")}.zip`;
  return result;
}

function downloadFileName(fileName?: string, packageId?: string): string {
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

// Settings switches the notice; without storage it stays on.
export function setLargeDownloadNotice(on: boolean): void {
  try {
    localStorage.setItem(DOWNLOAD.largeDownloadSwitchKey, on ? "true" : "false");
  } catch {
    // The notice then stays on.
  }
}

const resumeKey = (packageId: string) => DOWNLOAD.resumeKeyPrefix + packageId;

interface ResumeRecord {
  path: string;
  bytes: number;
}

// While a package of that name is kept from an earlier download, a new one
// runs in a file of its own, "<name>_<milliseconds>.zip", until it is verified.
function isDownloadOf(path: string, fileName: string): boolean {
  const name = baseName(path);
  if (name === fileName) return true;
  const stem = fileName.replace(/(\.zip)+$/, "").replace(/(\.ivrapkg)+$/, "");
  return name.startsWith(`${stem}_`) && /^\d+\.zip$/.test(name.slice(stem.length + 1));
}

function readResumeRecord(packageId: string | undefined, fileName: string): ResumeRecord | null {
  if (!packageId) return null;
  try {
    const value: unknown = JSON.parse(localStorage.getItem(resumeKey(packageId)) ?? "null");
    if (typeof value !== "object" || value === null) return null;
    const { path, bytes } = value as { path?: unknown; bytes?: unknown };
    if (typeof path !== "string" || typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return null;
    // A record written for another file name belongs to another download.
    if (!isDownloadOf(path, fileName)) return null;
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

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function parseDecimal(text: string | null): number | null {
  if (text === null || !/^\s*\d+\s*$/.test(text)) return null;
  return Number(text.trim());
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

// What a download got: where the file is and what the headers said.
interface Received {
  partial: boolean;
  contentLength: number | null;
  range: { start: number; total: number } | null;
  // Where this answer's bytes begin in the file, and how many it brought.
  offset: number;
  received: number;
  filePath: string;
  bytesDownloaded: number;
}

interface Attempt {
  url: string;
  fileName: string;
  packageId: string | undefined;
  token: string | undefined;
  timeoutMs: number;
  askAboveBytes: number | undefined;
  maxBytes: number;
  signal: AbortSignal | undefined;
  record: ResumeRecord | null;
  offset: number;
  progress: (bytes: number, total: number | undefined) => void;
  retrying: (attempt: number) => void;
  fail: (message: string, kind: FailureKind, code?: string) => never;
}

function parseRange(text: string | null): { start: number; total: number } | null {
  const match = /^bytes (\d+)-(\d+)\/(\d+)$/.exec((text ?? "").trim());
  return match ? { start: Number(match[1]), total: Number(match[3]) } : null;
}

function envelopeCode(text: string, status: number): string {
  try {
    const body = JSON.parse(text) as { error?: { code?: unknown } };
    const code = body && typeof body === "object" ? body.error?.code : undefined;
    if (typeof code === "string" && code) return code;
  } catch {
    // not a JSON envelope
  }
  return `HTTP ${status}`;
}

function failStatus(attempt: Attempt, status: number, body: string): never {
  const code = envelopeCode(body, status);
  if (status === 403 && code === "ACCOUNT_DISABLED") handleTerminalBlockedCode(code, attempt.token);
  // A package the service does not serve (any more) has not been published.
  const kind = status === 404 || code === "NOT_FOUND" ? "no-package" : "network";
  return attempt.fail(DOWNLOAD_TEXTS.failed(code), kind, code);
}

// The announced size needs the user's approval first; nothing was saved.
function approvalNeeded(size: number): never {
  throw new DownloadError(DOWNLOAD_TEXTS.largePackage(formatSize(size)), "too-large", DOWNLOAD.approvalNeededCode, size);
}

// Up to DOWNLOAD.attempts tries to get an answer, DOWNLOAD.retryDelayMs apart.
async function withAttempts<T>(attempt: Attempt, send: () => Promise<T>): Promise<T> {
  let lastMessage: string = DOWNLOAD_TEXTS.networkError;
  let lastKind: FailureKind = "network";
  for (let n = 1; n <= DOWNLOAD.attempts; n++) {
    try {
      return await send();
    } catch (error) {
      lastMessage = errorMessage(error, DOWNLOAD_TEXTS.networkError);
      // A request that got no answer failed on the way, whatever it was thrown as.
      const kind = failureKind(error);
      lastKind = kind === "internal" ? "network" : kind;
      if (n < DOWNLOAD.attempts) {
        attempt.retrying(n);
        await sleep(DOWNLOAD.retryDelayMs);
      }
    }
  }
  return attempt.fail(DOWNLOAD_TEXTS.failed(lastMessage), lastKind);
}

// The shell fetches the file into the downloads folder; the page only hears
// its progress.
async function downloadThroughShell(attempt: Attempt): Promise<Received> {
  const { packageId, record } = attempt;
  // The recorded file is taken up even at offset 0, so that it is started
  // over in place rather than left beside a new one.
  const resume = record ? { resumePath: record.path, resumeOffset: attempt.offset } : {};
  const outcome: ServiceDownloadOutcome = await withAttempts(attempt, () =>
    downloadFromService(
      {
        url: attempt.url,
        fileName: attempt.fileName,
        ...(attempt.token ? { token: attempt.token } : {}),
        ...resume,
        ...(attempt.askAboveBytes !== undefined ? { askAboveBytes: attempt.askAboveBytes } : {}),
        maxBytes: attempt.maxBytes,
        timeoutMs: attempt.timeoutMs,
        stallMs: DOWNLOAD.stallMs,
      },
      (p) => {
        attempt.progress(p.bytes, p.total ?? undefined);
        writeResumeRecord(packageId, { path: p.path, bytes: p.bytes });
      },
      attempt.signal,
    ),
  );
  // A partial file that stays can be continued by the next download.
  const keep = () => {
    if (outcome.path) writeResumeRecord(packageId, { path: outcome.path, bytes: outcome.fileSize });
  };
  switch (outcome.stop) {
    case "completed":
      break;
    case "error-status":
      return failStatus(attempt, outcome.status, outcome.errorBody);
    case "needs-approval":
      return approvalNeeded(outcome.announcedTotal);
    case "redirected":
      return attempt.fail(DOWNLOAD_TEXTS.redirected, "refused");
    case "longer-than-announced":
      // The shell has removed the file.
      deleteResumeRecord(packageId);
      return attempt.fail(DOWNLOAD_TEXTS.longerThanAnnounced(outcome.contentLength ?? "?"), "network", DOWNLOAD.lengthMismatchCode);
    case "too-large":
      deleteResumeRecord(packageId);
      return attempt.fail(DOWNLOAD_TEXTS.tooLarge(attempt.maxBytes), "too-large", DOWNLOAD.tooLargeCode);
    case "stalled":
      keep();
      return attempt.fail(DOWNLOAD_TEXTS.stalled(DOWNLOAD.desktopModeWord, DOWNLOAD.stallMs / 1000), "stalled");
    case "cancelled":
      keep();
      return attempt.fail(DOWNLOAD_TEXTS.cancelled, "cancelled");
    case "interrupted":
      keep();
      return attempt.fail(DOWNLOAD_TEXTS.failed(outcome.message || DOWNLOAD_TEXTS.networkError), "network");
    case "write-failed":
      keep();
      return attempt.fail(outcome.message, outcome.kind ?? "internal");
  }
  deleteResumeRecord(packageId);
  return {
    partial: outcome.status === 206,
    contentLength: parseDecimal(outcome.contentLength),
    range: parseRange(outcome.contentRange),
    offset: outcome.offset,
    received: outcome.received,
    filePath: outcome.path,
    bytesDownloaded: outcome.fileSize,
  };
}

// A plain browser (development) reads the body here and keeps it in memory;
// nothing is saved.
async function downloadInBrowser(attempt: Attempt): Promise<Received> {
  const controller = new AbortController();
  const onAbort = () => controller.abort(attempt.signal?.reason);
  attempt.signal?.addEventListener("abort", onAbort, { once: true });
  try {
    const response = await withAttempts(attempt, async () => {
      const attemptController = new AbortController();
      const timer = setTimeout(
        () => attemptController.abort(new Error(`Request timed out after ${attempt.timeoutMs} ms`)),
        attempt.timeoutMs,
      );
      const forward = () => attemptController.abort(controller.signal.reason);
      controller.signal.addEventListener("abort", forward, { once: true });
      try {
        const headers: Record<string, string> = attempt.token ? { Authorization: `Bearer ${attempt.token}` } : {};
        // WebKit's cache would store the whole package a second time.
        return await fetch(attempt.url, { method: "GET", headers, cache: "no-store", signal: attemptController.signal });
      } catch (error) {
        throw attemptController.signal.aborted ? attemptController.signal.reason : error;
      } finally {
        clearTimeout(timer);
      }
    });
    if (!response.ok) return failStatus(attempt, response.status, await response.text().catch(() => ""));

    const partial = response.status === 206;
    const contentLength = parseDecimal(response.headers.get("content-length"));
    const range = parseRange(response.headers.get("content-range"));
    const total = contentLength ?? undefined;
    if (total !== undefined && total > attempt.maxBytes) {
      void response.body?.cancel().catch(() => {});
      return attempt.fail(DOWNLOAD_TEXTS.tooLarge(attempt.maxBytes), "too-large", DOWNLOAD.tooLargeCode);
    }
    if (attempt.askAboveBytes !== undefined && total !== undefined && total > attempt.askAboveBytes) {
      void response.body?.cancel().catch(() => {});
      return approvalNeeded(total);
    }
    const reader = response.body?.getReader();
    if (!reader) return attempt.fail(DOWNLOAD_TEXTS.unreadable, "network");
    const stop = () => {
      controller.abort(new Error("stopped"));
      reader.cancel().catch(() => {});
    };
    // A body never grows past what it announced, nor past the ceiling.
    const limit = Math.min(contentLength ?? Infinity, attempt.maxBytes);
    const held: Uint8Array[] = [];
    let received = 0;
    for (;;) {
      let stallTimer: ReturnType<typeof setTimeout> | undefined;
      const stalled = new Promise<"stalled">((resolve) => {
        stallTimer = setTimeout(() => resolve("stalled"), DOWNLOAD.stallMs);
      });
      let read: ReadableStreamReadResult<Uint8Array> | "stalled";
      try {
        read = await Promise.race([reader.read(), stalled]);
      } catch (error) {
        return attempt.fail(errorMessage(error, DOWNLOAD_TEXTS.failed(DOWNLOAD_TEXTS.networkError)), "network");
      } finally {
        clearTimeout(stallTimer);
      }
      if (read === "stalled") {
        stop();
        return attempt.fail(DOWNLOAD_TEXTS.stalled(DOWNLOAD.browserModeWord, DOWNLOAD.stallMs / 1000), "stalled");
      }
      if (read.done) break;
      if (received + read.value.length > limit) {
        stop();
        return contentLength !== null && received + read.value.length > contentLength
          ? attempt.fail(DOWNLOAD_TEXTS.longerThanAnnounced(contentLength), "network", DOWNLOAD.lengthMismatchCode)
          : attempt.fail(DOWNLOAD_TEXTS.tooLarge(attempt.maxBytes), "too-large", DOWNLOAD.tooLargeCode);
      }
      held.push(read.value);
      received += read.value.length;
      attempt.progress(received, total);
    }
    return {
      partial,
      contentLength,
      range,
      offset: 0,
      received,
      filePath: `${DOWNLOAD.browserDownloadFolder}${attempt.fileName}`,
      bytesDownloaded: received,
    };
  } finally {
    attempt.signal?.removeEventListener("abort", onAbort);
  }
}

export async function downloadPackageFile(options: DownloadOptions): Promise<DownloadResult> {
  const { url, packageId, onProgress = () => {}, timeoutMs = DOWNLOAD.timeoutMs } = options;
  const fileName = downloadFileName(options.fileName, packageId);
  const desktop = isDesktopMode();
  let bytesDownloaded = 0;
  let totalBytes: number | undefined;
  const fail = (message: string, kind: FailureKind, code?: string): never => {
    onProgress({ phase: "failed", bytesDownloaded, ...(totalBytes !== undefined ? { totalBytes } : {}), message });
    throw new DownloadError(message, kind, code);
  };
  if (!url) return fail(DOWNLOAD_TEXTS.urlRequired, "invalid");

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
  bytesDownloaded = offset;
  onProgress(
    offset === 0
      ? { phase: "downloading", bytesDownloaded: 0, percent: 0 }
      : { phase: "downloading", bytesDownloaded: offset, message: DOWNLOAD_TEXTS.resuming(offset) },
  );

  const attempt: Attempt = {
    url,
    fileName,
    packageId,
    token: options.token || undefined,
    timeoutMs,
    askAboveBytes: options.askAboveBytes,
    maxBytes: Math.min(options.maxBytes ?? DOWNLOAD.maxPackageBytes, DOWNLOAD.maxPackageBytes),
    signal: options.signal,
    record,
    offset,
    progress: (bytes, total) => {
      bytesDownloaded = bytes;
      totalBytes = total;
      onProgress({
        phase: "downloading",
        bytesDownloaded: bytes,
        ...(total !== undefined ? { totalBytes: total, percent: total > 0 ? Math.round((bytes / total) * 100) : 0 } : {}),
      });
    },
    retrying: (n) =>
      onProgress({ phase: "downloading", bytesDownloaded: offset, message: DOWNLOAD_TEXTS.retrying(n, DOWNLOAD.attempts - 1) }),
    fail,
  };
  const got = desktop ? await downloadThroughShell(attempt) : await downloadInBrowser(attempt);
  bytesDownloaded = got.bytesDownloaded;

  const failure = lengthFailure(got.partial, got.offset, got.received, got.contentLength, got.range);
  if (failure) {
    if (desktop) await deleteFile(got.filePath).catch(() => {});
    deleteResumeRecord(packageId);
    return fail(failure, "network", DOWNLOAD.lengthMismatchCode);
  }
  onProgress({ phase: "completed", bytesDownloaded, totalBytes: bytesDownloaded, percent: 100 });
  return { filePath: got.filePath, fileName, bytesDownloaded, resumed: got.offset > 0 };
}

export interface VerifyOptions extends Omit<DownloadOptions, "onProgress"> {
  expectedSha256: string;
  onProgress?: (progress: VerifiedProgress) => void;
  // The verified package stays under the name it was downloaded as until
  // the caller calls keep(): replacing the package kept from an earlier
  // download frees that file, which can take a while for a large one.
  keepLater?: boolean;
}

export async function downloadAndVerifyPackage(options: VerifyOptions): Promise<VerifiedResult> {
  const { url, expectedSha256, onProgress = () => {} } = options;
  const refuse = (message: string): never => {
    onProgress({ phase: "failed", bytesDownloaded: 0, message });
    throw new DownloadError(message, "invalid");
  };
  if (!url) return refuse(DOWNLOAD_TEXTS.urlRequired);
  const expected = (expectedSha256 ?? "").trim();
  if (!expected) return refuse(DOWNLOAD_TEXTS.shaRequired);
  if (!/^[0-9a-fA-F]{64}$/.test(expected)) return refuse(DOWNLOAD_TEXTS.shaFormat);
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
    // A download that waits for the user's approval has not failed.
    if (!(error instanceof DownloadError && error.code === DOWNLOAD.approvalNeededCode)) {
      onProgress({ phase: "failed", bytesDownloaded: 0, message: errorMessage(error, DOWNLOAD_TEXTS.downloadFailedShort) });
    }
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
    if (isDesktopMode())
      cleaned = await deleteFile(result.filePath).then(
        () => true,
        () => false,
      );
    const message = DOWNLOAD_TEXTS.shaMismatch + (cleaned ? "" : DOWNLOAD_TEXTS.cleanupFailedSuffix);
    onProgress({ phase: "failed", bytesDownloaded: bytes, totalBytes: bytes, message });
    throw new DownloadError(message, "checksum");
  }
  if (isDesktopMode() && options.keepLater) {
    onProgress({ phase: "verified", bytesDownloaded: bytes, totalBytes: bytes, percent: 100, message: DOWNLOAD_TEXTS.verified });
    return {
      filePath: result.filePath,
      fileName: result.fileName,
      bytesDownloaded: bytes,
      sha256: expected,
      verified: true,
      keptPath: joinPath(parentPath(result.filePath), result.fileName),
      keep: () => keepUnderItsName(result.filePath, result.fileName),
    };
  }
  const filePath = isDesktopMode() ? await keepUnderItsName(result.filePath, result.fileName) : result.filePath;
  onProgress({ phase: "verified", bytesDownloaded: bytes, totalBytes: bytes, percent: 100, message: DOWNLOAD_TEXTS.verified });
  return { filePath, fileName: result.fileName, bytesDownloaded: bytes, sha256: expected, verified: true };
}

// A verified download replaces the package kept under its name, so that the
// downloads folder holds one file per package. Should the move fail, the
// download stays usable where it is.
async function keepUnderItsName(path: string, fileName: string): Promise<string> {
  if (baseName(path) === fileName) return path;
  try {
    return await keepPackageDownload(path, fileName);
  } catch {
    return path;
  }
}

export async function probeDownloadSize(url: string, headers: Record<string, string> = {}): Promise<number | null> {
  try {
    const response = await fetch(url, { method: "HEAD", headers, cache: "no-store" });
    if (!response.ok) return null;
    return parseDecimal(response.headers.get("content-length"));
  } catch {
    return null;
  }
}

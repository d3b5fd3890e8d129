import { createHash } from "node:crypto";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { packageDownloadUrl, registerAuthCallbacks } from "../lib/apiClient";
import { installFakeShell } from "../platform/fake";
import { makerService } from "../test/service";
import {
  downloadAndVerifyPackage,
  downloadPackageFile,
  formatSize,
  largeDownloadNoticeOn,
  probeDownloadSize,
  sanitizeDownloadName,
  type DownloadProgress,
} from "./download";
import { CACHE_DIR, TestBackend } from "./testBackend";

const PKG = "pkg-film-emulation-120";
const FILE = "film-emulation-1.2.0.zip";
const PATH = `${CACHE_DIR}/downloads/${FILE}`;
const RESUME_KEY = `ivra_dl_resume_${PKG}`;

let backend: TestBackend;
let token: string;
let headers: Record<string, string>;
let packageBytes: Uint8Array;
let packageSha: string;

async function fetchPackage(): Promise<Uint8Array> {
  const response = await fetch(packageDownloadUrl(PKG), { headers });
  return new Uint8Array(await response.arrayBuffer());
}

beforeEach(async () => {
  backend = new TestBackend();
  backend.attach(installFakeShell());
  token = makerService().session("user@ivra.example").token;
  headers = { Authorization: `Bearer ${token}` };
  packageBytes = await fetchPackage();
  packageSha = createHash("sha256").update(packageBytes).digest("hex");
  makerService().clearRequests();
});

afterEach(() => {
  vi.useRealTimers();
});

const download = (extra: Partial<Parameters<typeof downloadPackageFile>[0]> = {}) => {
  const progress: DownloadProgress[] = [];
  const run = downloadPackageFile({
    url: packageDownloadUrl(PKG),
    fileName: FILE,
    packageId: PKG,
    token,
    onProgress: (p) => progress.push(p),
    ...extra,
  });
  return { run, progress };
};
const lastRequest = () => makerService().requests("/api/v1/packages/").at(-1)!;

describe("names and sizes", () => {
  it.each([
    ["", "download.zip"],
    ["a b/c.zip", "a_b_c.zip"],
    ["pack.ivrapkg", "pack.ivrapkg"],
    ["x.tar.gz", "x.tar.zip"],
    ["x.PKG", "x.zip"],
    ["x.ZIP", "x.zip"],
    ["a".repeat(300), `${"a".repeat(200)}.zip`],
  ])("sanitizeDownloadName(%j) = %j", (name, expected) => {
    expect(sanitizeDownloadName(name)).toBe(expected);
  });

  it.each([
    [150 * 1048576, "150 MB"],
    [1073741824 * 1.25, "1.3 GB"],
    [1073741823, "1024 MB"],
  ])("formatSize(%d) = %s", (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });

  it("turns the large-download notice off only for the text false", () => {
    expect(largeDownloadNoticeOn()).toBe(true);
    localStorage.setItem("ivra_settings_notify_large_downloads", "0");
    expect(largeDownloadNoticeOn()).toBe(true);
    localStorage.setItem("ivra_settings_notify_large_downloads", "false");
    expect(largeDownloadNoticeOn()).toBe(false);
  });

  it("probes the size with HEAD", async () => {
    expect(await probeDownloadSize(packageDownloadUrl(PKG), headers)).toBe(packageBytes.length);
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, method: "HEAD", headers: { "Content-Length": "104857601" } });
    expect(await probeDownloadSize(packageDownloadUrl(PKG), headers)).toBe(104857601);
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, method: "HEAD", headers: { "Content-Length": null } });
    expect(await probeDownloadSize(packageDownloadUrl(PKG), headers)).toBeNull();
    expect(await probeDownloadSize(packageDownloadUrl(PKG), {})).toBeNull();
  });
});

describe("downloadPackageFile", () => {
  it("has the shell download into a file of its own, sends only the token and clears the record", async () => {
    localStorage.setItem(RESUME_KEY, JSON.stringify({ path: `${CACHE_DIR}/downloads/other.zip`, bytes: 3 }));
    const { run, progress } = download();
    const result = await run;
    expect(result).toEqual({ filePath: PATH, fileName: FILE, bytesDownloaded: packageBytes.length, resumed: false });
    expect(backend.file(PATH)).toEqual(packageBytes);
    expect(progress[0]).toEqual({ phase: "downloading", bytesDownloaded: 0, percent: 0 });
    expect(progress.at(-1)).toEqual({ phase: "completed", bytesDownloaded: 1295, totalBytes: 1295, percent: 100 });
    expect(progress.at(-2)).toEqual({ phase: "downloading", bytesDownloaded: 1295, totalBytes: 1295, percent: 100 });
    const call = backend.calls.find((c) => c.command === "download:package")!;
    expect(call.args).toMatchObject({ url: packageDownloadUrl(PKG), fileName: FILE, token });
    expect(call.args).not.toHaveProperty("resumePath");
    expect(lastRequest().headers.authorization).toBe(`Bearer ${token}`);
    expect(lastRequest().headers.range).toBeUndefined();
    expect(localStorage.getItem(RESUME_KEY)).toBeNull();
  });

  it("two downloads of one name at once run in files of their own and leave one kept package", async () => {
    const written: string[] = [];
    const [a, b] = await Promise.all(
      [1, 2].map(() =>
        downloadAndVerifyPackage({
          url: packageDownloadUrl(PKG),
          expectedSha256: packageSha,
          fileName: FILE,
          token,
          onProgress: () => written.push(...backend.children(`${CACHE_DIR}/downloads`)),
        }),
      ),
    );
    expect(new Set(written).size).toBe(2);
    expect([a!.filePath, b!.filePath]).toEqual([PATH, PATH]);
    expect(backend.children(`${CACHE_DIR}/downloads`)).toEqual([PATH]);
    expect(backend.file(PATH)).toEqual(packageBytes);
  });

  it("a reinstall replaces the kept package, and a cut one resumes in its own file", async () => {
    const verify = () =>
      downloadAndVerifyPackage({ url: packageDownloadUrl(PKG), expectedSha256: packageSha, fileName: FILE, packageId: PKG, token });
    backend.writeFile(PATH, new Uint8Array(40).fill(7)); // kept from the last install
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, truncate: 1000 });
    await expect(verify()).rejects.toThrow(/^Download failed: /);
    const record = JSON.parse(localStorage.getItem(RESUME_KEY)!) as { path: string; bytes: number };
    expect(record.path).not.toBe(PATH);
    expect(backend.children(`${CACHE_DIR}/downloads`).sort()).toEqual([PATH, record.path].sort());

    const result = await verify();
    expect(lastRequest().headers.range).toBe("bytes=1000-");
    expect(result.filePath).toBe(PATH);
    expect(backend.children(`${CACHE_DIR}/downloads`)).toEqual([PATH]);
    expect(backend.file(PATH)).toEqual(packageBytes);
    expect(localStorage.getItem(RESUME_KEY)).toBeNull();
  });

  // The shell may have finished the file after the window that asked went
  // away; an empty file is one whose first byte never came.
  it.each([
    ["a finished file", PATH, 1295, 2],
    ["an empty file of its own", `${CACHE_DIR}/downloads/film-emulation-1.2.0_1700000000000.zip`, 0, 1],
  ])("a record pointing at %s starts over in that file", async (_name, recorded, size, requests) => {
    backend.writeFile(recorded, packageBytes.slice(0, size));
    localStorage.setItem(RESUME_KEY, JSON.stringify({ path: recorded, bytes: 500 }));
    const result = await downloadAndVerifyPackage({
      url: packageDownloadUrl(PKG),
      expectedSha256: packageSha,
      fileName: FILE,
      packageId: PKG,
      token,
    });
    expect(result.filePath).toBe(PATH);
    expect(makerService().requests("/api/v1/packages/")).toHaveLength(requests);
    expect(lastRequest().headers.range).toBeUndefined();
    expect(backend.children(`${CACHE_DIR}/downloads`)).toEqual([PATH]);
    expect(backend.file(PATH)).toEqual(packageBytes);
    expect(localStorage.getItem(RESUME_KEY)).toBeNull();
  });

  it("resumes from the recorded file's real size", async () => {
    backend.writeFile(PATH, packageBytes.slice(0, 500));
    localStorage.setItem(RESUME_KEY, JSON.stringify({ path: PATH, bytes: 100 }));
    const { run, progress } = download();
    expect(await run).toMatchObject({ resumed: true, bytesDownloaded: 1295 });
    expect(lastRequest().headers.range).toBe("bytes=500-");
    expect(progress[0]!.message).toBe("Resuming from 500 bytes…");
    expect(backend.file(PATH)).toEqual(packageBytes);
  });

  it.each([
    ["not JSON", "{"],
    ["no path", JSON.stringify({ bytes: 5 })],
    ["negative bytes", JSON.stringify({ path: PATH, bytes: -1 })],
    ["a missing file", JSON.stringify({ path: `${CACHE_DIR}/downloads/gone/${FILE}`, bytes: 5 })],
  ])("a resume record with %s counts as absent", async (_name, value) => {
    localStorage.setItem(RESUME_KEY, value);
    expect(await download().run).toMatchObject({ resumed: false });
    expect(lastRequest().headers.range).toBeUndefined();
    expect(backend.file(PATH)).toEqual(packageBytes);
  });

  it("starts over when the server ignores Range", async () => {
    backend.writeFile(PATH, new Uint8Array(700).fill(9));
    localStorage.setItem(RESUME_KEY, JSON.stringify({ path: PATH, bytes: 700 }));
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, ignoreRange: true });
    expect(await download().run).toMatchObject({ resumed: false, bytesDownloaded: 1295 });
    expect(lastRequest().headers.range).toBe("bytes=700-");
    expect(backend.file(PATH)).toEqual(packageBytes);
  });

  it.each([
    [
      "a 206 that starts elsewhere",
      { headers: { "Content-Range": "bytes 400-1294/1295" } },
      "Download failed: resume offset mismatch (server started at 400, requested 500)",
    ],
    [
      "a 206 without Content-Range",
      { headers: { "Content-Range": null } },
      "Download failed: 206 response missing valid Content-Length or Content-Range",
    ],
    [
      "a 206 with a short Content-Length",
      { headers: { "Content-Length": "700" } },
      "Download failed: total length mismatch (file 1200, expected 1295)",
    ],
    [
      "a 206 with another total",
      { headers: { "Content-Range": "bytes 500-1294/2000" } },
      "Download failed: total length mismatch (file 1295, expected 2000)",
    ],
  ])("%s fails the length check and removes the file and record", async (_name, fault, message) => {
    backend.writeFile(PATH, packageBytes.slice(0, 500));
    localStorage.setItem(RESUME_KEY, JSON.stringify({ path: PATH, bytes: 500 }));
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, ...fault });
    const { run, progress } = download();
    await expect(run).rejects.toMatchObject({ message, code: "DOWNLOAD_LENGTH_MISMATCH" });
    expect(progress.at(-1)).toMatchObject({ phase: "failed", message });
    expect(backend.exists(PATH)).toBe(false);
    expect(localStorage.getItem(RESUME_KEY)).toBeNull();
  });

  it("a 200 without Content-Length fails after reading the whole body", async () => {
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, headers: { "Content-Length": null } });
    await expect(download().run).rejects.toMatchObject({
      message: "Download failed: 200 response missing valid Content-Length",
      code: "DOWNLOAD_LENGTH_MISMATCH",
    });
    expect(backend.exists(PATH)).toBe(false);
  });

  // A service that answers HEAD small and GET with a body that never ends.
  // (A body that outgrows its own Content-Length is refused by Node's fetch
  // before it gets here; the shell's own tests cover that one.)
  it.each([
    ["without a length", true, "Download failed: the download is larger than the largest package (226492416 bytes)", "DOWNLOAD_TOO_LARGE"],
  ])("an endless body %s stops at its bound and removes the file", async (_name, endless, message, code) => {
    backend.maxDownloadBytes = 1 << 20;
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, method: "HEAD", headers: { "Content-Length": "1000" } });
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, method: "GET", endless });
    localStorage.setItem(RESUME_KEY, JSON.stringify({ path: PATH, bytes: 0 }));
    const { run, progress } = download();
    await expect(run).rejects.toMatchObject({ message, code });
    expect(progress.at(-1)).toMatchObject({ phase: "failed", message });
    expect(backend.children(`${CACHE_DIR}/downloads`)).toEqual([]);
    expect(localStorage.getItem(RESUME_KEY)).toBeNull();
  });

  it("an answer announcing more than the ceiling saves nothing, whatever was approved", async () => {
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, method: "GET", headers: { "Content-Length": "20000000000" } });
    await expect(download().run).rejects.toMatchObject({
      message: "Download failed: the download is larger than the largest package (226492416 bytes)",
      code: "DOWNLOAD_TOO_LARGE",
    });
    const { run } = download({ maxBytes: 1294 });
    await expect(run).rejects.toMatchObject({
      message: "Download failed: the download is larger than the largest package (1294 bytes)",
      code: "DOWNLOAD_TOO_LARGE",
    });
    expect(backend.children(`${CACHE_DIR}/downloads`)).toEqual([]);
    expect(await download({ maxBytes: 1295 }).run).toMatchObject({ bytesDownloaded: 1295 });
    expect(backend.calls.filter((c) => c.command === "download:package").map((c) => c.args.maxBytes)).toEqual([226492416, 1294, 1295]);
  });

  it("an answer above the question size saves nothing and asks for approval", async () => {
    const { run, progress } = download({ askAboveBytes: 1294 });
    await expect(run).rejects.toMatchObject({ code: "LARGE_DOWNLOAD_NOT_APPROVED", sizeBytes: 1295 });
    expect(progress.some((p) => p.phase === "failed")).toBe(false);
    expect(backend.exists(PATH)).toBe(false);
    expect(await download({ askAboveBytes: 1295 }).run).toMatchObject({ bytesDownloaded: 1295 });
  });

  it.each([
    ["an envelope code", { status: 404, code: "NOT_FOUND" }, "Download failed: NOT_FOUND", "NOT_FOUND"],
    ["a body that is not JSON", { status: 502, body: "<html>bad gateway</html>" }, "Download failed: HTTP 502", "HTTP 502"],
  ])("an error status with %s", async (_name, fault, message, code) => {
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, ...fault });
    const { run, progress } = download();
    await expect(run).rejects.toMatchObject({ message, code });
    expect(progress.at(-1)).toMatchObject({ phase: "failed", message });
    expect(backend.exists(PATH)).toBe(false);
  });

  it("a disabled account signs the user out", async () => {
    const blocked = vi.fn();
    registerAuthCallbacks(
      () => token,
      () => {},
      undefined,
      blocked,
    );
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, status: 403, code: "ACCOUNT_DISABLED" });
    await expect(download().run).rejects.toMatchObject({ code: "ACCOUNT_DISABLED" });
    expect(blocked).toHaveBeenCalledWith("ACCOUNT_DISABLED");
  });

  it("tries twice, 1000 ms apart, when no answer comes", async () => {
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, drop: true, times: 2 });
    const { run, progress } = download();
    await expect(run).rejects.toThrow(/^Download failed: /);
    expect(progress.map((p) => p.message).filter(Boolean)).toContain("Network error, retrying (1/1)…");
    expect(makerService().requests("/api/v1/packages/")).toHaveLength(2);
  });

  it("a second attempt that answers completes the download", async () => {
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, drop: true });
    expect(await download().run).toMatchObject({ bytesDownloaded: 1295 });
  });

  it("a cut connection keeps the resume record of the bytes saved", async () => {
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, truncate: 1000 });
    const { run, progress } = download();
    await expect(run).rejects.toThrow(/^Download failed: /);
    expect(progress.at(-1)).toMatchObject({ phase: "failed" });
    expect(JSON.parse(localStorage.getItem(RESUME_KEY)!)).toEqual({ path: PATH, bytes: 1000 });
  });

  it("a failing write fails the download with the shell's message and keeps what was saved", async () => {
    backend.writeFailure = { message: "Failed to append chunk: No space left on device (os error 28)", kind: "no-space" };
    await expect(download().run).rejects.toThrow("Failed to append chunk: No space left on device (os error 28)");
    expect(localStorage.getItem(RESUME_KEY)).not.toBeNull();
  });

  it("a stalled stream fails after 60 s and the next download resumes from the saved bytes", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, stall: 1000 });
    const { run, progress } = download();
    const failed = run.catch((error: Error) => error);
    await vi.waitFor(() => expect(backend.file(PATH)?.length).toBe(1000), { interval: 20, timeout: 5000 });
    await vi.advanceTimersByTimeAsync(60000);
    expect(((await failed) as Error).message).toBe("Download stalled (Desktop stream idle > 60s)");
    expect(progress.at(-1)).toMatchObject({ phase: "failed" });
    expect(JSON.parse(localStorage.getItem(RESUME_KEY)!)).toEqual({ path: PATH, bytes: 1000 });
    vi.useRealTimers();

    expect(await download().run).toMatchObject({ resumed: true });
    expect(lastRequest().headers.range).toBe("bytes=1000-");
    expect(backend.file(PATH)).toEqual(packageBytes);
  });

  it("is cancelled through its signal and keeps what was saved", async () => {
    makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, stall: 1000 });
    const controller = new AbortController();
    const { run, progress } = download({ signal: controller.signal });
    const failed = run.catch((error: Error) => error);
    await vi.waitFor(() => expect(backend.file(PATH)?.length).toBe(1000), { interval: 20, timeout: 5000 });
    controller.abort();
    expect(((await failed) as Error).message).toBe("Download cancelled");
    expect(progress.at(-1)).toMatchObject({ phase: "failed", message: "Download cancelled" });
    expect(JSON.parse(localStorage.getItem(RESUME_KEY)!)).toEqual({ path: PATH, bytes: 1000 });
  });

  describe("in a plain browser", () => {
    beforeEach(async () => {
      installFakeShell().uninstall();
      const { resetDesktopModeForTesting } = await import("../lib/commandBridge");
      resetDesktopModeForTesting();
    });

    it("collects the body in memory, uncached, with the token", async () => {
      const fetches = vi.spyOn(globalThis, "fetch");
      const result = await downloadPackageFile({ url: packageDownloadUrl(PKG), fileName: FILE, packageId: PKG, token });
      expect(result).toEqual({ filePath: `/tmp/ivra-downloads/${FILE}`, fileName: FILE, bytesDownloaded: 1295, resumed: false });
      expect(fetches.mock.calls.at(-1)![1]).toMatchObject({ cache: "no-store", headers: { Authorization: `Bearer ${token}` } });
      fetches.mockRestore();
    });

    // Reads the whole bound (216 MiB), which takes a while on a busy machine.
    it("stops an endless body at the largest package", { timeout: 60000 }, async () => {
      makerService().addFault({ path: `/api/v1/packages/${PKG}/download`, method: "GET", endless: true });
      await expect(downloadPackageFile({ url: packageDownloadUrl(PKG), fileName: FILE, packageId: PKG, token })).rejects.toMatchObject({
        message: "Download failed: the download is larger than the largest package (226492416 bytes)",
        code: "DOWNLOAD_TOO_LARGE",
      });
    });

    it("refuses an answer announcing more than the ceiling before reading it", async () => {
      await expect(
        downloadPackageFile({ url: packageDownloadUrl(PKG), fileName: FILE, packageId: PKG, token, maxBytes: 1294, askAboveBytes: 100 }),
      ).rejects.toMatchObject({
        message: "Download failed: the download is larger than the largest package (1294 bytes)",
        code: "DOWNLOAD_TOO_LARGE",
      });
    });

    it("asks for approval on the answer's own length", async () => {
      await expect(
        downloadPackageFile({ url: packageDownloadUrl(PKG), fileName: FILE, packageId: PKG, token, askAboveBytes: 1000 }),
      ).rejects.toMatchObject({ code: "LARGE_DOWNLOAD_NOT_APPROVED", sizeBytes: 1295 });
    });
  });

  it("needs a URL, and says so through its progress too", async () => {
    const progress: DownloadProgress[] = [];
    await expect(downloadPackageFile({ url: "", onProgress: (p) => progress.push(p) })).rejects.toThrow("Download URL is required");
    expect(progress).toEqual([{ phase: "failed", bytesDownloaded: 0, message: "Download URL is required" }]);
  });
});

describe("downloadAndVerifyPackage", () => {
  const verify = (expectedSha256: string) =>
    downloadAndVerifyPackage({ url: packageDownloadUrl(PKG), expectedSha256, fileName: FILE, packageId: PKG, token });

  it.each([
    ["", "Package SHA-256 is required before installation"],
    ["  ", "Package SHA-256 is required before installation"],
    ["abc", "Package SHA-256 has invalid format (expected 64-character hex string)"],
    ["g".repeat(64), "Package SHA-256 has invalid format (expected 64-character hex string)"],
  ])("refuses the digest %j before downloading, and says so through its progress", async (digest, message) => {
    const progress: string[] = [];
    await expect(
      downloadAndVerifyPackage({
        url: packageDownloadUrl(PKG),
        expectedSha256: digest,
        token,
        onProgress: (p) => progress.push(`${p.phase}:${p.message}`),
      }),
    ).rejects.toThrow(message);
    expect(progress).toEqual([`failed:${message}`]);
    expect(makerService().requests("/api/v1/packages/")).toHaveLength(0);
  });

  it.each([
    ["lower case", (s: string) => s],
    ["upper case with blanks", (s: string) => ` ${s.toUpperCase()} `],
  ])("accepts the right digest in %s", async (_name, shape) => {
    const progress: string[] = [];
    const result = await downloadAndVerifyPackage({
      url: packageDownloadUrl(PKG),
      expectedSha256: shape(packageSha),
      fileName: FILE,
      packageId: PKG,
      token,
      onProgress: (p) => progress.push(`${p.phase}:${p.message}`),
    });
    expect(result).toEqual({ filePath: PATH, fileName: FILE, bytesDownloaded: 1295, sha256: shape(packageSha).trim(), verified: true });
    expect(progress[0]).toBe("downloading:Downloading package...");
    expect(progress.slice(-2)).toEqual(["verifying:Verifying SHA-256 checksum...", "verified:Package verified successfully"]);
  });

  it.each([
    ["removes the file", false, "SHA-256 checksum mismatch"],
    ["says when the file could not be removed", true, "SHA-256 checksum mismatch (cleanup of downloaded file failed)"],
  ])("a wrong digest %s", async (_name, deleteFails, message) => {
    if (deleteFails) backend.failOnce({ command: "delete_file", when: "before" });
    await expect(verify("0".repeat(64))).rejects.toThrow(message);
    expect(backend.exists(PATH)).toBe(deleteFails);
  });

  it("a digest that cannot be computed counts as a mismatch", async () => {
    backend.failOnce({ command: "calculate_sha256", when: "before" });
    await expect(verify(packageSha)).rejects.toThrow("SHA-256 checksum mismatch");
  });
});

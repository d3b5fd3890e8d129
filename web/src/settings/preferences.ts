// The large-download notice, kept in local storage where the download step
// reads it: anything but "false" (or no storage at all) means on.

const LARGE_DOWNLOAD_NOTICE_KEY = "ivra_settings_notify_large_downloads";

export function isLargeDownloadNoticeOn(): boolean {
  try {
    return localStorage.getItem(LARGE_DOWNLOAD_NOTICE_KEY) !== "false";
  } catch {
    return true;
  }
}

export function setLargeDownloadNotice(on: boolean): void {
  try {
    localStorage.setItem(LARGE_DOWNLOAD_NOTICE_KEY, on ? "true" : "false");
  } catch {
    // Without storage the notice stays on.
  }
}

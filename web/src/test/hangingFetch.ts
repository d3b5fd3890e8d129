// A fetch that never answers, for tests of time limits: it rejects only when
// its request is aborted, with the abort's reason or, as some platforms do,
// with a plain AbortError whatever the reason.

import { vi } from "vitest";

export function stubHangingFetch(rejection: "reason" | "plain-abort" = "reason") {
  return vi.spyOn(globalThis, "fetch").mockImplementation(
    (_url, init) =>
      new Promise((_resolve, reject) => {
        const signal = init!.signal!;
        signal.addEventListener("abort", () => reject(rejection === "reason" ? signal.reason : new DOMException("aborted", "AbortError")));
      }),
  );
}

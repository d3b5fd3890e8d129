import { afterEach, describe, expect, it, vi } from "vitest";

import { stubHangingFetch } from "../test/hangingFetch";
import { makerService } from "../test/service";
import {
  type ApiError,
  apiFetch,
  apiGet,
  apiPost,
  fetchWithDeadline,
  getApiBaseUrl,
  handleTerminalBlockedCode,
  isTimeoutError,
  languageFileDownloadUrl,
  packageDownloadUrl,
  registerAuthCallbacks,
} from "./apiClient";

// `next`, when given, becomes the token right after the first read, as when
// the user signs in again while a request is on its way.
function session(token: string | null, next?: string) {
  const state = { token, logouts: 0, expired: 0, blocked: [] as string[] };
  let reads = 0;
  registerAuthCallbacks(
    () => {
      const current = state.token;
      if (next !== undefined && reads++ === 0) state.token = next;
      return current;
    },
    () => {
      state.logouts++;
      state.token = null;
    },
    () => state.expired++,
    (code) => state.blocked.push(code),
  );
  return state;
}

afterEach(() => {
  vi.useRealTimers();
});

describe("apiFetch against the service", () => {
  it("sends the token and parses the answer", async () => {
    const token = makerService().session("user@ivra.example").token;
    session(token);
    const me = await apiGet<{ item: { displayName: string } }>("/api/v1/auth/me");
    expect(me.item.displayName).toBeTruthy();
    const [logged] = makerService().requests("/api/v1/auth/me");
    expect(logged!.headers.authorization).toBe(`Bearer ${token}`);
  });

  it("sends no token with noAuth and no body type without a body", async () => {
    session("abc");
    await apiGet("/api/v1/plugins", { noAuth: true });
    const [logged] = makerService().requests("/api/v1/plugins");
    expect(logged!.headers.authorization).toBeUndefined();
    expect(logged!.headers["content-type"]).toBeUndefined();
  });

  it("posts JSON; the caller's headers, method and body win", async () => {
    session("tok");
    await apiPost("/api/v1/track", { event: "x" }).catch(() => undefined);
    await apiPost("/api/v1/track", { event: "x" }, { headers: { "content-type": "text/plain" }, body: "raw" }).catch(() => undefined);
    const [first, second] = makerService().requests("/api/v1/track");
    expect(first).toMatchObject({ method: "POST", body: '{"event":"x"}' });
    expect(first!.headers["content-type"]).toBe("application/json");
    expect(first!.headers.authorization).toBe("Bearer tok");
    expect(second).toMatchObject({ body: "raw" });
    expect(second!.headers["content-type"]).toBe("text/plain");
  });

  it.each([
    [
      "an error envelope",
      { status: 409, code: "TAKEN", message: "Already taken" },
      { code: "TAKEN", message: "Already taken", status: 409 },
    ],
    [
      "no JSON body",
      { status: 500, body: "<html>oops</html>", contentType: "text/html" },
      { code: "UNKNOWN_ERROR", message: "Request failed with status 500", status: 500 },
    ],
  ])("reads %s from a failed answer", async (_name, fault, expected) => {
    makerService().addFault({ path: "/api/v1/plugins", ...fault });
    await expect(apiGet("/api/v1/plugins")).rejects.toEqual(expected);
  });

  it("reports a success body that is not JSON as a network error", async () => {
    makerService().addFault({ path: "/api/v1/plugins", body: "not json", contentType: "text/plain" });
    const error = (await apiGet("/api/v1/plugins").catch((e: unknown) => e)) as ApiError;
    expect(error).toMatchObject({ code: "NETWORK_ERROR", status: 0 });
    expect(error.message).toMatch(/^SyntaxError: .* \[GET \/api\/v1\/plugins\]$/);
  });

  it("reports a dropped connection with its cause, method and path", async () => {
    makerService().addFault({ path: "/api/v1/plugins", drop: true });
    const error = (await apiPost("/api/v1/plugins", {}).catch((e: unknown) => e)) as ApiError;
    expect(error.code).toBe("NETWORK_ERROR");
    expect(error.message).toMatch(/^TypeError: fetch failed \(cause: .+\) \[POST \/api\/v1\/plugins\]$/);
  });
});

describe("apiFetch keeps the token on the service", () => {
  it.each(["https://evil.test/api", "//evil.test/api", "@evil.test/api", ".evil.test/api", "/\\evil.test/api", "api/v1/plugins"])(
    "refuses %j without sending anything",
    async (path) => {
      session("secret-token");
      const fetchSpy = vi.spyOn(globalThis, "fetch");
      await expect(apiGet(path)).rejects.toMatchObject({ code: "INVALID_PATH", status: 0 });
      expect(fetchSpy).not.toHaveBeenCalled();
      fetchSpy.mockRestore();
    },
  );
});

describe("apiFetch and the session", () => {
  it.each([
    // status, code, token still current, logouts, session expired, blocked reports
    [401, "UNAUTHORIZED", true, 1, 1, 0],
    [401, "UNAUTHORIZED", false, 0, 0, 0],
    [403, "ACCOUNT_DISABLED", true, 0, 0, 1],
    [403, "ACCOUNT_DISABLED", false, 0, 0, 0],
    [403, "FORBIDDEN", true, 0, 0, 0],
  ])("%i %s with the token current=%s", async (status, code, current, logouts, expired, blocked) => {
    const state = session("old", current ? undefined : "new");
    makerService().addFault({ path: "/api/v1/plugins", status, code, message: "no" });
    const request = apiGet("/api/v1/plugins").catch((e: ApiError) => e);
    expect(await request).toEqual({ code, message: "no", status });
    expect(makerService().requests("/api/v1/plugins")[0]!.headers.authorization).toBe("Bearer old");
    expect([state.logouts, state.expired, state.blocked.length]).toEqual([logouts, expired, blocked]);
  });

  it("reports a blocked account once per token value", async () => {
    const state = session("t1");
    makerService().addFault({ path: "/api/v1/plugins", status: 403, code: "ACCOUNT_DISABLED", times: 0 });
    await apiGet("/api/v1/plugins").catch(() => undefined);
    await apiGet("/api/v1/plugins").catch(() => undefined);
    handleTerminalBlockedCode("ACCOUNT_DISABLED", "t1");
    expect(state.blocked).toEqual(["ACCOUNT_DISABLED"]);
    state.token = "t2";
    handleTerminalBlockedCode("ACCOUNT_DISABLED", "t1"); // not the current token
    handleTerminalBlockedCode("FORBIDDEN", "t2");
    expect(state.blocked).toHaveLength(1);
    handleTerminalBlockedCode("ACCOUNT_DISABLED", "t2");
    expect(state.blocked).toEqual(["ACCOUNT_DISABLED", "ACCOUNT_DISABLED"]);
  });

  it("sends nothing more for a 401 without a token", async () => {
    const state = session(null);
    makerService().addFault({ path: "/api/v1/plugins", status: 401, code: "UNAUTHORIZED" });
    await expect(apiGet("/api/v1/plugins")).rejects.toMatchObject({ status: 401 });
    expect(state.logouts).toBe(0);
  });
});

describe("apiFetch timing", () => {
  it("gives up after 30 s with the method and the path cut to 80 characters", async () => {
    vi.useFakeTimers();
    const fetchMock = stubHangingFetch();
    const path = `/api/v1/plugins/${"x".repeat(100)}`;
    const request = apiGet(path).catch((e: ApiError) => e);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(fetchMock).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(1);
    const error = (await request) as ApiError;
    fetchMock.mockRestore();
    expect(error).toMatchObject({ code: "NETWORK_ERROR", status: 0 });
    expect(error.message).toBe(`TimeoutError: The request timed out after 30000 ms [GET ${path.slice(0, 80)}]`);
  });

  it("stops the timer once the headers are in: a slow body is read to its end", async () => {
    vi.useFakeTimers();
    let finishBody!: () => void;
    const fetchMock = vi.spyOn(globalThis, "fetch").mockImplementation(async () => {
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          finishBody = () => {
            controller.enqueue(new TextEncoder().encode('{"ok":true}'));
            controller.close();
          };
        },
      });
      return new Response(body, { status: 200 });
    });
    const request = apiFetch("/api/v1/plugins", { timeoutMs: 100 });
    await vi.advanceTimersByTimeAsync(500);
    finishBody();
    await expect(request).resolves.toEqual({ ok: true });
    fetchMock.mockRestore();
  });

  it("aborts with the caller's signal and answers nothing for 204", async () => {
    const controller = new AbortController();
    makerService().addFault({ path: "/api/v1/plugins", delayMs: 2000 });
    const request = apiGet("/api/v1/plugins", { signal: controller.signal }).catch((e: ApiError) => e);
    controller.abort();
    expect(((await request) as ApiError).code).toBe("NETWORK_ERROR");
    makerService().addFault({ path: "/api/v1/plugins", status: 204, body: "" });
    await expect(apiGet("/api/v1/plugins")).resolves.toBeUndefined();
  });
});

describe("the fetch with a deadline", () => {
  it("fails as a time-out even where fetch rejects with a plain AbortError", async () => {
    vi.useFakeTimers();
    const fetchMock = stubHangingFetch("plain-abort");
    const request = fetchWithDeadline("https://service.test/slow", { timeoutMs: 50 }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(50);
    const error = await request;
    fetchMock.mockRestore();
    expect(isTimeoutError(error)).toBe(true);
    expect((error as Error).message).toBe("The request timed out after 50 ms");
  });

  it("passes on the caller's own abort as it is", async () => {
    const controller = new AbortController();
    makerService().addFault({ path: "/api/v1/plugins", delayMs: 2000 });
    const request = fetchWithDeadline(`${getApiBaseUrl()}/api/v1/plugins`, { signal: controller.signal }).catch((e: unknown) => e);
    controller.abort(new Error("closed by the user"));
    const error = await request;
    expect(isTimeoutError(error)).toBe(false);
    expect((error as Error).message).toBe("closed by the user");
  });

  it.each([
    [packageDownloadUrl, "pkg 1/2", "/api/v1/packages/pkg%201%2F2/download"],
    [languageFileDownloadUrl, "lf?x", "/api/v1/language-files/lf%3Fx/download"],
  ])("builds download addresses with the id encoded", (build, id, path) => {
    expect(build(id)).toBe(getApiBaseUrl() + path);
  });
});

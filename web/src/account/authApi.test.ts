import { afterEach, describe, expect, it, vi } from "vitest";

import { stubHangingFetch } from "../test/hangingFetch";
import { makerService } from "../test/service";
import { AuthApiError, authApi, readAuthResponse } from "./authApi";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const jsonResponse = (status: number, body: unknown) => new Response(typeof body === "string" ? body : JSON.stringify(body), { status });

describe("readAuthResponse", () => {
  it("returns the JSON body of a 2xx answer", async () => {
    await expect(readAuthResponse(jsonResponse(201, { item: { id: "u" } }))).resolves.toEqual({ item: { id: "u" } });
  });

  it.each([
    ["an envelope", 400, { error: { code: "INVALID_CODE", message: "Bad code" } }, "INVALID_CODE", "Bad code", undefined],
    [
      "an envelope naming a factor",
      403,
      { error: { code: "SECOND_FACTOR_REQUIRED", message: "Needs more", factor: "totp" } },
      "SECOND_FACTOR_REQUIRED",
      "Needs more",
      "totp",
    ],
    ["only a top-level message", 409, { message: "Taken" }, "UNKNOWN_ERROR", "Taken", undefined],
    ["a code without a message", 401, { error: { code: "UNAUTHORIZED" } }, "UNAUTHORIZED", "Request failed (401)", undefined],
    [
      "an envelope message over the top-level one",
      400,
      { error: { message: "Inner" }, message: "Outer" },
      "UNKNOWN_ERROR",
      "Inner",
      undefined,
    ],
    ["a body that is not JSON", 502, "<html>bad gateway</html>", "UNKNOWN_ERROR", "Request failed (502)", undefined],
    ["an empty JSON object", 404, {}, "UNKNOWN_ERROR", "Request failed (404)", undefined],
  ])("reads %s", async (_name, status, body, code, message, factor) => {
    const error = await readAuthResponse(jsonResponse(status, body)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AuthApiError);
    expect(error).toMatchObject({ name: "AuthApiError", code, message, status, factor });
  });
});

describe("account calls against the service", () => {
  it.each([
    [
      "send a code",
      () => authApi.requestVerifyCode("user@ivra.example", "reset_password"),
      "POST",
      "/api/v1/auth/verify-request",
      false,
      { target: "user@ivra.example", purpose: "reset_password" },
    ],
    [
      "sign in, remember by default",
      () => authApi.login("user@ivra.example", "User-pass-1"),
      "POST",
      "/api/v1/auth/login",
      false,
      { identifier: "user@ivra.example", password: "User-pass-1", remember: true },
    ],
    ["current user", (token: string) => authApi.me(token), "GET", "/api/v1/auth/me", true, null],
    [
      "reset without a second factor",
      () => authApi.resetPassword("user@ivra.example", "000000", "Newpass-12"),
      "POST",
      "/api/v1/auth/reset-password",
      false,
      { target: "user@ivra.example", code: "000000", newPassword: "Newpass-12" },
    ],
    [
      "switch the authenticator off",
      (token: string) => authApi.disableTotp(token, "123456"),
      "POST",
      "/api/v1/auth/totp/disable",
      true,
      { code: "123456" },
    ],
    [
      "delete the account",
      (token: string) => authApi.deleteAccount(token, " pw "),
      "POST",
      "/api/v1/auth/delete-account",
      true,
      { password: " pw " },
    ],
  ])("%s: method, path, headers and body", async (_name, call, method, path, bearer, body) => {
    const { token } = makerService().session("user@ivra.example");
    await call(token).catch(() => undefined);
    const [logged] = makerService().requests(path);
    expect(logged).toMatchObject({ method });
    expect(logged!.headers["content-type"]).toBe("application/json");
    expect(logged!.headers.authorization).toBe(bearer ? `Bearer ${token}` : undefined);
    if (body === null) expect(logged!.body).toBe("");
    else expect(JSON.parse(logged!.body)).toEqual(body);
  });

  it("answers the user, a token and its lifetime at sign-in; remember false shortens it", async () => {
    const long = (await authApi.login("user@ivra.example", "User-pass-1")) as { expiresIn: number; token: string };
    const short = (await authApi.login("user@ivra.example", "User-pass-1", false)) as { expiresIn: number };
    expect(long.token).toMatch(/^[0-9a-f]{64}$/);
    expect(long.expiresIn).toBe(30 * 86400);
    expect(short.expiresIn).toBe(86400);
    expect(JSON.parse(makerService().requests("/api/v1/auth/login")[1]!.body).remember).toBe(false);
  });

  it.each([
    ["a wrong password", () => authApi.login("user@ivra.example", "nope"), 401, "INVALID_CREDENTIALS"],
    ["a disabled account", () => authApi.login("disabled@ivra.example", "Disabled-pass-1"), 403, "ACCOUNT_DISABLED"],
    ["an unknown token", () => authApi.me("f".repeat(64)), 401, "UNAUTHORIZED"],
  ])("fails with the service's code for %s", async (_name, call, status, code) => {
    await expect(call()).rejects.toMatchObject({ status, code });
  });

  it.each([
    ["a 429", { status: 429, code: "RATE_LIMITED", message: "Slow down" }, { status: 429, message: "Slow down" }],
    ["a 503 without a body", { status: 503, body: "", contentType: "text/plain" }, { status: 503, message: "Request failed (503)" }],
    ["a 404", { status: 404 }, { status: 404 }],
  ])("passes %s up as an AuthApiError", async (_name, fault, expected) => {
    makerService().addFault({ path: "/api/v1/auth/verify-request", ...fault });
    await expect(authApi.requestVerifyCode("user@ivra.example", "register")).rejects.toMatchObject(expected);
  });

  it("passes a dropped connection up without a status", async () => {
    makerService().addFault({ path: "/api/v1/auth/me", drop: true });
    const error = await authApi.me("x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect(error).not.toBeInstanceOf(AuthApiError);
    expect((error as { status?: number }).status).toBeUndefined();
  });

  it("gives up after 30 s with a message that the service did not answer, and no status", async () => {
    vi.useFakeTimers();
    const fetchMock = stubHangingFetch("plain-abort");
    const call = authApi.login("user@ivra.example", "User-pass-1").catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(fetchMock).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(1);
    const error = (await call) as Error;
    expect(error).not.toBeInstanceOf(AuthApiError);
    expect(error.message).toMatch(/did not answer/);
    expect(error.message).not.toContain("User-pass-1");
  });

  it("stops the timer at the headers: a slow body is read to its end", async () => {
    vi.useFakeTimers();
    let finish!: () => void;
    vi.spyOn(globalThis, "fetch").mockImplementation(async () => {
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          finish = () => {
            controller.enqueue(new TextEncoder().encode('{"maskedTarget":"u***@x.y"}'));
            controller.close();
          };
        },
      });
      return new Response(body, { status: 200 });
    });
    const call = authApi.requestVerifyCode("user@ivra.example", "register");
    await vi.advanceTimersByTimeAsync(45_000);
    finish();
    await expect(call).resolves.toEqual({ maskedTarget: "u***@x.y" });
  });
});

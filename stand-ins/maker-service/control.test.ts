import { describe, expect, it } from "vitest";
import { USER, call, signIn, useService } from "./test-support";

const ctx = useService();

describe("fault injection", () => {
  it("answers a status with the error envelope, once by default", async () => {
    ctx.svc.addFault({ path: "/api/v1/plugins", status: 429, code: "RATE_LIMITED", message: "Slow down" });
    const hit = await call(ctx.svc, "GET", "/api/v1/plugins");
    expect([hit.status, hit.json]).toEqual([429, { error: { code: "RATE_LIMITED", message: "Slow down" } }]);
    expect((await call(ctx.svc, "GET", "/api/v1/plugins")).status).toBe(200);
  });

  it("carries a second-factor name in the envelope", async () => {
    ctx.svc.addFault({ path: "/api/v1/auth/reset-password", status: 403, code: "SECOND_FACTOR_REQUIRED", factor: "sms" });
    const reply = await call(ctx.svc, "POST", "/api/v1/auth/reset-password", { body: {} });
    expect(reply.json.error.factor).toBe("sms");
  });

  it("answers a non-JSON body, for an error or a success", async () => {
    ctx.svc.addFault({ path: "/api/v1/content-entries", status: 502, body: "<html>Bad gateway</html>" });
    ctx.svc.addFault({ path: "/api/v1/content-entries", body: "not json" });
    const failure = await call(ctx.svc, "GET", "/api/v1/content-entries");
    expect([failure.status, failure.text, failure.json]).toEqual([502, "<html>Bad gateway</html>", undefined]);
    const success = await call(ctx.svc, "GET", "/api/v1/content-entries");
    expect([success.status, success.text]).toEqual([200, "not json"]);
  });

  it("matches a method and a path prefix, for a number of requests or until cleared", async () => {
    ctx.svc.addFault({ path: "/api/v1/marketing-*", method: "get", status: 503, times: 2 });
    ctx.svc.addFault({ path: "/api/v1/track", status: 500, times: 0 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await call(ctx.svc, "GET", "/api/v1/marketing-placements?position=sidebar")).status);
    expect(statuses).toEqual([503, 503, 200]);
    for (let i = 0; i < 3; i++) expect((await call(ctx.svc, "POST", "/api/v1/track", { body: { event: "x" } })).status).toBe(500);
    ctx.svc.clearFaults();
    expect((await call(ctx.svc, "POST", "/api/v1/track", { body: { event: "x" } })).status).toBe(204);
  });

  it("delays an answer", async () => {
    ctx.svc.addFault({ path: "/api/v1/plugins", delayMs: 300 });
    const started = performance.now();
    const reply = await call(ctx.svc, "GET", "/api/v1/plugins");
    expect(reply.status).toBe(200);
    expect(performance.now() - started).toBeGreaterThanOrEqual(280);
  });

  it("drops the connection without an answer", async () => {
    ctx.svc.addFault({ path: "/api/v1/auth/me", drop: true });
    await expect(fetch(`${ctx.svc.origin}/api/v1/auth/me`)).rejects.toThrow();
  });

  it("stops a download body half-way after announcing its full length", async () => {
    const token = await signIn(ctx.svc, USER.email, USER.password);
    const pkg = ctx.svc.files().packages[0]!;
    ctx.svc.addFault({ path: `/api/v1/packages/${pkg.id}/download`, truncate: 100 });
    const res = await fetch(`${ctx.svc.origin}/api/v1/packages/${pkg.id}/download`, { headers: { authorization: `Bearer ${token}` } });
    expect(res.headers.get("content-length")).toBe(String(pkg.sizeBytes));
    await expect(res.arrayBuffer()).rejects.toThrow();
  });

  it("stalls a body: the first bytes arrive, then nothing until the client gives up", async () => {
    const token = await signIn(ctx.svc, USER.email, USER.password);
    const pkg = ctx.svc.files().packages[0]!;
    ctx.svc.addFault({ path: `/api/v1/packages/${pkg.id}/download`, stall: 64 });
    const abort = new AbortController();
    const res = await fetch(`${ctx.svc.origin}/api/v1/packages/${pkg.id}/download`, { headers: { authorization: `Bearer ${token}` }, signal: abort.signal });
    const reader = res.body!.getReader();
    let received = 0;
    while (received < 64) received += (await reader.read()).value!.length;
    expect(received).toBe(64);
    const next = reader.read();
    const idle = await Promise.race([next.then(() => "data"), new Promise((r) => setTimeout(() => r("idle"), 300))]);
    expect(idle).toBe("idle");
    abort.abort();
    await expect(next).rejects.toThrow();
  });

  it("throttles a body: the whole file arrives in the parts asked for, then ends", async () => {
    const token = await signIn(ctx.svc, USER.email, USER.password);
    const pkg = ctx.svc.files().packages[0]!;
    ctx.svc.addFault({ path: `/api/v1/packages/${pkg.id}/download`, throttle: { parts: 4, intervalMs: 40 } });
    const res = await fetch(`${ctx.svc.origin}/api/v1/packages/${pkg.id}/download`, { headers: { authorization: `Bearer ${token}` } });
    expect(res.headers.get("content-length")).toBe(String(pkg.sizeBytes));
    const reader = res.body!.getReader();
    const reads: number[] = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      reads.push(value.length);
    }
    expect(reads.reduce((a, b) => a + b, 0)).toBe(pkg.sizeBytes);
    // Pieces sent apart arrive apart (a busy machine may join two).
    expect(reads.length).toBeGreaterThan(1);
    expect(Math.max(...reads)).toBeLessThan(pkg.sizeBytes);
  });

  it("applies extra headers, such as a size announced by HEAD", async () => {
    const token = await signIn(ctx.svc, USER.email, USER.password);
    ctx.svc.addFault({ path: "/api/v1/packages/pkg-teal-orange-201/download", method: "HEAD", headers: { "Content-Length": "104857601" } });
    const res = await fetch(`${ctx.svc.origin}/api/v1/packages/pkg-teal-orange-201/download`, { method: "HEAD", headers: { authorization: `Bearer ${token}` } });
    expect(res.headers.get("content-length")).toBe("104857601");
  });

  it("is reachable over HTTP for a test in another process", async () => {
    const added = await call(ctx.svc, "POST", "/__control/faults", { body: { path: "/api/v1/plugins", status: 500 } });
    expect(added.status).toBe(201);
    expect((await call(ctx.svc, "GET", "/__control/faults")).json.items).toHaveLength(1);
    expect((await call(ctx.svc, "GET", "/api/v1/plugins")).status).toBe(500);
    const bad = await call(ctx.svc, "POST", "/__control/faults", { body: { status: 500 } });
    expect(bad.status).toBe(400);
  });
});

describe("request log and other control calls", () => {
  it("records method, path with query, headers and body, and not the control calls", async () => {
    const token = await signIn(ctx.svc, USER.email, USER.password);
    ctx.svc.clearRequests();
    await call(ctx.svc, "GET", "/api/v1/plugins?sort=name", { token });
    await call(ctx.svc, "POST", "/api/v1/track", { body: { event: "app_launch" } });
    await call(ctx.svc, "GET", "/__control/requests");
    const log = ctx.svc.requests();
    expect(log.map((r) => `${r.method} ${r.path}`)).toEqual(["GET /api/v1/plugins?sort=name", "POST /api/v1/track"]);
    expect(log[0]!.headers.authorization).toBe(`Bearer ${token}`);
    expect(JSON.parse(log[1]!.body)).toEqual({ event: "app_launch" });
    const overHttp = await call(ctx.svc, "GET", "/__control/requests?path=/api/v1/track");
    expect(overHttp.json.items).toHaveLength(1);
  });

  it("hands out verification codes, authenticator codes, sessions and the served files over HTTP", async () => {
    await call(ctx.svc, "POST", "/api/v1/auth/verify-request", { body: { target: "c@ivra.example", purpose: "register" } });
    const codes = await call(ctx.svc, "GET", "/__control/codes?target=c@ivra.example&purpose=register");
    expect(codes.json.items[0].code).toMatch(/^\d{6}$/);
    expect((await call(ctx.svc, "GET", "/__control/totp?target=totp@ivra.example")).json.code).toMatch(/^\d{6}$/);
    const session = await call(ctx.svc, "POST", "/__control/sessions", { body: { target: "user@ivra.example" } });
    expect((await call(ctx.svc, "GET", "/api/v1/auth/me", { token: session.json.token })).json.item.id).toBe("usr-user");
    const files = await call(ctx.svc, "GET", "/__control/files");
    expect(files.json.packages.length).toBeGreaterThan(0);
  });

  it("moves the clock and resets everything", async () => {
    const session = ctx.svc.session("user@ivra.example", 60);
    await call(ctx.svc, "POST", "/__control/clock", { body: { advanceMs: 61_000 } });
    expect((await call(ctx.svc, "GET", "/api/v1/auth/me", { token: session.token })).status).toBe(401);
    ctx.svc.addFault({ path: "/api/v1/plugins", status: 500 });
    expect((await call(ctx.svc, "POST", "/__control/reset")).status).toBe(204);
    expect(ctx.svc.faults()).toEqual([]);
    expect(ctx.svc.requests()).toEqual([]);
    expect((await call(ctx.svc, "GET", "/api/v1/plugins")).status).toBe(200);
  });
});

describe("cross-origin access", () => {
  it("answers the preflight of the program's own pages", async () => {
    const res = await fetch(`${ctx.svc.origin}/api/v1/packages/x/download`, {
      method: "OPTIONS",
      headers: { origin: "ivra://localhost", "access-control-request-method": "GET", "access-control-request-headers": "authorization, range" },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get("access-control-allow-origin")).toBe("ivra://localhost");
    for (const header of ["Authorization", "Content-Type", "If-None-Match", "Range"]) {
      expect(res.headers.get("access-control-allow-headers")).toContain(header);
    }
    expect(res.headers.get("access-control-allow-methods")).toContain("PATCH");
  });

  it("exposes ETag, Content-Range and Content-Length to the program's pages only", async () => {
    const own = await fetch(`${ctx.svc.origin}/api/v1/content-entries`, { headers: { origin: "ivra://app" } });
    expect(own.headers.get("access-control-allow-origin")).toBe("ivra://app");
    expect(own.headers.get("access-control-expose-headers")).toBe("ETag, Content-Range, Content-Length");
    const other = await fetch(`${ctx.svc.origin}/api/v1/content-entries`, { headers: { origin: "https://evil.example" } });
    expect(other.headers.get("access-control-allow-origin")).toBeNull();
    const preflight = await fetch(`${ctx.svc.origin}/api/v1/plugins`, {
      method: "OPTIONS",
      headers: { origin: "https://evil.example", "access-control-request-method": "GET" },
    });
    expect(preflight.status).toBe(403);
  });
});

describe("unknown routes", () => {
  it.each([
    ["GET", "/api/v1/nothing-here", 404, "NOT_FOUND"],
    ["DELETE", "/api/v1/plugins", 405, "METHOD_NOT_ALLOWED"],
  ])("%s %s answers %i", async (method, path, status, code) => {
    const reply = await call(ctx.svc, method, path);
    expect([reply.status, reply.json.error.code]).toEqual([status, code]);
  });

  it("refuses a body that is not JSON", async () => {
    const reply = await call(ctx.svc, "POST", "/api/v1/auth/login", { body: new TextEncoder().encode("{oops"), headers: { "content-type": "application/json" } });
    expect([reply.status, reply.json.error.code]).toEqual([400, "INVALID_JSON"]);
  });
});

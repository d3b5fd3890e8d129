// @vitest-environment node
// Runs in Node: jsdom's FormData does not reach Node's fetch.

import { beforeEach, describe, expect, it } from "vitest";

import { registerAuthCallbacks } from "../lib";
import { makerService } from "../test/service";
import * as api from "./adminApi";

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]);
let loggedOut = 0;

async function signInAs(email: string) {
  const { token } = await makerService().session(email);
  loggedOut = 0;
  registerAuthCallbacks(
    () => token,
    () => (loggedOut += 1),
  );
  return token;
}

beforeEach(async () => {
  await signInAs("staff@ivra.example");
});

describe("JSON calls", () => {
  const table: Array<[string, () => Promise<unknown>, string, string]> = [
    ["listAdminUsers without a search", () => api.listAdminUsers(), "GET", "/api/v1/admin/users"],
    ["listAdminUsers with a search", () => api.listAdminUsers("a b&c"), "GET", "/api/v1/admin/users?q=a+b%26c"],
    ["listAuditLogs without keys", () => api.listAuditLogs(), "GET", "/api/v1/admin/audit-logs"],
    [
      "listAuditLogs with keys",
      () => api.listAuditLogs({ action: "admin.user.patch", limit: 500 }),
      "GET",
      "/api/v1/admin/audit-logs?action=admin.user.patch&limit=500",
    ],
    ["getAdminOverview by default", () => api.getAdminOverview(), "GET", "/api/v1/admin/overview?range=30d"],
    ["getFunnel for 7d", () => api.getFunnel("7d"), "GET", "/api/v1/admin/funnel?range=7d"],
    ["getAdminUser encodes the id", () => api.getAdminUser("usr-user").catch(() => null), "GET", "/api/v1/admin/users/usr-user"],
    [
      "updateAdminPlugin encodes the id",
      () => api.updateAdminPlugin("a/b", { name: "x" }).catch(() => null),
      "PATCH",
      "/api/v1/admin/plugins/a%2Fb",
    ],
    [
      "deleteAdminImage of an uploaded name",
      () => api.deleteAdminImage("http://x/api/v1/uploads/images/abc_1.png").catch(() => null),
      "DELETE",
      "/api/v1/admin/uploads/images/abc_1.png",
    ],
  ];
  it.each(table)("%s", async (_name, run, method, path) => {
    makerService().clearRequests();
    await run();
    const logged = makerService().requests("/api/v1/admin");
    expect(logged.map((r) => [r.method, r.path])).toEqual([[method, path]]);
  });

  it("sends the Notion key as JSON and reads the masked status", async () => {
    makerService().clearRequests();
    const status = await api.saveNotionKey("ntn_abcdefghijklmnopqrstuvwxyz");
    const request = makerService().requests("/api/v1/admin/settings")[0]!;
    expect(request.method).toBe("PUT");
    expect(JSON.parse(request.body)).toEqual({ value: "ntn_abcdefghijklmnopqrstuvwxyz" });
    expect(request.headers["content-type"]).toBe("application/json");
    expect(status).toMatchObject({ configured: true, source: "db" });
    expect(status.masked).not.toContain("abcdefghijkl");
  });

  it("reads lists that are not lists as empty", async () => {
    makerService().addFault({
      path: "/api/v1/admin/users",
      body: JSON.stringify({ items: "nope", total: "7" }),
      contentType: "application/json",
    });
    expect(await api.listAdminUsers()).toEqual({ items: [], total: 0 });
  });
});

describe("uploadedImageName", () => {
  it.each([
    ["https://svc/api/v1/uploads/images/a1_b-2.png", "a1_b-2.png"],
    ["https://svc/api/v1/uploads/images/x.jpeg", "x.jpeg"],
    ["https://svc/api/v1/uploads/images/x.PNG", null],
    ["https://svc/api/v1/uploads/images/x.svg", null],
    ["https://svc/api/v1/uploads/images/a.b.png", null],
    ["https://svc/hub-samples/x.png", null],
    ["/hub-samples/tool-drt709.jpg", null],
  ])("%s → %s", (url, name) => {
    expect(api.uploadedImageName(url)).toBe(name);
  });

  it("does not send anything for a picture the service did not store", async () => {
    makerService().clearRequests();
    await api.deleteAdminImage("https://svc/api/v1/uploads/images/x.GIF");
    expect(makerService().requests("/api/v1/admin")).toEqual([]);
  });
});

describe("uploads", () => {
  it("sends the package fields in order with only the Authorization header", async () => {
    makerService().clearRequests();
    const file = new File([new Uint8Array([1, 2, 3])], "pack.zip", { type: "application/zip" });
    await api.uploadPackage("plg-teal-orange", { version: "1.2.0", file }).catch(() => null);
    const request = makerService().requests("/api/v1/admin/plugins")[0]!;
    const names = [...request.body.matchAll(/; name="([^"]+)"/g)].map((m) => m[1]);
    expect(names).toEqual(["version", "platform", "isPublished", "file"]);
    expect(request.body).toMatch(/name="platform"\r\n\r\nUNIVERSAL/);
    expect(request.body).toMatch(/name="isPublished"\r\n\r\nfalse/);
    expect(request.headers.authorization).toMatch(/^Bearer /);
    expect(request.headers["content-type"]).toMatch(/^multipart\/form-data; boundary=/);
  });

  it("sends the language-file fields in order, immediate last", async () => {
    makerService().clearRequests();
    const file = new File([new Uint8Array([1])], "x.dctle");
    await api.uploadLanguageFile("plg-film-emulation", { language: "EN", fileType: "dctle", version: "1.0.0", file }).catch(() => null);
    const request = makerService().requests("/api/v1/admin/plugins")[0]!;
    const names = [...request.body.matchAll(/; name="([^"]+)"/g)].map((m) => m[1]);
    expect(names).toEqual(["language", "fileType", "version", "file", "immediate"]);
  });

  it("uploads a picture and answers its address", async () => {
    const { url } = await api.uploadAdminImage(new File([PNG], "a.png", { type: "image/png" }));
    expect(api.uploadedImageName(url)).toMatch(/\.png$/);
  });

  const failures: Array<[string, Parameters<ReturnType<typeof makerService>["addFault"]>[0], Partial<api.AdminRecord>]> = [
    [
      "the service's envelope",
      { path: "/api/v1/admin/uploads/images", status: 400, code: "UNSUPPORTED_IMAGE", message: "Only pictures" },
      { code: "UNSUPPORTED_IMAGE", message: "Only pictures", status: 400 },
    ],
    [
      "a body that is not JSON",
      { path: "/api/v1/admin/uploads/images", status: 502, body: "<html>bad gateway</html>", contentType: "text/html" },
      { code: "UNKNOWN_ERROR", message: "Request failed with status 502", status: 502 },
    ],
    ["a dropped connection", { path: "/api/v1/admin/uploads/images", drop: true }, { code: "NETWORK_ERROR", status: 0 }],
    [
      "an answer that is not JSON",
      { path: "/api/v1/admin/uploads/images", body: "not json", contentType: "text/plain" },
      { code: "NETWORK_ERROR", status: 0 },
    ],
  ];
  it.each(failures)("fails with %s", async (_name, fault, expected) => {
    makerService().addFault(fault);
    const error = await api.uploadAdminImage(new File([PNG], "a.png")).catch((e) => e);
    expect(error).toMatchObject(expected);
    expect(typeof error.message).toBe("string");
    expect(error.message).not.toBe("");
  });

  // The JSON rows are the control: the same answers reach the session
  // handling there, and only a 401 ends the session.
  it.each([
    ["an image upload", 401, 0, "/api/v1/admin/uploads/images", () => api.uploadAdminImage(new File([PNG], "a.png"))],
    [
      "a language-file deactivation",
      403,
      0,
      "/api/v1/admin/plugins/*",
      () => api.deactivateLanguageFile("plg-film-emulation", "lf-film-cn-dctle"),
    ],
    [
      "a package upload",
      401,
      0,
      "/api/v1/admin/plugins/*",
      () => api.uploadPackage("plg-teal-orange", { version: "1", file: new File([PNG], "a.zip") }),
    ],
    ["the JSON add-on list", 403, 0, "/api/v1/admin/plugins", () => api.listAdminPlugins()],
    ["the JSON add-on list", 401, 1, "/api/v1/admin/plugins", () => api.listAdminPlugins()],
  ])("%s answered %d ends the session %d times", async (_what, status, endings, path, run) => {
    makerService().addFault({ path, status, code: status === 401 ? "UNAUTHORIZED" : "FORBIDDEN", message: "no" });
    await expect(run()).rejects.toMatchObject({ status });
    expect(loggedOut).toBe(endings);
  });
});

describe("rights are the service's", () => {
  it("a plain user is refused on every admin call", async () => {
    await signInAs("user@ivra.example");
    const calls: Array<() => Promise<unknown>> = [
      () => api.listAdminPlugins(),
      () => api.createAdminPlugin({ name: "x" }),
      () => api.updateAdminPlugin("plg-teal-orange", {}),
      () => api.uploadPackage("plg-teal-orange", { version: "1", file: new File([PNG], "a.zip") }),
      () =>
        api.uploadLanguageFile("plg-teal-orange", { language: "CN", fileType: "dctle", version: "1", file: new File([PNG], "a.dctle") }),
      () => api.deactivateLanguageFile("plg-film-emulation", "lf-film-cn-dctle"),
      () => api.uploadAdminImage(new File([PNG], "a.png")),
      () => api.deleteAdminImage("https://x/api/v1/uploads/images/a.png"),
      () => api.listAdminUsers(),
      () => api.getAdminUser("usr-user"),
      () => api.updateAdminUser("usr-user", {}),
      () => api.deleteAdminUser("usr-user"),
      () => api.listAuditLogs(),
      () => api.getAdminOverview(),
      () => api.getFunnel(),
      () => api.getNotionKeyStatus(),
      () => api.saveNotionKey("ntn_abcdefghijklmnopqrstuvwxyz"),
    ];
    for (const run of calls) {
      await expect(run()).rejects.toMatchObject({ status: 403 });
    }
    await expect(api.exportAdminUsers()).rejects.toThrow("Export failed (403)");
  });
});

describe("time limits", () => {
  it("an upload that outlives its limit fails as a network error", async () => {
    makerService().addFault({ path: "/api/v1/admin/plugins/*", delayMs: 2000 });
    const started = Date.now();
    const error = await (async () => {
      const { setTimeout: realSetTimeout } = globalThis;
      // Shorten the limit without waiting the full 15 s: abort timers run at once.
      globalThis.setTimeout = ((fn: () => void, _ms?: number) => realSetTimeout(fn, 50)) as typeof setTimeout;
      try {
        return await api.deactivateLanguageFile("plg-film-emulation", "lf-film-cn-dctle").catch((e) => e);
      } finally {
        globalThis.setTimeout = realSetTimeout;
      }
    })();
    expect(error).toMatchObject({ code: "NETWORK_ERROR", status: 0 });
    expect(Date.now() - started).toBeLessThan(5000);
  });

  it("a hung users export ends as a network error", async () => {
    makerService().addFault({ path: "/api/v1/admin/users/export", delayMs: 2000 });
    await expect(api.exportAdminUsers(100)).rejects.toMatchObject({ code: "NETWORK_ERROR", status: 0 });
  });
});

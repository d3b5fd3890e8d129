// Shared helpers of the stand-in's own tests.
import { afterAll, beforeAll, beforeEach } from "vitest";
import { startMakerService, type MakerService } from "./index.mjs";

export const STAFF = { email: "staff@ivra.example", phone: "13800138000", password: "Staff-pass-1" };
export const USER = { email: "user@ivra.example", password: "User-pass-1" };
export const DISABLED = { email: "disabled@ivra.example", password: "Disabled-pass-1" };
export const TOTP_USER = { email: "totp@ivra.example", password: "Totp-pass-1", backupCodes: ["ABCDE12345", "FGHIJ67890"] };

/** Starts one stand-in for the file's tests and resets it before each. */
export function useService(): { svc: MakerService } {
  const holder = {} as { svc: MakerService };
  beforeAll(async () => {
    holder.svc = await startMakerService();
  });
  afterAll(() => holder.svc.close());
  beforeEach(() => holder.svc.reset());
  return holder;
}

export interface Reply {
  status: number;
  headers: Headers;
  text: string;
  json: any;
}

export async function call(
  svc: MakerService,
  method: string,
  path: string,
  options: { token?: string; body?: unknown; headers?: Record<string, string> } = {},
): Promise<Reply> {
  const headers: Record<string, string> = { ...options.headers };
  if (options.token) headers.authorization = `Bearer ${options.token}`;
  let body: BodyInit | undefined;
  if (ArrayBuffer.isView(options.body)) body = options.body as BodyInit;
  else if (options.body !== undefined) {
    headers["content-type"] ??= "application/json";
    body = JSON.stringify(options.body);
  }
  const res = await fetch(svc.origin + path, { method, headers, body });
  const text = await res.text();
  let json: unknown = undefined;
  try {
    json = text ? JSON.parse(text) : undefined;
  } catch {
    json = undefined;
  }
  return { status: res.status, headers: res.headers, text, json };
}

export async function signIn(svc: MakerService, identifier: string, password: string): Promise<string> {
  const reply = await call(svc, "POST", "/api/v1/auth/login", { body: { identifier, password } });
  if (reply.status !== 200) throw new Error(`sign-in failed: ${reply.text}`);
  return reply.json.token;
}

export { multipartBody as multipart } from "./index.mjs";

export function sha256(bytes: Uint8Array): Promise<string> {
  return import("node:crypto").then((c) => c.createHash("sha256").update(bytes).digest("hex"));
}

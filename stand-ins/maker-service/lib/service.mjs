// The stand-in of the maker's HTTP service: one http server on 127.0.0.1,
// routes of the account, catalogue, download, content and administration
// calls, and a test-only control route ("/__control/...") for faults, the
// request log, verification codes and the clock.
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { HttpError, Router, corsHeaders, errorAnswer, json, preflight, readBody } from "./http.mjs";
import { createState, loadFixtures, newId } from "./state.mjs";
export { userItem } from "./state.mjs";
import { registerAccountRoutes } from "./routes-account.mjs";
import { registerPublicRoutes } from "./routes-public.mjs";
import { registerAdminRoutes } from "./routes-admin.mjs";
import { handleControl } from "./control.mjs";

export const DEFAULT_FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "fixtures");
const BODY_LIMIT = 32 * 1024 * 1024;
const CONTROL_PREFIX = "/__control/";

export class MakerService {
  /** @param {{fixturesDir?: string}} [options] */
  constructor(options = {}) {
    this.fixtures = loadFixtures(options.fixturesDir ?? DEFAULT_FIXTURES);
    this.clockOffsetMs = 0;
    this.state = createState(this.fixtures, this.now());
    this.faults = [];
    this.requestLog = [];
    this.stalled = new Set();
    this.origin = "";
    this.router = new Router();
    registerAccountRoutes(this.router, this);
    registerPublicRoutes(this.router, this);
    registerAdminRoutes(this.router, this);
    this.server = http.createServer((req, res) => {
      this.handle(req, res).catch((error) => {
        if (!res.headersSent) this.send(req, res, errorAnswer(500, "INTERNAL_ERROR", String(error?.message ?? error)));
        else res.destroy();
      });
    });
  }

  /** Milliseconds since 1970 on the service's clock (which tests may move). */
  now() {
    return Date.now() + this.clockOffsetMs;
  }

  iso(ms = this.now()) {
    return new Date(ms).toISOString();
  }

  /** Listens on 127.0.0.1; port 0 lets the system choose. */
  listen(port = 0) {
    return new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(port, "127.0.0.1", () => {
        this.server.off("error", reject);
        this.port = this.server.address().port;
        this.origin = `http://127.0.0.1:${this.port}`;
        resolve(this);
      });
    });
  }

  close() {
    for (const res of this.stalled) res.destroy();
    this.stalled.clear();
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  /** Back to the state of a fresh start: data, faults, log and clock. */
  reset() {
    this.clockOffsetMs = 0;
    this.state = createState(this.fixtures, this.now());
    this.faults = [];
    this.requestLog = [];
  }

  /**
   * Adds a fault for the requests that match it (see README.md).
   * @returns {string} the fault's id
   */
  addFault(fault) {
    if (typeof fault?.path !== "string" || !fault.path.startsWith("/")) {
      throw new HttpError(400, "VALIDATION_ERROR", "A fault needs a path beginning with /");
    }
    const id = newId("fault");
    this.faults.push({ ...fault, id, remaining: fault.times ?? 1 });
    return id;
  }

  takeFault(method, pathname) {
    const index = this.faults.findIndex((f) => {
      if (f.method && f.method.toUpperCase() !== method) return false;
      return f.path.endsWith("*") ? pathname.startsWith(f.path.slice(0, -1)) : pathname === f.path;
    });
    if (index < 0) return null;
    const fault = this.faults[index];
    if (fault.remaining > 0 && --fault.remaining === 0) this.faults.splice(index, 1);
    return fault;
  }

  /** Records an audit entry. */
  audit(actor, action, targetType, targetId, before, after, ip = "127.0.0.1") {
    this.state.audit.push({
      id: newId("aud"),
      createdAt: this.iso(),
      actorId: actor?.id,
      actorEmail: actor?.email ?? undefined,
      action,
      targetType,
      targetId: targetId ?? undefined,
      ip,
      before: before ?? undefined,
      after: after ?? undefined,
    });
  }

  /**
   * The user of the request's bearer token.
   * @param {import("node:http").IncomingMessage} req
   * @param {boolean} required whether a missing or refused token is an error
   */
  authenticate(req, required) {
    const header = req.headers.authorization ?? "";
    const token = /^Bearer\s+(\S+)$/i.exec(header)?.[1];
    const refuse = (status, code, message) => {
      if (required) throw new HttpError(status, code, message);
      return null;
    };
    if (!token) return refuse(401, "UNAUTHORIZED", "Sign-in required");
    const session = this.state.sessions.get(token);
    if (!session) return refuse(401, "UNAUTHORIZED", "Invalid session token");
    if (session.expiresAt <= this.now()) {
      this.state.sessions.delete(token);
      return refuse(401, "TOKEN_EXPIRED", "Session expired");
    }
    const user = this.state.users.get(session.userId);
    if (!user) return refuse(401, "UNAUTHORIZED", "Account no longer exists");
    if (user.disabledAt) return refuse(403, "ACCOUNT_DISABLED", "This account has been disabled");
    user.lastActiveAt = this.iso();
    user.lastIp = req.socket.remoteAddress ?? null;
    return { user, token };
  }

  async handle(req, res) {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const method = (req.method ?? "GET").toUpperCase();
    if (url.pathname.startsWith(CONTROL_PREFIX)) {
      const body = await readBody(req, BODY_LIMIT);
      this.send(req, res, await handleControl(this, method, url, body));
      return;
    }
    if (method === "OPTIONS" && req.headers["access-control-request-method"]) {
      this.send(req, res, preflight(req.headers.origin));
      return;
    }
    let body;
    try {
      body = await readBody(req, BODY_LIMIT);
    } catch (error) {
      this.send(req, res, this.errorToAnswer(error));
      return;
    }
    this.log(req, method, url, body);

    const fault = this.takeFault(method, url.pathname);
    if (fault?.delayMs) await new Promise((resolve) => setTimeout(resolve, fault.delayMs));
    if (fault?.drop) {
      req.socket.destroy();
      return;
    }
    if (fault?.endless !== undefined && fault.endless !== false && method !== "HEAD") {
      this.sendEndless(req, fault);
      return;
    }
    // The route then answers as a server that does not support ranges.
    if (fault?.ignoreRange) delete req.headers.range;
    let answer;
    if (fault && (fault.status !== undefined || fault.body !== undefined)) {
      answer = this.faultAnswer(fault);
    } else {
      answer = await this.route(req, method, url, body);
    }
    if (fault?.headers) {
      const headers = { ...answer.headers };
      for (const [name, value] of Object.entries(fault.headers)) {
        if (value === null) headers[name.toLowerCase()] = null;
        else headers[name.toLowerCase()] = String(value);
      }
      answer.headers = headers;
    }
    this.send(req, res, answer, fault);
  }

  /**
   * An answer whose body never ends: chunked, so that a Content-Length it
   * announces (`endless: N`) does not end it either. Written on the socket
   * itself, since Node's own answer would refuse to send both headers.
   */
  sendEndless(req, fault) {
    const socket = req.socket;
    const head = [`HTTP/1.1 ${fault.status ?? 200} OK`, "Content-Type: application/zip", "Transfer-Encoding: chunked", "Connection: close"];
    if (typeof fault.endless === "number") head.push(`Content-Length: ${fault.endless}`);
    for (const [name, value] of Object.entries(corsHeaders(req.headers.origin))) head.push(`${name}: ${value}`);
    const block = Buffer.alloc(256 * 1024, 0x5a);
    const chunk = Buffer.concat([Buffer.from(`${block.length.toString(16)}\r\n`), block, Buffer.from("\r\n")]);
    let open = true;
    const stop = () => {
      open = false;
      this.stalled.delete(socket);
    };
    this.stalled.add(socket);
    socket.on("close", stop);
    socket.on("error", stop);
    const pump = () => {
      while (open && socket.write(chunk)) {
        // keep writing while the client keeps reading
      }
      if (open) socket.once("drain", pump);
    };
    socket.write(`${head.join("\r\n")}\r\n\r\n`);
    pump();
  }

  /**
   * A body sent in equal parts, one part every `intervalMs`, as over a slow
   * line: the client sees the download grow step by step.
   */
  sendSlowly(res, body, { parts = 10, intervalMs = 100 } = {}) {
    const size = Math.max(1, Math.ceil(body.length / Math.max(1, Math.floor(parts))));
    let at = 0;
    let timer = null;
    this.stalled.add(res);
    res.on("close", () => {
      clearTimeout(timer);
      this.stalled.delete(res);
    });
    const next = () => {
      if (res.destroyed) return;
      const piece = body.subarray(at, at + size);
      at += size;
      if (at >= body.length) {
        res.end(piece);
        return;
      }
      res.write(piece);
      timer = setTimeout(next, intervalMs);
    };
    next();
  }

  faultAnswer(fault) {
    const status = fault.status ?? 200;
    if (fault.body !== undefined) {
      return { status, headers: { "content-type": fault.contentType ?? "text/html; charset=utf-8" }, body: Buffer.from(String(fault.body)) };
    }
    const error = { code: fault.code ?? "INJECTED_FAULT", message: fault.message ?? `Injected status ${status}` };
    if (fault.factor !== undefined) error.factor = fault.factor;
    return json(status, { error });
  }

  async route(req, method, url, body) {
    try {
      const found = this.router.match(method, url.pathname);
      if (!found) throw new HttpError(404, "NOT_FOUND", `No route for ${url.pathname}`);
      if ("allowed" in found) {
        const answer = errorAnswer(405, "METHOD_NOT_ALLOWED", `${method} is not allowed on ${url.pathname}`);
        answer.headers.allow = [...new Set(found.allowed)].join(", ");
        return answer;
      }
      const { route, params } = found;
      const ctx = { req, method, url, query: url.searchParams, params, body, user: null, token: null };
      if (route.access !== "public") {
        const auth = this.authenticate(req, route.access !== "optional");
        if (auth) Object.assign(ctx, auth);
        if (route.access === "admin" && !ctx.user.isAdmin) {
          throw new HttpError(403, "FORBIDDEN", "Admin access required");
        }
      }
      return await route.handler(ctx);
    } catch (error) {
      return this.errorToAnswer(error);
    }
  }

  errorToAnswer(error) {
    if (error instanceof HttpError) return errorAnswer(error.status, error.code, error.message, error.extra);
    return errorAnswer(500, "INTERNAL_ERROR", String(error?.message ?? error));
  }

  log(req, method, url, body) {
    const contentType = String(req.headers["content-type"] ?? "");
    const entry = {
      method,
      path: url.pathname + url.search,
      headers: { ...req.headers },
      body: contentType.startsWith("multipart/") ? body.toString("latin1") : body.toString("utf8"),
      at: this.iso(),
    };
    this.requestLog.push(entry);
  }

  /**
   * Writes an answer, or part of it when a fault says so.
   * @param {import("./http.mjs").Answer} answer
   */
  send(req, res, answer, fault = null) {
    const body = answer.body ?? Buffer.alloc(0);
    const headers = { ...corsHeaders(req.headers.origin), ...answer.headers };
    if (headers["content-length"] === undefined && answer.status !== 204 && answer.status !== 304) {
      headers["content-length"] = String(body.length);
    }
    // A header a fault set to null is left out of the answer altogether.
    for (const name of Object.keys(headers)) if (headers[name] === null) delete headers[name];
    res.writeHead(answer.status, headers);
    if (req.method === "HEAD" || body.length === 0) {
      res.end();
      return;
    }
    const cutAt = (value) => (typeof value === "number" ? Math.min(value, body.length) : Math.floor(body.length / 2));
    if (fault?.truncate !== undefined && fault.truncate !== false) {
      res.write(body.subarray(0, cutAt(fault.truncate)), () => res.destroy());
      return;
    }
    if (fault?.stall !== undefined && fault.stall !== false) {
      this.stalled.add(res);
      res.on("close", () => this.stalled.delete(res));
      res.write(body.subarray(0, cutAt(fault.stall)));
      return;
    }
    if (fault?.throttle) {
      this.sendSlowly(res, body, fault.throttle);
      return;
    }
    res.end(body);
  }
}

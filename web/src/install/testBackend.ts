// An in-memory stand-in of the back-end's file and package commands for the
// install engine's tests. It keeps the real commands' semantics where the
// engine depends on them (a copy skips an existing target unless told to
// overwrite, rename replaces a file, removals of missing paths succeed), and
// any command can be made to fail once, before or after doing its work.

import { createHash } from "node:crypto";
import { inflateRawSync } from "node:zlib";

import { errorMessage, Failure, failureKind, isFailureKind, type FailureKind } from "../lib/failure";
import { DOWNLOAD_PROGRESS_EVENT, type ErrorKind, type ServiceDownloadOutcome } from "../platform";
import type { FakeShell } from "../platform/fake";
import { DOWNLOAD, MANAGED_BASE_FOLDER } from "./constants";
import { writtenRootRefusal } from "./rootGuard";

export const DATA_DIR = "/data/IVRA Manager";
// Kept packages and extraction folders live apart from the data folder.
export const CACHE_DIR = "/cache/com.ivra.plugin-manager";
export const RESOLVE = "/Library/Application Support/Blackmagic Design/DaVinci Resolve";
const HOME = "/home/tester";

type Node = { kind: "dir" } | { kind: "file"; data: Uint8Array } | { kind: "link"; target: string };

export interface CommandFault {
  command: string;
  when: "before" | "after";
  message?: string;
  // The kind of failure the page is told; "internal" unless named.
  kind?: FailureKind;
  // Only calls whose arguments pass this test fail.
  match?: (args: Record<string, unknown>) => boolean;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function parentOf(path: string): string {
  const index = path.lastIndexOf("/");
  return index > 0 ? path.slice(0, index) : "/";
}

function readZip(zip: Uint8Array): Array<{ name: string; data: Uint8Array }> {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  let end = zip.length - 22;
  while (end >= 0 && view.getUint32(end, true) !== 0x06054b50) end--;
  if (end < 0) throw new Failure("Failed to open zip archive: invalid Zip archive: Could not find EOCD", "invalid");
  const count = view.getUint16(end + 10, true);
  let offset = view.getUint32(end + 16, true);
  const entries: Array<{ name: string; data: Uint8Array }> = [];
  for (let i = 0; i < count; i++) {
    const method = view.getUint16(offset + 10, true);
    const compressed = view.getUint32(offset + 20, true);
    const nameLength = view.getUint16(offset + 28, true);
    const extra = view.getUint16(offset + 30, true);
    const comment = view.getUint16(offset + 32, true);
    const local = view.getUint32(offset + 42, true);
    const name = decoder.decode(zip.subarray(offset + 46, offset + 46 + nameLength));
    const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    const raw = zip.subarray(start, start + compressed);
    entries.push({ name, data: method === 0 ? raw.slice() : new Uint8Array(inflateRawSync(raw)) });
    offset += 46 + nameLength + extra + comment;
  }
  return entries;
}

const sha256Hex = (data: Uint8Array | string) => createHash("sha256").update(data).digest("hex");

type WalkedFileAnswer = { name: string; path: string; size: number };
type WholeWalkAnswer = {
  roots: Array<{ root: string; filesScanned: number; files: WalkedFileAnswer[]; tooDeep: string[]; unreadable: unknown[] }>;
  managed: Array<{ folder: string; file: WalkedFileAnswer }>;
  managedUnreadable: unknown[];
};

// A list of entries keyed by path, told against an earlier one: the new or
// changed entries with their places, and the earlier paths gone or changed.
function tellList<T>(before: T[] | null, now: T[], pathOf: (entry: T) => string, sizeOf: (entry: T) => number) {
  if (before === null) return { told: now, at: [] as number[], removed: [] as string[] };
  const earlier = new Map(before.map((entry) => [pathOf(entry), sizeOf(entry)]));
  const still = new Set<string>();
  const told: T[] = [];
  const at: number[] = [];
  now.forEach((entry, i) => {
    if (earlier.get(pathOf(entry)) === sizeOf(entry)) still.add(pathOf(entry));
    else {
      told.push(entry);
      at.push(i);
    }
  });
  return { told, at, removed: before.map(pathOf).filter((path) => !still.has(path)) };
}

function tellWalk(before: WholeWalkAnswer | null, now: WholeWalkAnswer) {
  const roots = now.roots.map((root, i) => {
    const { told, at, removed } = tellList(
      before ? before.roots[i]!.files : null,
      root.files,
      (f) => f.path,
      (f) => f.size,
    );
    return {
      root: root.root,
      filesScanned: root.filesScanned,
      files: told,
      at,
      removed,
      tooDeep: root.tooDeep,
      unreadable: root.unreadable,
    };
  });
  const managed = tellList(
    before ? before.managed : null,
    now.managed,
    (m) => m.file.path,
    (m) => m.file.size,
  );
  return { roots, managed: managed.told, managedAt: managed.at, managedRemoved: managed.removed, managedUnreadable: now.managedUnreadable };
}

/**
 * The failure ivra-cmd reports: its standard error holds one line, the JSON
 * object {"kind","message"}. A line that is not one (a tool built before
 * failures had kinds) is the message itself, of the kind "internal".
 */
export function commandFailure(stderr: string, status: number | null): Failure {
  const line = stderr.trim();
  try {
    const said = JSON.parse(line) as { kind?: unknown; message?: unknown };
    if (typeof said === "object" && said !== null && typeof said.message === "string") {
      return new Failure(said.message, isFailureKind(said.kind) ? said.kind : "internal");
    }
  } catch {
    // a plain message line
  }
  return new Failure(line || `exit ${status}`, "internal");
}

export class TestBackend {
  readonly nodes = new Map<string, Node>();
  readonly calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  readonly trash: string[] = [];
  faults: CommandFault[] = [];
  // Folders (with everything below them) that the user may not write into.
  readonly readOnly = new Set<string>();
  // Folders whose listing the user is denied, as a folder of another user's
  // with no read access: they are there, but cannot be listed.
  readonly unlistable = new Set<string>();
  private counter = 0;
  // The leases the program holds for live pages: id to window and add-on.
  readonly leases = new Map<string, { window: string; pluginId: string }>();

  constructor() {
    // The folder that holds the manager's own folder is there, as it is once
    // Resolve (or the program's data folder) is.
    const managedParent = MANAGED_BASE_FOLDER.slice(0, MANAGED_BASE_FOLDER.lastIndexOf("/")) || "/";
    for (const dir of ["/", `${RESOLVE}/LUT`, `${RESOLVE}/PowerGrades`, DATA_DIR, managedParent]) this.mkdirs(dir);
  }

  // As the real commands do with roots: folders only below the deepest root
  // that holds the path, and only when that root is there.
  private mkdirsBelowRoot(path: string, roots: unknown, prefix: string): void {
    if (!Array.isArray(roots)) return this.mkdirs(path);
    const clean = (p: string) => p.replace(/\/+$/, "");
    const holder = (roots as string[])
      .map(clean)
      .filter((root) => root !== "" && (path === root || path.startsWith(`${root}/`)))
      .sort((a, b) => b.length - a.length)[0];
    if (holder === undefined) throw new Failure(`${prefix}${path} is not inside an install folder`, "not-a-root");
    if (this.nodes.get(holder)?.kind !== "dir")
      throw new Failure(`${prefix}Install folder is not available: ${holder}`, "root-unavailable");
    this.mkdirs(path);
  }

  mkdirs(path: string): void {
    const parts = path.split("/").filter(Boolean);
    let current = "";
    this.nodes.set("/", { kind: "dir" });
    for (const part of parts) {
      current += `/${part}`;
      const node = this.nodes.get(current);
      if (node && node.kind !== "dir") throw new Failure(`Failed to create folder: File exists (os error 17)`, "exists");
      if (!node) this.nodes.set(current, { kind: "dir" });
    }
  }

  writeFile(path: string, data: Uint8Array | string): void {
    this.mkdirs(parentOf(path));
    this.nodes.set(path, { kind: "file", data: typeof data === "string" ? encoder.encode(data) : data });
  }

  // The path with every link on the way resolved, as the system resolves it:
  // a ".." after a link climbs from where the link leads.
  private realPath(path: string, depth = 0): string {
    if (!path.startsWith("/")) throw new Failure(`Not a full path: ${path}`, "invalid");
    if (depth > 40) throw new Failure(`Failed to resolve ${path}: Too many levels of symbolic links (os error 40)`, "refused-link");
    let current = "";
    for (const part of path.split("/")) {
      if (part === "" || part === ".") continue;
      if (part === "..") {
        current = current.slice(0, current.lastIndexOf("/"));
        continue;
      }
      current = `${current}/${part}`;
      const node = this.nodes.get(current);
      if (node?.kind === "link") current = this.realPath(node.target, depth + 1).replace(/^\/$/, "");
    }
    return current || "/";
  }

  link(path: string, target: string): void {
    this.mkdirs(parentOf(path));
    this.nodes.set(path, { kind: "link", target });
  }

  file(path: string): Uint8Array | undefined {
    const node = this.nodes.get(path);
    return node?.kind === "file" ? node.data : undefined;
  }

  text(path: string): string | undefined {
    const data = this.file(path);
    return data === undefined ? undefined : decoder.decode(data);
  }

  exists(path: string): boolean {
    return this.nodes.has(path);
  }

  children(path: string): string[] {
    const prefix = path === "/" ? "/" : `${path}/`;
    return Array.from(this.nodes.keys()).filter((key) => key !== path && key.startsWith(prefix) && !key.slice(prefix.length).includes("/"));
  }

  private removeTree(path: string): void {
    for (const key of Array.from(this.nodes.keys())) if (key === path || key.startsWith(`${path}/`)) this.nodes.delete(key);
  }

  private moveTree(source: string, dest: string): void {
    const moved = Array.from(this.nodes.entries()).filter(([key]) => key === source || key.startsWith(`${source}/`));
    this.removeTree(source);
    for (const [key, node] of moved) this.nodes.set(dest + key.slice(source.length), node);
  }

  // The one-call walk of the install roots, built on this back-end's own
  // listing exactly as the page walked folder by folder before the walk moved
  // into the back-end; the contract runs both against the same trees.
  private walkInstallRoots(a: Record<string, unknown>): unknown {
    type Entry = { name: string; path: string; is_dir: boolean; is_symlink: boolean; size: number };
    type Unread = { path: string; error: string; kind: FailureKind };
    const extensions = a.extensions as string[];
    const list = (path: string) => this.execute("read_directory", { path }) as Entry[];
    const trim = (path: string) => path.replace(/[/\\]+$/, "");
    const errorOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
    const unread = (path: string, error: unknown): Unread => ({ path, error: errorOf(error), kind: failureKind(error) });
    const wanted = (name: string) => {
      const base = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
      const dot = base.lastIndexOf(".");
      return extensions.includes(dot >= 0 ? base.slice(dot + 1).toLowerCase() : "");
    };
    const atOrInside = (path: string, folder: string) => path === folder || path.startsWith(`${folder}/`) || path.startsWith(`${folder}\\`);
    const managerPath = (path: string) => path.split(/[/\\]/).some((c) => c.startsWith("ivraworks_"));
    const walkRoot = (given: string) => {
      const root = trim(given);
      const excluded = (a.excluded as string[]).map(trim).filter((p) => p && p !== root);
      const out = {
        root: given,
        filesScanned: 0,
        files: [] as Omit<Entry, "is_dir" | "is_symlink">[],
        tooDeep: [] as string[],
        unreadable: [] as Unread[],
      };
      const walk = (folder: string, depth: number) => {
        if (depth > 15) {
          out.tooDeep.push(folder);
          return;
        }
        if (managerPath(folder) || excluded.some((ex) => atOrInside(folder, ex))) return;
        let entries: Entry[];
        try {
          entries = list(folder);
        } catch (error) {
          out.unreadable.push(unread(folder, error));
          return;
        }
        for (const entry of entries) {
          if (entry.is_symlink) continue;
          if (entry.is_dir) {
            if (!entry.name.startsWith(".")) walk(entry.path, depth + 1);
            continue;
          }
          out.filesScanned++;
          if (wanted(entry.name)) out.files.push({ name: entry.name, path: entry.path, size: entry.size });
        }
      };
      walk(root, 0);
      return out;
    };
    const walked = new Map<string, ReturnType<typeof walkRoot>>();
    const roots = (a.roots as string[]).map((root) => walked.get(root) ?? walked.set(root, walkRoot(root)).get(root)!);
    const managed: Array<{ folder: string; file: { name: string; path: string; size: number } }> = [];
    const managedUnreadable: Unread[] = [];
    const base = trim(a.managedBase as string);
    if (base && this.nodes.has(base)) {
      let subs: Entry[] = [];
      try {
        subs = list(base);
      } catch (error) {
        managedUnreadable.push(unread(base, error));
      }
      for (const sub of subs) {
        if (!sub.is_dir || sub.is_symlink || sub.name.startsWith(".")) continue;
        let files: Entry[];
        try {
          files = list(sub.path);
        } catch (error) {
          managedUnreadable.push(unread(sub.path, error));
          continue;
        }
        for (const file of files) {
          if (file.is_dir || file.is_symlink || !wanted(file.name)) continue;
          managed.push({ folder: sub.name, file: { name: file.name, path: file.path, size: file.size } });
        }
      }
    }
    return { roots, managed, managedUnreadable };
  }

  // The last few whole walks answered, as the real command keeps them: given
  // the token of one for the same request, the answer tells only what
  // changed since it; anything else is answered whole.
  private keptWalks: Array<{ token: string; request: string; walk: WholeWalkAnswer }> = [];
  private walkTokens = 0;

  private answerWalk(a: Record<string, unknown>): unknown {
    const whole = this.walkInstallRoots(a) as WholeWalkAnswer;
    const request = JSON.stringify([a.roots, a.excluded, a.extensions, a.managedBase]);
    const since = typeof a.since === "string" ? a.since : "";
    const at = this.keptWalks.findIndex((kept) => since !== "" && kept.token === since && kept.request === request);
    const keep = () => {
      const token = `walk-${++this.walkTokens}`;
      this.keptWalks.push({ token, request, walk: whole });
      if (this.keptWalks.length > 4) this.keptWalks.shift();
      return token;
    };
    if (at < 0) {
      return { token: keep(), since: "", ...tellWalk(null, whole) };
    }
    const earlier = this.keptWalks[at]!;
    const told = tellWalk(earlier.walk, whole);
    // Telling what changed may take more than the whole answer.
    const toldCount = told.roots.reduce((n, r) => n + r.files.length + r.removed.length, told.managed.length + told.managedRemoved.length);
    const wholeCount = whole.roots.reduce((n, r) => n + r.files.length, whole.managed.length);
    if (toldCount > 0 && toldCount >= wholeCount) return { token: keep(), since: "", ...tellWalk(null, whole) };
    const nothing =
      told.managed.length === 0 &&
      told.managedRemoved.length === 0 &&
      told.roots.every((r) => r.files.length === 0 && r.removed.length === 0);
    if (nothing) {
      this.keptWalks.splice(at, 1);
      this.keptWalks.push(earlier);
      return { token: earlier.token, since, ...told };
    }
    return { token: keep(), since, ...told };
  }

  // The page of the window is gone (a reload, a closed window): its leases end.
  endLeasesOf(window: string): void {
    for (const [id, held] of Array.from(this.leases)) if (held.window === window) this.leases.delete(id);
  }

  private leaseOf(text: string): string {
    try {
      const lease = (JSON.parse(text) as { lease?: unknown }).lease;
      return typeof lease === "string" ? lease : "";
    } catch {
      return "";
    }
  }

  failOnce(fault: CommandFault): void {
    this.faults.push(fault);
  }

  private takeFault(command: string, when: "before" | "after", args: Record<string, unknown>): CommandFault | undefined {
    const index = this.faults.findIndex((f) => f.command === command && f.when === when && (!f.match || f.match(args)));
    if (index < 0) return undefined;
    return this.faults.splice(index, 1)[0];
  }

  async run(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const before = this.takeFault(command, "before", args);
    if (before) throw new Failure(before.message ?? `${command} failed before its work`, before.kind ?? "internal");
    const value = this.execute(command, args);
    const after = this.takeFault(command, "after", args);
    if (after) throw new Failure(after.message ?? `${command} failed after its work`, after.kind ?? "internal");
    return value;
  }

  private execute(command: string, a: Record<string, unknown>): unknown {
    const str = (key: string) => a[key] as string;
    switch (command) {
      case "manifest_exists":
        return this.exists(`${DATA_DIR}/manifest.json`);
      case "read_manifest": {
        const text = this.text(`${DATA_DIR}/manifest.json`);
        if (text === undefined) throw new Failure("Failed to read manifest: No such file or directory (os error 2)", "not-found");
        return JSON.stringify({ content: text, recovered: false, revision: sha256Hex(text) });
      }
      case "write_manifest": {
        const parsed: unknown = JSON.parse(str("data"));
        if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
          throw new Failure("Failed to write manifest: manifest must be a JSON object", "invalid");
        }
        const previous = this.file(`${DATA_DIR}/manifest.json`);
        const expected = a.expectedRevision;
        if (typeof expected === "string" && expected !== (previous ? sha256Hex(previous) : "")) {
          throw new Failure("Manifest changed on disk: another window wrote it since it was read; read it again and retry", "changed");
        }
        if (previous) this.writeFile(`${DATA_DIR}/manifest.json.bak`, previous);
        this.writeFile(`${DATA_DIR}/manifest.json`, str("data"));
        return { revision: sha256Hex(str("data")) };
      }
      case "get_manifest_path":
        return `${DATA_DIR}/manifest.json`;
      case "open_install_lease": {
        const lease = `lease-${++this.counter}`;
        this.leases.set(lease, { window: str("window"), pluginId: str("pluginId") });
        return lease;
      }
      case "install_layout":
        return {
          stagingFolder: ".ivra-staging",
          extractionPrefix: "extract_",
          temporarySiblingPrefix: ".",
          temporarySiblingInfix: ".ivra-",
          temporarySiblingSuffix: ".tmp",
          updateBackupsFolder: "update-backups",
          installJournalFolder: "install-journal",
        };
      case "write_install_journal": {
        const path = `${DATA_DIR}/install-journal/${encodeURIComponent(str("pluginId"))}.json`;
        const there = this.text(path);
        if (there !== undefined && this.leaseOf(there) !== str("lease")) {
          throw new Failure(
            `Failed to write install journal: an earlier install of ${str("pluginId")} is not finished or undone yet`,
            "locked",
          );
        }
        this.writeFile(path, JSON.stringify({ ...(JSON.parse(str("entry")) as object), lease: str("lease") }));
        return null;
      }
      case "list_install_journals": {
        const lease = str("lease");
        const answer = { journals: [] as string[], refused: [] as string[], live: [] as string[] };
        for (const [id, held] of this.leases) if (id !== lease && held.pluginId !== "") answer.live.push(held.pluginId);
        answer.live = Array.from(new Set(answer.live)).sort();
        for (const path of this.children(`${DATA_DIR}/install-journal`).sort()) {
          const text = this.text(path) ?? "";
          let record: unknown;
          try {
            record = JSON.parse(text);
          } catch {
            record = null;
          }
          if (typeof record !== "object" || record === null || Array.isArray(record)) {
            answer.refused.push(`${path} (it is not one whole record)`);
            continue;
          }
          const heldBy = this.leaseOf(text);
          if (heldBy !== lease && this.leases.has(heldBy)) continue;
          const taken = JSON.stringify({ ...record, lease });
          this.writeFile(path, taken);
          answer.journals.push(taken);
        }
        return answer;
      }
      case "remove_install_journal": {
        const path = `${DATA_DIR}/install-journal/${encodeURIComponent(str("pluginId"))}.json`;
        const there = this.text(path);
        if (there === undefined) return null;
        if (this.leaseOf(there) !== str("lease")) {
          throw new Failure(`Failed to remove install journal: the record of ${str("pluginId")} is held by another transaction`, "locked");
        }
        this.nodes.delete(path);
        if (this.leases.get(str("lease"))?.pluginId === str("pluginId")) this.leases.delete(str("lease"));
        return null;
      }
      case "remove_install_leftovers": {
        const removed = this.children(`${CACHE_DIR}/temp`).filter((path) => /\/extract_[^/]*$/.test(path));
        for (const path of removed) this.removeTree(path);
        return { removed };
      }
      case "resolve_roots":
        return {
          dctl: `${RESOLVE}/LUT`,
          lut: `${RESOLVE}/LUT`,
          powergrade: `${RESOLVE}/PowerGrades`,
          scripts: `${HOME}/Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion/Scripts`,
          ofx: "/Library/OFX/Plugins",
        };
      case "test_write_permission": {
        const path = str("path");
        if (this.nodes.get(path)?.kind !== "dir") return { status: "missing", message: `Folder does not exist: ${path}` };
        const locked = [...this.readOnly].some((folder) => path === folder || path.startsWith(`${folder}/`));
        return locked
          ? { status: "no_write_permission", message: `Cannot write to folder: Permission denied (os error 13)` }
          : { status: "writable", message: "Folder is writable" };
      }
      case "path_exists":
        return this.exists(str("path"));
      case "existing_paths":
        return (a.paths as string[]).filter((path) => this.exists(path));
      case "folder_exists":
        return this.nodes.get(str("path"))?.kind === "dir";
      case "resolve_real_path":
        return this.realPath(str("path"));
      case "check_install_root": {
        const path = str("path");
        const written = writtenRootRefusal(path, HOME);
        const refusal = written ?? writtenRootRefusal(this.realPath(path), HOME) ?? "";
        return { refusal, message: refusal === "" ? "" : `${path} cannot be an install folder` };
      }
      case "create_folder":
        this.mkdirsBelowRoot(str("path"), a.roots, "Failed to create folder: ");
        return null;
      case "read_directory": {
        // The listed folder itself may be reached through a link, as the
        // system's listing follows it; its entries are not followed.
        const path = str("path");
        const listed = this.nodes.get(path);
        const real = listed?.kind === "link" ? listed.target : path;
        if (this.nodes.get(real)?.kind !== "dir")
          throw new Failure("Failed to read directory: No such file or directory (os error 2)", "not-found");
        if (this.unlistable.has(real)) throw new Failure("Failed to read directory: Permission denied (os error 13)", "not-writable");
        return this.children(real)
          .map((child) => {
            const node = this.nodes.get(child)!;
            const name = child.slice(child.lastIndexOf("/") + 1);
            return {
              name,
              path: path === "/" ? `/${name}` : `${path}/${name}`,
              is_dir: node.kind === "dir",
              is_symlink: node.kind === "link",
              size: node.kind === "file" ? node.data.length : 0,
            };
          })
          .sort((x, y) => Number(y.is_dir) - Number(x.is_dir) || (x.name < y.name ? -1 : x.name > y.name ? 1 : 0));
      }
      case "walk_install_roots":
        return this.answerWalk(a);
      case "delete_file": {
        const node = this.nodes.get(str("path"));
        if (node?.kind === "dir") throw new Failure("Failed to delete file: Is a directory (os error 21)", "internal");
        this.nodes.delete(str("path"));
        return null;
      }
      case "move_to_trash":
        if (this.exists(str("path"))) {
          this.trash.push(str("path"));
          this.removeTree(str("path"));
        }
        return null;
      case "rename_file": {
        const source = str("source");
        const dest = str("dest");
        if (!this.exists(source)) throw new Failure("Failed to rename file: No such file or directory (os error 2)", "not-found");
        if (this.nodes.get(dest)?.kind === "dir") {
          if (this.children(dest).length > 0) throw new Failure("Failed to rename file: Directory not empty (os error 39)", "exists");
        }
        if (this.nodes.get(parentOf(dest))?.kind !== "dir")
          throw new Failure("Failed to rename file: No such file or directory (os error 2)", "not-found");
        this.removeTree(dest);
        this.moveTree(source, dest);
        return null;
      }
      case "keep_package_download": {
        const path = str("path");
        const fileName = str("fileName");
        const downloads = `${CACHE_DIR}/downloads`;
        if (parentOf(path) !== downloads || /[/\\]/.test(fileName) || fileName === "")
          throw new Failure(`Failed to keep download ${path}: not a download of this program`, "refused");
        if (this.nodes.get(path)?.kind !== "file")
          throw new Failure(`Failed to keep download ${path}: No such file or directory (os error 2)`, "not-found");
        const kept = `${downloads}/${fileName}`;
        if (kept === path) return path;
        if (this.nodes.get(kept)?.kind === "dir")
          throw new Failure(`Failed to keep download ${path}: Is a directory (os error 21)`, "internal");
        this.removeTree(kept);
        this.moveTree(path, kept);
        return kept;
      }
      case "remove_dir_if_empty": {
        const path = str("path");
        if (this.nodes.get(path)?.kind !== "dir" || this.children(path).length > 0) return false;
        this.nodes.delete(path);
        return true;
      }
      case "save_package_chunk": {
        const name = str("fileName").replace(/[^A-Za-z0-9._+-]/g, "_") || "download.zip";
        const path = `${CACHE_DIR}/downloads/${name}`;
        const data = a.data instanceof Uint8Array ? a.data : new Uint8Array(a.data as number[]);
        const previous = data.length === 0 ? new Uint8Array() : (this.file(path) ?? new Uint8Array());
        const joined = new Uint8Array(previous.length + data.length);
        joined.set(previous);
        joined.set(data, previous.length);
        this.writeFile(path, joined);
        return { path, size: joined.length };
      }
      case "calculate_sha256": {
        const data = this.file(str("path"));
        if (!data) throw new Failure("Failed to open file: No such file or directory (os error 2)", "not-found");
        return createHash("sha256").update(data).digest("hex");
      }
      case "extract_package": {
        const data = this.file(str("packagePath"));
        if (!data) throw new Failure("Package file not found", "not-found");
        const folder = `${CACHE_DIR}/temp/extract_${Date.now()}${++this.counter}`;
        this.mkdirs(folder);
        for (const entry of readZip(data)) {
          if (entry.name.endsWith("/")) this.mkdirs(`${folder}/${entry.name.slice(0, -1)}`);
          else this.writeFile(`${folder}/${entry.name}`, entry.data);
        }
        return folder;
      }
      case "cleanup_temp_package":
        this.removeTree(str("tempDir"));
        return null;
      case "copy_package_files": {
        const sources = a.sourcePaths as string[];
        const targets = a.targetPaths as string[];
        if (sources.length !== targets.length) throw new Failure("Source and target path lists have different lengths", "invalid");
        let copied = 0;
        let skipped = 0;
        sources.forEach((source, i) => {
          const data = this.file(source);
          if (!data) throw new Failure(`Source file not found: ${source}`, "not-found");
          const parent = targets[i]!.slice(0, targets[i]!.lastIndexOf("/"));
          if (parent) this.mkdirsBelowRoot(parent, a.roots, "Failed to create target dir: ");
          if (this.nodes.get(targets[i]!)?.kind === "link") {
            throw new Failure(`Failed to copy ${source} -> ${targets[i]}: refusing to follow the link at ${targets[i]}`, "refused-link");
          }
          if (this.exists(targets[i]!) && a.overwrite !== true) {
            skipped++;
            return;
          }
          this.writeFile(targets[i]!, data.slice());
          copied++;
        });
        return { copied, skipped };
      }
      case "write_marker_file": {
        this.mkdirsBelowRoot(str("folder"), a.roots, "Failed to create folder: ");
        const path = `${str("folder")}/ivra-installation.json`;
        if (this.nodes.get(path)?.kind === "link")
          throw new Failure(`Failed to write marker file: refusing to follow the link at ${path}`, "refused-link");
        this.writeFile(path, JSON.stringify(a.data, null, 2));
        return path;
      }
      case "create_update_backup": {
        const id = `${++this.counter}-${Date.now()}`;
        const folder = `${DATA_DIR}/update-backups/${id}`;
        this.mkdirs(folder);
        const entries = (a.sourcePaths as string[]).map((originalPath, i) => {
          const data = this.file(originalPath);
          if (!data) return { originalPath, backupName: null };
          this.writeFile(`${folder}/${i}.bak`, data.slice());
          return { originalPath, backupName: `${i}.bak` };
        });
        this.writeFile(`${folder}/backup.json`, JSON.stringify({ entries }, null, 2));
        return { backupId: id, backedUp: entries.filter((e) => e.backupName).length, missing: entries.filter((e) => !e.backupName).length };
      }
      case "restore_update_backup": {
        const folder = `${DATA_DIR}/update-backups/${str("backupId")}`;
        const list = this.text(`${folder}/backup.json`);
        if (list === undefined) throw new Failure("Failed to read backup manifest: No such file or directory (os error 2)", "not-found");
        const entries = (JSON.parse(list) as { entries: Array<{ originalPath: string; backupName: string | null }> }).entries;
        // A backup that lost a file of its own was being removed: nothing to restore.
        if (entries.some((entry) => entry.backupName && !this.file(`${folder}/${entry.backupName}`))) return null;
        for (const path of a.newPaths as string[]) if (this.nodes.get(path)?.kind === "file") this.nodes.delete(path);
        for (const entry of entries) {
          if (entry.backupName) this.writeFile(entry.originalPath, this.file(`${folder}/${entry.backupName}`)!.slice());
          else this.nodes.delete(entry.originalPath);
        }
        return null;
      }
      case "remove_update_backup":
        this.removeTree(`${DATA_DIR}/update-backups/${str("backupId")}`);
        return null;
      case "refresh_resolve_dctl_lists":
        return true;
      default:
        throw new Failure(`Command ${command} not found`, "internal");
    }
  }

  // The shell's ceiling for a download's whole file.
  maxDownloadBytes: number = DOWNLOAD.maxPackageBytes;
  // Makes the next download's write fail with this message and kind.
  writeFailure: { message: string; kind: ErrorKind } | null = null;
  private cancels = new Map<string, () => void>();

  // A new file of a download's own in the downloads folder.
  private claimDownload(fileName: string): string {
    const folder = `${CACHE_DIR}/downloads`;
    let path = `${folder}/${fileName}`;
    for (let n = 1; this.exists(path); n++) path = `${folder}/${fileName.replace(/(\.zip|\.ivrapkg)+$/, "")}_${Date.now() + n}.zip`;
    this.writeFile(path, new Uint8Array());
    return path;
  }

  // The shell's download from the maker's service, as the page sees it: the
  // body goes into a file of the download's own, bounded by what the answer
  // announced, with progress events to the window.
  private async download(shell: FakeShell, a: Record<string, unknown>): Promise<ServiceDownloadOutcome> {
    this.calls.push({ command: "download:package", args: a });
    const before = this.takeFault("download:package", "before", a);
    if (before) throw new Failure(before.message ?? "download:package failed before its work", before.kind ?? "internal");
    const id = a.id as string;
    const resumePath = typeof a.resumePath === "string" ? a.resumePath : "";
    const resumeOffset = typeof a.resumeOffset === "number" ? a.resumeOffset : 0;
    // A partial file is continued, or started over in place when it cannot be.
    const resumeFile = resumePath !== "" ? this.file(resumePath) : undefined;
    let resumeAt = resumeFile !== undefined && resumeFile.length >= resumeOffset ? resumeOffset : 0;
    const timeoutMs = typeof a.timeoutMs === "number" ? a.timeoutMs : 120000;
    const stallMs = typeof a.stallMs === "number" ? a.stallMs : 60000;
    const ceiling = typeof a.maxBytes === "number" && a.maxBytes > 0 ? Math.min(a.maxBytes, this.maxDownloadBytes) : this.maxDownloadBytes;
    const ask = async (): Promise<Response> => {
      const headers: Record<string, string> = {};
      if (typeof a.token === "string") headers.Authorization = `Bearer ${a.token}`;
      if (resumeFile !== undefined && resumeAt > 0) headers.Range = `bytes=${resumeAt}-`;
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(new Error(`Request timed out after ${timeoutMs} ms`)), timeoutMs);
      try {
        return await fetch(a.url as string, { headers, signal: controller.signal });
      } catch (error) {
        // A transfer that got no answer is a network failure, as the shell reports it.
        throw new Failure(errorMessage(controller.signal.aborted ? controller.signal.reason : error, "Download failed"), "network");
      } finally {
        clearTimeout(timer);
      }
    };
    let response = await ask();
    if (response.status === 416 && resumeFile !== undefined && resumeAt > 0) {
      void response.body?.cancel();
      resumeAt = 0;
      response = await ask();
    }
    const resumable = resumeFile !== undefined;
    const resumeOffsetNow = resumeAt;
    const outcome: ServiceDownloadOutcome = {
      stop: "completed",
      status: response.status,
      contentLength: response.headers.get("content-length"),
      contentRange: response.headers.get("content-range"),
      errorBody: "",
      path: "",
      offset: 0,
      received: 0,
      fileSize: 0,
      announcedTotal: 0,
      sha256: "",
      message: "",
    };
    if (!response.ok) return { ...outcome, stop: "error-status", errorBody: (await response.text()).slice(0, 65536) };
    const partial = response.status === 206;
    const length = /^\d+$/.test(outcome.contentLength ?? "") ? Number(outcome.contentLength) : null;
    const offset = partial && resumable ? resumeOffsetNow : 0;
    const total = length === null ? null : offset + length;
    if (total !== null && total > ceiling) {
      void response.body?.cancel();
      if (resumable) this.nodes.delete(resumePath);
      return { ...outcome, stop: "too-large", announcedTotal: total };
    }
    if (typeof a.askAboveBytes === "number" && a.askAboveBytes > 0 && total !== null && total > a.askAboveBytes) {
      void response.body?.cancel();
      return { ...outcome, stop: "needs-approval", announcedTotal: total };
    }
    const path = resumable ? resumePath : this.claimDownload(a.fileName as string);
    const parts: Uint8Array[] = [resumable ? this.file(path)!.slice(0, offset) : new Uint8Array()];
    this.writeFile(path, parts[0]!);
    shell.deliver(DOWNLOAD_PROGRESS_EVENT, { id, path, bytes: offset, total });
    let received = 0;
    const save = () => {
      const data = new Uint8Array(offset + received);
      let at = 0;
      for (const part of parts) {
        data.set(part, at);
        at += part.length;
      }
      this.writeFile(path, data);
      return data;
    };
    const done = (stop: ServiceDownloadOutcome["stop"], message = ""): ServiceDownloadOutcome => ({
      ...outcome,
      stop,
      message,
      path,
      offset,
      received,
      fileSize: save().length,
    });
    const limit = Math.min(length ?? Infinity, ceiling - offset);
    const reader = response.body!.getReader();
    let cancelled = false;
    this.cancels.set(id, () => {
      cancelled = true;
      void reader.cancel().catch(() => {});
    });
    for (;;) {
      let stallTimer: ReturnType<typeof setTimeout> | undefined;
      const stalled = new Promise<"stalled">((resolve) => {
        stallTimer = setTimeout(() => resolve("stalled"), stallMs);
      });
      let read: ReadableStreamReadResult<Uint8Array> | "stalled";
      try {
        read = await Promise.race([reader.read(), stalled]);
      } catch (error) {
        return done("interrupted", error instanceof Error ? error.message : String(error));
      } finally {
        clearTimeout(stallTimer);
      }
      if (read === "stalled" || cancelled) {
        void reader.cancel().catch(() => {});
        return done(read === "stalled" ? "stalled" : "cancelled", read === "stalled" ? "" : "Download cancelled");
      }
      if (read.done) break;
      if (received + read.value.length > limit) {
        void reader.cancel().catch(() => {});
        this.nodes.delete(path);
        const longer = length !== null && received + read.value.length > length;
        return { ...outcome, stop: longer ? "longer-than-announced" : "too-large", offset, received };
      }
      if (this.writeFailure !== null) {
        const { message, kind } = this.writeFailure;
        this.writeFailure = null;
        void reader.cancel().catch(() => {});
        return { ...done("write-failed", message), kind };
      }
      parts.push(read.value);
      received += read.value.length;
      save();
      shell.deliver(DOWNLOAD_PROGRESS_EVENT, { id, path, bytes: offset + received, total });
    }
    const data = save();
    return { ...done("completed"), sha256: createHash("sha256").update(data).digest("hex") };
  }

  // Holds the nth call of a command (counted from now) until released, as a
  // slow disk or a lock held by another window would. A command this back-end
  // does not answer is held, then refused as the shell refuses an unknown one.
  hold(shell: FakeShell, command: string, nth = 1): { arrived: Promise<void>; release(): void } {
    let reached = () => {};
    let release = () => {};
    const arrived = new Promise<void>((resolve) => (reached = resolve));
    const gate = new Promise<void>((resolve) => (release = resolve));
    const answered = (COMMANDS as readonly string[]).includes(command);
    let count = 0;
    shell.answer(command, async (args) => {
      if (++count === nth) {
        reached();
        await gate;
      }
      if (!answered) throw new Failure(`Command ${command} not found`, "internal");
      return this.run(command, args);
    });
    return { arrived, release };
  }

  // Answers every command of this back-end, and the shell's downloads,
  // through the fake shell.
  attach(shell: FakeShell): void {
    for (const command of COMMANDS) shell.answer(command, (args) => this.run(command, args));
    shell.answer("download:package", (args) => this.download(shell, args));
    shell.answer("download:cancel", (args) => {
      const cancel = this.cancels.get(args.id as string);
      cancel?.();
      return cancel !== undefined;
    });
  }
}

const COMMANDS = [
  "manifest_exists",
  "read_manifest",
  "write_manifest",
  "resolve_roots",
  "path_exists",
  "existing_paths",
  "folder_exists",
  "resolve_real_path",
  "check_install_root",
  "create_folder",
  "read_directory",
  "walk_install_roots",
  "delete_file",
  "move_to_trash",
  "rename_file",
  "keep_package_download",
  "remove_dir_if_empty",
  "save_package_chunk",
  "calculate_sha256",
  "extract_package",
  "cleanup_temp_package",
  "copy_package_files",
  "write_marker_file",
  "create_update_backup",
  "restore_update_backup",
  "remove_update_backup",
  "refresh_resolve_dctl_lists",
  "test_write_permission",
  "get_manifest_path",
  "write_install_journal",
  "list_install_journals",
  "remove_install_journal",
  "remove_install_leftovers",
  "open_install_lease",
  "install_layout",
] as const;

// Where the manifest lives: the back-end's manifest commands in the desktop
// application, the web view's local storage in a plain browser.

import { invokeCommand, isDesktopMode, manifestExists, readManifest, writeManifest } from "../lib/commandBridge";
import { failureKind } from "../lib/failure";
import {
  BROWSER_MANIFEST_KEY,
  DEFAULT_ROOTS_LINUX,
  DEFAULT_ROOTS_MAC,
  DEFAULT_ROOTS_WINDOWS,
  isLinuxUserAgent,
  setManagedBaseFolder,
} from "./constants";
import { MANIFEST_ERRORS } from "./texts";
import type { RootKind } from "./types";

export interface ManifestRead {
  manifest: unknown | null;
  recovered: boolean;
  // The revision of what was read ("" when there is no manifest yet); absent
  // where the storage keeps none.
  revision?: string | null;
}

// The back-end refuses a write made on a manifest older than the one on disk
// as a failure of the kind "changed".
export function isManifestChangedError(error: unknown): boolean {
  return failureKind(error) === "changed";
}

// The revision a write names when what it was computed on was never read
// from disk. The back-end's revisions are the empty text (no manifest) or a
// SHA-256 in hex, so it refuses every write that names this one, and the
// change is made again on a fresh read.
export const NEVER_READ_REVISION = "never-read";

export interface ManifestStorage {
  read(): Promise<unknown | null>;
  // basedOn: the revision of the manifest the written one was computed from;
  // null writes whatever is on disk, and a write that names none counts as
  // made on a manifest never read. Gives the revision of what was written,
  // where the storage keeps one.
  write(manifest: unknown, basedOn?: string | null): Promise<string | null | void>;
  exists(): Promise<boolean>;
  readNative?(): Promise<ManifestRead>;
}

export class BrowserManifestStorage implements ManifestStorage {
  async read(): Promise<unknown | null> {
    try {
      const text = localStorage.getItem(BROWSER_MANIFEST_KEY);
      return text === null ? null : (JSON.parse(text) as unknown);
    } catch {
      return null;
    }
  }
  async write(manifest: unknown): Promise<void> {
    localStorage.setItem(BROWSER_MANIFEST_KEY, JSON.stringify(manifest));
  }
  async exists(): Promise<boolean> {
    try {
      return localStorage.getItem(BROWSER_MANIFEST_KEY) !== null;
    } catch {
      return false;
    }
  }
}

const isPlainObject = (value: unknown) => typeof value === "object" && value !== null && !Array.isArray(value);

export function parseManifestReadResult(text: string): {
  manifest: Record<string, unknown>;
  recovered: boolean;
  revision: string | null;
} {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(MANIFEST_ERRORS.invalidJson);
  }
  if (isPlainObject(value) && "content" in (value as object)) {
    const wrapper = value as { content: unknown; recovered?: unknown; revision?: unknown };
    if (typeof wrapper.content !== "string") throw new Error(MANIFEST_ERRORS.malformedWrapper);
    const inner: unknown = JSON.parse(wrapper.content);
    if (!isPlainObject(inner)) throw new Error(MANIFEST_ERRORS.nonObject);
    return {
      manifest: inner as Record<string, unknown>,
      recovered: wrapper.recovered === true,
      revision: typeof wrapper.revision === "string" ? wrapper.revision : null,
    };
  }
  if (!isPlainObject(value)) throw new Error(MANIFEST_ERRORS.nonObject);
  return { manifest: value as Record<string, unknown>, recovered: false, revision: null };
}

// In the desktop application every window has one of these over the one
// manifest file. A write goes through only on top of the revision its caller
// names, the one the written manifest was computed on; the adapter keeps no
// revision of its own, since what it read last need not be what the change
// was made on.
export class ManifestStorageAdapter implements ManifestStorage {
  constructor(readonly fallback: ManifestStorage = new BrowserManifestStorage()) {}
  get isNative(): boolean {
    return isDesktopMode();
  }
  async readNative(): Promise<ManifestRead> {
    if (!this.isNative) return { manifest: await this.fallback.read(), recovered: false };
    if (!(await manifestExists())) return { manifest: null, recovered: false, revision: "" };
    const read = parseManifestReadResult(await readManifest());
    return { manifest: read.manifest, recovered: read.recovered, revision: read.revision };
  }
  async read(): Promise<unknown | null> {
    return (await this.readNative()).manifest;
  }
  async write(manifest: unknown, basedOn: string | null = NEVER_READ_REVISION): Promise<string | null | void> {
    if (!this.isNative) return this.fallback.write(manifest);
    const written = await writeManifest(JSON.stringify(manifest), basedOn);
    return typeof written?.revision === "string" ? written.revision : null;
  }
  async exists(): Promise<boolean> {
    return this.isNative ? manifestExists() : this.fallback.exists();
  }
}

export type DefaultRoots = Record<RootKind, string>;

export function platformText(userAgent: string = navigator.userAgent): string {
  if (/windows/i.test(userAgent)) return "win32";
  return isLinuxUserAgent(userAgent) ? "linux" : "darwin";
}

function isWindowsPlatform(platform: string): boolean {
  return platform === "win32" || platform.startsWith("win") || platform.includes("windows");
}

export function defaultInstallRoots(platform: string = platformText(), home = ""): DefaultRoots {
  if (isWindowsPlatform(platform)) return { ...DEFAULT_ROOTS_WINDOWS };
  if (platform === "linux") {
    return {
      dctl: DEFAULT_ROOTS_LINUX.dctl,
      lut: DEFAULT_ROOTS_LINUX.lut,
      powergrade: home + DEFAULT_ROOTS_LINUX.powergradeUnderHome,
      scripts: home + DEFAULT_ROOTS_LINUX.scriptsUnderHome,
    };
  }
  return {
    dctl: DEFAULT_ROOTS_MAC.dctl,
    lut: DEFAULT_ROOTS_MAC.lut,
    powergrade: DEFAULT_ROOTS_MAC.powergrade,
    scripts: home + DEFAULT_ROOTS_MAC.scriptsUnderHome,
  };
}

// The shell's own answer for the manager's folder; a shell that has none
// keeps the user agent's.
async function learnManagedBaseFolder(): Promise<void> {
  try {
    const folder = await invokeCommand("managed_base_folder");
    if (typeof folder === "string" && folder) setManagedBaseFolder(folder);
  } catch {
    // outside the application: the user agent's folder stays
  }
}

export async function resolveDefaultRoots(): Promise<DefaultRoots> {
  await learnManagedBaseFolder();
  try {
    const roots = await invokeCommand("resolve_roots");
    const pick = (key: RootKind) => {
      if (typeof roots[key] !== "string") throw new Error(`resolve_roots gave no ${key}`);
      return roots[key] as string;
    };
    return { dctl: pick("dctl"), lut: pick("lut"), powergrade: pick("powergrade"), scripts: pick("scripts") };
  } catch {
    // Outside the application there is no home folder to learn; the scripts
    // default is then the path below the home folder's root.
    return defaultInstallRoots();
  }
}

// Which folders may be install roots. The manager lists every add-on file it
// finds in a root and moves what the user removes to the Trash, so a root
// that is the whole disk, the home folder or a folder of the system would
// put the user's own files and the system's within its reach.

import { useEffect, useState } from "react";

import { checkInstallRoot, folderExists, isDesktopMode, readDirectory, realPath, type DirectoryEntry } from "../lib/commandBridge";
import { DEFAULT_ROOTS_LINUX, DEFAULT_ROOTS_MAC } from "./constants";
import { installEn } from "./strings";
import { ROOT_TEXTS } from "./texts";
import { isInsideFolder, trimTrailingSeparators } from "./paths";
import { resolveDefaultRoots, type DefaultRoots } from "./storage";
import { ROOT_KINDS, type InstalledItemsManifest, type RootKind } from "./types";

// Folders of the system refused with everything below them.
const SYSTEM_TREES = [
  "/bin",
  "/boot",
  "/dev",
  "/etc",
  "/lib",
  "/lib32",
  "/lib64",
  "/libx32",
  "/proc",
  "/run",
  "/sbin",
  "/srv",
  "/sys",
  "/usr",
  "/var",
  "/System",
  "/private",
  "/cores",
];

// Folders refused themselves only: what lies below them (Resolve's
// /opt/resolve, a user's /Volumes/Grades) may be a root.
const SYSTEM_FOLDERS = [
  "/",
  "/opt",
  "/tmp",
  "/home",
  "/root",
  "/mnt",
  "/media",
  "/snap",
  "/Users",
  "/Volumes",
  "/Library",
  "/Applications",
];

// Removable disks are mounted per user below /run/media/<user> on several
// distributions; a disk there (or a folder on it) may be a root, while the
// folders that hold every disk of every user may not.
const USER_MOUNTS = /^\/run\/media\/[^/]+\/[^/]+(\/|$)/;

// Removable disks of one user are mounted below /media/<user> on others; the
// folder of one user's disks may not be a root either.
const USER_DISKS = /^\/media\/[^/]+$/;

// A control character (a newline, a tab...) in a path could make a log line
// or a message say what it does not.
const hasControlCharacter = (text: string) => [...text].some((c) => c.charCodeAt(0) < 0x20 || c.charCodeAt(0) === 0x7f);

// Resolve's folders below the home folder, which lie in a hidden folder of it.
const RESOLVE_UNDER_HOME = [DEFAULT_ROOTS_LINUX.scriptsUnderHome, DEFAULT_ROOTS_LINUX.powergradeUnderHome];

// The path with "." and ".." resolved and no empty or trailing components;
// null for a path that is not absolute.
function normalized(path: string): string | null {
  const text = path.trim();
  if (!text.startsWith("/")) return null;
  const parts: string[] = [];
  for (const part of text.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return `/${parts.join("/")}`;
}

/** Why a folder may not be an install root. */
export type RootRefusal =
  { reason: "refused"; path: string } | { reason: "relative"; path: string } | { reason: "link"; path: string; link: string };

/** The home folder, as the default scripts root below it tells. */
function homeFolderOf(defaults: DefaultRoots): string {
  for (const suffix of [DEFAULT_ROOTS_LINUX.scriptsUnderHome, DEFAULT_ROOTS_MAC.scriptsUnderHome]) {
    if (defaults.scripts.endsWith(suffix)) return defaults.scripts.slice(0, -suffix.length);
  }
  return "";
}

/**
 * Why the folder, read as text with "." and ".." resolved, may not be an
 * install root; null when it may. This is the back-end's rule for a path
 * without links: the back-end answers for the path with its links resolved.
 */
function lexicalRefusal(path: string, home: string): RootRefusal | null {
  const refused = { reason: "refused" as const, path: path.trim() };
  if (hasControlCharacter(path)) return refused;
  const folder = normalized(path);
  if (folder === null) return { reason: "relative", path: path.trim() };
  if (SYSTEM_FOLDERS.includes(folder) || USER_DISKS.test(folder)) return refused;
  if (!USER_MOUNTS.test(folder) && SYSTEM_TREES.some((tree) => folder === tree || folder.startsWith(`${tree}/`))) return refused;
  const homeFolder = normalized(home);
  if (homeFolder === null || homeFolder === "/") return null;
  // The home folder and every folder that holds it.
  if (folder === homeFolder || homeFolder.startsWith(`${folder}/`)) return refused;
  const inResolve = RESOLVE_UNDER_HOME.some((under) => isInsideFolder(folder, homeFolder + under) || folder === homeFolder + under);
  return folder.startsWith(`${homeFolder}/.`) && !inResolve ? refused : null;
}

/** The kind of refusal of the folder as written, by the rule above: the in-memory back-end answers with it. */
export function writtenRootRefusal(path: string, home: string): RootRefusal["reason"] | null {
  return lexicalRefusal(path, home)?.reason ?? null;
}

// The first link on the way to the folder, the folder itself included, as the
// listings of its parents show it; null when there is none up to the first
// folder that is missing or cannot be listed. A ".." after a link would climb
// out of where the link leads, so the links are looked for before any ".."
// is taken back.
async function firstLink(path: string): Promise<string | null> {
  let current = "";
  for (const part of path.trim().split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      current = current.slice(0, current.lastIndexOf("/"));
      continue;
    }
    let listing: DirectoryEntry[];
    try {
      listing = await readDirectory(current || "/");
    } catch {
      return null;
    }
    const entry = listing.find((e) => e.name === part);
    if (!entry) return null;
    current = `${current}/${part}`;
    if (entry.is_symlink) return current;
  }
  return null;
}

// Whether the path has a ".." among its components.
const climbs = (path: string) => path.trim().split("/").includes("..");

// The real path of the home folder, asked once per check of several roots
// and only when a root's real path could be it.
type RealHome = () => Promise<string>;

function realHomeOnce(home: string): RealHome {
  let asked: Promise<string> | null = null;
  return () => (asked ??= realPath(home).catch(() => home));
}

async function refusalOf(path: string, home: string, realHome: RealHome): Promise<RootRefusal | null> {
  const lexical = lexicalRefusal(path, home);
  if (lexical || !isDesktopMode()) return lexical;
  const viaLink = async (): Promise<RootRefusal | null> => {
    const link = await firstLink(path);
    return link === null ? null : { reason: "link", path: path.trim(), link };
  };
  // The back-end's rule decides, with every link resolved; the folders on the
  // way are listed only for a refused root, to name the link that leads there.
  const checked = await checkInstallRoot(path).catch(() => null);
  if (checked !== null) {
    if (checked.refusal === "") return null;
    if (checked.refusal === "relative") return { reason: "relative", path: path.trim() };
    return (await viaLink()) ?? { reason: "refused", path: path.trim() };
  }
  // A shell that cannot be asked: the rule above on the real path.
  let real: string;
  try {
    real = await realPath(path);
  } catch {
    // Where a link leads cannot be told: a root reached through one is refused.
    return viaLink();
  }
  // A real path holds no link, so a path without ".." that is its own real
  // path has none on the way either.
  if (!climbs(path) && real === normalized(path)) return null;
  if (!lexicalRefusal(real, home) && !lexicalRefusal(real, await realHome())) return null;
  // Refused where it leads: the folders on the way are listed only now, to
  // name the link (none: the path leads there as written).
  return viaLink();
}

/**
 * Why the folder may not be an install root, with its links looked at: a
 * link to another disk is a common way to keep looks elsewhere and is
 * accepted, while one that leads to the whole disk, the home folder or a
 * folder of the system is refused as that folder would be. When the back-end
 * cannot say where the links lead, a root reached through one is refused
 * rather than taken on trust.
 */
export async function rootRefusal(path: string, home: string): Promise<RootRefusal | null> {
  return refusalOf(path, home, realHomeOnce(home));
}

/** The home folder of this user, as the back-end's default roots tell it. */
export async function currentHome(): Promise<string> {
  return homeFolderOf(await resolveDefaultRoots());
}

/** The refusal of each set root of the manifest; kinds that are unset or accepted are absent. */
export async function manifestRootRefusals(manifest: InstalledItemsManifest): Promise<Partial<Record<RootKind, RootRefusal>>> {
  const roots = manifest.hostApps.davinciResolve.installRoots;
  const set = ROOT_KINDS.filter((kind) => roots[kind].path !== null && roots[kind].path !== undefined);
  if (set.length === 0) return {};
  const home = await currentHome();
  const realHome = realHomeOnce(home);
  const out: Partial<Record<RootKind, RootRefusal>> = {};
  for (const kind of set) {
    const refusal = await refusalOf(roots[kind].path!, home, realHome);
    if (refusal) out[kind] = refusal;
  }
  return out;
}

/** The manifest's root paths as one text, to tell whether a check was made for them. */
export function rootsKey(manifest: InstalledItemsManifest): string {
  const roots = manifest.hostApps.davinciResolve.installRoots;
  return JSON.stringify(ROOT_KINDS.map((kind) => roots[kind].path ?? null));
}

/** The root paths that may be used, given their refusals: "" for a kind unset or refused. */
export function usableGiven(manifest: InstalledItemsManifest, refused: Partial<Record<RootKind, RootRefusal>>): Record<RootKind, string> {
  const roots = manifest.hostApps.davinciResolve.installRoots;
  const out = { dctl: "", lut: "", powergrade: "", scripts: "" } as Record<RootKind, string>;
  for (const kind of ROOT_KINDS) if (!refused[kind]) out[kind] = roots[kind].path ?? "";
  return out;
}

/** The manifest's root paths that may be walked and acted on; "" for a kind unset or refused. */
export async function usableRoots(manifest: InstalledItemsManifest): Promise<Record<RootKind, string>> {
  return usableGiven(manifest, await manifestRootRefusals(manifest));
}

const UNSET = "\u0000";

/** The refusals of the given roots, checked whenever one of the paths changes. */
export function useRootRefusals(roots: Record<RootKind, string | null>): Partial<Record<RootKind, RootRefusal>> {
  // An unset root is told apart from one stored as an empty path, which is refused.
  const key = ROOT_KINDS.map((kind) => roots[kind] ?? UNSET).join("\n");
  const [refusals, setRefusals] = useState<Partial<Record<RootKind, RootRefusal>>>({});
  useEffect(() => {
    let current = true;
    const paths = key.split("\n");
    void (async () => {
      const home = await currentHome();
      const realHome = realHomeOnce(home);
      const out: Partial<Record<RootKind, RootRefusal>> = {};
      for (const [i, kind] of ROOT_KINDS.entries()) {
        const path = paths[i] ?? UNSET;
        if (path === UNSET) continue;
        const refusal = await refusalOf(path, home, realHome);
        if (refusal) out[kind] = refusal;
      }
      if (current) setRefusals(out);
    })().catch(() => undefined);
    return () => {
      current = false;
    };
  }, [key]);
  return refusals;
}

/** The sentence saying why, in English as the store reports it. */
export function refusedRootText(path: string, template: string = installEn["install.rootRefused"]): string {
  return template.replaceAll("{path}", path.trim());
}

export type RefusalTemplates = Record<`install.${"rootRefused" | "rootRelative" | "rootThroughLink"}`, string>;

/** The sentence for a refusal, from the given string table (English by default). */
export function refusalText(refusal: RootRefusal, templates: RefusalTemplates = installEn): string {
  if (refusal.reason === "relative") return refusedRootText(refusal.path, templates["install.rootRelative"]);
  if (refusal.reason === "link")
    return refusedRootText(refusal.path, templates["install.rootThroughLink"]).replaceAll("{link}", refusal.link);
  return refusedRootText(refusal.path, templates["install.rootRefused"]);
}

export class RefusedRootError extends Error {
  readonly path: string;
  constructor(readonly refusal: RootRefusal) {
    super(refusalText(refusal));
    this.name = "RefusedRootError";
    this.path = refusal.path;
  }
}

/** A path that no usable install root holds, or whose root is not there. */
class RootUnavailableError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "RootUnavailableError";
  }
}

/**
 * The usable install root that holds the path (the deepest, when roots nest),
 * checked to be there: an action never makes a root that is missing, since a
 * root on a disk that is gone would otherwise be built again on the disk
 * below it. With `strictly`, the root itself does not count.
 */
export async function holdingRoot(path: string, manifest: InstalledItemsManifest, strictly = false): Promise<string> {
  const roots = [
    ...new Set(
      Object.values(await usableRoots(manifest))
        .filter(Boolean)
        .map(trimTrailingSeparators),
    ),
  ];
  const target = trimTrailingSeparators(path);
  const holder = roots
    .filter((root) => (!strictly && target === root) || isInsideFolder(target, root))
    .sort((a, b) => b.length - a.length)[0];
  if (holder === undefined) throw new RootUnavailableError(ROOT_TEXTS.notInside(target));
  if (isDesktopMode() && !(await folderExists(holder))) throw new RootUnavailableError(ROOT_TEXTS.notAvailable(holder));
  return holder;
}

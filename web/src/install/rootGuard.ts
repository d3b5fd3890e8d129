// Which folders may be install roots. The manager lists every add-on file it
// finds in a root and moves what the user removes to the Trash, so a root
// that is the whole disk, the home folder or a folder of the system would
// put the user's own files and the system's within its reach.

import { DEFAULT_ROOTS_LINUX, DEFAULT_ROOTS_MAC } from "./constants";
import { installEn } from "./strings";
import type { DefaultRoots } from "./storage";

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

/** The home folder, as the default scripts root below it tells. */
export function homeFolderOf(defaults: DefaultRoots): string {
  for (const suffix of [DEFAULT_ROOTS_LINUX.scriptsUnderHome, DEFAULT_ROOTS_MAC.scriptsUnderHome]) {
    if (defaults.scripts.endsWith(suffix)) return defaults.scripts.slice(0, -suffix.length);
  }
  return "";
}

/** Whether the folder may not be an install root. */
export function isRefusedRoot(path: string, home: string): boolean {
  const folder = normalized(path);
  if (folder === null) return false;
  if (SYSTEM_FOLDERS.includes(folder)) return true;
  if (SYSTEM_TREES.some((tree) => folder === tree || folder.startsWith(`${tree}/`))) return true;
  const homeFolder = normalized(home);
  return homeFolder !== null && homeFolder !== "/" && folder === homeFolder;
}

/** The sentence saying why, in English as the store reports it. */
export function refusedRootText(path: string, template: string = installEn["install.rootRefused"]): string {
  return template.replaceAll("{path}", path.trim());
}

export class RefusedRootError extends Error {
  constructor(readonly path: string) {
    super(refusedRootText(path));
    this.name = "RefusedRootError";
  }
}

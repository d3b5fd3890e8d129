// Whether the user can write into an install root. Resolve's installer may
// leave a machine-wide folder (such as /opt/resolve/LUT) to the system
// administrator; the manager, Settings and every installation tell the user so
// in one plain sentence instead of a bare system error.

import { useEffect, useState } from "react";

import { isDesktopMode, testWritePermission } from "../lib/commandBridge";
import { Failure } from "../lib/failure";
import { installEn } from "./strings";
import { parentPath, trimTrailingSeparators } from "./paths";

export type RootAccess = "writable" | "not-writable" | "unknown";

/** The sentence in English, as installations report it. */
export function rootNotWritableText(path: string, template: string = installEn["install.rootNotWritable"]): string {
  return template.replaceAll("{path}", path);
}

/**
 * The access of a folder, judged at the folder itself or, while it does not
 * exist yet, at its nearest existing parent (the folder would be made there).
 */
export async function checkRootAccess(path: string): Promise<RootAccess> {
  if (!isDesktopMode()) return "unknown";
  let folder = trimTrailingSeparators(path);
  while (folder !== "") {
    try {
      const { status } = await testWritePermission(folder);
      if (status === "writable") return "writable";
      if (status === "no_write_permission") return "not-writable";
    } catch {
      return "unknown";
    }
    folder = parentPath(folder);
  }
  return "unknown";
}

/** Fails with the plain sentence for the first of the folders that cannot be written. */
export async function assertRootsWritable(folders: string[]): Promise<void> {
  for (const folder of new Set(folders)) {
    if ((await checkRootAccess(folder)) === "not-writable") throw new Failure(rootNotWritableText(folder), "not-writable");
  }
}

/** Of the given folders, those the user cannot write to, checked whenever the list changes. */
export function useUnwritableRoots(folders: readonly string[]): string[] {
  const key = folders.join("\n");
  const [unwritable, setUnwritable] = useState<string[]>([]);
  useEffect(() => {
    let current = true;
    const list = key === "" ? [] : key.split("\n");
    void Promise.all(list.map(async (folder) => ((await checkRootAccess(folder)) === "not-writable" ? folder : null))).then((found) => {
      if (current) setUnwritable(found.filter((folder): folder is string => folder !== null));
    });
    return () => {
      current = false;
    };
  }, [key]);
  return unwritable;
}

// The walk through a folder tree that the drop planner and the root scan
// share: depth-first in listing order, past symbolic links, over folders that
// cannot be read, and no deeper than SCAN_MAX_DEPTH.

import { readDirectory, type DirectoryEntry } from "../lib/commandBridge";
import { SCAN_MAX_DEPTH } from "./constants";

export interface WalkOptions {
  /** Asked before a folder is listed; false leaves it and everything below it out. */
  enter?(folder: string): boolean;
  /** Told of a folder below the depth limit, which is not listed. */
  onTooDeep?(folder: string): void;
}

/** Calls `visit` for every file under `root`, with its path relative to `root` ("/" separated) and the folder listed. */
export async function walkFiles(
  root: string,
  visit: (entry: DirectoryEntry, relativePath: string, folder: string) => void,
  options: WalkOptions = {},
): Promise<void> {
  const walk = async (folder: string, prefix: string, depth: number): Promise<void> => {
    if (depth > SCAN_MAX_DEPTH) {
      options.onTooDeep?.(folder);
      return;
    }
    if (options.enter && !options.enter(folder)) return;
    let listing: DirectoryEntry[];
    try {
      listing = await readDirectory(folder);
    } catch {
      return;
    }
    for (const entry of listing) {
      if (entry.is_symlink) continue;
      if (entry.is_dir) await walk(entry.path, `${prefix}${entry.name}/`, depth + 1);
      else visit(entry, prefix + entry.name, folder);
    }
  };
  await walk(root, "", 0);
}

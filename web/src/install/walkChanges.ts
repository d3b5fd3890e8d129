// A walk of the install roots told against an earlier one, put onto that
// earlier whole walk: what comes out is the whole walk of now, with the
// entries that did not change kept as the same objects, and the paths whose
// entries changed.

import type { InstallRootsWalk } from "../lib/commandBridge";

export interface WholeWalk {
  walk: InstallRootsWalk;
  /** The paths of the entries that came, went or changed; null when all may have. */
  changed: Set<string> | null;
}

// The earlier list without the removed entries and with the told ones put in
// at their places; null when the answer does not fit the earlier list.
function mergeList<T>(
  earlier: T[],
  told: T[],
  at: number[],
  removed: string[],
  pathOf: (entry: T) => string,
  changed: Set<string>,
): T[] | null {
  if (told.length !== at.length) return null;
  if (told.length === 0 && removed.length === 0) return earlier;
  const gone = new Set(removed);
  if (gone.size !== removed.length) return null;
  const out: T[] = [];
  let next = 0;
  const putTold = () => {
    while (next < told.length && at[next] === out.length) out.push(told[next++]!);
  };
  let left = 0;
  for (const entry of earlier) {
    if (gone.has(pathOf(entry))) {
      left++;
      continue;
    }
    putTold();
    out.push(entry);
  }
  putTold();
  if (next !== told.length || left !== removed.length) return null;
  for (const path of removed) changed.add(path);
  for (const entry of told) changed.add(pathOf(entry));
  return out;
}

/** `answer`, told against `earlier`, as a whole walk; null when it does not fit `earlier`. */
export function applyWalkChanges(earlier: InstallRootsWalk, answer: InstallRootsWalk): WholeWalk | null {
  if (answer.roots.length !== earlier.roots.length) return null;
  const changed = new Set<string>();
  const roots: InstallRootsWalk["roots"] = [];
  for (const [i, root] of answer.roots.entries()) {
    const before = earlier.roots[i]!;
    if (before.root !== root.root) return null;
    const files = mergeList(before.files, root.files, root.at, root.removed, (file) => file.path, changed);
    if (!files) return null;
    roots.push({ ...root, files, at: [], removed: [] });
  }
  const managed = mergeList(earlier.managed, answer.managed, answer.managedAt, answer.managedRemoved, (entry) => entry.file.path, changed);
  if (!managed) return null;
  return { walk: { ...answer, since: "", roots, managed, managedAt: [], managedRemoved: [] }, changed };
}

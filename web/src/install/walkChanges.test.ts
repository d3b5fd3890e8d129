import { describe, expect, it } from "vitest";

import type { InstallRootsWalk } from "../lib/commandBridge";
import { applyWalkChanges } from "./walkChanges";

const file = (path: string, size = 1) => ({ name: path.slice(path.lastIndexOf("/") + 1), path, size });
const walk = (paths: string[], told: Partial<InstallRootsWalk["roots"][number]> = {}): InstallRootsWalk => ({
  token: "t",
  since: "",
  roots: [
    { root: "/R", filesScanned: paths.length, files: paths.map((p) => file(p)), at: [], removed: [], tooDeep: [], unreadable: [], ...told },
  ],
  managed: [],
  managedAt: [],
  managedRemoved: [],
  managedUnreadable: [],
});

describe("applyWalkChanges", () => {
  const earlier = walk(["/R/a", "/R/b", "/R/c"]);

  it.each<[string, Partial<InstallRootsWalk["roots"][number]>, string[] | null]>([
    ["nothing told", {}, ["/R/a", "/R/b", "/R/c"]],
    ["a file added first", { files: [file("/R/0")], at: [0] }, ["/R/0", "/R/a", "/R/b", "/R/c"]],
    ["a file added last", { files: [file("/R/d")], at: [3] }, ["/R/a", "/R/b", "/R/c", "/R/d"]],
    ["a file changed in place", { files: [file("/R/b", 2)], at: [1], removed: ["/R/b"] }, ["/R/a", "/R/b", "/R/c"]],
    ["files removed and added", { files: [file("/R/x"), file("/R/y")], at: [0, 1], removed: ["/R/a", "/R/c"] }, ["/R/x", "/R/y", "/R/b"]],
    ["a removed file it never had", { removed: ["/R/z"] }, null],
    ["a place past the end", { files: [file("/R/d")], at: [5] }, null],
    ["places out of order", { files: [file("/R/x"), file("/R/y")], at: [1, 0] }, null],
    ["more files than places", { files: [file("/R/x")] }, null],
  ])("%s", (_name, told, expected) => {
    const answer = { ...walk([], told), since: "t", token: "u" };
    const applied = applyWalkChanges(earlier, answer);
    if (expected === null) {
      expect(applied).toBeNull();
      return;
    }
    expect(applied!.walk.roots[0]!.files.map((f) => f.path)).toEqual(expected);
    expect(applied!.walk.token).toBe("u");
    // The entries not told are the earlier ones themselves.
    for (const entry of applied!.walk.roots[0]!.files) {
      const before = earlier.roots[0]!.files.find((f) => f.path === entry.path);
      if (!told.files?.some((f) => f.path === entry.path)) expect(entry).toBe(before);
    }
    expect([...applied!.changed!].sort()).toEqual([...new Set([...(told.removed ?? []), ...(told.files ?? []).map((f) => f.path)])].sort());
  });

  it("refuses an answer for other roots", () => {
    expect(applyWalkChanges(earlier, { ...walk([]), roots: [{ ...walk([]).roots[0]!, root: "/Other" }] })).toBeNull();
    expect(applyWalkChanges(earlier, { ...walk([]), roots: [] })).toBeNull();
  });
});

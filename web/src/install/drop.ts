// Where files and folders dropped onto the manager go.

import { baseName, joinPath, kindFolderPath } from "./paths";
import type { RootKind } from "./types";
import { walkFiles } from "./walk";

// A name's extension is looked up here as a key, so the table has no
// inherited members: a folder named "Grades.constructor" is a folder.
export const DROP_KIND_BY_EXTENSION: Readonly<Record<string, RootKind>> = Object.assign(Object.create(null) as Record<string, RootKind>, {
  cube: "lut",
  dctl: "dctl",
  dctle: "dctl",
  drx: "powergrade",
  lua: "scripts",
  py: "scripts",
  py3: "scripts",
} satisfies Record<string, RootKind>);

export const DROP_KIND_LABEL: Record<RootKind, string> = { lut: "LUT", dctl: "DCTL", powergrade: "PowerGrade", scripts: "Scripts" };

export interface DropPlan {
  pairs: Array<{ source: string; target: string }>;
  summary: string;
  types: RootKind[];
}

export type DropRoots = Partial<Record<RootKind, string>>;

function extensionOf(name: string): string {
  const base = baseName(name);
  const dot = base.lastIndexOf(".");
  return dot >= 0 ? base.slice(dot + 1).toLowerCase() : "";
}

export const dropKindOf = (path: string): RootKind | undefined => DROP_KIND_BY_EXTENSION[extensionOf(path)];

function dropTargetFolder(kind: RootKind, root: string): string {
  return kind === "dctl" ? kindFolderPath(root, "dctl") : root;
}

export function planDroppedFile(path: string, roots: DropRoots): DropPlan | null {
  const kind = dropKindOf(path);
  const root = kind ? roots[kind] : undefined;
  if (!kind || !root) return null;
  const name = baseName(path);
  return { pairs: [{ source: path, target: joinPath(dropTargetFolder(kind, root), name) }], summary: name, types: [kind] };
}

export interface ListedFile {
  path: string;
  relativePath: string;
}

async function listFolderFiles(folder: string): Promise<ListedFile[]> {
  const files: ListedFile[] = [];
  await walkFiles(folder, (entry, relativePath) => files.push({ path: entry.path, relativePath }));
  return files;
}

export function planDroppedFolder(name: string, files: ListedFile[], roots: DropRoots): DropPlan | null {
  const byKind = new Map<RootKind, ListedFile[]>();
  for (const file of files) {
    const kind = dropKindOf(file.path);
    if (kind) byKind.set(kind, [...(byKind.get(kind) ?? []), file]);
  }
  if (byKind.size === 0) return null;
  const pairs: DropPlan["pairs"] = [];
  const types: RootKind[] = [];
  const several = byKind.size > 1;
  for (const [kind, kindFiles] of byKind) {
    const root = roots[kind];
    if (!root) {
      if (!several) return null;
      continue;
    }
    const folder = joinPath(dropTargetFolder(kind, root), several ? `${name} (${DROP_KIND_LABEL[kind]})` : name);
    for (const file of kindFiles) pairs.push({ source: file.path, target: `${folder}/${file.relativePath}` });
    types.push(kind);
  }
  return pairs.length > 0 ? { pairs, summary: name, types } : null;
}

export async function planDroppedPaths(paths: string[], roots: DropRoots): Promise<DropPlan | null> {
  if (paths.length === 0) return null;
  const plans: DropPlan[] = [];
  for (const path of paths) {
    const extension = extensionOf(path);
    if (extension in DROP_KIND_BY_EXTENSION || extension === "png" || extension === "xmp") {
      const plan = planDroppedFile(path, roots);
      if (plan) plans.push(plan);
    } else {
      const files = await listFolderFiles(path);
      const plan = files.length > 0 ? planDroppedFolder(baseName(path), files, roots) : null;
      if (plan) plans.push(plan);
    }
  }
  if (plans.length === 0) return null;
  const seen = new Set<string>();
  const pairs = plans.flatMap((plan) => plan.pairs).filter((pair) => !seen.has(pair.source) && seen.add(pair.source));
  const types = Array.from(new Set(plans.flatMap((plan) => plan.types)));
  return { pairs, summary: plans.map((plan) => plan.summary).join(", "), types };
}

// Path functions on texts only; nothing here touches the disk. A separator is
// "/" or "\".

import type { RootKind } from "./types";

const isSep = (c: string) => c === "/" || c === "\\";

export function trimTrailingSeparators(path: string): string {
  let end = path.length;
  while (end > 0 && isSep(path[end - 1]!)) end--;
  return path.slice(0, end);
}

export function lastSeparatorIndex(path: string): number {
  return Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
}

export function lastPathComponent(path: string): string {
  const trimmed = trimTrailingSeparators(path);
  return trimmed.slice(lastSeparatorIndex(trimmed) + 1);
}

export function baseName(path: string): string {
  return path.slice(lastSeparatorIndex(path) + 1);
}

export function parentPath(path: string): string {
  const index = lastSeparatorIndex(path);
  return index > 0 ? path.slice(0, index) : "";
}

export function joinPath(base: string, ...segments: string[]): string {
  let result = trimTrailingSeparators(base);
  for (const segment of segments) {
    if (!segment) continue;
    let start = 0;
    while (start < segment.length && isSep(segment[start]!)) start++;
    const separator = result.includes("\\") && !result.includes("/") ? "\\" : "/";
    result = result + separator + segment.slice(start);
  }
  return result;
}

export function joinPaths(...parts: string[]): string {
  return parts.reduce((left, right) => {
    if (!left) return right;
    if (!right) return left;
    return isSep(left[left.length - 1]!) ? left + right : `${left}/${right}`;
  }, "");
}

export const KIND_FOLDER_NAME: Partial<Record<RootKind, string>> = { dctl: "DCTL", lut: "LUT" };

export function endsWithKindFolder(path: string, kind: RootKind): boolean {
  const name = KIND_FOLDER_NAME[kind];
  const trimmed = trimTrailingSeparators(path);
  return name !== undefined && trimmed !== "" && lastPathComponent(trimmed).toUpperCase() === name;
}

export function stripKindFolder(path: string, kind: RootKind): string {
  const trimmed = trimTrailingSeparators(path);
  if (!endsWithKindFolder(trimmed, kind)) return trimmed;
  const index = lastSeparatorIndex(trimmed);
  return index > 0 ? trimmed.slice(0, index) : trimmed;
}

export function kindFolderPath(root: string, kind: RootKind): string {
  const trimmed = trimTrailingSeparators(root);
  if (!trimmed) return "";
  const name = KIND_FOLDER_NAME[kind];
  if (name === undefined || endsWithKindFolder(trimmed, kind)) return trimmed;
  return joinPath(trimmed, name);
}

export function isInsideFolder(path: string, folder: string): boolean {
  if (!path || !folder || path === folder) return false;
  const base = isSep(folder[folder.length - 1]!) ? folder.slice(0, -1) : folder;
  return path.startsWith(`${base}/`) || path.startsWith(`${base}\\`);
}

export function isManagerPath(path: string): boolean {
  return path.split(/[/\\]/).some((component) => component.startsWith("ivraworks_"));
}

// Resolves "." and ".." without touching the disk, keeping the path's own
// separator style.
export function normalizePath(path: string): string {
  const separator = path.includes("\\") ? "\\" : "/";
  const kept: string[] = [];
  for (const component of path.split(/[/\\]/)) {
    if (!component || component === ".") continue;
    if (component === "..") kept.pop();
    else kept.push(component);
  }
  return separator + kept.join(separator);
}

export function isStrictlyInside(path: string, folder: string): boolean {
  const normalPath = normalizePath(path);
  const normalFolder = trimTrailingSeparators(normalizePath(folder));
  if (normalPath === normalFolder) return false;
  return normalPath.startsWith(`${normalFolder}/`) || normalPath.startsWith(`${normalFolder}\\`);
}

// True when some component of the path is "..".
export function hasParentComponent(path: string): boolean {
  return path.split(/[/\\]/).includes("..");
}

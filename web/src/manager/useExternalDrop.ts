// Files dragged in from the desktop: while they are over the content area an
// overlay asks to release them, and a drop copies them into the right
// Resolve folder, never over a file already there.

import { useEffect, useRef, useState, type RefObject } from "react";

import { DROP_KIND_BY_EXTENSION, installStore, planDroppedPaths, usableRoots, type RootKind } from "../install";
import { copyPackageFiles, isDesktopMode, refreshResolveDctlLists, toast } from "../lib";
import { onFileDrag, type FileDragEvent } from "../platform";
import { DROP_QUIET_MS, DROP_TEXTS } from "./texts";

function draggedKinds(paths: readonly string[]): RootKind[] {
  const kinds: RootKind[] = [];
  for (const path of paths) {
    const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
    const dot = name.lastIndexOf(".");
    const kind = dot >= 0 ? DROP_KIND_BY_EXTENSION[name.slice(dot + 1).toLowerCase()] : undefined;
    if (kind && !kinds.includes(kind)) kinds.push(kind);
  }
  return kinds;
}

/** Copies what the drop plan places and reports it; the scan then lists the new files. */
async function copyDropped(paths: string[]): Promise<void> {
  try {
    // Only roots that may be roots take a drop, and the copy makes no root
    // that is missing: a disk that is gone gets no new folder in its place.
    const roots = await usableRoots(installStore.getState().manifest);
    const plan = await planDroppedPaths(paths, { dctl: roots.dctl, lut: roots.lut, powergrade: roots.powergrade });
    if (!plan || plan.pairs.length === 0) {
      toast.info(DROP_TEXTS.unsupported);
      return;
    }
    const { copied, skipped } = await copyPackageFiles(
      plan.pairs.map((pair) => pair.source),
      plan.pairs.map((pair) => pair.target),
      { overwrite: false, roots: [...new Set([roots.dctl, roots.lut, roots.powergrade].filter(Boolean))] },
    );
    if (copied === 0 && skipped > 0) toast.info(DROP_TEXTS.allSkipped(skipped));
    else if (skipped > 0) toast.success(DROP_TEXTS.someSkipped(copied, skipped));
    else toast.success(DROP_TEXTS.copied(plan.summary));
    if (copied > 0) await refreshResolveDctlLists().catch(() => undefined);
    await installStore.getState().scanInstallRoots();
  } catch (error) {
    console.error(DROP_TEXTS.failedLog, error);
    toast.error(DROP_TEXTS.failed);
  }
}

function isInside(area: HTMLElement | null, position: { x: number; y: number }): boolean {
  if (!area) return false;
  const element = document.elementFromPoint(position.x, position.y);
  return !!element && (element === area || area.contains(element));
}

/** The drop overlay's state, for a content area that is mounted while `active`. */
export function useExternalDrop(areaRef: RefObject<HTMLElement | null>, active: boolean) {
  const [over, setOver] = useState(false);
  const [kinds, setKinds] = useState<RootKind[]>([]);
  const lastDrop = useRef(Number.NEGATIVE_INFINITY);

  useEffect(() => {
    if (!active || !isDesktopMode()) return;
    let stop: (() => void) | null = null;
    let gone = false;
    const handle = (event: FileDragEvent) => {
      const inside = isInside(areaRef.current, event.position);
      if (event.kind === "enter" || event.kind === "over") {
        setOver(inside);
        if (event.kind === "enter" && inside) setKinds(draggedKinds(event.paths));
        return;
      }
      setOver(false);
      if (event.kind === "leave") {
        setKinds([]);
        return;
      }
      if (!inside) return;
      const now = Date.now();
      if (now - lastDrop.current < DROP_QUIET_MS) return;
      lastDrop.current = now;
      void copyDropped(event.paths);
    };
    onFileDrag(handle)
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, [areaRef, active]);

  return { over, kinds };
}

const KIND_ICON: Array<[RootKind, string]> = [
  ["lut", "🎞️"],
  ["dctl", "🧪"],
  ["powergrade", "🎨"],
];

export function dropIcon(kinds: readonly RootKind[]): string {
  return KIND_ICON.find(([kind]) => kinds.includes(kind))?.[1] ?? "📁";
}

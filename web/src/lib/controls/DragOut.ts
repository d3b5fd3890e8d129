// Press, hold and drag an installed PowerGrade's still files out of the
// window into DaVinci Resolve.

import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";

import { getPlatform, invokeCommand } from "../commandBridge";
import { startDrag } from "../../platform";
import "./controls.css";
import { makeDragPreview } from "./dragPreview";

export const HOLD_MS = 280;
const MOVE_PX = 6;
const RELEASE_MS = 450;
const NEVER_ARM = 'button, input, [role="button"], [role="tab"], select, textarea, a';

/** The few fields of an installation record a drag reads. */
export interface DragRecord {
  status?: string;
  installFolder?: string;
  installedFiles?: readonly string[];
  installedLanguageFiles?: Readonly<Record<string, readonly string[]>>;
}

const isDrx = (entry: string) => entry.toLowerCase().endsWith(".drx");
const isAbsolute = (entry: string) => entry.startsWith("/") || /^[A-Za-z]:[\\/]/.test(entry);

function languageMatches(entry: string, key: string): boolean {
  const stem = entry.toLowerCase().replace(/\.drx$/, "");
  return stem.endsWith(`_${key}`) || stem.includes(`_${key}_`) || stem.startsWith(`ivra_${key}_`);
}

/** The files a drag carries, as absolute paths; empty when there is nothing to drag. */
export function dragFiles(record: DragRecord | null | undefined, language?: string): string[] {
  const files = record?.installedFiles ?? [];
  const folder = record?.installFolder;
  if (!record || record.status !== "installed" || !folder || !files.some(isDrx)) return [];
  const absolute = (entry: string) => (isAbsolute(entry) ? entry : `${folder}/${entry}`);
  if (language) {
    const own = (record.installedLanguageFiles?.[language] ?? []).filter(isDrx).map(absolute);
    if (own.length > 0) return own;
  }
  const drx = files.filter(isDrx);
  const key = language ? (language === "ZHT" ? "zh" : language.toLowerCase()) : null;
  const matching = key ? drx.filter((entry) => languageMatches(entry, key)) : drx;
  return (matching.length > 0 ? matching : drx).map(absolute);
}

// Taken as macOS until the back-end says otherwise, as the original program did.
let platform = "darwin";
let platformAsked = false;

function askPlatform(): void {
  if (platformAsked) return;
  platformAsked = true;
  getPlatform()
    .then((answer) => {
      if (typeof answer === "string") platform = answer;
    })
    .catch(() => {});
}

export function resetDragPlatformForTesting(value = "darwin"): void {
  platform = value;
  platformAsked = true;
}

export function useDragOut(record: DragRecord | null | undefined, elementRef: RefObject<HTMLElement | null>, language?: string) {
  const [armed, setArmed] = useState(false);
  const files = dragFiles(record, language);
  const state = useRef({
    timer: null as ReturnType<typeof setTimeout> | null,
    generation: 0,
    armed: false,
    start: { x: 0, y: 0 },
    shotStarted: false,
    shot: null as Promise<string> | null,
    shotPath: null as string | null,
    files,
  });
  state.current.files = files;
  // An element that is given another record (a list keeps its rows' elements
  // while the rows change) drops a press that was made on the last one.
  const filesKey = files.join("\n");
  useLayoutEffect(() => {
    const s = state.current;
    if (s.timer) clearTimeout(s.timer);
    s.timer = null;
    s.generation += 1;
    s.shot = null;
    s.shotPath = null;
    s.shotStarted = false;
    if (s.armed) {
      s.armed = false;
      setArmed(false);
    }
  }, [filesKey]);

  useEffect(askPlatform, []);

  useEffect(() => {
    const s = state.current;
    const disarm = () => {
      s.armed = false;
      setArmed(false);
    };
    const finish = () => {
      const element = elementRef.current;
      element?.classList.remove("m10-drag-picking");
      element?.classList.add("m10-drag-release");
      setTimeout(() => element?.classList.remove("m10-drag-release"), RELEASE_MS);
    };
    const startNativeDrag = async (generation: number) => {
      const paths = s.files;
      if (platform.toLowerCase().startsWith("win")) {
        try {
          await invokeCommand("start_file_drag", { paths });
        } catch (error) {
          console.warn("start_file_drag failed:", error);
        }
        finish();
        return;
      }
      let icon: string;
      if (s.shotPath !== null) {
        icon = s.shotPath;
        s.shotPath = null;
      } else if (s.shot) {
        icon = await s.shot;
        if (generation !== s.generation) return;
      } else {
        console.warn("startDrag preview missing: no snapshot in flight");
        finish();
        return;
      }
      if (!icon) {
        console.warn("startDrag skipped: empty preview icon path");
        finish();
        return;
      }
      try {
        const dragging = startDrag({ paths, icon });
        elementRef.current?.classList.add("m10-drag-picking");
        await dragging;
      } catch (error) {
        console.warn("startDrag failed:", error);
      }
      finish();
    };
    const onMouseUp = () => {
      if (s.timer) clearTimeout(s.timer);
      s.timer = null;
      disarm();
      s.generation += 1;
      s.shotPath = null;
      s.shot = null;
      s.shotStarted = false;
      elementRef.current?.classList.remove("m10-drag-picking");
    };
    const onMouseMove = (event: MouseEvent) => {
      if (!s.armed) return;
      if (!s.shotStarted) {
        s.shotStarted = true;
        const generation = s.generation;
        s.shot = makeDragPreview(elementRef.current)
          .catch((error: unknown) => {
            console.warn("startShot failed:", error);
            return "";
          })
          .then((path) => {
            if (generation === s.generation) s.shotPath = path;
            return path;
          });
      }
      if (Math.abs(event.clientX - s.start.x) > MOVE_PX || Math.abs(event.clientY - s.start.y) > MOVE_PX) {
        const generation = s.generation;
        disarm();
        void startNativeDrag(generation);
      }
    };
    document.addEventListener("mouseup", onMouseUp);
    document.addEventListener("mousemove", onMouseMove);
    return () => {
      document.removeEventListener("mouseup", onMouseUp);
      document.removeEventListener("mousemove", onMouseMove);
      if (s.timer) clearTimeout(s.timer);
    };
  }, [elementRef]);

  const onMouseDown = (event: ReactMouseEvent) => {
    const s = state.current;
    // Only the primary button drags; a right press belongs to the context menu.
    if (event.button !== 0 || s.files.length === 0) return;
    if ((event.target as Element | null)?.closest?.(NEVER_ARM)) return;
    s.generation += 1;
    s.start = { x: event.clientX, y: event.clientY };
    if (s.timer) clearTimeout(s.timer);
    s.timer = setTimeout(() => {
      s.timer = null;
      s.armed = true;
      setArmed(true);
    }, HOLD_MS);
  };

  return { armed, dragHandlers: { onMouseDown } };
}

export const DragOut = useDragOut;

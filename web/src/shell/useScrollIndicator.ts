import { useCallback, useEffect, useRef, useState, type RefObject } from "react";

export interface ScrollIndicatorState {
  canScroll: boolean;
  isBottom: boolean;
  nudging: boolean;
}

export const NUDGE_MS = 640;
const SLACK_PX = 4;

export function measureScrollArea(area: HTMLElement | null): { canScroll: boolean; isBottom: boolean } {
  if (!area) return { canScroll: false, isBottom: true };
  const canScroll = area.scrollHeight - area.clientHeight > SLACK_PX;
  const remaining = area.scrollHeight - area.clientHeight - area.scrollTop;
  return { canScroll, isBottom: !canScroll || remaining < SLACK_PX };
}

// Follows the first scroll area of the main content: whether it can scroll,
// whether it is at its end, and a short nudge when the wheel pushes past it.
export function useScrollIndicator(mainRef: RefObject<HTMLElement | null>, remeasureKeys: unknown[]): ScrollIndicatorState {
  const [state, setState] = useState<ScrollIndicatorState>({ canScroll: false, isBottom: true, nudging: false });
  const bottomRef = useRef(true);

  const update = useCallback((area: HTMLElement | null) => {
    const measured = measureScrollArea(area && !area.closest("[hidden]") ? area : null);
    bottomRef.current = measured.isBottom;
    setState((previous) =>
      previous.canScroll === measured.canScroll && previous.isBottom === measured.isBottom ? previous : { ...previous, ...measured },
    );
  }, []);

  useEffect(() => {
    const area = mainRef.current?.querySelector<HTMLElement>(".m10-scroll-area") ?? null;
    const measure = () => update(area);
    measure();
    if (!area) return;
    let frame = 0;
    let nudgeTimer: ReturnType<typeof setTimeout> | undefined;
    const onWheel = (event: WheelEvent) => {
      if (event.deltaY <= 0 || !bottomRef.current) return;
      cancelAnimationFrame(frame);
      clearTimeout(nudgeTimer);
      setState((previous) => ({ ...previous, nudging: false }));
      frame = requestAnimationFrame(() => {
        setState((previous) => ({ ...previous, nudging: true }));
        nudgeTimer = setTimeout(() => setState((previous) => ({ ...previous, nudging: false })), NUDGE_MS);
      });
    };
    const observer = new ResizeObserver(measure);
    observer.observe(area);
    if (area.firstElementChild) observer.observe(area.firstElementChild);
    area.addEventListener("scroll", measure, { passive: true });
    area.addEventListener("wheel", onWheel, { passive: true });
    window.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      area.removeEventListener("scroll", measure);
      area.removeEventListener("wheel", onWheel);
      window.removeEventListener("resize", measure);
      cancelAnimationFrame(frame);
      clearTimeout(nudgeTimer);
    };
    // The caller names what changes the content's height; those are the dependencies.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mainRef, update, ...remeasureKeys]);

  return state;
}

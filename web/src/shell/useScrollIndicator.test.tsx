import { act, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { NUDGE_MS, measureScrollArea, useScrollIndicator, type ScrollIndicatorState } from "./useScrollIndicator";

function area(scrollHeight: number, clientHeight: number, scrollTop: number): HTMLElement {
  const element = document.createElement("div");
  Object.defineProperties(element, {
    scrollHeight: { value: scrollHeight },
    clientHeight: { value: clientHeight },
    scrollTop: { value: scrollTop, writable: true },
  });
  return element;
}

describe("measureScrollArea", () => {
  it.each([
    ["no area", null, { canScroll: false, isBottom: true }],
    ["4 px more than it shows", area(504, 500, 0), { canScroll: false, isBottom: true }],
    ["5 px more, at the top", area(505, 500, 0), { canScroll: true, isBottom: false }],
    ["3 px from the end", area(1000, 500, 497), { canScroll: true, isBottom: true }],
    ["4 px from the end", area(1000, 500, 496), { canScroll: true, isBottom: false }],
  ])("%s", (_name, element, expected) => {
    expect(measureScrollArea(element)).toEqual(expected);
  });
});

describe("nudge", () => {
  afterEach(() => vi.useRealTimers());

  it("a wheel turn down at the bottom nudges for 640 ms, restarted by each turn; up or away from the bottom does not", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    const scroller = area(1000, 500, 500);
    scroller.className = "m10-scroll-area";
    let state!: ScrollIndicatorState;
    function Probe() {
      const ref = useRef<HTMLDivElement | null>(null);
      const host = useRef<HTMLDivElement | null>(null);
      if (!host.current) {
        host.current = document.createElement("div");
        host.current.appendChild(scroller);
      }
      ref.current = host.current;
      state = useScrollIndicator(ref, []);
      return null;
    }
    render(<Probe />);
    expect(state).toMatchObject({ canScroll: true, isBottom: true, nudging: false });
    act(() => {
      scroller.dispatchEvent(new WheelEvent("wheel", { deltaY: 40 }));
    });
    act(() => vi.advanceTimersByTime(16));
    expect(state.nudging).toBe(true);
    act(() => vi.advanceTimersByTime(NUDGE_MS - 100));
    act(() => {
      scroller.dispatchEvent(new WheelEvent("wheel", { deltaY: 40 }));
    });
    act(() => vi.advanceTimersByTime(16 + NUDGE_MS - 20));
    expect(state.nudging).toBe(true);
    act(() => vi.advanceTimersByTime(20));
    expect(state.nudging).toBe(false);
    act(() => {
      scroller.dispatchEvent(new WheelEvent("wheel", { deltaY: -40 }));
    });
    act(() => vi.advanceTimersByTime(16));
    expect(state.nudging).toBe(false);
    scroller.scrollTop = 100;
    act(() => {
      scroller.dispatchEvent(new Event("scroll"));
    });
    expect(state.isBottom).toBe(false);
    act(() => {
      scroller.dispatchEvent(new WheelEvent("wheel", { deltaY: 40 }));
    });
    act(() => vi.advanceTimersByTime(16));
    expect(state.nudging).toBe(false);
  });
});

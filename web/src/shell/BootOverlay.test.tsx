import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { BootOverlay, bootLogoSize } from "./BootOverlay";

function rect(width: number, height: number, left = 0, top = 0): DOMRect {
  return { width, height, left, top, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) } as DOMRect;
}

// The page parts the overlay works with: the shell surface and the hub's wordmark.
function mountTargets(wordmarkWidth = 344) {
  const surface = document.createElement("div");
  surface.className = "m10-shell-surface";
  const mark = document.createElement("img");
  mark.className = "m10-hub-wordmark-image";
  mark.getBoundingClientRect = () => rect(wordmarkWidth, (wordmarkWidth * 72) / 344, 40, 100);
  document.body.append(surface, mark);
  return { surface, mark };
}

const animate = vi.fn(() => ({ cancel: vi.fn() }) as unknown as Animation);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "requestAnimationFrame", "cancelAnimationFrame"] });
  animate.mockClear();
  Object.assign(HTMLElement.prototype, { animate });
  HTMLImageElement.prototype.getBoundingClientRect = function () {
    return this.classList.contains("ivra-boot-logo") ? rect(620, 129.77, 300, 400) : rect(0, 0);
  };
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("bootLogoSize", () => {
  it.each([
    [1219, 620, 129.77],
    [795, 620, 129.77],
    [700, 546, 114.28],
  ])("at %i px the logo is %i wide", (windowWidth, width, height) => {
    const size = bootLogoSize(windowWidth);
    expect(size.width).toBeCloseTo(width, 1);
    expect(size.height).toBeCloseTo(height, 1);
  });
});

describe("BootOverlay", () => {
  it("hides the wordmark and the shell, flies after 1400 ms and finishes 630 ms later", () => {
    const { surface, mark } = mountTargets();
    const onDone = vi.fn();
    render(<BootOverlay onDone={onDone} />);
    expect(mark.style.visibility).toBe("hidden");
    expect(surface.style.opacity).toBe("0");
    const started = Date.now();
    act(() => vi.advanceTimersByTime(1399));
    expect(animate).not.toHaveBeenCalled();
    while (animate.mock.calls.length === 0) act(() => vi.advanceTimersByTime(1));
    // The next poll after 1400 ms and its animation frame.
    expect(Date.now() - started).toBeLessThan(1400 + 25 + 20);
    expect(animate).toHaveBeenCalledTimes(2);
    const [frames, timing] = animate.mock.calls[1] as unknown as [Keyframe[], KeyframeAnimationOptions];
    expect(timing).toMatchObject({ duration: 600, easing: "cubic-bezier(0.4, 0, 0.2, 1)" });
    // From the logo's corner (300, 400) to the wordmark's (40, 100), 344 of 620 px wide.
    expect(frames[1]).toMatchObject({ opacity: 0.9 });
    expect(frames[1]!.transform).toMatch(/^translate\(-260px, -300px\) scale\(0\.5548\d*, 0\.5548\d*\)$/);
    act(() => vi.advanceTimersByTime(629));
    expect(onDone).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onDone).toHaveBeenCalledOnce();
    expect(surface.style.opacity).toBe("1");
    expect(mark.style.visibility).toBe("");
  });

  it("gives up at 7000 ms when the wordmark never comes", () => {
    const onDone = vi.fn();
    render(<BootOverlay onDone={onDone} />);
    act(() => vi.advanceTimersByTime(6990));
    expect(onDone).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(40));
    expect(onDone).toHaveBeenCalledOnce();
    expect(animate).not.toHaveBeenCalled();
  });

  it("is done by 8000 ms whatever happens, once", () => {
    mountTargets(0); // a wordmark that never gets a width
    const onDone = vi.fn();
    render(<BootOverlay onDone={onDone} />);
    act(() => vi.advanceTimersByTime(7999));
    expect(onDone).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    act(() => vi.advanceTimersByTime(5000));
    expect(onDone).toHaveBeenCalledOnce();
  });

  it("removal before the end cancels everything", () => {
    mountTargets();
    const onDone = vi.fn();
    const { unmount } = render(<BootOverlay onDone={onDone} />);
    act(() => vi.advanceTimersByTime(1500));
    unmount();
    act(() => vi.advanceTimersByTime(10_000));
    expect(onDone).not.toHaveBeenCalled();
    const cancelled = animate.mock.results.map((r) => (r.value as { cancel: ReturnType<typeof vi.fn> }).cancel);
    expect(cancelled.every((cancel) => cancel.mock.calls.length === 1)).toBe(true);
  });
});

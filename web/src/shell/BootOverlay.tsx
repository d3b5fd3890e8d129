import { useEffect, useRef, useState } from "react";

import logoUrl from "../assets/ivra-works-logo.png";
import { isDesktopMode } from "../lib";
import { currentWindow } from "../platform";

const BOOT_TIMINGS = {
  fadeInMs: 260,
  firstPollMs: 30,
  pollMs: 25,
  minPollUntilMs: 1400,
  giveUpMs: 7000,
  flightMs: 600,
  doneAfterFlightMs: 630,
  hardStopMs: 8000,
} as const;

const FLIGHT_EASING = "cubic-bezier(0.4, 0, 0.2, 1)";
const SHADOW_START = "drop-shadow(0 8px 20px var(--ivra-shadow-lifted))";
const SHADOW_END = "drop-shadow(0 2px 6px var(--ivra-shadow-soft))";

export function bootLogoSize(windowWidth: number): { width: number; height: number } {
  const width = Math.min(620, windowWidth * 0.78);
  return { width, height: (width * 72) / 344 };
}

function wordmark(): HTMLElement | null {
  return document.querySelector<HTMLElement>(".m10-hub-wordmark-image");
}

function shellSurface(): HTMLElement | null {
  return document.querySelector<HTMLElement>(".m10-shell-surface");
}

// Covers the first seconds of the main window with the brand logo, which
// then flies onto the hub's wordmark while the shell fades in.
export function BootOverlay({ onDone }: { onDone: () => void }) {
  const overlayRef = useRef<HTMLDivElement>(null);
  const logoRef = useRef<HTMLImageElement>(null);
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;
  const [viewport, setViewport] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));

  useEffect(() => {
    const onResize = () => setViewport({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  useEffect(() => {
    if (isDesktopMode()) {
      try {
        const own = currentWindow();
        void own.show().catch(() => undefined);
        void own.setFocus().catch(() => undefined);
      } catch {
        // a window that cannot be shown is shown later by the shell
      }
    }

    const start = Date.now();
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const animations: Animation[] = [];
    let frame = 0;
    let finished = false;

    const later = (fn: () => void, ms: number) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        fn();
      }, ms);
      timers.add(timer);
    };
    const hideTargets = () => {
      const mark = wordmark();
      if (mark) mark.style.visibility = "hidden";
      const surface = shellSurface();
      if (surface) surface.style.opacity = "0";
    };
    const stopAll = () => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
      cancelAnimationFrame(frame);
      for (const animation of animations.splice(0)) animation.cancel();
    };
    const finish = () => {
      if (finished) return;
      finished = true;
      stopAll();
      const surface = shellSurface();
      if (surface) surface.style.opacity = "1";
      const mark = wordmark();
      if (mark) mark.style.visibility = "";
      onDoneRef.current();
    };

    const fly = (logo: HTMLImageElement, mark: HTMLElement) => {
      const from = logo.getBoundingClientRect();
      const to = mark.getBoundingClientRect();
      if (from.width < 1 || to.width < 1) {
        later(poll, BOOT_TIMINGS.pollMs);
        return;
      }
      const dx = to.left - from.left;
      const dy = to.top - from.top;
      const sx = to.width / from.width;
      const sy = to.height / from.height;
      const timing = { duration: BOOT_TIMINGS.flightMs, fill: "forwards" as const };
      const surface = shellSurface();
      if (typeof logo.animate === "function") {
        if (surface) {
          animations.push(surface.animate([{ opacity: 0 }, { opacity: 1 }], { ...timing, easing: "ease-out" }));
        }
        animations.push(
          logo.animate(
            [
              { transform: "translate(0, 0) scale(1, 1)", opacity: 0.95, filter: SHADOW_START },
              { transform: `translate(${dx}px, ${dy}px) scale(${sx}, ${sy})`, opacity: 0.9, filter: SHADOW_END },
            ],
            { ...timing, easing: FLIGHT_EASING },
          ),
        );
      } else if (surface) {
        surface.style.opacity = "1";
      }
      later(finish, BOOT_TIMINGS.doneAfterFlightMs);
    };

    const poll = () => {
      if (finished) return;
      const elapsed = Date.now() - start;
      hideTargets();
      const logo = logoRef.current;
      const mark = wordmark();
      if (!logo || !overlayRef.current || !mark) {
        if (elapsed >= BOOT_TIMINGS.giveUpMs) finish();
        else later(poll, BOOT_TIMINGS.pollMs);
        return;
      }
      if (elapsed < BOOT_TIMINGS.minPollUntilMs) {
        later(poll, BOOT_TIMINGS.pollMs);
        return;
      }
      frame = requestAnimationFrame(() => fly(logo, mark));
    };

    hideTargets();
    later(poll, BOOT_TIMINGS.firstPollMs);
    later(finish, BOOT_TIMINGS.hardStopMs);
    return () => {
      finished = true;
      stopAll();
    };
  }, []);

  const size = bootLogoSize(viewport.width);
  return (
    <div ref={overlayRef} className="ivra-boot-overlay">
      <img
        ref={logoRef}
        className="ivra-boot-logo"
        src={logoUrl}
        alt="ivraworks"
        draggable={false}
        style={{
          width: `${size.width}px`,
          height: `${size.height}px`,
          left: `${(viewport.width - size.width) / 2}px`,
          top: `${(viewport.height - size.height) / 2}px`,
        }}
      />
    </div>
  );
}

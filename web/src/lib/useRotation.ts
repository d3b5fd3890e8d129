import { useEffect, useRef, useState } from "react";

// How long each story of a rotator shows, and how long a chosen dot pulses.
export const ROTATION_MS = 10_000;
export const DOT_PULSE_MS = 260;

export interface Rotation {
  // The shown position, always inside the list.
  shown: number;
  // The dot that was just chosen, while it pulses.
  pulsing: number | null;
  choose(position: number): void;
}

// A rotator's state: with two or more entries it advances every ROTATION_MS.
// A chosen entry shows at once and its dot pulses; whether choosing also
// starts the wait anew is the caller's (the hub's rotators do, the market
// rail does not).
export function useRotation(count: number, { restartOnChoose }: { restartOnChoose: boolean }): Rotation {
  const [index, setIndex] = useState(0);
  const [pulsing, setPulsing] = useState<number | null>(null);
  const [wait, setWait] = useState(0);
  const pulseTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (count < 2) return;
    const timer = setInterval(() => setIndex((current) => (current + 1) % count), ROTATION_MS);
    return () => clearInterval(timer);
  }, [count, wait]);

  useEffect(
    () => () => {
      if (pulseTimer.current) clearTimeout(pulseTimer.current);
    },
    [],
  );

  const choose = (position: number) => {
    setIndex(position);
    setPulsing(position);
    if (restartOnChoose) setWait((value) => value + 1);
    if (pulseTimer.current) clearTimeout(pulseTimer.current);
    pulseTimer.current = setTimeout(() => setPulsing(null), DOT_PULSE_MS);
  };

  return { shown: count ? index % count : 0, pulsing, choose };
}

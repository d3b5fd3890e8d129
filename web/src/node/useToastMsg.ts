import { useCallback, useEffect, useRef, useState } from "react";

const TOAST_MS = 4000;

// The tab's one-line message strip: a message shows for 4 s, and a newer one
// replaces it.
export function useToastMsg(): [string | null, (text: string) => void] {
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const setToastMsg = useCallback((text: string) => {
    clearTimeout(timer.current);
    setMessage(text);
    timer.current = setTimeout(() => setMessage(null), TOAST_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [message, setToastMsg];
}

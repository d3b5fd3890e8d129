import { useEffect, useRef, useState } from "react";
import { CircleAlert, CircleCheck, Info, LoaderCircle, TriangleAlert, X } from "lucide-react";

import { useToastStore, type Toast } from "./toastStore";
import "./lib.css";

const ICONS = {
  success: CircleCheck,
  error: CircleAlert,
  info: Info,
  warning: TriangleAlert,
  loading: LoaderCircle,
} as const;

/** Resolves once the faces the element's text draws have loaded. */
export type FontsReady = (element: Element) => Promise<void>;

function ToastItem({ toast, fontsReady }: { toast: Toast; fontsReady?: FontsReady }) {
  const dismiss = useToastStore((state) => state.dismissToast);
  const ref = useRef<HTMLDivElement>(null);
  // A toast's text is not laid out before the faces it draws have loaded:
  // laid out meanwhile, it would be measured (and kept) in a system face.
  const [settled, setSettled] = useState(!fontsReady);
  useEffect(() => {
    const element = ref.current;
    if (settled || !fontsReady || !element) return;
    let live = true;
    void fontsReady(element).then(() => {
      if (live) setSettled(true);
    });
    return () => {
      live = false;
    };
  }, [settled, fontsReady]);
  const { id, type, duration } = toast;
  const lifetime = type === "loading" ? 0 : (duration ?? 4000);

  useEffect(() => {
    if (lifetime <= 0) return;
    const timer = setTimeout(() => dismiss(id), lifetime);
    return () => clearTimeout(timer);
  }, [id, type, lifetime, dismiss]);

  const Icon = ICONS[type];
  const loading = type === "loading";
  return (
    <div
      ref={ref}
      className={`toast-item toast-${type}${settled ? "" : " is-fonts-pending"}`}
      role={loading ? "status" : "alert"}
      aria-live={loading ? "polite" : "assertive"}
      data-toast-id={id}
    >
      <Icon className={loading ? "toast-icon toast-spinner" : "toast-icon"} size={18} aria-hidden="true" />
      <div className="toast-text">
        {toast.title ? <strong className="toast-title">{toast.title}</strong> : null}
        <span className="toast-message">{toast.message}</span>
      </div>
      {loading ? null : (
        <button type="button" className="toast-close" aria-label="Dismiss" onClick={() => dismiss(id)}>
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

/** The window's toasts; with `fontsReady`, each is shown once its text's faces have loaded. */
export function ToastContainer({ fontsReady }: { fontsReady?: FontsReady }) {
  const toasts = useToastStore((state) => state.toasts);
  if (toasts.length === 0) return null;
  return (
    <section className="toast-container" aria-label="Notifications">
      {toasts.map((toast) => (
        <ToastItem key={toast.id} toast={toast} fontsReady={fontsReady} />
      ))}
    </section>
  );
}

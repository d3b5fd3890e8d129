// The window's list of toasts. A toast with a positive duration goes away by
// itself; a loading toast stays until it is updated or dismissed.

import { create } from "zustand";

export type ToastType = "success" | "error" | "info" | "warning" | "loading";

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
  title?: string;
  duration: number;
}

export interface NewToast {
  type: ToastType;
  message: string;
  title?: string;
  duration?: number;
}

interface ToastState {
  toasts: Toast[];
  addToast(toast: NewToast): string;
  dismissToast(id: string): void;
  updateToast(id: string, fields: Partial<Omit<Toast, "id">>): void;
  dismissAll(): void;
}

export function defaultDuration(type: ToastType): number {
  if (type === "loading") return 0;
  return type === "error" ? 8000 : 4000;
}

let counter = 0;
const timers = new Map<string, ReturnType<typeof setTimeout>>();

function clearTimer(id: string): void {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
}

export const useToastStore = create<ToastState>()((set, get) => ({
  toasts: [],
  addToast({ type, message, title, duration }) {
    const id = `toast-${++counter}`;
    const toast: Toast = { id, type, message, duration: duration ?? defaultDuration(type) };
    if (title !== undefined) toast.title = title;
    set((state) => ({ toasts: [...state.toasts, toast] }));
    if (toast.duration > 0) {
      timers.set(
        id,
        setTimeout(() => get().dismissToast(id), toast.duration),
      );
    }
    return id;
  },
  dismissToast(id) {
    clearTimer(id);
    set((state) => ({ toasts: state.toasts.filter((toast) => toast.id !== id) }));
  },
  updateToast(id, fields) {
    const current = get().toasts.find((toast) => toast.id === id);
    if (!current) return;
    // The timer set when the toast was added belongs to its old type and
    // duration; the shown toast's own timer takes over from here.
    if (
      (fields.type !== undefined && fields.type !== current.type) ||
      (fields.duration !== undefined && fields.duration !== current.duration)
    ) {
      clearTimer(id);
    }
    set((state) => ({ toasts: state.toasts.map((toast) => (toast.id === id ? { ...toast, ...fields, id } : toast)) }));
  },
  dismissAll() {
    for (const id of Array.from(timers.keys())) clearTimer(id);
    set({ toasts: [] });
  },
}));

// The store as other modules use it outside views.
export const toastStore = useToastStore;

function adder(type: ToastType) {
  return (message: string, title?: string): string =>
    useToastStore.getState().addToast(title === undefined ? { type, message } : { type, message, title });
}

export const toast = {
  success: adder("success"),
  error: adder("error"),
  info: adder("info"),
  warning: adder("warning"),
  loading: adder("loading"),
};

export const addToast = (t: NewToast) => useToastStore.getState().addToast(t);
export const dismissToast = (id: string) => useToastStore.getState().dismissToast(id);
export const updateToast = (id: string, fields: Partial<Omit<Toast, "id">>) => useToastStore.getState().updateToast(id, fields);
export const dismissAll = () => useToastStore.getState().dismissAll();

import { lazy, type ComponentType } from "react";

export interface LazyView<P> {
  // Renders the view, suspending only until its code has first loaded.
  View: ComponentType<P>;
  // Loads the view's code (once), so that showing it later waits for nothing.
  preload: () => Promise<void>;
}

// A view whose code is a chunk of its own, loaded when it is first shown or
// when it is preloaded. Once loaded, a later first render of it does not
// suspend: React reads the view from a thenable that answers at once, so a
// window that preloads a view before its first render lays it out in that
// render.
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const fetch = () =>
    (loading ??= load().then(
      (view) => (loaded = view),
      (error: unknown) => {
        // A failed load is tried again the next time it is asked for.
        loading = null;
        throw error;
      },
    ));
  const View = lazy<ComponentType<P>>(() => {
    const ready = loaded;
    if (ready) {
      const answered = { then: (resolve: (module: { default: ComponentType<P> }) => void) => resolve({ default: ready }) };
      return answered as unknown as Promise<{ default: ComponentType<P> }>;
    }
    return fetch().then((view) => ({ default: view }));
  });
  return { View, preload: () => fetch().then(() => undefined) };
}

// Runs once the window has nothing else to do (or soon, where the engine has
// no idle callback).
export function whenIdle(run: () => void): () => void {
  if (typeof window.requestIdleCallback === "function") {
    const id = window.requestIdleCallback(run, { timeout: 2000 });
    return () => window.cancelIdleCallback(id);
  }
  const timer = setTimeout(run, 0);
  return () => clearTimeout(timer);
}

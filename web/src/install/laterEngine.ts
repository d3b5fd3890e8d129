// Code of the install engine that a window's start does not need, kept in a
// chunk of its own and imported the first time one of its actions runs (or
// ahead of that, by `load`).

export interface LaterModule<M> {
  /** Imports the chunk, once; a failed import is tried again by the next call. */
  load(): Promise<M>;
  /** The chunk's module once it has been imported. */
  loaded(): M | null;
}

export function laterModule<M>(importer: () => Promise<M>): LaterModule<M> {
  let module: M | null = null;
  let loading: Promise<M> | null = null;
  return {
    load: () =>
      (loading ??= importer().then(
        (imported) => (module = imported),
        (error: unknown) => {
          loading = null;
          throw error;
        },
      )),
    loaded: () => module,
  };
}

type Action = (...args: never[]) => Promise<unknown>;

// An engine built from a later module's code. Until the code is in, an
// action waits for it (calls made meanwhile reach the engine in the order
// they were made); from then on an action calls the engine at once, so its
// first steps run within the call, as they would with the code at hand.
export function laterEngine<M, E extends Record<keyof E, Action>>(code: LaterModule<M>, build: (module: M) => E) {
  let engine: E | null = null;
  const built = (): E | null => {
    const module = engine ? null : code.loaded();
    if (module) engine = build(module);
    return engine;
  };
  const action = <K extends keyof E>(key: K): E[K] => {
    const call = (on: E, args: unknown[]) => (on[key] as unknown as (...args: unknown[]) => Promise<unknown>)(...args);
    const run = (...args: unknown[]) => {
      const ready = built();
      return ready ? call(ready, args) : code.load().then(() => call(built()!, args));
    };
    return run as unknown as E[K];
  };
  return { action };
}

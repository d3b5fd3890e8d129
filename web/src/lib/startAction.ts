// Starts a store action without waiting for it; the store reports its own
// failures, so a rejection here is dropped.
export function startAction(action: () => unknown): void {
  try {
    const result = action();
    if (result && typeof (result as Promise<unknown>).then === "function") {
      (result as Promise<unknown>).then(undefined, () => undefined);
    }
  } catch {
    // as above
  }
}

// Deletions that cannot be undone take a second click: the first makes the
// item pending, it is armed 1.5 s later, and the pending state ends 3 s after
// the first click. Only an armed item is deleted; a click while pending but
// not yet armed does nothing.

const ARM_AFTER_MS = 1500;
const PENDING_FOR_MS = 3000;

export interface ArmingState<K> {
  pending: K | null;
  armed: ReadonlySet<K>;
}

export interface TwoStepDelete<K> {
  // Answers true when this click confirms the delete.
  click(key: K): boolean;
  state(): ArmingState<K>;
  dispose(): void;
}

export function createTwoStepDelete<K>(onChange: (state: ArmingState<K>) => void): TwoStepDelete<K> {
  let pending: K | null = null;
  let armed = new Set<K>();
  const timers = new Map<K, ReturnType<typeof setTimeout>[]>();

  const publish = () => onChange({ pending, armed });
  const clearTimers = (key: K) => {
    for (const timer of timers.get(key) ?? []) clearTimeout(timer);
    timers.delete(key);
  };
  const disarm = (key: K) => {
    if (!armed.has(key)) return;
    armed = new Set(armed);
    armed.delete(key);
  };

  return {
    click(key) {
      if (pending === key && armed.has(key)) {
        clearTimers(key);
        pending = null;
        disarm(key);
        publish();
        return true;
      }
      if (pending === key) return false;
      if (pending !== null) {
        clearTimers(pending);
        disarm(pending);
      }
      pending = key;
      timers.set(key, [
        setTimeout(() => {
          armed = new Set(armed).add(key);
          publish();
        }, ARM_AFTER_MS),
        setTimeout(() => {
          if (pending === key) pending = null;
          disarm(key);
          timers.delete(key);
          publish();
        }, PENDING_FOR_MS),
      ]);
      publish();
      return false;
    },
    state: () => ({ pending, armed }),
    dispose() {
      for (const key of Array.from(timers.keys())) clearTimers(key);
    },
  };
}

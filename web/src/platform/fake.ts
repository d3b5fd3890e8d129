// A recording stand-in for the shell, for front-end tests: records every
// call, answers from handlers the test sets, and delivers events. Several
// fake windows can share one fake desktop, so that an event one emits
// reaches all of them, named after its sender, as the shell delivers it.

import { Failure } from "../lib/failure";
import { setShellBridgeForTesting, type ShellBridge, type ShellEventHandler } from "./bridge";

interface RecordedCall {
  kind: "invoke" | "call";
  name: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  readonly label: string;
  readonly bridge: ShellBridge;
  readonly calls: RecordedCall[];
  // Answers a command or an operation; a thrown Error becomes the rejection,
  // with its kind, as the shell rejects with the back-end's.
  answer(name: string, handler: Answer): void;
  // Delivers an event to this window's listeners, as the shell would; the
  // sender is the window that emitted it, null for the back-end.
  deliver(event: string, payload: unknown, sender?: string | null): void;
  // The events sent with emit or emitTo.
  readonly emitted: Array<{ target: string | null; event: string; payload: unknown }>;
  // Makes this window's bridge the one the platform module uses.
  install(): void;
  uninstall(): void;
}

export interface FakeDesktop {
  // The fake window with the label, made on first use.
  window(label: string): FakeShell;
}

export function createFakeDesktop(): FakeDesktop {
  const windows = new Map<string, FakeShell>();
  const desktop: FakeDesktop = {
    window(label) {
      let shell = windows.get(label);
      if (!shell) {
        shell = makeFakeShell(label, windows);
        windows.set(label, shell);
      }
      return shell;
    },
  };
  return desktop;
}

// One fake window, installed as the shell of the page.
export function installFakeShell(label = "main"): FakeShell {
  const shell = createFakeDesktop().window(label);
  shell.install();
  return shell;
}

function makeFakeShell(label: string, windows: Map<string, FakeShell>): FakeShell {
  const calls: RecordedCall[] = [];
  const answers = new Map<string, Answer>();
  const listeners = new Map<string, Map<number, ShellEventHandler>>();
  const emitted: FakeShell["emitted"] = [];
  let nextId = 1;

  const respond = async (kind: RecordedCall["kind"], name: string, args: Record<string, unknown> = {}) => {
    calls.push({ kind, name, args });
    const handler = answers.get(name);
    if (!handler) {
      throw new Failure(kind === "invoke" ? `Command ${name} not found` : `${name} is not available in this shell`, "internal");
    }
    return handler(args);
  };

  const deliver = (event: string, payload: unknown, sender: string | null = null) => {
    for (const handler of Array.from(listeners.get(event)?.values() ?? [])) {
      handler({ event, payload, windowLabel: label, sender });
    }
  };

  const bridge: ShellBridge = {
    label,
    invoke: (name, args) => respond("invoke", name, args),
    call: (name, args) => respond("call", name, args),
    async listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return id;
    },
    async unlisten(event, id) {
      listeners.get(event)?.delete(id);
      return null;
    },
    async emit(event, payload) {
      emitted.push({ target: null, event, payload });
      for (const shell of Array.from(windows.values())) shell.deliver(event, payload ?? null, label);
      return null;
    },
    async emitTo(target, event, payload) {
      emitted.push({ target, event, payload });
      windows.get(target)?.deliver(event, payload ?? null, label);
      return null;
    },
  };
  const shell: FakeShell = {
    label,
    bridge,
    calls,
    emitted,
    answer: (name, handler) => {
      answers.set(name, handler);
    },
    deliver,
    install: () => setShellBridgeForTesting(bridge),
    uninstall: () => setShellBridgeForTesting(undefined),
  };
  return shell;
}

// Test builds only: lets a whole-program test make one named command fail
// once, either before it is sent (the program never sees the call) or after
// it ran (the program did the work, the page is told it failed), and lets a
// benchmark see how long each command took. `invoke` consults it only when
// the build has test hooks, so a release bundle does not carry this module
// at all.

import { Failure, isFailureKind, type FailureKind } from "../lib/failure";
import type { CommandName } from "./commands.generated";

export type FaultMoment = "before" | "after";

export interface CommandFault {
  command: CommandName;
  when: FaultMoment;
  // Which call of the command fails, counted from the moment the fault is
  // armed: 1 (the default) is the next one.
  nth?: number;
  message?: string;
  // The kind of failure the page is told; "internal" unless named.
  kind?: FailureKind;
}

export interface FiredFault {
  command: CommandName;
  when: FaultMoment;
  nth: number;
  message: string;
  kind?: FailureKind;
}

interface ArmedFault extends FiredFault {
  seen: number;
}

const named = ({ command, when, nth, message, kind }: ArmedFault): FiredFault => ({
  command,
  when,
  nth,
  message,
  ...(kind === undefined ? {} : { kind }),
});

const armed: ArmedFault[] = [];
const fired: FiredFault[] = [];

const defaultMessage = (command: string, when: FaultMoment) => `Injected fault ${when} ${command}`;

export const commandFaults = {
  arm(fault: CommandFault): void {
    if (typeof fault?.command !== "string" || (fault.command as string) === "") throw new Error("A fault needs a command name");
    if (fault.when !== "before" && fault.when !== "after") throw new Error('A fault happens "before" or "after" its command');
    const nth = fault.nth ?? 1;
    if (!Number.isInteger(nth) || nth < 1) throw new Error("A fault's call number is a whole number from 1");
    if (fault.kind !== undefined && !isFailureKind(fault.kind))
      throw new Error(`A fault's kind is one of the kinds of failure, not ${String(fault.kind)}`);
    armed.push({
      command: fault.command,
      when: fault.when,
      nth,
      message: fault.message ?? defaultMessage(fault.command, fault.when),
      ...(fault.kind === undefined ? {} : { kind: fault.kind }),
      seen: 0,
    });
  },
  // Faults armed and not yet fired.
  pending(): CommandFault[] {
    return armed.map(named);
  },
  fired(): FiredFault[] {
    return fired.map((fault) => ({ ...fault }));
  },
  clear(): void {
    armed.length = 0;
    fired.length = 0;
  },
};

export interface TracedCommand {
  command: string;
  startMs: number;
  endMs: number;
}

let trace: TracedCommand[] | null = null;

// The commands sent while tracing, with their start and end (performance.now()).
export const commandTrace = {
  start(): void {
    trace = [];
  },
  stop(): TracedCommand[] {
    const taken = trace ?? [];
    trace = null;
    return taken;
  },
};

async function traced<T>(command: string, send: () => Promise<T>): Promise<T> {
  if (trace === null) return send();
  const entry = { command, startMs: performance.now(), endMs: 0 };
  trace.push(entry);
  try {
    return await send();
  } finally {
    entry.endMs = performance.now();
  }
}

// Runs one command through the armed faults: `send` is the real call.
export async function throughFaults<T>(command: string, real: () => Promise<T>): Promise<T> {
  const send = () => traced(command, real);
  let hit: ArmedFault | undefined;
  for (const fault of armed) {
    if (fault.command !== command) continue;
    fault.seen += 1;
    if (hit === undefined && fault.seen === fault.nth) hit = fault;
  }
  if (hit === undefined) return send();
  armed.splice(armed.indexOf(hit), 1);
  fired.push(named(hit));
  if (hit.when === "after") await send();
  throw new Failure(hit.message, hit.kind ?? "internal");
}

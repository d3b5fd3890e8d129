// How the node tab reaches the back-end: its commands through the shell's
// command call, and its events for as long as an owner lives.

import { invoke, listenToProgram, type CommandName, type UnlistenFn } from "../platform";

export function callNode<T = unknown>(command: CommandName, args?: Record<string, unknown>): Promise<T> {
  return (invoke as (command: CommandName, args?: Record<string, unknown>) => Promise<T>)(command, args);
}

// Things an engine undoes when its view goes, events it listens to among them.
export class Lifetime {
  private stops: Array<() => void> = [];
  ended = false;

  add(stop: () => void): void {
    this.stops.push(stop);
  }

  // Listens to the payload of an event the program sends until the end; the
  // same name sent by a window's page is not heard. Without a shell nothing is.
  listen(event: string, handler: (payload: unknown) => void): void {
    let stop: UnlistenFn | null = null;
    this.add(() => stop?.());
    void listenToProgram(event, (e) => handler(e.payload)).then(
      (unlisten) => {
        if (this.ended) unlisten();
        else stop = unlisten;
      },
      () => undefined,
    );
  }

  end(): void {
    this.ended = true;
    for (const stop of this.stops.splice(0)) stop();
  }
}

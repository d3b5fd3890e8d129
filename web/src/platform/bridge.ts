// The shell's side of the page: the object the desktop shell injects into the
// top frame of the application's own pages. Nothing else in the front-end
// touches it; everything goes through this module.

import { Failure } from "../lib/failure";

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
  // The window that receives the event.
  windowLabel: string;
  // The window whose page emitted it; null for the back-end's own events.
  sender: string | null;
}

export type ShellEventHandler<T = unknown> = (event: ShellEvent<T>) => void;

export interface ShellBridge {
  readonly label: string;
  // Whether the window's view composites with GL; without it the engine
  // draws no backdrop blur.
  readonly compositing?: boolean;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  call(operation: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: ShellEventHandler): Promise<number>;
  unlisten(event: string, id: number): Promise<null>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(target: string, event: string, payload?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __IVRA__?: ShellBridge;
  }
}

let override: ShellBridge | null | undefined;

// The bridge of the running shell, or null in a plain browser.
export function shellBridge(): ShellBridge | null {
  if (override !== undefined) return override;
  return typeof window !== "undefined" && window.__IVRA__ ? window.__IVRA__ : null;
}

// Tests put a fake in place; undefined goes back to the real one.
export function setShellBridgeForTesting(bridge: ShellBridge | null | undefined): void {
  override = bridge;
}

export function requireBridge(what: string): ShellBridge {
  const bridge = shellBridge();
  if (!bridge) throw new Failure(`${what}: not running in the desktop app`, "not-desktop");
  return bridge;
}

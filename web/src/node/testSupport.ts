// A small in-memory node-toggle back-end behind the fake shell, for the node
// tab's tests: preset files, a node scene, the conflict table, the master
// switch and the permission answer, with switches to make calls fail.

import { Failure, resetDesktopModeForTesting, type FailureKind } from "../lib";
import { installFakeShell, type FakeShell } from "../platform/fake";
import { reloadNodeLangForTesting } from "./strings";

export interface FakeNodeBackend {
  shell: FakeShell;
  presets: Map<string, string>;
  // The `nodes` of the query answer; null makes the query fail, with the
  // message and kind of queryError when one is set.
  nodes: Record<string, unknown> | null;
  queryError?: { message: string; kind: FailureKind };
  connected: boolean;
  // Hotkey to the functions it clashes with; an Error entry makes the check fail.
  conflicts: Map<string, string[] | Error | unknown>;
  hotkeyEnabled: boolean | Error;
  permissions: unknown;
  // Names whose save fails; and one the back-end refuses as reaching outside.
  failSave: Set<string>;
  // Command names whose next answers wait until `release` is called.
  hold: Set<string>;
  // Answers the oldest waiting call of the command, or with "newest" the latest.
  release(command: string, which?: "oldest" | "newest"): void;
  calls(command: string): Array<Record<string, unknown>>;
}

export function installNodeBackend(): FakeNodeBackend {
  const shell = installFakeShell("main");
  resetDesktopModeForTesting();
  reloadNodeLangForTesting();
  const waiting = new Map<string, Array<() => void>>();
  const backend: FakeNodeBackend = {
    shell,
    presets: new Map(),
    nodes: {},
    connected: true,
    conflicts: new Map(),
    hotkeyEnabled: true,
    permissions: [true, true],
    failSave: new Set(),
    hold: new Set(),
    release(command, which = "oldest") {
      const queue = waiting.get(command) ?? [];
      const next = which === "oldest" ? queue.shift() : queue.pop();
      next?.();
    },
    calls: (command) => shell.calls.filter((call) => call.name === command).map((call) => call.args),
  };

  const held = async (command: string) => {
    if (!backend.hold.has(command)) return;
    await new Promise<void>((resolve) => {
      if (!waiting.has(command)) waiting.set(command, []);
      waiting.get(command)!.push(resolve);
    });
  };
  const checkName = (name: unknown) => {
    if (typeof name !== "string" || name.includes("/") || name === "" || name === "." || name === "..") {
      throw new Failure(`Invalid preset name: ${String(name)}`, "invalid");
    }
    return name;
  };

  shell.answer("query_nodes", async () => {
    const nodes = backend.nodes;
    await held("query_nodes");
    if (nodes === null) throw new Failure(backend.queryError?.message ?? "Resolve not running", backend.queryError?.kind ?? "internal");
    return { nodes, fuscript: true };
  });
  shell.answer("check_resolve_connection", () =>
    backend.connected ? { status: "ok", connected: true } : { status: "disconnected", connected: false },
  );
  shell.answer("toggle_nodes", ({ toggles }) => ({ ok: (toggles as unknown[]).length }));
  shell.answer("batch_toggle_nodes", ({ toggles }) => ({ ok: (toggles as unknown[]).length }));
  shell.answer("sync_groups", () => null);
  shell.answer("list_presets", () => Array.from(backend.presets.keys()).sort());
  shell.answer("save_preset", ({ name, data }) => {
    const file = checkName(name);
    if (backend.failSave.has(file)) throw new Failure(`Failed to write preset: disk full`, "no-space");
    backend.presets.set(file, String(data));
    return null;
  });
  shell.answer("load_preset", ({ name }) => {
    const file = checkName(name);
    const text = backend.presets.get(file);
    if (text === undefined) throw new Failure(`Failed to read preset '${file}': No such file or directory (os error 2)`, "not-found");
    return text;
  });
  shell.answer("delete_preset", ({ name }) => {
    backend.presets.delete(checkName(name));
    return null;
  });
  shell.answer("rename_preset", ({ oldName, newName }) => {
    const from = checkName(oldName);
    const to = checkName(newName);
    if (backend.presets.has(to)) throw new Failure(`Preset '${to}' already exists`, "exists");
    const text = backend.presets.get(from);
    if (text === undefined) throw new Failure(`Failed to rename preset: No such file or directory (os error 2)`, "not-found");
    backend.presets.set(to, text);
    backend.presets.delete(from);
    return null;
  });
  shell.answer("check_conflict", async ({ hotkey }) => {
    await held("check_conflict");
    const entry = backend.conflicts.get(String(hotkey));
    if (entry instanceof Error) throw entry;
    if (entry !== undefined && !Array.isArray(entry)) return entry;
    const functions = (entry as string[] | undefined) ?? [];
    return { hotkey, conflict: functions.length > 0, resolve_functions: functions, is_windows: false };
  });
  shell.answer("get_hotkey_enabled", () => {
    if (backend.hotkeyEnabled instanceof Error) throw backend.hotkeyEnabled;
    return backend.hotkeyEnabled;
  });
  shell.answer("set_hotkey_enabled", async ({ enabled }) => {
    await held("set_hotkey_enabled");
    if (backend.hotkeyEnabled instanceof Error) throw backend.hotkeyEnabled;
    backend.hotkeyEnabled = enabled === true;
    return backend.hotkeyEnabled;
  });
  shell.answer("check_system_permissions", () => {
    if (backend.permissions instanceof Error) throw backend.permissions;
    return backend.permissions;
  });
  shell.answer("open_accessibility_settings", () => null);
  shell.answer("open_input_monitoring_settings", () => null);
  return backend;
}

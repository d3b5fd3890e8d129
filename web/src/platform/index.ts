// The one way the front-end reaches the desktop shell: the program's
// commands, events between windows, windows and popouts, dialogs, the
// self-updater, application info, process control and native drag.

import { requireBridge, shellBridge, type ShellEvent, type ShellEventHandler } from "./bridge";
import { throughFaults } from "./commandFaults";
import type {
  CommandArgs,
  CommandName,
  CommandResults,
  ErrorKind,
  FacilityOperation,
  FileDrag,
  ProgramEventName,
  ProgramEvents,
} from "./commands.generated";

export type { ShellBridge, ShellEvent, ShellEventHandler } from "./bridge";
export type * from "./commands.generated";
export { ASYNC_COMMAND_NAMES, COMMAND_NAMES, ERROR_KINDS, FACILITY_OPERATIONS } from "./commands.generated";
export { setShellBridgeForTesting } from "./bridge";

// True inside the application's web view, false in a plain browser.
// Whether the engine draws backdrop blur in this window: everywhere but in a
// desktop view painted without GL compositing.
export function drawsBackdropBlur(): boolean {
  return shellBridge()?.compositing !== false;
}

export function isDesktop(): boolean {
  return shellBridge() !== null;
}

// ---- commands ----

// A command's arguments after its name: a command without arguments may be
// called without an argument object.
export type CommandCallArgs<C extends CommandName> =
  Record<string, never> extends CommandArgs[C] ? [args?: CommandArgs[C]] : [args: CommandArgs[C]];

// Runs one of the program's commands and gives its answer, typed by the
// command table. Rejects with an Error whose message is the command's error
// text and whose `kind` is the kind of failure. Uint8Array arguments travel
// as raw bytes.
export async function invoke<C extends CommandName>(command: C, ...[args]: CommandCallArgs<C>): Promise<CommandResults[C]> {
  const bridge = requireBridge(command);
  const send = () => bridge.invoke(command, (args ?? {}) as Record<string, unknown>);
  if (__IVRA_TEST_HOOKS__) return (await throughFaults(command, send)) as CommandResults[C];
  return (await send()) as CommandResults[C];
}

async function call<T = unknown>(operation: FacilityOperation, args: Record<string, unknown> = {}): Promise<T> {
  return (await requireBridge(operation).call(operation, args)) as T;
}

// ---- events ----

export type UnlistenFn = () => void;

// Listens to an event sent to this window; the returned function stops it.
// An event the program itself sends carries the payload its table declares.
export async function listen<E extends ProgramEventName>(event: E, handler: ShellEventHandler<ProgramEvents[E]>): Promise<UnlistenFn>;
export async function listen<T = unknown>(event: string, handler: ShellEventHandler<T>): Promise<UnlistenFn>;
export async function listen<T = unknown>(event: string, handler: ShellEventHandler<T>): Promise<UnlistenFn> {
  const bridge = requireBridge("listen");
  const id = await bridge.listen(event, (delivered) => handler({ ...(delivered as ShellEvent<T>), sender: delivered.sender ?? null }));
  return () => {
    void bridge.unlisten(event, id);
  };
}

// Listens to an event until the returned function is called, which may come
// before the listener is in place: it is then ended as soon as it is, and no
// event reaches the handler after the call.
export function listenUntilStopped<T = unknown>(event: string, handler: ShellEventHandler<T>): UnlistenFn {
  let stopped = false;
  let unlisten: UnlistenFn | null = null;
  listen<T>(event, (delivered) => {
    if (!stopped) handler(delivered);
  }).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    () => undefined,
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}

// Listens to an event that only the program itself sends (hotkeys, the
// hotkey switch, dropped files, download and update progress): a copy that
// a window's page sent under the same name is not heard.
export async function listenToProgram<E extends ProgramEventName>(
  event: E,
  handler: ShellEventHandler<ProgramEvents[E]>,
): Promise<UnlistenFn>;
export async function listenToProgram<T = unknown>(event: string, handler: ShellEventHandler<T>): Promise<UnlistenFn>;
export async function listenToProgram<T = unknown>(event: string, handler: ShellEventHandler<T>): Promise<UnlistenFn> {
  return listen<T>(event, (delivered) => {
    if (delivered.sender === null) handler(delivered);
  });
}

// Sends an event to every window (this one included).
export async function emit(event: string, payload?: unknown): Promise<void> {
  await requireBridge("emit").emit(event, payload ?? null);
}

// Sends an event to the window with the label.
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await requireBridge("emitTo").emitTo(label, event, payload ?? null);
}

export type { ShellEvent as Event };

// ---- windows ----

export interface WindowOptions {
  url: string; // a page of the application, "index.html?window=…"
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor extends PhysicalSize {
  scaleFactor: number;
}

type WindowOperation = FacilityOperation extends infer O ? (O extends `window:${infer N}` ? N : never) : never;

// One window of the application, by label.
export class AppWindow {
  constructor(readonly label: string) {}

  private op<T = unknown>(operation: WindowOperation, args: Record<string, unknown> = {}): Promise<T> {
    return call<T>(`window:${operation}`, { label: this.label, ...args });
  }

  show = () => this.op<null>("show").then(() => undefined);
  hide = () => this.op<null>("hide").then(() => undefined);
  setFocus = () => this.op<null>("set-focus").then(() => undefined);
  minimize = () => this.op<null>("minimize").then(() => undefined);
  center = () => this.op<null>("center").then(() => undefined);
  close = () => this.op<null>("close").then(() => undefined);
  setTitle = (title: string) => this.op<null>("set-title", { title }).then(() => undefined);
  setSize = (width: number, height: number) => this.op<null>("set-size", { width, height }).then(() => undefined);
  title = () => this.op<string>("title");
  isVisible = () => this.op<boolean>("is-visible");
  isMinimized = () => this.op<boolean>("is-minimized");
  isFullscreen = () => this.op<boolean>("is-fullscreen");
  isFocused = () => this.op<boolean>("is-focused");
  innerSize = () => this.op<PhysicalSize>("inner-size");
  scaleFactor = () => this.op<number>("scale-factor");
  currentMonitor = () => this.op<Monitor>("current-monitor");
  startDragging = () => this.op<null>("start-dragging").then(() => undefined);
}

// The window this page runs in.
export function currentWindow(): AppWindow {
  return new AppWindow(requireBridge("currentWindow").label);
}

export async function allWindows(): Promise<AppWindow[]> {
  const labels = await call<string[]>("window:get-all-windows");
  return labels.map((label) => new AppWindow(label));
}

export async function findWindow(label: string): Promise<AppWindow | null> {
  const labels = await call<string[]>("window:get-all-windows");
  return labels.includes(label) ? new AppWindow(label) : null;
}

// Creates a window, hidden; resolves once the shell reports it created and
// rejects with the shell's error text otherwise.
export async function createWindow(label: string, options: WindowOptions): Promise<AppWindow> {
  await call("webview:create-webview-window", { label, ...options });
  return new AppWindow(label);
}

// ---- dialogs ----

export interface FileFilter {
  name: string;
  extensions: string[];
}

// The chosen path, or null when the user cancels.
export function saveDialog(options: { defaultPath?: string; filters?: FileFilter[]; title?: string } = {}) {
  return call<string | null>("dialog:save", { ...options });
}

export async function message(text: string, options: { title?: string; kind?: "info" | "warning" | "error" } = {}) {
  await call("dialog:message", { message: text, ...options });
}

// ---- self-updater ----

export type DownloadEvent =
  { event: "Started"; data: { contentLength: number } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" };

export const UPDATE_PROGRESS_EVENT = "ivra://update-progress";

export interface Update {
  version: string;
  currentVersion: string;
  body: string | null;
  date: string | null;
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  pubDate: string | null;
}

// A newer signed version from the update feed, or null.
export async function checkForUpdate(): Promise<Update | null> {
  const info = await call<UpdateInfo | null>("updater:check");
  if (!info) return null;
  return {
    version: info.version,
    currentVersion: info.currentVersion,
    body: info.notes,
    date: info.pubDate,
    async downloadAndInstall(onEvent) {
      const stop = onEvent ? await listenToProgram<DownloadEvent>(UPDATE_PROGRESS_EVENT, (e) => onEvent(e.payload)) : null;
      try {
        await call("updater:download-and-install", { version: info.version });
      } finally {
        stop?.();
      }
    },
  };
}

// ---- package downloads made by the shell ----

// One download from the maker's service, written by the shell into a file of
// its own in the downloads folder and hashed as it is written.
export interface ServiceDownloadRequest {
  url: string;
  fileName: string;
  token?: string;
  // Continues this partial download from resumeOffset with a byte range.
  resumePath?: string;
  resumeOffset?: number;
  // Stops before writing anything when the answer announces more bytes.
  askAboveBytes?: number;
  // The most the file may hold; the shell never allows more than its own
  // ceiling.
  maxBytes?: number;
  timeoutMs?: number;
  stallMs?: number;
}

export type ServiceDownloadStop =
  | "completed"
  | "error-status"
  | "needs-approval"
  | "longer-than-announced"
  | "too-large"
  | "redirected"
  | "stalled"
  | "interrupted"
  | "write-failed"
  | "cancelled";

// What became of the answer; a download that got no answer rejects instead.
export interface ServiceDownloadOutcome {
  stop: ServiceDownloadStop;
  status: number;
  contentLength: string | null;
  contentRange: string | null;
  errorBody: string;
  path: string;
  offset: number;
  received: number;
  fileSize: number;
  announcedTotal: number;
  sha256: string;
  message: string;
  // Beside the message of a write that failed: the kind of failure.
  kind?: ErrorKind;
}

export const DOWNLOAD_PROGRESS_EVENT = "ivra://download-progress";

let nextDownloadId = 1;

export interface ServiceDownloadProgress {
  path: string;
  bytes: number;
  total: number | null;
}

// Runs one download in the shell; onProgress hears the file, its length and
// the announced total about every 100 ms; an aborted signal cancels it.
export async function downloadFromService(
  request: ServiceDownloadRequest,
  onProgress?: (progress: ServiceDownloadProgress) => void,
  signal?: AbortSignal,
): Promise<ServiceDownloadOutcome> {
  const id = `dl-${Date.now().toString(36)}-${nextDownloadId++}`;
  const stop = onProgress
    ? await listenToProgram<ServiceDownloadProgress & { id: string }>(DOWNLOAD_PROGRESS_EVENT, (e) => {
        const { id: of, ...progress } = e.payload;
        if (of === id) onProgress(progress);
      })
    : null;
  const cancel = () => void call("download:cancel", { id }).catch(() => {});
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    return await call<ServiceDownloadOutcome>("download:package", { id, ...request });
  } finally {
    signal?.removeEventListener("abort", cancel);
    stop?.();
  }
}

// ---- files dragged onto the window ----

export type FileDragKind = "enter" | "over" | "drop" | "leave";

export interface FileDragEvent extends FileDrag {
  kind: FileDragKind;
}

const FILE_DRAG_KINDS: FileDragKind[] = ["enter", "over", "drop", "leave"];

// Listens to files dragged from the desktop over this window.
export async function onFileDrag(handler: (event: FileDragEvent) => void): Promise<UnlistenFn> {
  const stops = await Promise.all(
    FILE_DRAG_KINDS.map((kind) =>
      listenToProgram(`ivra://drag-${kind}`, (e) => handler({ kind, paths: e.payload.paths, position: e.payload.position })),
    ),
  );
  return () => stops.forEach((stop) => stop());
}

// ---- application info, process, links, drag ----

export const getVersion = () => call<string>("app:version");
export const getName = () => call<string>("app:name");
export const getIdentifier = () => call<string>("app:identifier");

export async function exit(code = 0): Promise<void> {
  await call("process:exit", { code });
}

export async function relaunch(): Promise<void> {
  await call("process:restart");
}

// Opens an http, https or mailto link in the default browser.
export async function openUrl(url: string): Promise<void> {
  await call("shell:open", { path: url });
}

// Drags files out of the main window: absolute paths and a drag image.
export async function startDrag(options: { paths: string[]; icon?: string }): Promise<void> {
  await call("drag:start-drag", { items: options.paths, icon: options.icon ?? "" });
}

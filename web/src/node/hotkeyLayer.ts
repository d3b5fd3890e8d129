// The hotkey side of the node tab: capturing a group's hotkey, checking it
// against Resolve's own shortcuts, the master switch, switching groups when a
// hotkey fires, and the permission status. Made once per view beside its
// engine; `start` runs the mount work and `dispose` undoes it.

import { createStore, type StoreApi } from "zustand/vanilla";

import { isDesktopMode } from "../lib";
import { callNode as call, Lifetime } from "./backend";
import type { NodeToggleEngine } from "./engine";
import { conflictLabels, hotkeyFromEvent, hotkeyLabel, isBareKey, isTextInput } from "./hotkeys";
import { conflictFromAnswer } from "./model";
import { nt } from "./strings";

export interface HotkeyState {
  recordingId: number | null;
  rejectMsg: string | null;
  masterOn: boolean;
  accTrusted: boolean;
  inputMonTrusted: boolean;
}

export interface HotkeyLayer {
  store: StoreApi<HotkeyState>;
  startHkRecord(id: number): void;
  stopHkRecord(): void;
  assignHotkey(id: number, hotkey: string): Promise<void>;
  toggleMaster(): Promise<void>;
  openAccessibility(): void;
  openInputMonitoring(): void;
  // A key press in the window: capture, or the in-window trigger.
  onKeyDown(event: KeyboardEvent): void;
  start(): void;
  dispose(): void;
}

export interface HotkeyLayerOptions {
  notify: (text: string) => void;
  // Whether the main window has the keyboard focus; a press there has been
  // handled in the page already.
  windowHasFocus?: () => boolean;
}

export const allTrusted = (state: HotkeyState) => state.accTrusted && state.inputMonTrusted;

// The first group with the hotkey is switched to the opposite of its state.
function switchFirst(engine: NodeToggleEngine, hotkey: string): boolean {
  const group = engine.store.getState().groups.find((g) => g.hk === hotkey);
  if (!group) return false;
  engine.toggleEnabled(group.id, !group.enabled);
  return true;
}

export function createHotkeyLayer(engine: NodeToggleEngine, options: HotkeyLayerOptions): HotkeyLayer {
  const { notify } = options;
  const windowHasFocus = options.windowHasFocus ?? (() => document.hasFocus());
  const store = createStore<HotkeyState>(() => ({
    recordingId: null,
    rejectMsg: null,
    masterOn: true,
    accTrusted: true,
    inputMonTrusted: true,
  }));
  const get = store.getState;
  const set = store.setState;
  const life = new Lifetime();

  const masterIsOn = async () => {
    try {
      return (await call("get_hotkey_enabled")) !== false;
    } catch {
      return true;
    }
  };

  const layer: HotkeyLayer = {
    store,

    startHkRecord(id) {
      set({ recordingId: id, rejectMsg: null });
    },

    stopHkRecord() {
      set({ recordingId: null });
    },

    async assignHotkey(id, hotkey) {
      engine.setGroups((groups) => groups.map((g) => (g.id === id ? { ...g, hk: hotkey } : g)));
      let answer;
      try {
        answer = conflictFromAnswer(await call("check_conflict", { hotkey }));
      } catch {
        answer = null;
      }
      if (life.ended) return;
      if (answer?.conflict) {
        const labels = conflictLabels(answer.resolve_functions);
        notify(`⚠ ${nt("conflict")}: ${labels.length > 0 ? labels.join(", ") : nt("conflictUnknown")}`);
        engine.setConflictMap((map) => ({ ...map, [hotkey]: answer }));
        return;
      }
      notify(`Hotkey → ${hotkeyLabel(hotkey)}`);
      if (answer) {
        engine.setConflictMap((map) => {
          const next = { ...map };
          delete next[hotkey];
          return next;
        });
      }
    },

    async toggleMaster() {
      const previous = get().masterOn;
      set({ masterOn: !previous });
      try {
        const answer = await call("set_hotkey_enabled", { enabled: !previous });
        if (typeof answer !== "boolean") throw new Error("set_hotkey_enabled gave no switch state");
        set({ masterOn: answer });
      } catch {
        set({ masterOn: previous });
      }
    },

    openAccessibility() {
      void call("open_accessibility_settings").catch(() => undefined);
    },

    openInputMonitoring() {
      void call("open_input_monitoring_settings").catch(() => undefined);
    },

    onKeyDown(event) {
      const { recordingId } = get();
      if (recordingId !== null) {
        if (event.key === "Escape") {
          layer.stopHkRecord();
          return;
        }
        if (isTextInput(event.target)) return;
        const hotkey = hotkeyFromEvent(event);
        if (hotkey === null) return;
        event.preventDefault();
        if (isBareKey(hotkey)) {
          set({ rejectMsg: hotkey });
          notify(`${nt("bareKeyRejected")} ${hotkey} — ${nt("bareKeyHint")}`);
          return;
        }
        layer.stopHkRecord();
        void layer.assignHotkey(recordingId, hotkey);
        return;
      }
      // Holding a key down sends repeats; one press switches a group once.
      if (event.repeat || isTextInput(event.target)) return;
      const hotkey = hotkeyFromEvent(event);
      if (hotkey === null) return;
      if (!engine.store.getState().groups.some((g) => g.hk === hotkey)) return;
      event.preventDefault();
      void masterIsOn().then((on) => {
        if (!on || life.ended) return;
        if (switchFirst(engine, hotkey)) notify(`⌨ ${hotkeyLabel(hotkey)}`);
      });
    },

    start() {
      const onKeyDown = (event: KeyboardEvent) => layer.onKeyDown(event);
      window.addEventListener("keydown", onKeyDown);
      life.add(() => window.removeEventListener("keydown", onKeyDown));

      life.listen("global-hotkey", (payload) => {
        // The helper reports presses made in our own window too; those were
        // switched by the in-window path already. With hotkeys off nothing
        // switches, whatever reaches the page.
        if (typeof payload !== "string" || windowHasFocus()) return;
        void masterIsOn().then((on) => {
          if (on && !life.ended) switchFirst(engine, payload);
        });
      });

      if (isDesktopMode()) {
        void call("get_hotkey_enabled").then(
          (on) => {
            if (typeof on === "boolean" && !life.ended) set({ masterOn: on });
          },
          () => undefined,
        );
        life.listen("hotkey-enabled-changed", (payload) => {
          if (typeof payload === "boolean") set({ masterOn: payload });
        });
        life.listen("hotkey-muted", (payload) => {
          if (typeof payload === "string") notify(`⏻ ${nt("masterHkOff")} — ${nt("masterHkHint")}`);
        });
      }

      void call("check_system_permissions").then(
        (answer) => {
          if (life.ended) return;
          if (Array.isArray(answer) && typeof answer[0] === "boolean" && typeof answer[1] === "boolean") {
            set({ accTrusted: answer[0], inputMonTrusted: answer[1] });
          }
        },
        () => undefined,
      );
    },

    dispose() {
      life.end();
    },
  };

  return layer;
}

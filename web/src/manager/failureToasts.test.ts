// What the manager's toasts say when enabling or disabling records fails:
// the sentence of the failure's kind, naming the record's own install root.

import { afterEach, describe, expect, it, vi } from "vitest";

import { installStore, type InstallationRecord } from "../install";
import { Failure, setLang, toastStore, type FailureKind, type Lang } from "../lib";
import { setSelectedEnabled } from "./batchActions";
import { toggleFile } from "./rowActions";

const ROOT = "/srv/looks";
const initial = installStore.getState();

function holdRecord(): void {
  const record = {
    pluginId: "film",
    pluginName: "Film",
    pluginType: "LUT",
    installRoot: ROOT,
    installFolder: `${ROOT}/IVRA/Film`,
    installedFiles: [`${ROOT}/IVRA/Film/film.cube`],
    status: "installed",
    installStrategy: "copy-files",
  } as InstallationRecord;
  const { manifest } = installStore.getState();
  installStore.setState({ manifest: { ...manifest, installations: [record] } });
}

afterEach(() => {
  installStore.setState(initial, true);
  toastStore.getState().dismissAll();
  setLang("en");
  vi.restoreAllMocks();
});

const WORDS = "Failed to rename file: Read-only file system (os error 30)";
const SAID: Record<Lang, Partial<Record<FailureKind, string>>> = {
  en: {
    "not-writable": `IVRA Manager cannot write to ${ROOT}, so nothing can be installed there.`,
    "no-space": "The disk is full. Free up some space and try again.",
    locked: WORDS,
  },
  zh: {
    "not-writable": `IVRA Manager 无法写入 ${ROOT}，因此无法安装到这里。`,
    "no-space": "磁盘已满。请释放一些空间后重试。",
    locked: WORDS,
  },
};

const ACTIONS = {
  "a row's toggle": async () => {
    await toggleFile("film", "Film");
    return toastStore.getState().toasts.map((toast) => [toast.title, toast.message]);
  },
  "the strip's disable": async () => {
    await setSelectedEnabled(["film"], false);
    return toastStore.getState().toasts.map((toast) => [toast.title, toast.message]);
  },
};

describe("a failed enable or disable", () => {
  it.each(
    Object.keys(ACTIONS).flatMap((action) =>
      (["en", "zh"] as const).flatMap((lang) =>
        (["not-writable", "no-space", "locked"] as const).map((kind) => [action, lang, kind] as const),
      ),
    ),
  )("%s in %s, for a %s failure", async (action, lang, kind) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    setLang(lang);
    holdRecord();
    installStore.setState({ togglePluginEnabled: vi.fn(() => Promise.reject(new Failure(WORDS, kind))) });
    const [[title, message]] = (await ACTIONS[action as keyof typeof ACTIONS]()) as [[string | undefined, string]];
    const sentence = SAID[lang][kind]!;
    if (action === "a row's toggle") {
      expect(title).toBe("Failed to disable");
      expect(message).toContain(sentence);
    } else {
      expect(message).toContain(`1 of 1 item(s) failed: ${sentence}`);
    }
  });
});

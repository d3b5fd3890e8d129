// Failures by kind: the sentence each kind gives in both languages, reading
// the kind and the message of whatever was thrown, and a rejection's kind
// kept through the bridge and the wrappers above it.

import { afterEach, describe, expect, it, vi } from "vitest";

import { checkForUpdate, ERROR_KINDS, invoke } from "../platform";
import { commandFaults, throughFaults } from "../platform/commandFaults";
import { installFakeShell } from "../platform/fake";
import { readManifest, resetDesktopModeForTesting } from "./commandBridge";
import { errorMessage, Failure, failureKind, PAGE_FAILURE_KINDS, type FailureKind } from "./failure";
import { explainFailure, failureSentence } from "./failureSentence";
import { setLang, type Lang } from "./i18n";
import { openPopout } from "./popouts";

afterEach(() => {
  setLang("en");
  commandFaults.clear();
  vi.restoreAllMocks();
});

const LUT = "/opt/resolve/LUT";

// Each kind, with and without the folder the action wrote to: the sentence
// the user reads, or null where the failure's own message is shown.
const SENTENCES: Record<FailureKind, Record<Lang, [withFolder: string | null, without: string | null]>> = {
  "not-writable": {
    en: [
      `IVRA Manager cannot write to ${LUT}, so nothing can be installed there. Choose another folder under Settings → DaVinci & Plugin Paths, or ask an administrator to give your user account write access to this folder.`,
      "IVRA Manager cannot write to the folder of this add-on. Ask an administrator to give your user account write access to it.",
    ],
    zh: [
      `IVRA Manager 无法写入 ${LUT}，因此无法安装到这里。请在“设置 → DaVinci 与插件路径”中选择其他文件夹，或请管理员为你的用户账户开放此文件夹的写入权限。`,
      "IVRA Manager 无法写入此插件所在的文件夹。请管理员为你的用户账户开放此文件夹的写入权限。",
    ],
  },
  "no-space": {
    en: ["The disk is full. Free up some space and try again.", "The disk is full. Free up some space and try again."],
    zh: ["磁盘已满。请释放一些空间后重试。", "磁盘已满。请释放一些空间后重试。"],
  },
  checksum: {
    en: [
      "The downloaded package does not match the published checksum, so nothing was installed. Try again; if it happens again, the package may be damaged.",
      "The downloaded package does not match the published checksum, so nothing was installed. Try again; if it happens again, the package may be damaged.",
    ],
    zh: [
      "下载的安装包与发布的校验值不符，因此没有安装任何内容。请重试；如果再次出现，安装包可能已损坏。",
      "下载的安装包与发布的校验值不符，因此没有安装任何内容。请重试；如果再次出现，安装包可能已损坏。",
    ],
  },
  stalled: {
    en: [
      "The download stopped receiving data. Check your connection and try again.",
      "The download stopped receiving data. Check your connection and try again.",
    ],
    zh: ["下载已停止接收数据。请检查网络连接后重试。", "下载已停止接收数据。请检查网络连接后重试。"],
  },
  "no-package": {
    en: [
      "This add-on has no package published yet, so there is nothing to install.",
      "This add-on has no package published yet, so there is nothing to install.",
    ],
    zh: ["此插件尚未发布安装包，暂时无法安装。", "此插件尚未发布安装包，暂时无法安装。"],
  },
  ...Object.fromEntries(
    (
      [
        "internal",
        "not-found",
        "exists",
        "not-a-root",
        "root-unavailable",
        "locked",
        "changed",
        "too-large",
        "refused-link",
        "refused",
        "invalid",
        "network",
        "cancelled",
        "not-desktop",
      ] as const
    ).map((kind) => [kind, { en: [null, null], zh: [null, null] }]),
  ),
} as Record<FailureKind, Record<Lang, [string | null, string | null]>>;

describe("the sentence of each kind", () => {
  it("covers every kind the back-end and the page know", () => {
    expect(Object.keys(SENTENCES).sort()).toEqual([...ERROR_KINDS, ...PAGE_FAILURE_KINDS].sort());
  });

  it.each(
    Object.entries(SENTENCES).flatMap(([kind, byLang]) =>
      (["en", "zh"] as const).flatMap((lang) => [
        [kind, lang, LUT, byLang[lang][0]] as const,
        [kind, lang, null, byLang[lang][1]] as const,
      ]),
    ),
  )("%s in %s, with the folder %s", (kind, lang, folder, sentence) => {
    setLang(lang);
    expect(failureSentence(kind as FailureKind, { folder })).toBe(sentence);
    // A toast shows the sentence, else the failure's own words.
    const log = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(explainFailure(new Failure("Failed to copy: the back-end's words", kind as FailureKind), "Failed", { folder })).toBe(
      sentence ?? "Failed to copy: the back-end's words",
    );
    expect(log).toHaveBeenCalledWith(expect.stringContaining("the back-end's words"));
  });

  it("says the fallback for a failure without words, whatever its kind", () => {
    expect(explainFailure(new Failure("", "no-space"), "Failed to install X")).toBe("Failed to install X");
    expect(explainFailure(undefined, "Failed to install X")).toBe("Failed to install X");
  });
});

describe("reading what was thrown", () => {
  it.each<[string, unknown, FailureKind, string]>([
    ["a Failure", new Failure("No space", "no-space"), "no-space", "No space"],
    [
      "a bridge rejection with its own kind",
      Object.assign(new Error("Manifest changed on disk"), { kind: "changed" }),
      "changed",
      "Manifest changed on disk",
    ],
    ["a plain record with a kind", { message: "offline", kind: "network" }, "network", "offline"],
    ["a kind not in the list", Object.assign(new Error("odd"), { kind: "disk-full" }), "internal", "odd"],
    ["an Error without a kind", new Error("boom"), "internal", "boom"],
    ["an Error without words", new Error(""), "internal", "fallback"],
    ["words of blanks only", { message: "  " }, "internal", "fallback"],
    ["a text", "text", "internal", "text"],
    ["an empty text", "", "internal", "fallback"],
    ["nothing", null, "internal", "fallback"],
    ["a number", 7, "internal", "fallback"],
  ])("%s", (_name, thrown, kind, message) => {
    expect(failureKind(thrown)).toBe(kind);
    expect(errorMessage(thrown, "fallback")).toBe(message);
  });
});

describe("a rejection keeps its kind", () => {
  const rejected = () => Object.assign(new Error("Failed to write manifest: No space left on device (os error 28)"), { kind: "no-space" });

  it.each<[string, (shell: ReturnType<typeof installFakeShell>) => Promise<unknown>]>([
    [
      "a command",
      (shell) => {
        shell.answer("read_manifest", () => Promise.reject(rejected()));
        return invoke("read_manifest");
      },
    ],
    [
      "a command through its typed wrapper",
      (shell) => {
        shell.answer("read_manifest", () => Promise.reject(rejected()));
        return readManifest();
      },
    ],
    [
      "a facility operation",
      (shell) => {
        shell.answer("updater:check", () => Promise.reject(rejected()));
        return checkForUpdate();
      },
    ],
    [
      "a command that fails itself after a planted fault was due",
      (shell) => {
        shell.answer("read_manifest", () => Promise.reject(rejected()));
        commandFaults.arm({ command: "read_manifest", when: "after" });
        return throughFaults("read_manifest", () => invoke("read_manifest"));
      },
    ],
    [
      "a popout that could not be made",
      (shell) => {
        shell.answer("window:get-all-windows", () => []);
        shell.answer("webview:create-webview-window", () => Promise.reject(rejected()));
        return openPopout("admin", {
          url: "index.html?window=admin",
          title: "Admin",
          width: 800,
          height: 600,
          minWidth: 800,
          minHeight: 600,
        });
      },
    ],
  ])("%s", async (_name, run) => {
    const shell = installFakeShell();
    resetDesktopModeForTesting();
    try {
      const error = await run(shell).then(
        () => null,
        (reason: unknown) => reason,
      );
      expect(failureKind(error)).toBe("no-space");
      expect(errorMessage(error, "")).toContain("No space left on device (os error 28)");
    } finally {
      shell.uninstall();
      resetDesktopModeForTesting();
    }
  });

  it.each([
    ["a command", () => invoke("read_manifest")],
    ["a command through its typed wrapper", () => readManifest()],
    ["a facility operation", () => checkForUpdate()],
  ])("outside the desktop app, %s fails as not-desktop", async (_name, run) => {
    resetDesktopModeForTesting();
    const error = await run().then(
      () => null,
      (reason: unknown) => reason,
    );
    expect(failureKind(error)).toBe("not-desktop");
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createDefaultManifest, installStore, type InstalledItemsManifest } from "../install";
import { Failure, getLang, resetDesktopModeForTesting, setLang, toastStore } from "../lib";
import { setShellBridgeForTesting } from "../platform";
import { installFakeShell } from "../platform/fake";
import { CoffeeDialog } from "./CoffeeDialog";
import { SettingsView } from "./SettingsView";
import { SupportView } from "./SupportView";
import { resetAppVersionForTesting, resetUpdatesForTesting, updateStore } from "./updateStore";

const toasts = () => toastStore.getState().toasts.map((t) => [t.type, t.message]);

function manifestWith(roots: Partial<Record<"dctl" | "lut" | "powergrade" | "scripts", string>>): InstalledItemsManifest {
  const base = createDefaultManifest();
  const installRoots = { ...base.hostApps.davinciResolve.installRoots };
  for (const [kind, path] of Object.entries(roots)) {
    installRoots[kind as keyof typeof installRoots] = { path, status: "exists" };
  }
  return { ...base, hostApps: { davinciResolve: { enabled: true, installRoots } } };
}

// The store's manifest storage, recording writes; `refuse` makes them fail.
function storage(refuse?: string) {
  const writes: InstalledItemsManifest[] = [];
  const adapter = {
    read: async () => null,
    exists: async () => true,
    write: async (manifest: unknown) => {
      if (refuse) throw new Error(refuse);
      writes.push(manifest as InstalledItemsManifest);
    },
  };
  return { adapter, writes };
}

let clipboard: { writeText: ReturnType<typeof vi.fn> };

beforeEach(() => {
  resetUpdatesForTesting();
  resetAppVersionForTesting();
  resetDesktopModeForTesting();
  clipboard = { writeText: vi.fn(async () => undefined) };
  Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
});

afterEach(() => {
  cleanup();
  setShellBridgeForTesting(undefined);
  resetDesktopModeForTesting();
  setLang("en");
});

describe("SettingsView", () => {
  it("is a dialog whose close button closes it", () => {
    const onClose = vi.fn();
    render(<SettingsView onClose={onClose} />);
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Close settings" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("switches the language, records it in the manifest, then confirms in the new language", async () => {
    const { adapter, writes } = storage();
    installStore.setState({ manifest: manifestWith({}), adapter });
    const order: string[] = [];
    const stopLang = toastStore.subscribe(() => order.push(`toast:${getLang()}`));
    const original = installStore.getState().setLanguage;
    installStore.setState({
      setLanguage: (lang) => {
        order.push(`manifest:${lang} while ${getLang()}`);
        return original(lang);
      },
    });
    try {
      render(<SettingsView onClose={() => {}} />);
      expect(screen.getByRole("button", { name: "EN" })).toHaveAttribute("aria-pressed", "true");
      fireEvent.click(screen.getByRole("button", { name: "中文" }));
      expect(order).toEqual(["manifest:zh while zh", "toast:zh"]);
      expect(toasts()).toEqual([["success", "语言已切换为中文"]]);
      expect(screen.getByRole("button", { name: "中文" })).toHaveAttribute("aria-pressed", "true");
      expect(screen.getByText("应用偏好")).toBeInTheDocument();
      await waitFor(() => expect(writes.at(-1)?.settings.language).toBe("zh"));
      fireEvent.click(screen.getByRole("button", { name: "中文" }));
      expect(toasts()).toHaveLength(1);
    } finally {
      stopLang();
      installStore.setState({ setLanguage: original });
    }
  });

  it.each([
    ["absent", null, true],
    ["false", "false", false],
    ["true", "true", true],
    ["anything else", "0", true],
  ])("the large-download switch reads %s as on: %s, and flips", (_name, stored, on) => {
    if (stored !== null) localStorage.setItem("ivra_settings_notify_large_downloads", stored);
    render(<SettingsView onClose={() => {}} />);
    const toggle = screen.getByRole("switch", { name: "Notify before large downloads" });
    expect(toggle).toHaveAttribute("aria-checked", String(on));
    fireEvent.click(toggle);
    expect(localStorage.getItem("ivra_settings_notify_large_downloads")).toBe(on ? "false" : "true");
    expect(toggle).toHaveAttribute("aria-checked", String(!on));
    expect(toasts()).toEqual([["success", on ? "Large download warning off" : "Large download warning on"]]);
  });

  it.each([
    { shown: true, lang: "en", text: "On" },
    { shown: false, lang: "en", text: "Not available: this desktop shows no tray icons, so closing the window quits" },
    { shown: false, lang: "zh", text: "不可用：当前桌面不显示托盘图标，关闭窗口即退出程序" },
    { shown: new Error("no answer"), lang: "en", text: "On" },
  ])("the tray row says what the desktop shows ($shown, $lang)", async ({ shown, lang, text }) => {
    const shell = installFakeShell();
    shell.answer("get_tray_shown", () => {
      if (shown instanceof Error) throw shown;
      return shown;
    });
    setLang(lang as "en" | "zh");
    render(<SettingsView onClose={() => undefined} />);
    const label = screen.getByText(lang === "en" ? "Keep app in the system tray" : "在系统托盘中保留应用");
    await waitFor(() => expect(label.closest(".settings-row")).toHaveTextContent(text));
    expect(shell.calls.filter((call) => call.name === "get_tray_shown")).toHaveLength(1);
  });

  it("keeps the switch on when local storage cannot be used", () => {
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    try {
      render(<SettingsView onClose={() => {}} />);
      const toggle = screen.getByRole("switch", { name: "Notify before large downloads" });
      expect(toggle).toHaveAttribute("aria-checked", "true");
      fireEvent.click(toggle);
      // Nothing could be stored, so the notice is still on and nothing claims otherwise.
      expect(toggle).toHaveAttribute("aria-checked", "true");
      expect(toasts()).toEqual([]);
    } finally {
      getItem.mockRestore();
      setItem.mockRestore();
    }
  });

  it.each([
    ["idle", { phase: "idle" }, false, "Check for Updates", "Up to date"],
    ["idle after a failed check", { phase: "idle" }, true, "Check for Updates", "Update check failed"],
    ["prompt", { phase: "prompt", version: "0.2.9", notes: null }, false, "Update", "Update available: v0.2.9"],
    ["downloading", { phase: "downloading", percent: 10 }, false, "Check for Updates", "Downloading update…"],
    ["error", { phase: "error", reason: "x" }, false, "Check for Updates", "Update check failed"],
  ])("the update card in %s", (_name, dialog, lastCheckFailed, button, status) => {
    updateStore.setState({ dialog: dialog as never, lastCheckFailed, checkAnswered: true });
    render(<SettingsView onClose={() => {}} />);
    expect(screen.getByRole("button", { name: button })).toBeInTheDocument();
    expect(screen.getByText(status)).toBeInTheDocument();
  });

  // The updater's own words for each failure, and what the row says of it.
  const NO_NETWORK = "could not download https://updates.example/latest.json: Couldn't resolve host name";
  const BAD_FEED = "the update feed is not valid JSON: syntax error at 1";
  const BAD_SIGNATURE = "The update's signature is not valid: the signature does not verify";
  const KIND = { [NO_NETWORK]: "network", [BAD_FEED]: "invalid", [BAD_SIGNATURE]: "checksum" } as const;
  it.each([
    ["en", "no network", NO_NETWORK, "IVRA Manager cannot reach the update server. Check the network connection and try again."],
    ["en", "a bad feed", BAD_FEED, "The update server's answer is not a valid update feed. Try again later."],
    ["en", "a bad signature", BAD_SIGNATURE, "The update's signature does not match, so the update was not installed."],
    ["zh", "no network", NO_NETWORK, "IVRA Manager 无法连接更新服务器。请检查网络连接后重试。"],
    ["zh", "a bad feed", BAD_FEED, "更新服务器返回的不是有效的更新信息。请稍后再试。"],
    ["zh", "a bad signature", BAD_SIGNATURE, "更新的签名不匹配，因此未安装此更新。"],
  ] as const)("in %s, an update that failed with %s says why under the status", async (lang, _name, raw, sentence) => {
    const failure = new Failure(raw, KIND[raw]);
    const shell = installFakeShell();
    resetDesktopModeForTesting();
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    setLang(lang);
    try {
      if (raw === BAD_SIGNATURE) {
        shell.answer("updater:check", () => ({ version: "0.2.9", currentVersion: "0.2.8", notes: null, pubDate: null }));
        await updateStore.getState().checkNow(true);
        shell.answer("updater:download-and-install", () => {
          throw failure;
        });
        await updateStore.getState().install();
      } else {
        shell.answer("updater:check", () => {
          throw failure;
        });
        await updateStore.getState().checkNow(true);
      }
      render(<SettingsView onClose={() => {}} />);
      expect(document.querySelector(".settings-status-reason")).toHaveTextContent(sentence);
      // Put away, the failure still says why under the status.
      act(() => updateStore.getState().dismiss());
      expect(document.querySelector(".settings-status-reason")).toHaveTextContent(sentence);
      // The updater's words go to the log, never to the page.
      expect(document.body.textContent).not.toContain("Couldn't resolve");
      expect(
        toastStore
          .getState()
          .toasts.map((toast) => toast.message)
          .join(" "),
      ).not.toContain("https://");
      expect(log.mock.calls.some((call) => call.join(" ").includes(raw))).toBe(true);
    } finally {
      setLang("en");
      log.mockRestore();
    }
  });

  it.each([
    ["en", { phase: "idle" }, "Not checked yet"],
    ["zh", { phase: "idle" }, "尚未检查"],
    ["en", { phase: "checking" }, "Checking…"],
  ] as const)("in %s, before any check has answered, the update card in %j reads %s", (lang, dialog, status) => {
    setLang(lang);
    updateStore.setState({ dialog, lastCheckFailed: false, checkAnswered: false });
    render(<SettingsView onClose={() => {}} />);
    expect(document.querySelector(".settings-status")).toHaveTextContent(status);
    expect(screen.queryByText(lang === "zh" ? "已是最新版本" : "Up to date")).toBeNull();
    setLang("en");
  });

  it("checks when asked, disabled while its check runs, and shows the version", async () => {
    const shell = installFakeShell();
    resetDesktopModeForTesting();
    shell.answer("app:version", () => "0.2.8");
    let release: (value: unknown) => void = () => {};
    shell.answer("updater:check", () => new Promise((resolve) => (release = resolve)));
    render(<SettingsView onClose={() => {}} />);
    expect(await screen.findByText("v0.2.8")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Check for Updates" }));
    const busy = await screen.findByRole("button", { name: "Checking…" });
    expect(busy).toBeDisabled();
    await act(async () => release(null));
    expect(await screen.findByRole("button", { name: "Check for Updates" })).toBeEnabled();
    expect(toasts()).toEqual([["info", "You're up to date"]]);
  });
});

describe("SettingsView install roots", () => {
  const row = (kind: string) => document.querySelector<HTMLElement>(`[data-root=${kind}]`)!;

  it.each([
    ["en", "/usr", "/usr cannot be an install root: IVRA Manager lists the add-on files"],
    ["zh", "/usr", "/usr 不能作为安装根目录"],
    ["en", "LUT", "“LUT” cannot be an install root: an install root is a full path that begins with /."],
    ["zh", "LUT", "“LUT”不能作为安装根目录：安装根目录必须是以 / 开头的完整路径。"],
  ] as const)("in %s, says why the manifest's root %j is not used", async (lang, path, sentence) => {
    setLang(lang);
    installStore.setState({ manifest: manifestWith({ lut: path, dctl: "/R/LUT" }) });
    render(<SettingsView onClose={() => {}} />);
    expect(await within(row("lut")).findByRole("alert")).toHaveTextContent(sentence);
    expect(within(row("lut")).queryByText(/^→ /)).toBeNull();
    expect(within(row("dctl")).queryByRole("alert")).toBeNull();
  });

  it("shows each root with where its files go, or Not configured", () => {
    installStore.setState({ manifest: manifestWith({ dctl: "/R/LUT", scripts: "/R/Fusion/Scripts" }) });
    render(<SettingsView onClose={() => {}} />);
    expect(within(row("dctl")).getByText("/R/LUT")).toHaveAttribute("title", "/R/LUT/DCTL/");
    expect(within(row("dctl")).getByText("→ /R/LUT/DCTL/")).toBeInTheDocument();
    expect(within(row("scripts")).getByText("→ /R/Fusion/Scripts/Comp/")).toBeInTheDocument();
    expect(within(row("lut")).getByText("Not configured")).toBeInTheDocument();
    expect(within(row("lut")).getByRole("button", { name: "Set" })).toBeInTheDocument();
    expect(within(row("dctl")).getByRole("button", { name: "Edit" })).toBeInTheDocument();
  });

  it("saves the path as typed with Enter, then says so", async () => {
    const { adapter, writes } = storage();
    installStore.setState({ manifest: manifestWith({}), adapter });
    render(<SettingsView onClose={() => {}} />);
    fireEvent.click(within(row("powergrade")).getByRole("button", { name: "Set" }));
    const field = within(row("powergrade")).getByPlaceholderText("Enter POWERGRADE path...");
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: " /Volumes/Grades " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(within(row("powergrade")).queryByRole("textbox")).toBeNull();
    await waitFor(() => expect(toasts()).toEqual([["success", "POWERGRADE path updated"]]));
    expect(writes.at(-1)!.hostApps.davinciResolve.installRoots.powergrade.path).toBe(" /Volumes/Grades ");
  });

  it("stores null for an empty path and shows Not configured", async () => {
    const { adapter, writes } = storage();
    installStore.setState({ manifest: manifestWith({ lut: "/R/LUT" }), adapter });
    render(<SettingsView onClose={() => {}} />);
    fireEvent.click(within(row("lut")).getByRole("button", { name: "Edit" }));
    const field = within(row("lut")).getByRole("textbox");
    expect(field).toHaveValue("/R/LUT");
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.click(within(row("lut")).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(toasts()).toEqual([["success", "LUT path updated"]]));
    expect(writes.at(-1)!.hostApps.davinciResolve.installRoots.lut.path).toBeNull();
    expect(within(row("lut")).getByText("Not configured")).toBeInTheDocument();
  });

  it("cancels with Escape without closing the overlay", () => {
    const onClose = vi.fn();
    const { adapter, writes } = storage();
    installStore.setState({ manifest: manifestWith({ lut: "/R/LUT" }), adapter });
    render(<SettingsView onClose={onClose} />);
    fireEvent.click(within(row("lut")).getByRole("button", { name: "Edit" }));
    const field = within(row("lut")).getByRole("textbox");
    fireEvent.change(field, { target: { value: "/elsewhere" } });
    fireEvent.keyDown(field, { key: "Escape" });
    expect(within(row("lut")).getByText("/R/LUT")).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
    expect(writes).toEqual([]);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("says in a plain sentence which root the user cannot write to", async () => {
    const shell = installFakeShell();
    shell.answer("test_write_permission", (args) =>
      (args as { path: string }).path === "/R/LUT"
        ? { status: "no_write_permission", message: "Cannot write to folder: Permission denied (os error 13)" }
        : { status: "writable", message: "Folder is writable" },
    );
    installStore.setState({ manifest: manifestWith({ dctl: "/R/LUT", scripts: "/R/Fusion/Scripts" }) });
    render(<SettingsView onClose={() => {}} />);
    const note = await within(row("dctl")).findByRole("note");
    expect(note).toHaveTextContent(/^IVRA Manager cannot write to \/R\/LUT, so nothing can be installed there\. Choose another folder/);
    expect(within(row("scripts")).queryByRole("note")).toBeNull();
  });

  it.each([
    ["en", "/", "/ cannot be an install root: IVRA Manager lists the add-on files"],
    ["zh", "/usr", "/usr 不能作为安装根目录"],
  ] as const)("in %s, refuses %j as a root with a plain sentence and keeps the old one", async (lang, path, sentence) => {
    setLang(lang);
    const { adapter, writes } = storage();
    installStore.setState({ manifest: manifestWith({ lut: "/R/LUT" }), adapter });
    render(<SettingsView onClose={() => {}} />);
    fireEvent.click(within(row("lut")).getByRole("button"));
    fireEvent.change(within(row("lut")).getByRole("textbox"), { target: { value: path } });
    fireEvent.keyDown(within(row("lut")).getByRole("textbox"), { key: "Enter" });
    await waitFor(() => expect(toasts()).toHaveLength(1));
    expect(toasts()[0]![0]).toBe("error");
    expect(toasts()[0]![1]).toContain(sentence);
    expect(writes).toEqual([]);
    expect(within(row("lut")).getByText("/R/LUT")).toBeInTheDocument();
  });

  it("shows the refusal of a root that cannot be written", async () => {
    const { adapter } = storage("Failed to write manifest: Permission denied (os error 13)");
    installStore.setState({ manifest: manifestWith({}), adapter });
    render(<SettingsView onClose={() => {}} />);
    fireEvent.click(within(row("dctl")).getByRole("button", { name: "Set" }));
    fireEvent.change(within(row("dctl")).getByRole("textbox"), { target: { value: "/R/LUT" } });
    fireEvent.keyDown(within(row("dctl")).getByRole("textbox"), { key: "Enter" });
    await waitFor(() => expect(toasts()).toEqual([["error", "Failed to write manifest: Permission denied (os error 13)"]]));
  });
});

describe("SupportView", () => {
  const withRecords = (n: number) => ({
    ...manifestWith({}),
    installations: Array.from({ length: n }, () => ({ status: "installed" })) as never,
  });

  it.each([
    ["nothing set up", manifestWith({}), "Not configured", "Pending"],
    ["a root and a record", { ...withRecords(1), hostApps: manifestWith({ lut: "/R/LUT" }).hostApps }, "Configured", "Synced"],
  ])("the diagnostics with %s", (_name, manifest, paths, account) => {
    installStore.setState({ manifest });
    render(<SupportView onClose={() => {}} />);
    const rows = Array.from(document.querySelectorAll(".settings-row"), (r) => [
      r.querySelector("dt")!.textContent,
      r.querySelector("dd")!.textContent,
    ]);
    expect(rows).toEqual([
      ["Install paths", "Guide"],
      ["App health", "Ready"],
      ["Install paths", paths],
      ["Account email", account],
      ["Report bundle", "Not prepared"],
    ]);
  });

  it("copies the support ID, and says when the clipboard fails", async () => {
    installStore.setState({ manifest: { ...withRecords(26), activity: Array.from({ length: 300 }, () => ({})) as never } });
    render(<SupportView onClose={() => {}} />);
    expect(screen.getByText("IVRA-1A-12C-LOCAL")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Copy Support ID" }));
    await waitFor(() => expect(toasts()).toEqual([["success", "Support ID copied to clipboard"]]));
    expect(clipboard.writeText).toHaveBeenCalledWith("IVRA-1A-12C-LOCAL");
    clipboard.writeText.mockRejectedValueOnce(new Error("denied"));
    fireEvent.click(screen.getByRole("button", { name: "Copy Support ID" }));
    await waitFor(() => expect(toasts().at(-1)).toEqual(["error", "Failed to copy to clipboard"]));
  });

  it("copies the report to the clipboard and writes no file", async () => {
    const shell = installFakeShell();
    resetDesktopModeForTesting();
    installStore.setState({ manifest: manifestWith({ dctl: "/R/LUT" }) });
    render(<SupportView onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Prepare Report" }));
    await waitFor(() => expect(toasts()).toEqual([["success", "Diagnostic report copied to clipboard"]]));
    expect(screen.getByText("Copied to the clipboard")).toBeInTheDocument();
    expect(screen.queryByText("Not prepared")).toBeNull();
    const report = clipboard.writeText.mock.calls[0]![0] as string;
    expect(report.startsWith("=== IVRA Manager Diagnostic Report ===\nGenerated: ")).toBe(true);
    expect(report).toContain("\n  DCTL: /R/LUT\n");
    expect(shell.calls).toEqual([]);
  });

  it("prints the report to the console when the clipboard is missing", async () => {
    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    try {
      installStore.setState({ manifest: manifestWith({}) });
      render(<SupportView onClose={() => {}} />);
      fireEvent.click(screen.getByRole("button", { name: "Prepare Report" }));
      await waitFor(() => expect(toasts()).toEqual([["success", "Diagnostic report printed to console (clipboard unavailable)"]]));
      expect(screen.getByText("Printed to the console")).toBeInTheDocument();
      expect(String(log.mock.calls.at(-1)![0])).toMatch(/^=== IVRA Manager Diagnostic Report ===/);
    } finally {
      log.mockRestore();
    }
  });

  it("is labelled Support with its own close label", () => {
    const onClose = vi.fn();
    render(<SupportView onClose={onClose} />);
    fireEvent.click(within(screen.getByRole("dialog", { name: "Support" })).getByRole("button", { name: "Close support" }));
    expect(onClose).toHaveBeenCalled();
  });
});

describe("CoffeeDialog", () => {
  it("is a static card with a nine-cell placeholder and a disabled button", () => {
    render(<CoffeeDialog open onClose={() => {}} />);
    const dialog = screen.getByRole("dialog", { name: "Support IVRA" });
    expect(within(dialog).getByRole("img", { name: "Donation QR placeholder" }).children).toHaveLength(9);
    expect(within(dialog).getByRole("button", { name: "Links not connected" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "Close support" })).toBeInTheDocument();
  });
});

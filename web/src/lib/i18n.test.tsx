import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { installFakeShell } from "../platform/fake";
import { resetDesktopModeForTesting } from "./commandBridge";
import {
  LANG_STORAGE_KEY,
  applyLang,
  fillPlaceholder,
  getLang,
  readStoredLang,
  registerDict,
  setLang,
  subscribeLang,
  t,
  useLang,
} from "./i18n";

describe("t", () => {
  it("falls back to English, then to the key; an empty text is a text", () => {
    registerDict("en", { "test.onlyEnglish": "Only English", "test.empty": "x" });
    registerDict("zh", { "test.empty": "" });
    applyLang("zh");
    expect(t("common.cancel")).toBe("取消");
    expect(t("test.onlyEnglish")).toBe("Only English");
    expect(t("test.nowhere")).toBe("test.nowhere");
    expect(t("test.empty")).toBe("");
    applyLang("en");
    expect(t("common.cancel")).toBe("Cancel");
  });

  it("a later registration of a key wins", () => {
    registerDict("en", { "test.twice": "first" });
    registerDict("en", { "test.twice": "second" });
    expect(t("test.twice")).toBe("second");
  });

  it("fills only the first placeholder of a name", () => {
    expect(fillPlaceholder("{name} and {name}: {count}", "name", "A$&")).toBe("A$& and {name}: {count}");
  });
});

describe("the stored language", () => {
  it.each([
    ["zh", "zh"],
    ["en", "en"],
    ["fr", "en"],
    [null, "en"],
  ])("%j reads as %s", (stored, lang) => {
    if (stored !== null) localStorage.setItem(LANG_STORAGE_KEY, stored);
    expect(readStoredLang()).toBe(lang);
  });

  it("an unreadable storage means English, and a failed write loses nothing", () => {
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readStoredLang()).toBe("en");
    expect(() => applyLang("zh")).not.toThrow();
    expect(getLang()).toBe("zh");
    get.mockRestore();
    set.mockRestore();
    applyLang("en");
  });
});

describe("switching", () => {
  it("applyLang stores and tells listeners but not other windows; setLang also broadcasts", async () => {
    const shell = installFakeShell();
    resetDesktopModeForTesting();
    const heard: string[] = [];
    const stop = subscribeLang((lang) => heard.push(lang));
    applyLang("zh");
    expect(localStorage.getItem(LANG_STORAGE_KEY)).toBe("zh");
    expect(shell.emitted).toEqual([]);
    setLang("en");
    await Promise.resolve();
    expect(shell.emitted).toEqual([{ target: null, event: "sync:lang-changed", payload: "en" }]);
    stop();
    applyLang("zh");
    expect(heard).toEqual(["zh", "en"]);
    applyLang("en");
  });

  it("useLang re-renders a view", () => {
    function Label() {
      useLang();
      return <span>{t("common.close")}</span>;
    }
    render(<Label />);
    expect(screen.getByText("Close")).toBeInTheDocument();
    act(() => applyLang("zh"));
    expect(screen.getByText("关闭")).toBeInTheDocument();
    act(() => applyLang("en"));
  });
});

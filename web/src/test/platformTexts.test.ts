// Every text table, loaded as each platform's build loads it: a Linux build
// names no macOS facility in either language, and the macOS build keeps its
// own words.
import { afterEach, describe, expect, it, vi } from "vitest";

import { BUILD_PLATFORM, PLATFORM_WORDS, platformWords, type PlatformName } from "../lib/platformWords";

const TABLE_MODULES = import.meta.glob(["../*/strings.ts", "../*/texts.ts"]);

// Every text a table holds: strings, and what its text makers give for a
// sample argument, through arrays and objects. A module's own functions (the
// language switch, hooks) are no texts.
function textsOf(value: unknown, into: string[] = [], topLevel = false): string[] {
  if (typeof value === "string") into.push(value);
  else if (typeof value === "function") {
    if (topLevel) return into;
    try {
      textsOf((value as (...args: unknown[]) => unknown)(2, "x"), into);
    } catch {
      // a function that is no text maker
    }
  } else if (Array.isArray(value)) value.forEach((item) => textsOf(item, into));
  else if (value && typeof value === "object") Object.values(value).forEach((item) => textsOf(item, into, false));
  return into;
}

async function allTexts(platform: PlatformName): Promise<string[]> {
  vi.resetModules();
  vi.doMock("../lib/platformWords", async (original) => ({
    ...(await original<typeof import("../lib/platformWords")>()),
    BUILD_PLATFORM: platform,
    platformWords: PLATFORM_WORDS[platform],
  }));
  const texts: string[] = [];
  for (const load of Object.values(TABLE_MODULES)) {
    for (const exported of Object.values((await load()) as Record<string, unknown>)) textsOf(exported, texts, true);
  }
  return texts;
}

afterEach(() => {
  vi.doUnmock("../lib/platformWords");
  vi.resetModules();
});

describe("the texts of each platform", () => {
  const MAC_WORDS =
    /Finder|macOS|\bMac\b|menu bar|Keychain|System Settings|Spotlight|Accessibility|\bCmd\b|\bOpt\b|访达|废纸篓|菜单栏|钥匙串|系统偏好|辅助功能|辅助使用/;

  it("name no macOS facility on Linux, in either language", async () => {
    const texts = await allTexts("linux");
    expect(texts.length).toBeGreaterThan(500);
    expect(texts.filter((text) => MAC_WORDS.test(text))).toEqual([]);
    expect(texts).toEqual(
      expect.arrayContaining([
        "Show in File Manager",
        "在文件管理器中显示",
        "Remove from this computer?",
        "Keep app in the system tray",
        "⚠ This key would trigger while typing, in Resolve too — disabled.",
        "⚠ 该快捷键在打字时（包括在 Resolve 中打字）会误触，已禁用。",
      ]),
    );
  });

  it("keep the macOS words on macOS", async () => {
    const texts = await allTexts("macos");
    expect(texts).toEqual(
      expect.arrayContaining([
        "Reveal in Finder",
        "Open in Finder",
        "Remove from this Mac?",
        "从这台 Mac 移除？",
        "Keep app in menu bar",
        "在菜单栏保留应用",
        "⚠ This key would trigger while typing — disabled.",
        "⚠ 该快捷键在打字时会误触，已禁用。",
      ]),
    );
    expect(texts.some((text) => text.includes("This will move all files in this directory to the macOS Trash."))).toBe(true);
  });
});

// The tests above choose each platform's words themselves; this one takes the
// module as the build made it, so a build that picked the other platform's
// words fails here.
describe("the build's own words", () => {
  it("are this machine's platform and its word set", () => {
    const machine: PlatformName = process.platform === "darwin" ? "macos" : "linux";
    expect(BUILD_PLATFORM).toBe(machine);
    expect(platformWords).toBe(PLATFORM_WORDS[machine]);
    if (machine === "linux") {
      expect(platformWords.en).toMatchObject({ openInFileManager: "Show in File Manager", cmdKeyName: "Super", optKeyName: "Alt" });
      expect(platformWords.en.hotkeyAccessLabel).toBeNull();
    }
  });
});

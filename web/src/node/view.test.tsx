import userEvent from "@testing-library/user-event";
import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { countLabel, selectedCount, shownLevels } from "./GroupCard";
import { helpMarkup } from "./HelpSheet";
import { newGroup } from "./model";
import { NodeToggleView } from "./NodeToggleView";
import { displayOrder, dropIndex, moveRow, readPresetOrder } from "./presetOrder";
import { installNodeBackend, type FakeNodeBackend } from "./testSupport";
import { setNodeLang } from "./strings";
import { useToastMsg } from "./useToastMsg";

describe("preset order", () => {
  it.each([
    { list: ["A", "B", "C"], stored: null, shown: ["A", "B", "C"] },
    { list: ["A", "B", "C"], stored: ["C", "gone", "A"], shown: ["C", "A", "B"] },
    { list: ["A", "B", "D", "E"], stored: ["D", "D"], shown: ["D", "A", "B", "E"] },
    { list: [], stored: ["A"], shown: [] },
  ])("presets $list with the stored order $stored show as $shown", ({ list, stored, shown }) => {
    expect(displayOrder(list, stored)).toEqual(shown);
  });

  it.each([
    ['["B","A"]', ["B", "A"]],
    ["not json", null],
    ['{"A":1}', null],
    ['["A",2]', null],
  ])("the stored order %s reads as %o", (text, order) => {
    localStorage.setItem("ivra_nt_preset_order", text);
    expect(readPresetOrder()).toEqual(order);
  });

  it.each([
    { pointer: 5, middles: [10, 30, 50], drop: 0 },
    { pointer: 31, middles: [10, 30, 50], drop: 2 },
    { pointer: 90, middles: [10, 30, 50], drop: 3 },
  ])("a pointer at $pointer drops at $drop", ({ pointer, middles, drop }) => {
    expect(dropIndex(pointer, middles)).toBe(drop);
  });

  it.each([
    { from: 0, drop: 3, order: ["B", "C", "A"] },
    { from: 2, drop: 0, order: ["C", "A", "B"] },
    { from: 0, drop: 1, order: ["A", "B", "C"] },
    { from: 1, drop: 1, order: ["A", "B", "C"] },
  ])("moving row $from to drop position $drop gives $order", ({ from, drop, order }) => {
    expect(moveRow(["A", "B", "C"], from, drop)).toEqual(order);
  });
});

describe("group card levels", () => {
  it.each([
    [0, "0 Nodes"],
    [1, "1 Node"],
    [2, "2 Nodes"],
  ])("counts %i selected as %s", (count, text) => {
    setNodeLang("en");
    expect(countLabel(count)).toBe(text);
  });

  it.each([
    { showGroup: false, levels: ["clip", "timeline"], count: 2 },
    { showGroup: true, levels: ["group_pre", "clip", "group_post", "timeline"], count: 4 },
  ])("showGroup $showGroup shows $levels and counts $count", ({ showGroup, levels, count }) => {
    const group = { ...newGroup(1, "G"), showGroup, sel: { group_pre: [1], clip: [1], group_post: [2], timeline: [3] } };
    expect(shownLevels(group)).toEqual(levels);
    expect(selectedCount(group)).toBe(count);
  });
});

describe("help markup", () => {
  it("keeps only bold, line breaks and key caps", () => {
    expect(helpMarkup('<strong>a</strong><br /><kbd>F1</kbd><img src=x onerror="x()"><a href="y">link</a><script>z()</script>')).toBe(
      "<strong>a</strong><br><kbd>F1</kbd>link",
    );
  });
});

describe("message strip", () => {
  it("shows a message for 4 s; a newer one replaces it and gets its own 4 s", () => {
    vi.useFakeTimers();
    try {
      const { result } = renderHook(() => useToastMsg());
      act(() => result.current[1]("one"));
      act(() => vi.advanceTimersByTime(3000));
      act(() => result.current[1]("two"));
      expect(result.current[0]).toBe("two");
      act(() => vi.advanceTimersByTime(3999));
      expect(result.current[0]).toBe("two");
      act(() => vi.advanceTimersByTime(1));
      expect(result.current[0]).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the node tab", () => {
  let backend: FakeNodeBackend;

  beforeEach(() => {
    backend = installNodeBackend();
    backend.nodes = {
      clip: [
        [1, "Grain"],
        [2, ""],
      ],
      timeline: [[1, "LUT"]],
    };
    vi.spyOn(console, "info").mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  const mount = async () => {
    render(<NodeToggleView active />);
    await screen.findByText("Group 1");
  };

  it("starts in Chinese without a stored language, and the button switches to English", async () => {
    await mount();
    const lang = screen.getByTitle("Language");
    expect(lang).toHaveTextContent("中");
    expect(screen.getByText("新建组")).toBeInTheDocument();
    fireEvent.click(lang);
    expect(lang).toHaveTextContent("英");
    expect(screen.getByText("+ Group")).toBeInTheDocument();
    expect(localStorage.getItem("ivra_nt_lang")).toBe("en");
  });

  it("shows the clip and timeline nodes, names an unnamed node by its index, and counts selections", async () => {
    localStorage.setItem("ivra_nt_lang", "en");
    await mount();
    const card = screen.getByText("Group 1").closest("article")!;
    expect(within(card).getByText("Clip")).toBeInTheDocument();
    expect(within(card).queryByText("Pre-Clip Group")).toBeNull();
    fireEvent.click(within(card).getByText("Node 2"));
    fireEvent.click(within(card).getByText("LUT"));
    expect(within(card).getByText("2 Nodes")).toBeInTheDocument();
    fireEvent.click(within(card).getByLabelText("Group Tree Mode"));
    expect(within(card).getAllByText("—")).toHaveLength(2);
  });

  it("a blank card name keeps the old one", async () => {
    await mount();
    fireEvent.doubleClick(screen.getByText("Group 1"));
    const field = screen.getByLabelText("Rename");
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByText("Group 1")).toBeInTheDocument();
  });

  it("Escape ends a preset's renaming first, then closes the preset menu", async () => {
    await mount();
    fireEvent.click(document.querySelector(".node-preset-name")!);
    fireEvent.click(within(screen.getByRole("menu")).getByTitle("改名"));
    fireEvent.keyDown(within(screen.getByRole("menu")).getByRole("textbox"), { key: "Escape" });
    expect(screen.getByRole("menu")).toBeInTheDocument();
    expect(within(screen.getByRole("menu")).queryByRole("textbox")).toBeNull();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("the help sheet takes the focus, keeps Tab inside and closes on Escape", async () => {
    const user = userEvent.setup();
    await mount();
    const button = screen.getByRole("button", { name: "How to use" });
    await user.click(button);
    const sheet = screen.getByRole("dialog", { name: "How to use" });
    await act(() => new Promise((resolve) => setTimeout(resolve, 120)));
    expect(sheet.contains(document.activeElement)).toBe(true);
    for (let i = 0; i < 4; i++) {
      await user.tab();
      expect(sheet.contains(document.activeElement)).toBe(true);
    }
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog", { name: "How to use" })).toBeNull();
  });

  it.each([
    ["a click", async (user: ReturnType<typeof userEvent.setup>, help: HTMLElement) => user.click(help)],
    [
      "the keyboard",
      async (user: ReturnType<typeof userEvent.setup>, help: HTMLElement) => {
        act(() => help.focus());
        await user.keyboard("{Enter}");
      },
    ],
  ])("the help sheet opened by %s closes the preset menu, and Escape then closes the sheet alone", async (_how, press) => {
    const user = userEvent.setup();
    await mount();
    await user.click(document.querySelector<HTMLElement>(".node-preset-name")!);
    await act(() => new Promise((resolve) => setTimeout(resolve, 120)));
    expect(screen.getByRole("menu")).toBeInTheDocument();
    const help = screen.getByRole("button", { name: "How to use" });
    await press(user, help);
    expect(screen.getByRole("dialog", { name: "How to use" })).toBeInTheDocument();
    expect(screen.queryByRole("menu")).toBeNull();
    await act(() => new Promise((resolve) => setTimeout(resolve, 120)));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog", { name: "How to use" })).toBeNull();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(help).toHaveFocus();
  });

  it.each([["Preset 01"], ["  "], ["Preset 01  "]])("renaming the preset to %j does nothing", async (text) => {
    await mount();
    fireEvent.click(document.querySelector(".node-preset-name")!);
    fireEvent.click(within(screen.getByRole("menu")).getByTitle("改名"));
    const field = within(screen.getByRole("menu")).getByRole("textbox");
    fireEvent.change(field, { target: { value: text } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(async () => undefined);
    expect(backend.calls("rename_preset")).toEqual([]);
  });

  it("a renamed preset keeps its place in the dragged order", async () => {
    backend.presets.set("A", '[{"name":"Group 1"}]');
    backend.presets.set("B", "[]");
    localStorage.setItem("ivra_nt_preset_order", '["B","A"]');
    await mount();
    fireEvent.click(document.querySelector(".node-preset-name")!);
    const rowA = screen
      .getAllByRole("menuitem")
      .find((item) => item.textContent?.endsWith("A"))!
      .closest("li")!;
    fireEvent.click(within(rowA).getByTitle("改名"));
    const field = within(rowA).getByRole("textbox");
    fireEvent.change(field, { target: { value: "Z" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await screen.findByText("Z", { selector: ".node-preset-active" });
    expect(JSON.parse(localStorage.getItem("ivra_nt_preset_order")!)).toEqual(["B", "Z"]);
    expect(backend.presets.has("Z")).toBe(true);
  });

  it("dragging the first of three presets below the last stores second, third, first", async () => {
    backend.presets.set("A", "[]");
    backend.presets.set("B", "[]");
    backend.presets.set("C", '[{"name":"Group 1"}]');
    localStorage.setItem("ivra_nt_active", "C");
    await mount();
    fireEvent.click(document.querySelector(".node-preset-name")!);
    const rows = Array.from(document.querySelectorAll<HTMLElement>("[data-preset-row]"));
    rows.forEach((row, i) => {
      row.getBoundingClientRect = () => ({ top: i * 20, height: 20, bottom: i * 20 + 20 }) as DOMRect;
    });
    fireEvent.mouseDown(rows[0]!.querySelector(".node-preset-grip")!, { button: 0 });
    fireEvent.mouseMove(window, { clientY: 100 });
    fireEvent.mouseUp(window);
    expect(JSON.parse(localStorage.getItem("ivra_nt_preset_order")!)).toEqual(["B", "C", "A"]);
    expect(Array.from(document.querySelectorAll("[data-preset-row] .node-preset-load"), (b) => b.textContent?.replace("●", ""))).toEqual([
      "B",
      "C",
      "A",
    ]);
  });

  it("a preset row deletes on a second click between 1.5 and 3 s, after the confirmation", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    backend.presets.set("A", '[{"name":"Group 1"}]');
    backend.presets.set("B", "[]");
    localStorage.setItem("ivra_nt_active", "A");
    try {
      await mount();
      fireEvent.click(document.querySelector(".node-preset-name")!);
      const deleteOf = () =>
        within(
          screen
            .getAllByRole("menuitem")
            .find((item) => item.textContent === "B")!
            .closest("li")!,
        ).getByTitle("删除");
      fireEvent.click(deleteOf());
      expect(deleteOf()).toHaveTextContent("!");
      await act(() => vi.advanceTimersByTimeAsync(1000));
      fireEvent.click(deleteOf());
      expect(confirm).not.toHaveBeenCalled();
      await act(() => vi.advanceTimersByTimeAsync(600));
      fireEvent.click(deleteOf());
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(confirm).toHaveBeenCalledWith('Delete preset "B"?');
      expect(backend.presets.has("B")).toBe(false);
      expect(screen.queryByRole("menu")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("while Resolve is not there, the title bar says Disconnected with a dimmed dot", async () => {
    backend.nodes = null;
    backend.connected = false;
    await mount();
    expect(await screen.findByText("Disconnected")).toBeInTheDocument();
    expect(document.querySelector<HTMLElement>(".node-connection-dot")!.style.opacity).toBe("0.3");
    // And says in the tab's language why nothing is listed.
    expect(screen.getByText("DaVinci Resolve 未运行，或未允许外部脚本")).toBeInTheDocument();
  });

  it("without a script host, the note says it was not found rather than that Resolve is not running", async () => {
    backend.nodes = null;
    backend.queryError = { message: "fuscript not found", kind: "not-found" };
    backend.connected = false;
    await mount();
    expect(await screen.findByText("未找到 DaVinci Resolve 的脚本程序 (fuscript)")).toBeInTheDocument();
    expect(screen.queryByText("DaVinci Resolve 未运行，或未允许外部脚本")).not.toBeInTheDocument();
    // A later answer from the host takes the note away.
    backend.nodes = {};
    backend.connected = true;
    fireEvent.click(screen.getByText("刷新"));
    await waitFor(() => expect(screen.queryByText("未找到 DaVinci Resolve 的脚本程序 (fuscript)")).not.toBeInTheDocument());
  });

  it("with Resolve answering, no note about Resolve being away", async () => {
    await mount();
    await waitFor(() => expect(screen.getByText("已连接")).toBeInTheDocument());
    expect(screen.queryByText("DaVinci Resolve 未运行，或未允许外部脚本")).not.toBeInTheDocument();
  });
});

// The panel as each platform's build draws it: macOS points at its settings,
// Linux says plainly that its session cannot watch keys and opens nothing.
describe.each([
  {
    platform: "macos",
    status: "System:Needed",
    heading: "Authorize ZENTO+ to use global hotkeys (app may need restart)",
    buttons: 1,
    items: ["Accessibility", "Input Monitoring"],
    badge: "Key: Cmd+Opt+ArrowUp",
  },
  {
    platform: "linux",
    status: "System:Unavailable",
    heading: "Global hotkeys are not available in this Wayland session",
    buttons: 0,
    items: ["Keys pressed in Resolve"],
    badge: "Key: Super+Alt+ArrowUp",
  },
] as const)("the permission panel on $platform", ({ platform, status, heading, buttons, items, badge }) => {
  afterEach(() => {
    vi.doUnmock("../lib/platformWords");
    vi.resetModules();
  });

  it("shows only when a permission is missing, with what the desktop offers for it", async () => {
    vi.resetModules();
    vi.doMock("../lib/platformWords", async (original) => {
      const words = await original<typeof import("../lib/platformWords")>();
      return { ...words, BUILD_PLATFORM: platform, platformWords: words.PLATFORM_WORDS[platform] };
    });
    const support = await import("./testSupport");
    const { NodeToggleView: View } = await import("./NodeToggleView");
    const fresh = support.installNodeBackend();
    fresh.permissions = [true, false];
    localStorage.setItem("ivra_nt_lang", "en");
    render(<View active />);
    expect(await screen.findByText(status)).toBeInTheDocument();
    const panel = screen.getByRole("region", { name: "System" });
    expect(within(panel).getByRole("heading").textContent).toBe(heading);
    const settings = within(panel).queryAllByRole("button", { name: "Settings" });
    expect(settings).toHaveLength(buttons);
    if (settings[0]) fireEvent.click(settings[0]);
    expect(fresh.calls("open_input_monitoring_settings")).toHaveLength(buttons);
    if (platform === "linux") expect(within(panel).getByText(/Wayland does not let programs watch them/)).toBeInTheDocument();
    expect(Array.from(panel.querySelectorAll(".node-perm-label"), (label) => label.textContent)).toEqual(items);
  });

  it("shows the modifiers of a stored hotkey by the desktop's names, and stores them unchanged", async () => {
    vi.resetModules();
    vi.doMock("../lib/platformWords", async (original) => {
      const words = await original<typeof import("../lib/platformWords")>();
      return { ...words, BUILD_PLATFORM: platform, platformWords: words.PLATFORM_WORDS[platform] };
    });
    const support = await import("./testSupport");
    const { NodeToggleView: View } = await import("./NodeToggleView");
    const fresh = support.installNodeBackend();
    fresh.presets.set("Preset 01", JSON.stringify([{ name: "Grain", hk: "Cmd+Opt+ArrowUp", sel: {}, enabled: true }]));
    localStorage.setItem("ivra_nt_lang", "en");
    render(<View active />);
    expect(await screen.findByText(badge)).toBeInTheDocument();
    await waitFor(() => expect(fresh.calls("sync_groups").at(-1)).toMatchObject({ groups: [{ hk: "Cmd+Opt+ArrowUp" }] }));
  });
});

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { InstallationRecord } from "../install";
import { resetDragPlatformForTesting } from "../lib/controls/DragOut";
import { useTagsStore } from "../market";
import { installFakeShell } from "../platform/fake";
import { ActionStrip, type ActionStripProps } from "./ActionStrip";
import { FileRow } from "./FileRow";

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 120)));

const record = {
  pluginId: "warm",
  pluginName: "Warm",
  pluginType: "lut",
  installFolder: "/luts/warm",
  installedFiles: ["/luts/warm/warm.cube"],
  status: "installed",
  installStrategy: "copy-files",
} as unknown as InstallationRecord;

const stripProps: ActionStripProps = {
  typeFilter: "all",
  onTypeFilter: () => {},
  statusFilter: "all",
  onStatusFilter: () => {},
  sort: "name",
  onSort: () => {},
  search: "",
  onSearch: () => {},
  viewMode: "list",
  onToggleViewMode: () => {},
  onRefresh: () => {},
  selection: new Set(["warm"]),
  selectionMode: true,
  onSelectAll: () => {},
  onEmptySelection: () => {},
  onClearSelection: () => {},
};

// A row of the list under the selection strip, as the manager shows them.
function Page() {
  return (
    <>
      <ActionStrip {...stripProps} />
      <FileRow
        installation={record}
        showDetails
        columnOrder={["name", "tags"]}
        activeTagFilters={[]}
        onToggleTagFilter={() => {}}
        isSelected
        onToggleSelect={() => {}}
        showCheckbox={false}
        onToggleMultiSelect={() => {}}
      />
    </>
  );
}

// The two tag menus: the row's own and the strip's, for the selected rows.
const MENUS = [
  ["the row's tag menu", "Add tag", "Remove tag"],
  ["the selection's tag menu", "Add tag to selected", "Assign tag to 1 item(s)"],
] as const;

const tagMenu = (label: string) => screen.queryByText(label)?.closest<HTMLElement>('[role="menu"]') ?? null;
const row = () => screen.getByRole("row", { name: "Warm" });
const rowMenu = () => screen.queryByRole("menuitem", { name: "Rename" });

beforeEach(() => {
  installFakeShell();
  resetDragPlatformForTesting("linux");
  useTagsStore.setState({ tags: {}, pluginTags: {} });
  const tag = useTagsStore.getState().addTag("Night");
  useTagsStore.getState().assignTag("warm", tag.id);
});

describe("tag menus of the manager", () => {
  it.each(MENUS)("%s opens below its button and stays inside the window at its right edge", async (_name, button, label) => {
    const user = userEvent.setup();
    render(<Page />);
    const rect = (left: number, width: number, top: number, height: number) =>
      ({ left, right: left + width, width, top, bottom: top + height, height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains("market-tag-menu")) return rect(0, 200, 0, 120);
      return rect(1000, 16, 100, 16);
    });
    try {
      await user.click(screen.getByRole("button", { name: button }));
      await settle();
      const menu = tagMenu(label)!;
      // The window is 1024 px wide: a menu 200 px wide may start at 816.
      expect(menu.style.left).toBe("816px");
      expect(menu.style.top).toBe("122px");
    } finally {
      vi.restoreAllMocks();
    }
  });

  it.each(MENUS)("%s closes on Escape and gives the focus back to its button", async (_name, button, label) => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(screen.getByRole("button", { name: button }));
    await settle();
    expect(tagMenu(label)).not.toBeNull();
    await user.keyboard("{Escape}");
    expect(tagMenu(label)).toBeNull();
    expect(screen.getByRole("button", { name: button })).toHaveFocus();
  });

  it.each(MENUS)("%s closes when the row's menu opens from the keyboard, which Escape then closes alone", async (_name, button, label) => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(screen.getByRole("button", { name: button }));
    await settle();
    act(() => row().focus());
    await user.keyboard("{Shift>}{F10}{/Shift}");
    expect(rowMenu()).not.toBeNull();
    expect(tagMenu(label)).toBeNull();
    await settle();
    await user.keyboard("{Escape}");
    expect(rowMenu()).toBeNull();
  });

  it.each(MENUS)("%s closes on a right-click beside it, which opens no other menu", async (_name, button, label) => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(screen.getByRole("button", { name: button }));
    const backdrop = document.querySelector<HTMLElement>(".market-tag-backdrop")!;
    fireEvent.contextMenu(backdrop);
    expect(tagMenu(label)).toBeNull();
    expect(rowMenu()).toBeNull();
  });

  it("a right-click on the row's tag menu itself leaves it open and opens no row menu", async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Add tag" }));
    fireEvent.contextMenu(screen.getByText("Remove tag"));
    expect(tagMenu("Remove tag")).not.toBeNull();
    expect(rowMenu()).toBeNull();
  });

  it("the row's tag menu stays beneath the confirmation of a tag's deletion: Escape closes the dialog, then the menu", async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Add tag" }));
    await user.hover(screen.getByRole("menuitem", { name: "Delete tag ▸" }));
    const submenu = document.querySelector<HTMLElement>(".market-tag-submenu")!;
    await user.click(within(submenu).getByRole("menuitem", { name: "Night" }));
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    expect(tagMenu("Remove tag")).not.toBeNull();
    await settle();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(tagMenu("Remove tag")).not.toBeNull();
    await user.keyboard("{Escape}");
    expect(tagMenu("Remove tag")).toBeNull();
  });
});

import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { useFavoritesStore } from "../favoritesStore";
import { nextTagCounter, PLUGIN_TAGS_KEY, resetTagsForTesting, TAGS_KEY, useTagsStore } from "../tagsStore";
import { TagPicker } from "./TagPicker";

describe("favoritesStore", () => {
  it("keeps the order of adding and persists it", () => {
    const { toggleFavorite } = useFavoritesStore.getState();
    toggleFavorite("b");
    toggleFavorite("a");
    toggleFavorite("c");
    toggleFavorite("a");
    expect(useFavoritesStore.getState().favoriteIds).toEqual(["b", "c"]);
    expect(useFavoritesStore.getState().isFavorite("c")).toBe(true);
    expect(JSON.parse(localStorage.getItem("favorite-storage")!).state.favoriteIds).toEqual(["b", "c"]);
  });

  it.each([
    ["bad JSON", "{oops", []],
    ["an array", "[1,2]", []],
    ["null", "null", []],
    ["one malformed id among good ones", JSON.stringify({ state: { favoriteIds: ["a", 1, "b", null] }, version: 0 }), ["a", "b"]],
  ])("reads %s as empty or text ids only", async (_name, stored, expected) => {
    useFavoritesStore.setState({ favoriteIds: [] });
    localStorage.setItem("favorite-storage", stored);
    await useFavoritesStore.persist.rehydrate();
    expect(useFavoritesStore.getState().favoriteIds).toEqual(expected);
  });
});

describe("tagsStore", () => {
  beforeEach(resetTagsForTesting);

  it.each([
    [["tag-7-1700000000000", "tag-2-1700000000001"], 8],
    [["tag-x-1", "other"], 1],
    [[], 1],
  ])("stored ids %j give the counter %i", (ids, counter) => {
    expect(nextTagCounter(ids)).toBe(counter);
  });

  it("continues after the stored ids and writes compact JSON", () => {
    localStorage.setItem(
      TAGS_KEY,
      JSON.stringify({ "tag-7-1": { id: "tag-7-1", name: "Warm" }, "tag-2-1": { id: "tag-2-1", name: "Cool" } }),
    );
    useTagsStore.getState().loadFromStorage();
    const tag = useTagsStore.getState().addTag("  Night  ");
    expect(tag.id).toMatch(/^tag-8-\d+$/);
    expect(tag.name).toBe("Night");
    expect(localStorage.getItem(TAGS_KEY)).not.toMatch(/\n| {2}/);
    expect(
      useTagsStore
        .getState()
        .getAllTags()
        .map((t) => t.name),
    ).toEqual(["Warm", "Cool", "Night"]);
  });

  it.each([
    ["bad JSON", "{"],
    ["an array", "[]"],
    ["null", "null"],
  ])("reads %s as empty maps", (_name, stored) => {
    localStorage.setItem(TAGS_KEY, stored);
    localStorage.setItem(PLUGIN_TAGS_KEY, stored);
    useTagsStore.getState().loadFromStorage();
    expect(useTagsStore.getState()).toMatchObject({ tags: {}, pluginTags: {}, loaded: true });
  });

  it("keeps the good entries around one malformed tag or assignment", () => {
    localStorage.setItem(
      TAGS_KEY,
      JSON.stringify({
        "tag-1-1": { id: "tag-1-1", name: "Warm" },
        "tag-2-1": { id: "tag-2-1", name: 7 },
        "tag-3-1": "Cool",
        "tag-4-1": { id: "tag-4-1", name: "Night", color: "#fff" },
      }),
    );
    localStorage.setItem(PLUGIN_TAGS_KEY, JSON.stringify({ p: ["tag-1-1", 5, "tag-4-1"], q: "tag-1-1", r: ["tag-4-1"] }));
    useTagsStore.getState().loadFromStorage();
    expect(useTagsStore.getState().getAllTags()).toEqual([
      { id: "tag-1-1", name: "Warm" },
      { id: "tag-4-1", name: "Night", color: "#fff" },
    ]);
    expect(useTagsStore.getState().pluginTags).toEqual({ p: ["tag-1-1", "tag-4-1"], r: ["tag-4-1"] });
  });

  it("deletes emptied lists and ignores unknown tags", () => {
    const store = useTagsStore.getState();
    const a = store.addTag("A");
    const b = store.addTag("B");
    store.assignTag("p", a.id);
    store.assignTag("p", a.id);
    store.assignTag("q", b.id);
    store.assignTag("q", "tag-99-1");
    expect(useTagsStore.getState().pluginTags).toEqual({ p: [a.id], q: [b.id] });
    store.unassignTag("p", a.id);
    store.removeTag(b.id);
    expect(useTagsStore.getState().pluginTags).toEqual({});
    expect(localStorage.getItem(PLUGIN_TAGS_KEY)).toBe("{}");
  });
});

describe("TagPicker", () => {
  beforeEach(resetTagsForTesting);

  it("disables adding a fifth existing tag but still creates a new one", () => {
    const store = useTagsStore.getState();
    for (const name of ["1", "2", "3", "4", "5"]) store.addTag(name);
    for (const tag of store.getAllTags().slice(0, 4)) store.assignTag("p", tag.id);
    render(<TagPicker pluginId="p" pluginName="P" activeTagFilters={[]} onToggleTagFilter={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Add tag" }));
    expect(screen.getByText("Add tag (max 4)")).toBeInTheDocument();
    expect(screen.getByRole("menuitem", { name: "5" })).toBeDisabled();
    fireEvent.click(screen.getByRole("menuitem", { name: "New tag" }));
    const input = screen.getByPlaceholderText("Tag name...");
    expect(screen.getByRole("button", { name: "Add" })).toBeDisabled();
    fireEvent.change(input, { target: { value: "   " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(useTagsStore.getState().getAllTags()).toHaveLength(5);
    fireEvent.change(input, { target: { value: "Sixth" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(
      useTagsStore
        .getState()
        .getTagsForPlugin("p")
        .map((t) => t.name),
    ).toEqual(["1", "2", "3", "4", "Sixth"]);
  });

  describe("keeps its menus inside the window", () => {
    const rect = (left: number, width: number, top = 200, height = 30) =>
      ({ left, right: left + width, width, top, bottom: top + height, height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
    function drawnAt(button: number, menuWidth: number, submenuWidth = 150) {
      vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
        if (this.classList.contains("market-tag-submenu")) return rect(0, submenuWidth);
        if (this.classList.contains("market-tag-menu")) return rect(0, menuWidth);
        if (this.textContent?.startsWith("Delete tag")) return rect(button - 180, menuWidth - 12, 300);
        return rect(button, 16);
      });
      useTagsStore.getState().addTag("Warm");
      render(<TagPicker pluginId="p" pluginName="P" activeTagFilters={[]} onToggleTagFilter={() => {}} />);
      fireEvent.click(screen.getByRole("button", { name: "Add tag" }));
      fireEvent.mouseEnter(screen.getByRole("menuitem", { name: "Delete tag ▸" }));
      const [menu, submenu] = screen.getAllByRole("menu");
      return { menu: menu!.style.left, submenu: submenu!.style.left };
    }

    it.each([
      // the window is 1024 px wide: a menu may reach 1016
      ["far from the edge: below its button, from its left edge", 400, 200, { menu: "400px", submenu: "412px" }],
      ["near the right edge: moved left to fit, the submenu on the item's left", 1000, 200, { menu: "816px", submenu: "666px" }],
      ["wider than the window: at the left margin", 1000, 1100, { menu: "8px", submenu: "666px" }],
    ])("%s", (_name, button, width, expected) => {
      expect(drawnAt(button, width)).toEqual(expected);
      vi.restoreAllMocks();
    });
  });

  it("opens from the keyboard below its button with the ring on its first item, is walked by the arrows and closes with Escape", async () => {
    const user = userEvent.setup();
    const tag = useTagsStore.getState().addTag("Warm");
    useTagsStore.getState().assignTag("p", tag.id);
    useTagsStore.getState().addTag("Cool");
    render(<TagPicker pluginId="p" pluginName="P" activeTagFilters={[]} onToggleTagFilter={() => {}} />);
    const button = screen.getByRole("button", { name: "Add tag" });
    act(() => button.focus());
    await user.keyboard("{Enter}");
    const menu = screen.getByRole("menu");
    const items = within(menu).getAllByRole("menuitem");
    expect(items.map((item) => item.getAttribute("aria-label") ?? item.textContent)).toEqual([
      'Remove tag "Warm"',
      "Cool",
      "New tag",
      "Delete tag ▸",
    ]);
    await waitFor(() => expect(items[0]).toHaveFocus());
    expect(items[0]).toHaveAttribute("data-key-focus");
    expect(Number.parseFloat(menu.style.top)).toBeGreaterThanOrEqual(button.getBoundingClientRect().bottom);
    await user.keyboard("{ArrowDown}");
    expect(items[1]).toHaveFocus();
    expect(items[0]).not.toHaveAttribute("data-key-focus");
    await user.keyboard("{End}{ArrowRight}");
    const submenu = document.querySelector<HTMLElement>(".market-tag-submenu")!;
    await waitFor(() => expect(within(submenu).getAllByRole("menuitem")[0]).toHaveFocus());
    await user.keyboard("{ArrowLeft}");
    expect(document.querySelector(".market-tag-submenu")).toBeNull();
    expect(items[3]).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button).toHaveFocus();
  });

  it("highlights active chips and toggles the filter from the keyboard", () => {
    const tag = useTagsStore.getState().addTag("Warm", "#ff0000");
    useTagsStore.getState().assignTag("p", tag.id);
    const onToggle = vi.fn();
    const { rerender } = render(<TagPicker pluginId="p" pluginName="P" activeTagFilters={[]} onToggleTagFilter={onToggle} />);
    const chip = screen.getByTitle("Highlight by tag");
    expect(chip).toHaveStyle({ color: "#ff0000" });
    fireEvent.keyDown(chip, { key: " " });
    expect(onToggle).toHaveBeenCalledWith(tag.id);
    rerender(<TagPicker pluginId="p" pluginName="P" activeTagFilters={[tag.id]} onToggleTagFilter={onToggle} />);
    expect(screen.getByTitle("Highlight by tag")).toHaveClass("m10-tag-chip-active");
    expect(screen.getByTitle("Highlight by tag")).toHaveStyle({ color: "#62d2a2" });
  });
});

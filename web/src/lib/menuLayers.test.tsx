import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { describe, expect, it, vi } from "vitest";

import { ConfirmDialog } from "./ConfirmDialog";
import { ContextMenu, OptionPicker, keyboardMenuPoint } from "./controls";
import { useMenuLayer } from "./useMenuLayer";
import { useOverlayLayer } from "./useOverlayLayer";

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 120)));

function Menu({ onClose }: { onClose: () => void }) {
  const ref = useMenuLayer<HTMLDivElement>(true, onClose);
  return (
    <div ref={ref} role="menu">
      <button role="menuitem">one</button>
      <button role="menuitem" disabled>
        off
      </button>
      <input aria-label="field" />
      <button role="menuitem">two</button>
    </div>
  );
}

function DialogWithMenu({ onDialogClose }: { onDialogClose: () => void }) {
  const [menu, setMenu] = useState(false);
  const { layerRef } = useOverlayLayer(true, onDialogClose);
  return (
    <div ref={layerRef} role="dialog">
      <button onClick={() => setMenu(true)}>opener</button>
      {menu && <Menu onClose={() => setMenu(false)} />}
    </div>
  );
}

function NamedMenu({ name, onClose }: { name: string; onClose: () => void }) {
  const ref = useMenuLayer<HTMLDivElement>(true, onClose);
  return (
    <div ref={ref} role="menu" aria-label={name}>
      <button role="menuitem">{`${name} item`}</button>
    </div>
  );
}

function NamedDialog({ onClose }: { onClose: () => void }) {
  const { layerRef } = useOverlayLayer(true, onClose);
  return (
    <div ref={layerRef} role="dialog" aria-label="second">
      <button>in the dialog</button>
    </div>
  );
}

// A menu with a part drawn apart from it, and three ways to open a second
// layer: from outside the menu, from its item and from its part.
function MenuThenLayer({ second }: { second: "dialog" | "menu" }) {
  const [first, setFirst] = useState(true);
  const [other, setOther] = useState(false);
  const part = useRef<HTMLDivElement>(null);
  const ref = useMenuLayer<HTMLDivElement>(first, () => setFirst(false), { parts: [part] });
  const openOther = () => setOther(true);
  return (
    <>
      <button onClick={openOther}>outside</button>
      {first && (
        <>
          <div ref={ref} role="menu" aria-label="first">
            <button role="menuitem" onClick={openOther}>
              inside
            </button>
          </div>
          <div ref={part}>
            <button onClick={openOther}>part</button>
          </div>
        </>
      )}
      {other &&
        (second === "dialog" ? (
          <NamedDialog onClose={() => setOther(false)} />
        ) : (
          <NamedMenu name="second" onClose={() => setOther(false)} />
        ))}
    </>
  );
}

describe("menu layers", () => {
  it("take the focus, walk their items with the arrows, skip what is disabled and give the focus back on Escape", async () => {
    const user = userEvent.setup();
    function Harness() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>opener</button>
          {open && <Menu onClose={() => setOpen(false)} />}
        </>
      );
    }
    render(<Harness />);
    await user.click(screen.getByText("opener"));
    await settle();
    expect(screen.getByText("one")).toHaveFocus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByText("two")).toHaveFocus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByText("one")).toHaveFocus();
    await user.keyboard("{ArrowUp}");
    expect(screen.getByText("two")).toHaveFocus();
    await user.keyboard("{Home}");
    expect(screen.getByText("one")).toHaveFocus();
    await user.click(screen.getByLabelText("field"));
    await user.keyboard("{ArrowDown}");
    expect(screen.getByLabelText("field")).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(screen.getByText("opener")).toHaveFocus();
  });

  it("close alone on Escape, leaving the dialog beneath them open", async () => {
    const user = userEvent.setup();
    const onDialogClose = vi.fn();
    render(<DialogWithMenu onDialogClose={onDialogClose} />);
    await settle();
    await user.click(screen.getByText("opener"));
    await settle();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(onDialogClose).not.toHaveBeenCalled();
    await user.keyboard("{Escape}");
    expect(onDialogClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["dialog", "outside the menu", "outside", false],
    ["dialog", "the menu's item", "inside", true],
    ["dialog", "the menu's part drawn apart", "part", true],
    ["menu", "outside the menu", "outside", false],
    ["menu", "the menu's item", "inside", true],
  ] as const)("a %s opened from %s leaves the open menu beneath it: %s", async (second, _from, from, stays) => {
    const user = userEvent.setup();
    render(<MenuThenLayer second={second} />);
    await settle();
    await user.click(screen.getByText(from));
    const other = second === "dialog" ? screen.getByRole("dialog", { name: "second" }) : screen.getByRole("menu", { name: "second" });
    expect(other).toBeInTheDocument();
    expect(screen.queryByRole("menu", { name: "first" }) !== null).toBe(stays);
    await settle();
    await user.keyboard("{Escape}");
    expect(other).not.toBeInTheDocument();
    expect(screen.queryByRole("menu", { name: "first" }) !== null).toBe(stays);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu", { name: "first" })).toBeNull();
  });

  it("a dialog opened by the keyboard from outside an open menu closes the menu", async () => {
    const user = userEvent.setup();
    render(<MenuThenLayer second="dialog" />);
    await settle();
    act(() => screen.getByText("outside").focus());
    await user.keyboard("{Enter}");
    expect(screen.getByRole("dialog", { name: "second" })).toBeInTheDocument();
    expect(screen.queryByRole("menu", { name: "first" })).toBeNull();
  });

  it("an option picker inside a dialog closes alone on Escape", async () => {
    const user = userEvent.setup();
    const onDialogClose = vi.fn();
    function Dialog() {
      const { layerRef } = useOverlayLayer(true, onDialogClose);
      return (
        <div ref={layerRef}>
          <OptionPicker value="A" options={["A", "B"]} ariaLabel="Pick" onChange={() => {}} />
        </div>
      );
    }
    render(<Dialog />);
    await settle();
    await user.click(screen.getByRole("button", { name: "Pick" }));
    expect(screen.getByRole("menu")).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(onDialogClose).not.toHaveBeenCalled();
  });

  it.each([
    ["an option picker", () => <OptionPicker value="A" options={["A", "B"]} ariaLabel="Pick" onChange={() => {}} />],
    ["a menu", () => <MenuThenLayer second="menu" />],
  ])("%s that is open closes when a dialog appears without a press or a key", async (_name, picker) => {
    const user = userEvent.setup();
    function Page({ dialog }: { dialog: boolean }) {
      return (
        <>
          {picker()}
          {dialog && <NamedDialog onClose={() => {}} />}
        </>
      );
    }
    const view = render(<Page dialog={false} />);
    const pick = screen.queryByRole("button", { name: "Pick" });
    if (pick) await user.click(pick);
    expect(screen.getByRole("menu")).toBeInTheDocument();
    view.rerender(<Page dialog />);
    expect(screen.getByRole("dialog", { name: "second" })).toBeInTheDocument();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("the context menu takes the focus and is walked by the arrows", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    const run = vi.fn();
    render(
      <ContextMenu
        items={[
          { id: "a", label: "Reveal", onClick: () => {} },
          { id: "s", separator: true },
          { id: "b", label: "Rename", onClick: run },
        ]}
        position={{ x: 10, y: 10 }}
        onClose={onClose}
      />,
    );
    await settle();
    expect(screen.getByRole("menuitem", { name: "Reveal" })).toHaveFocus();
    await user.keyboard("{ArrowDown}{Enter}");
    expect(run).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the Menu key", { key: "ContextMenu" }, true],
    ["Shift+F10", { key: "F10", shiftKey: true }, true],
    ["F10 alone", { key: "F10" }, false],
    ["Enter", { key: "Enter" }, false],
  ])("%s on a focused element opens a context menu there: %s", (_name, keys, opens) => {
    const seen: unknown[] = [];
    render(<div data-testid="row" tabIndex={0} onKeyDown={(event) => seen.push(keyboardMenuPoint(event))} />);
    fireEvent.keyDown(screen.getByTestId("row"), keys);
    expect(seen[0] !== null).toBe(opens);
  });

  it("the dialog's own focus on its confirm button shows the ring", async () => {
    render(
      <ConfirmDialog
        open
        title="未儲存的更改"
        message="?"
        confirmLabel="離開"
        cancelLabel="取消"
        onConfirm={() => {}}
        onCancel={() => {}}
      />,
    );
    await settle();
    const leave = screen.getByRole("button", { name: "離開" });
    expect(leave).toHaveFocus();
    expect(leave).toHaveAttribute("data-focus-ring");
    act(() => screen.getByRole("button", { name: "取消" }).focus());
    expect(leave).not.toHaveAttribute("data-focus-ring");
  });
});

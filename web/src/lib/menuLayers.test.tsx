import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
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

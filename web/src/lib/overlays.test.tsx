import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";

import { ConfirmDialog } from "./ConfirmDialog";
import { SurfaceErrorBoundary } from "./SurfaceErrorBoundary";
import { useOverlayLayer } from "./useOverlayLayer";

const nextFrame = () => act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));

function Overlay({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { layerRef, handleBackdropClick } = useOverlayLayer(open, onClose);
  if (!open) return null;
  return (
    <div ref={layerRef} data-testid="backdrop" onClick={handleBackdropClick}>
      <div data-testid="panel">
        <button>first</button>
        <button disabled>disabled</button>
        <a>no address</a>
        <input aria-label="middle" />
        <button>last</button>
      </div>
    </div>
  );
}

function Harness({ onClose = () => {} }: { onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>opener</button>
      <Overlay
        open={open}
        onClose={() => {
          onClose();
          setOpen(false);
        }}
      />
    </>
  );
}

describe("useOverlayLayer", () => {
  it("moves focus in, keeps Tab inside and gives focus back on close", async () => {
    const user = userEvent.setup();
    render(<Harness />);
    const opener = screen.getByText("opener");
    await user.click(opener);
    await nextFrame();
    expect(screen.getByText("first")).toHaveFocus();
    await user.tab({ shift: true });
    expect(screen.getByText("last")).toHaveFocus();
    await user.tab();
    expect(screen.getByText("first")).toHaveFocus();
    await user.tab();
    expect(screen.getByLabelText("middle")).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByTestId("backdrop")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("leaves focus where the user put it inside the layer before the first frame", async () => {
    const user = userEvent.setup();
    render(<Harness />);
    await user.click(screen.getByText("opener"));
    const field = screen.getByLabelText("middle");
    field.focus();
    await nextFrame();
    expect(field).toHaveFocus();
    await user.keyboard(" ");
    expect(screen.getByTestId("backdrop")).toBeInTheDocument();
  });

  it("moves focus in even when the web view holds the next frame back", async () => {
    const frames = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    try {
      render(<Harness />);
      fireEvent.click(screen.getByText("opener"));
      await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
      expect(screen.getByText("first")).toHaveFocus();
    } finally {
      frames.mockRestore();
    }
  });

  it("closes on a click on the backdrop but not on a drag from the panel to it", async () => {
    const onClose = vi.fn();
    const user = userEvent.setup();
    render(<Harness onClose={onClose} />);
    await user.click(screen.getByText("opener"));
    const backdrop = screen.getByTestId("backdrop");
    await user.pointer([
      { keys: "[MouseLeft>]", target: screen.getByTestId("panel") },
      { target: backdrop },
      { keys: "[/MouseLeft]", target: backdrop },
    ]);
    fireEvent.click(backdrop); // the click a drag ending on the backdrop produces
    expect(onClose).not.toHaveBeenCalled();
    await user.click(screen.getByTestId("panel"));
    expect(onClose).not.toHaveBeenCalled();
    await user.click(backdrop);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it("Escape closes the topmost overlay only; the next Escape the one beneath", async () => {
    const closed: string[] = [];
    function Stack() {
      const [open, setOpen] = useState({ under: true, over: true });
      return (
        <>
          <Overlay
            open={open.under}
            onClose={() => {
              closed.push("under");
              setOpen((o) => ({ ...o, under: false }));
            }}
          />
          <Overlay
            open={open.over}
            onClose={() => {
              closed.push("over");
              setOpen((o) => ({ ...o, over: false }));
            }}
          />
        </>
      );
    }
    render(<Stack />);
    await userEvent.keyboard("{Escape}");
    expect(closed).toEqual(["over"]);
    expect(screen.getAllByTestId("backdrop")).toHaveLength(1);
    await userEvent.keyboard("{Escape}");
    expect(closed).toEqual(["over", "under"]);
  });
});

describe("ConfirmDialog", () => {
  const base = { title: "Remove?", message: "It goes to the Trash.", onConfirm: () => {}, onCancel: () => {} };

  it("renders nothing while closed", () => {
    const { container } = render(<ConfirmDialog {...base} open={false} />);
    expect(container).toBeEmptyDOMElement();
  });

  it.each([
    ["default labels", {}, ["Cancel", "Confirm"], "ivra-button-primary"],
    ["danger", { variant: "danger" as const, confirmLabel: "Remove" }, ["Cancel", "Remove"], "ivra-button-danger"],
    [
      "a danger choice too",
      { dangerConfirmLabel: "Remove all", onDangerConfirm: () => {} },
      ["Cancel", "Remove all", "Confirm"],
      "ivra-button-primary",
    ],
    ["a danger label alone", { dangerConfirmLabel: "Remove all" }, ["Cancel", "Confirm"], "ivra-button-primary"],
  ])("with %s shows its buttons in order", (_name, props, labels, confirmClass) => {
    render(<ConfirmDialog {...base} {...props} open />);
    const dialog = screen.getByRole("alertdialog");
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog).toHaveTextContent("Remove?");
    expect(dialog).toHaveTextContent("It goes to the Trash.");
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(labels);
    expect(buttons.at(-1)).toHaveClass(confirmClass);
  });

  it("focuses confirm after 50 ms; Escape and the backdrop cancel; confirm confirms", async () => {
    vi.useFakeTimers();
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    render(<ConfirmDialog {...base} open onCancel={onCancel} onConfirm={onConfirm} />);
    act(() => vi.advanceTimersByTime(49));
    expect(screen.getByText("Confirm")).not.toHaveFocus();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByText("Confirm")).toHaveFocus();
    vi.useRealTimers();
    fireEvent.keyDown(document, { key: "Escape" });
    const backdrop = screen.getByRole("alertdialog").parentElement!;
    fireEvent.pointerDown(backdrop);
    fireEvent.click(backdrop);
    expect(onCancel).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByText("Confirm"));
    expect(onConfirm).toHaveBeenCalledOnce();
  });
});

describe("SurfaceErrorBoundary", () => {
  it("shows the crash panel, and Reload renders the surface again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let crash = true;
    function Surface() {
      if (crash) throw new Error("bad data");
      return <p>surface works</p>;
    }
    render(
      <>
        <SurfaceErrorBoundary name="Market">
          <Surface />
        </SurfaceErrorBoundary>
        <p>neighbour</p>
      </>,
    );
    expect(screen.getByRole("heading")).toHaveTextContent("Market crashed");
    expect(screen.getByText("bad data")).toBeInTheDocument();
    expect(screen.getByText("neighbour")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Reload" }));
    expect(screen.getByRole("heading")).toHaveTextContent("Market crashed");
    crash = false;
    await userEvent.click(screen.getByRole("button", { name: "Reload" }));
    expect(screen.getByText("surface works")).toBeInTheDocument();
  });

  it("names an unnamed surface and an error without message", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Thrower(): never {
      throw "plain text";
    }
    render(
      <SurfaceErrorBoundary>
        <Thrower />
      </SurfaceErrorBoundary>,
    );
    expect(screen.getByRole("heading")).toHaveTextContent("Surface crashed");
    expect(screen.getByText("An unexpected error occurred.")).toBeInTheDocument();
  });
});

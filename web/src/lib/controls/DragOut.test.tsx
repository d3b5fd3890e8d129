import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeShell } from "../../platform/fake";
import { dragFiles, HOLD_MS, resetDragPlatformForTesting, useDragOut } from "./DragOut";

const preview = vi.hoisted(() => ({ next: () => Promise.resolve("/tmp/drag-preview.png") }));
vi.mock("./dragPreview", () => ({ makeDragPreview: () => preview.next() }));

describe("drag files", () => {
  const base = { status: "installed", installFolder: "/R/PowerGrade/Look" };
  it.each([
    ["relative entries", { installedFiles: ["a.drx", "a.jpg"] }, undefined, ["/R/PowerGrade/Look/a.drx"]],
    [
      "absolute POSIX and Windows",
      { installedFiles: ["/x/a.DRX", "C:\\y\\b.drx", "D:/z/c.drx"] },
      undefined,
      ["/x/a.DRX", "C:\\y\\b.drx", "D:/z/c.drx"],
    ],
    [
      "language files first",
      { installedFiles: ["a_en.drx"], installedLanguageFiles: { ZHT: ["t.drx", "t.txt"] } },
      "ZHT",
      ["/R/PowerGrade/Look/t.drx"],
    ],
    [
      "ZHT matches _zh",
      { installedFiles: ["look_zh.drx", "look_en.drx", "ivra_zh_x.drx"] },
      "ZHT",
      ["/R/PowerGrade/Look/look_zh.drx", "/R/PowerGrade/Look/ivra_zh_x.drx"],
    ],
    [
      "no match falls back to all",
      { installedFiles: ["look_en.drx", "b.drx"] },
      "CN",
      ["/R/PowerGrade/Look/look_en.drx", "/R/PowerGrade/Look/b.drx"],
    ],
    ["not installed", { status: "disabled", installedFiles: ["a.drx"] }, undefined, []],
    ["no .drx", { installedFiles: ["a.cube"] }, undefined, []],
    ["no folder", { installFolder: undefined, installedFiles: ["a.drx"] }, undefined, []],
  ])("%s", (_name, fields, language, expected) => {
    expect(dragFiles({ ...base, ...fields } as never, language)).toEqual(expected);
  });
});

function DragProbe({ onArmed, file = "a.drx" }: { onArmed: (armed: boolean) => void; file?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const { armed, dragHandlers } = useDragOut({ status: "installed", installFolder: "/R", installedFiles: [file] }, ref);
  onArmed(armed);
  return (
    <div ref={ref} data-testid="card" {...dragHandlers}>
      <span data-testid="plain">text</span>
      <button type="button">action</button>
    </div>
  );
}

describe("DragOut", () => {
  let shell: ReturnType<typeof installFakeShell>;
  let armed = false;
  beforeEach(() => {
    vi.useFakeTimers();
    shell = installFakeShell();
    shell.answer("drag:start-drag", () => null);
    shell.answer("start_file_drag", () => null);
    resetDragPlatformForTesting("darwin");
    preview.next = () => Promise.resolve("/tmp/drag-preview.png");
  });
  afterEach(() => vi.useRealTimers());

  const mount = () => render(<DragProbe onArmed={(value) => (armed = value)} />);

  it.each([
    ["held 279 ms", "plain", 0, 279, false],
    ["held 280 ms", "plain", 0, 280, true],
    ["right button", "plain", 2, 280, false],
    ["on a button", "button", 0, 280, false],
  ])("%s arms: %s", (_name, target, button, wait, expected) => {
    mount();
    const element = target === "button" ? screen.getByRole("button") : screen.getByTestId("plain");
    fireEvent.mouseDown(element, { button, clientX: 10, clientY: 10 });
    act(() => vi.advanceTimersByTime(wait));
    expect(armed).toBe(expected);
  });

  it.each([
    [6, false],
    [7, true],
  ])("a move of %i px starts the drag: %s", async (distance, starts) => {
    mount();
    fireEvent.mouseDown(screen.getByTestId("plain"), { button: 0, clientX: 10, clientY: 10 });
    act(() => vi.advanceTimersByTime(HOLD_MS));
    fireEvent.mouseMove(document, { clientX: 10 + distance, clientY: 10 });
    await act(async () => vi.advanceTimersByTimeAsync(0));
    const drags = shell.calls.filter((c) => c.name === "drag:start-drag");
    expect(drags).toEqual(starts ? [expect.objectContaining({ args: { items: ["/R/a.drx"], icon: "/tmp/drag-preview.png" } })] : []);
  });

  it.each([
    ["held, then given another record", HOLD_MS],
    ["pressed, then given another record before it arms", HOLD_MS / 2],
  ])("%s: the element is not armed and a move drags nothing", async (_name, held) => {
    const view = render(<DragProbe onArmed={(value) => (armed = value)} />);
    fireEvent.mouseDown(screen.getByTestId("plain"), { button: 0, clientX: 10, clientY: 10 });
    act(() => vi.advanceTimersByTime(held));
    view.rerender(<DragProbe onArmed={(value) => (armed = value)} file="b.drx" />);
    act(() => vi.advanceTimersByTime(HOLD_MS));
    expect(armed).toBe(false);
    fireEvent.mouseMove(document, { clientX: 40, clientY: 10 });
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(shell.calls.filter((c) => c.name === "drag:start-drag")).toEqual([]);
  });

  it("uses start_file_drag on Windows", async () => {
    resetDragPlatformForTesting("win32");
    mount();
    fireEvent.mouseDown(screen.getByTestId("plain"), { button: 0, clientX: 0, clientY: 0 });
    act(() => vi.advanceTimersByTime(HOLD_MS));
    fireEvent.mouseMove(document, { clientX: 20, clientY: 0 });
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(shell.calls.filter((c) => c.name === "start_file_drag").map((c) => c.args)).toEqual([{ paths: ["/R/a.drx"] }]);
  });

  it("logs a failed snapshot and skips the drag for want of a picture", async () => {
    const failure = new Error("no canvas");
    preview.next = () => Promise.reject(failure);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    mount();
    fireEvent.mouseDown(screen.getByTestId("plain"), { button: 0, clientX: 0, clientY: 0 });
    act(() => vi.advanceTimersByTime(HOLD_MS));
    fireEvent.mouseMove(document, { clientX: 20, clientY: 0 });
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(warn).toHaveBeenCalledWith("startShot failed:", failure);
    expect(warn).toHaveBeenCalledWith("startDrag skipped: empty preview icon path");
    expect(shell.calls.filter((c) => c.name === "drag:start-drag")).toEqual([]);
    warn.mockRestore();
  });

  it("drops a snapshot that arrives after the mouse went up", async () => {
    let release: (path: string) => void = () => {};
    preview.next = () => new Promise((resolve) => (release = resolve));
    mount();
    fireEvent.mouseDown(screen.getByTestId("plain"), { button: 0, clientX: 0, clientY: 0 });
    act(() => vi.advanceTimersByTime(HOLD_MS));
    fireEvent.mouseMove(document, { clientX: 20, clientY: 0 });
    fireEvent.mouseUp(document);
    await act(async () => {
      release("/tmp/late.png");
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(shell.calls.filter((c) => c.name === "drag:start-drag")).toEqual([]);
  });
});

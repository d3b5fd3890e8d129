import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ToastContainer } from "./ToastContainer";
import { addToast, dismissToast, toast, updateToast, useToastStore } from "./toastStore";

const ids = () => useToastStore.getState().toasts.map((t) => t.id);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("toast lifetimes in the store", () => {
  it.each([
    ["success", 4000],
    ["info", 4000],
    ["warning", 4000],
    ["error", 8000],
  ] as const)("a %s toast goes after %i ms", (type, ms) => {
    const id = toast[type]("msg");
    expect(useToastStore.getState().toasts[0]).toMatchObject({ id, type, message: "msg", duration: ms });
    vi.advanceTimersByTime(ms - 1);
    expect(ids()).toEqual([id]);
    vi.advanceTimersByTime(1);
    expect(ids()).toEqual([]);
  });

  it("numbers the toasts for the life of the window and keeps loading and 0 toasts", () => {
    const a = toast.loading("Installing");
    const b = addToast({ type: "info", message: "pinned", duration: 0, title: "T" });
    expect(Number(b.slice(6))).toBe(Number(a.slice(6)) + 1);
    expect(a).toMatch(/^toast-\d+$/);
    vi.advanceTimersByTime(60_000);
    expect(ids()).toEqual([a, b]);
    expect(useToastStore.getState().toasts[1]).toMatchObject({ title: "T", duration: 0 });
  });

  it("a toast turned into a loading toast stays: its old timer is cleared", () => {
    const id = toast.success("Saved");
    updateToast(id, { type: "loading", message: "Again", duration: 0 });
    vi.advanceTimersByTime(10_000);
    expect(useToastStore.getState().toasts).toMatchObject([{ id, type: "loading", message: "Again" }]);
  });

  it("an update of only the text keeps the timer", () => {
    const id = toast.info("a");
    vi.advanceTimersByTime(3000);
    updateToast(id, { message: "b" });
    vi.advanceTimersByTime(1000);
    expect(ids()).toEqual([]);
  });
});

describe("ToastContainer", () => {
  it("draws nothing while empty and lists toasts in order of adding", () => {
    const { container } = render(<ToastContainer />);
    expect(container).toBeEmptyDOMElement();
    act(() => {
      toast.error("Failed", "Install");
      toast.loading("Working");
    });
    const region = screen.getByRole("region", { name: "Notifications" });
    const items = region.querySelectorAll(".toast-item");
    expect(Array.from(items, (el) => el.className)).toEqual(["toast-item toast-error", "toast-item toast-loading"]);
    expect(items[0]).toHaveAttribute("aria-live", "assertive");
    expect(items[1]).toHaveAttribute("aria-live", "polite");
    expect(within(items[0] as HTMLElement).getByText("Install").tagName).toBe("STRONG");
    expect(within(items[0] as HTMLElement).getByRole("button", { name: "Dismiss" })).toBeInTheDocument();
    expect(within(items[1] as HTMLElement).queryByRole("button")).toBeNull();
  });

  it("holds each toast out of sight until the faces its own text draws have loaded", async () => {
    const waits: { element: Element; done: () => void }[] = [];
    const fontsReady = vi.fn((element: Element) => new Promise<void>((done) => waits.push({ element, done })));
    render(<ToastContainer fontsReady={fontsReady} />);
    act(() => {
      toast.info("正在掃描檔案目錄", "掃描中");
    });
    const items = () => [...document.querySelectorAll(".toast-item")];
    expect(items().map((el) => el.classList.contains("is-fonts-pending"))).toEqual([true]);
    expect(waits.map(({ element }) => element.textContent)).toEqual(["掃描中正在掃描檔案目錄"]);
    await act(async () => waits[0]?.done());
    expect(items().map((el) => el.classList.contains("is-fonts-pending"))).toEqual([false]);

    // A later toast waits for its own text; the one shown stays shown, also
    // when its text changes.
    let second = "";
    act(() => {
      second = toast.info("Done");
      updateToast(ids()[0]!, { message: "未發現新檔案" });
    });
    expect(items().map((el) => el.classList.contains("is-fonts-pending"))).toEqual([false, true]);
    expect(waits.map(({ element }) => element.getAttribute("data-toast-id"))).toEqual([ids()[0], second]);
    await act(async () => waits[1]?.done());
    expect(items().map((el) => el.classList.contains("is-fonts-pending"))).toEqual([false, false]);
  });

  it("a loading toast updated to success goes 4 s after the update", () => {
    render(<ToastContainer />);
    let id = "";
    act(() => {
      id = toast.loading("Installing");
    });
    act(() => vi.advanceTimersByTime(20_000));
    act(() => updateToast(id, { type: "success", message: "Installed", duration: 4000 }));
    act(() => vi.advanceTimersByTime(3999));
    expect(screen.getByText("Installed")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("Installed")).toBeNull();
  });

  it("Dismiss removes the toast", async () => {
    vi.useRealTimers();
    render(<ToastContainer />);
    act(() => {
      toast.warning("Careful");
    });
    await userEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText("Careful")).toBeNull();
    dismissToast("toast-unknown");
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeShell } from "../../platform/fake";
import { makeDragPreview } from "./dragPreview";

const snapshot = vi.hoisted(() => ({ toPng: vi.fn() }));
vi.mock("html-to-image", () => ({ toPng: snapshot.toPng }));

describe("makeDragPreview", () => {
  afterEach(() => vi.restoreAllMocks());

  it("snapshots the element and has the back-end save it", async () => {
    snapshot.toPng.mockResolvedValue("data:image/png;base64,AAAA");
    const shell = installFakeShell();
    shell.answer("save_drag_preview", () => "/tmp/app/drag-preview.png");
    const element = document.createElement("div");
    expect(await makeDragPreview(element)).toBe("/tmp/app/drag-preview.png");
    expect(snapshot.toPng).toHaveBeenCalledWith(
      element,
      expect.objectContaining({ pixelRatio: 1, backgroundColor: "#17181c", skipFonts: true }),
    );
    expect(shell.calls.find((c) => c.name === "save_drag_preview")?.args).toEqual({ dataUrl: "data:image/png;base64,AAAA" });
  });

  it.each([
    ["no element", null, null],
    ["a failed snapshot", document.createElement("div"), new Error("tainted")],
  ])("gives an empty path for %s", async (_name, element, failure) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    if (failure) snapshot.toPng.mockRejectedValue(failure);
    expect(await makeDragPreview(element)).toBe("");
    if (failure) expect(warn).toHaveBeenCalledWith("makeDragPreview failed:", failure);
  });
});

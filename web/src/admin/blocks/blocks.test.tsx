import type { Editor } from "@tiptap/react";
import { configure, act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ContentBlock } from "../../market";
import { toastStore } from "../../lib";
import { blockSummary, missingBlockLanguages, moveBlock } from "./blockModel";
import { BlocksEditor } from "./BlocksEditor";
import { LocalizedImageField, singleImage } from "./fields";
import { RichTextMiniEditor } from "./RichTextMiniEditor";

// These views render whole forms; a loaded machine needs more than a second.
configure({ asyncUtilTimeout: 5000 });

const block = (type: string, data: Record<string, unknown>, id = `${type}-1`): ContentBlock => ({
  id,
  type: type as ContentBlock["type"],
  data,
});

describe("summaries and markers", () => {
  it.each([
    [block("heading", { text: { EN: "Only English" } }), "CN", "Only English"],
    [block("heading", { text: "" }), "CN", "(empty)"],
    [block("paragraph", { html: `<p>${"a".repeat(80)}</p>` }), "CN", "a".repeat(80)],
    [block("paragraph", { html: `<p>${"a".repeat(81)}</p>` }), "CN", `${"a".repeat(80)}…`],
    [block("paragraph", { html: "<p>Hello</p><p>  world </p>" }), "CN", "Hello world"],
    [block("comparison", { mode: "crossfade", beforeUrl: "b.png", afterUrl: "" }), "CN", "crossfade — b.png ↔ ?"],
    [block("comparison", { beforeUrl: { EN: "e.png" } }), "CN", "slider — e.png ↔ ?"],
    [block("faq", { items: [{ q: "", a: "" }] }), "CN", "1 question(s)"],
    [block("faq", { items: [] }), "CN", "0 question(s)"],
    [block("video", {}), "EN", "(empty)"],
  ])("%j in %s reads %j", (b, lang, text) => {
    expect(blockSummary(b, lang)).toBe(text);
  });

  it.each([
    [block("heading", { text: { CN: "中" } }), ["CN"], []],
    [block("heading", { text: { CN: "中" } }), ["CN", "EN"], ["EN"]],
    [block("heading", { text: "plain" }), ["CN", "EN"], []],
    [block("image", { url: { CN: "a.png" } }), ["CN", "EN"], []],
    [block("image", { url: "a.png", caption: { EN: "cap" } }), ["CN", "EN"], ["CN"]],
    [block("faq", { items: [] }), ["CN", "EN"], []],
    [block("faq", { items: [{ q: { CN: "q", EN: "q" }, a: { CN: "a" } }] }), ["CN", "EN"], ["EN"]],
    [block("video", { embedUrl: "https://x" }), ["CN", "EN"], []],
  ])("%j with %j misses %j", (b, declared, missing) => {
    expect(missingBlockLanguages(b, declared)).toEqual(missing);
  });

  it.each([
    [0, -1, null],
    [2, 3, null],
    [1, 1, null],
    [0, 2, ["b", "c", "a"]],
    [2, 0, ["c", "a", "b"]],
  ])("moving %d to %d", (from, to, result) => {
    expect(moveBlock(["a", "b", "c"], from, to)).toEqual(result);
  });
});

function Harness({
  initial,
  declared = ["CN", "EN"],
  lang = "CN",
  seen,
}: {
  initial: ContentBlock[];
  declared?: string[];
  lang?: string;
  seen?: (b: ContentBlock[]) => void;
}) {
  const [blocks, setBlocks] = useState(initial);
  return (
    <BlocksEditor
      blocks={blocks}
      lang={lang}
      declaredLangs={declared}
      onChange={(next) => {
        seen?.(next);
        setBlocks(next);
      }}
    />
  );
}

const ids = () =>
  Array.from(document.querySelectorAll("[data-block-index]"), (row) => row.querySelector(".admin-block-summary")!.textContent);

describe("blocks editor", () => {
  const three = [block("heading", { text: "One" }, "a"), block("heading", { text: "Two" }, "b"), block("heading", { text: "Three" }, "c")];

  afterEach(() => {
    delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  });

  it("disables moves at the ends, removes at once and adds in type order", () => {
    render(<Harness initial={three} />);
    const up = screen.getAllByRole("button", { name: "Move up" });
    const down = screen.getAllByRole("button", { name: "Move down" });
    expect(up[0]).toBeDisabled();
    expect(down[2]).toBeDisabled();
    fireEvent.click(down[0]!);
    expect(ids()).toEqual(["Two", "One", "Three"]);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove block" })[0]!);
    expect(ids()).toEqual(["One", "Three"]);
    const add = Array.from(document.querySelectorAll(".admin-blocks-add button"), (b) => b.textContent);
    expect(add).toEqual(["Heading", "Paragraph", "Image", "Before / After", "Video", "FAQ"]);
    fireEvent.click(screen.getByRole("button", { name: "FAQ" }));
    expect(ids().at(-1)).toBe("1 question(s)");
    expect(screen.getByPlaceholderText("Question")).toBeInTheDocument();
  });

  it("moves a dragged block live to the row under the pointer", () => {
    const seen = vi.fn();
    render(<Harness initial={three} seen={seen} />);
    const rows = Array.from(document.querySelectorAll<HTMLElement>("[data-block-index]"));
    const grip = rows[0]!.querySelector<HTMLElement>(".admin-block-grip")!;
    let under: Element = rows[0]!;
    (document as { elementFromPoint: (x: number, y: number) => Element | null }).elementFromPoint = () => under;
    fireEvent.pointerDown(grip, { pointerId: 1 });
    fireEvent.pointerMove(grip, { pointerId: 1, clientX: 1, clientY: 1 });
    expect(seen).not.toHaveBeenCalled();
    under = rows[2]!.querySelector(".admin-block-summary")!;
    fireEvent.pointerMove(grip, { pointerId: 1, clientX: 1, clientY: 50 });
    expect(ids()).toEqual(["Two", "Three", "One"]);
    fireEvent.pointerUp(grip, { pointerId: 1 });
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it("turns a plain text into a map when typed on EN", async () => {
    const seen = vi.fn();
    render(<Harness initial={[block("heading", { text: "旧标题" }, "h")]} lang="EN" seen={seen} />);
    fireEvent.click(screen.getByRole("button", { name: "Edit block" }));
    fireEvent.change(screen.getByPlaceholderText("Section heading"), { target: { value: "Title" } });
    expect(seen.mock.calls.at(-1)![0][0].data).toEqual({ text: { CN: "旧标题", EN: "Title" } });
  });

  it("shows an unknown block by its type and keeps it", () => {
    const seen = vi.fn();
    render(<Harness initial={[block("gallery", { x: 1 }, "g"), ...three]} seen={seen} />);
    expect(screen.getByText("gallery")).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole("button", { name: "Remove block" })[1]!);
    expect(seen.mock.calls[0]![0][0]).toEqual(block("gallery", { x: 1 }, "g"));
  });
});

describe("per-language images", () => {
  it("switches to a map with the current address and back to the first filled entry", () => {
    const changes: unknown[] = [];
    function Field() {
      const [value, setValue] = useState<unknown>("https://img/u.png");
      return (
        <LocalizedImageField
          value={value as string}
          onChange={(v) => {
            changes.push(v);
            setValue(v);
          }}
          buttonLabel="Upload"
          uploadingLabel="Uploading…"
        />
      );
    }
    render(<Field />);
    fireEvent.click(screen.getByRole("button", { name: /per-language image/ }));
    expect(changes.at(-1)).toEqual({ CN: "https://img/u.png" });
    fireEvent.change(screen.getByLabelText("Upload 中文"), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText("Upload English"), { target: { value: "https://img/en.png" } });
    fireEvent.click(screen.getByRole("button", { name: /one image for all languages/ }));
    expect(changes.at(-1)).toBe("https://img/en.png");
    expect(singleImage({})).toBe("");
  });
});

describe("paragraph editor", () => {
  it("keeps its selection while typing into a paragraph that holds a table", async () => {
    let editor: Editor | null = null;
    let setContentCalls = 0;
    function Paragraph() {
      const [value, setValue] = useState("<p>Intro</p><table><tbody><tr><th><p>a</p></th></tr><tr><td><p>b</p></td></tr></tbody></table>");
      return <RichTextMiniEditor value={value} onChange={(html) => setValue(sanitize(html))} onEditor={(e) => (editor = e)} />;
    }
    const { sanitizeArticleHtml: sanitize } = await import("../../hub");
    render(<Paragraph />);
    await waitFor(() => expect(editor).not.toBeNull());
    const original = editor!.commands.setContent;
    editor!.commands.setContent = ((...args: Parameters<typeof original>) => {
      setContentCalls += 1;
      return original(...args);
    }) as typeof original;
    act(() => {
      editor!.commands.setTextSelection(3);
    });
    for (const ch of "xyz") {
      act(() => {
        editor!.commands.insertContent(ch);
      });
    }
    expect(setContentCalls).toBe(0);
    expect(editor!.getText()).toContain("Inxyztro");
    expect(editor!.state.selection.from).toBe(6);
  });

  it("reports an empty document as an empty text and refuses a bare host", async () => {
    let editor: Editor | null = null;
    const onChange = vi.fn();
    render(<RichTextMiniEditor value="<p>x</p>" onChange={onChange} onEditor={(e) => (editor = e)} />);
    await waitFor(() => expect(editor).not.toBeNull());
    act(() => {
      editor!.commands.clearContent(true);
    });
    expect(onChange).toHaveBeenLastCalledWith("");
    fireEvent.click(screen.getByRole("button", { name: "Link" }));
    const field = screen.getByPlaceholderText("https://…");
    fireEvent.change(field, { target: { value: "ivra.example" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(toastStore.getState().toasts.at(-1)!.message).toBe("链接需要 http(s):// 开头");
    expect(within(document.querySelector(".admin-note-linkbar")!).getByRole("button", { name: "Remove link" })).toBeDisabled();
  });
});

describe("image field preview", () => {
  it("shows a picture that does not load as a small frame, and tries a new address again", async () => {
    const { ImageUrlField } = await import("./fields");
    const view = render(<ImageUrlField value="https://img.test/gone.png" onChange={() => {}} buttonLabel="上传" uploadingLabel="上传中" />);
    const picture = view.container.querySelector("img.admin-image-preview")!;
    fireEvent.error(picture);
    expect(view.container.querySelector("img.admin-image-preview")).toBeNull();
    expect(screen.getByRole("img", { name: "图片加载失败" })).toHaveClass("admin-image-preview-failed");
    view.rerender(<ImageUrlField value="https://img.test/new.png" onChange={() => {}} buttonLabel="上传" uploadingLabel="上传中" />);
    expect(view.container.querySelector("img.admin-image-preview")).toHaveAttribute("src", "https://img.test/new.png");
  });
});

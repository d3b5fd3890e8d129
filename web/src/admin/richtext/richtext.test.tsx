import { Editor } from "@tiptap/core";
import { configure, act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { builtinStories, type ArticleBlock, type Story } from "../../hub";
import { registerAuthCallbacks, toastStore } from "../../lib";
import { makerService } from "../../test/service";
import {
  blocksToDocument,
  documentToBlocks,
  importedBlocksToDocument,
  importedPictureSource,
  parseNotionHtml,
  relativeImageCount,
} from "./convert";
import { NotePane, applyLink } from "./NotePane";
import { importNotionPage } from "./notionApi";
import { NotionPreview, NOTION_PREVIEW_DEBOUNCE_MS } from "./NotionPreview";
import { noteExtensions } from "./schema";

// These views render whole forms; a loaded machine needs more than a second.
configure({ asyncUtilTimeout: 5000 });

const editors: Editor[] = [];
function makeEditor(content: unknown = { type: "doc", content: [] }): Editor {
  const editor = new Editor({ extensions: noteExtensions(), content: content as never });
  editors.push(editor);
  return editor;
}
afterEach(() => {
  while (editors.length) editors.pop()!.destroy();
});

const through = (blocks: unknown) => documentToBlocks(makeEditor(blocksToDocument(blocks)).getJSON());

describe("blocks and documents", () => {
  const roundTrips: Array<[string, unknown[], ArticleBlock[]]> = [
    [
      "heading, paragraph, divider",
      [{ type: "heading", level: 2, text: "A" }, { type: "paragraph", text: "b" }, { type: "divider" }],
      [{ type: "heading", level: 2, text: "A" }, { type: "paragraph", text: "b" }, { type: "divider" }],
    ],
    ["a level-4 heading becomes level 2", [{ type: "heading", level: 4, text: "Deep" }], [{ type: "heading", level: 2, text: "Deep" }]],
    [
      "callout with an unknown tone",
      [{ type: "callout", tone: "pink", icon: "", text: " Note " }],
      [{ type: "callout", tone: "default", icon: "•", text: "Note" }],
    ],
    [
      "link",
      [{ type: "link", href: "https://ivra.example/a", text: "Read" }],
      [{ type: "link", href: "https://ivra.example/a", text: "Read" }],
    ],
    [
      "image with a caption",
      [{ type: "image", src: "https://img.example/a.png", caption: "Cap" }],
      [{ type: "image", src: "https://img.example/a.png", caption: "Cap" }],
    ],
    [
      "table with headers",
      [
        {
          type: "table",
          headers: ["h1", "h2"],
          rows: [
            ["a", "b"],
            ["", ""],
          ],
        },
      ],
      [{ type: "table", headers: ["h1", "h2"], rows: [["a", "b"]] }],
    ],
    ["table of empty cells", [{ type: "table", headers: [], rows: [["", ""]] }], []],
    [
      "columns, an empty one dropped",
      [{ type: "columns", columns: [[{ type: "paragraph", text: "L" }], [{ type: "paragraph", text: " " }]] }],
      [{ type: "columns", columns: [[{ type: "paragraph", text: "L" }]] }],
    ],
    [
      "ordered list, empty items dropped",
      [{ type: "list", ordered: true, items: ["one", "", "two"] }],
      [{ type: "list", ordered: true, items: ["one", "two"] }],
    ],
    [
      "unknown and malformed blocks skipped",
      [{ type: "video", src: "x" }, null, "text", { type: "paragraph", text: "" }, { type: "paragraph", text: "kept" }],
      [{ type: "paragraph", text: "kept" }],
    ],
  ];
  it.each(roundTrips)("%s", (_name, blocks, expected) => {
    expect(through(blocks)).toEqual(expected);
  });

  it("reads a missing or non-list body as an empty document", () => {
    expect(blocksToDocument(undefined)).toEqual({ type: "doc", content: [] });
    expect(blocksToDocument({ type: "paragraph" })).toEqual({ type: "doc", content: [] });
  });

  it("keeps a paragraph's text but not its marks, and a link only when it is the whole paragraph", () => {
    const editor = makeEditor(
      '<p>plain <strong>bold</strong> end</p><p><a href="https://x.example">whole</a></p><p>see <a href="https://x.example">here</a></p>',
    );
    expect(documentToBlocks(editor.getJSON())).toEqual([
      { type: "paragraph", text: "plain bold end" },
      { type: "link", text: "whole", href: "https://x.example" },
      { type: "paragraph", text: "see here" },
    ]);
  });

  it("keeps a quotation's text as paragraphs", () => {
    const editor = makeEditor("<blockquote><p>quoted words</p></blockquote>");
    expect(documentToBlocks(editor.getJSON())).toEqual([{ type: "paragraph", text: "quoted words" }]);
  });

  it("skips nodes it does not know", () => {
    expect(
      documentToBlocks({ type: "doc", content: [{ type: "codeBlock", content: [{ type: "text", text: "x" }] }, { type: "mystery" }] }),
    ).toEqual([]);
  });
});

describe("Notion HTML", () => {
  const EXPORT = `<html><body><article><div class="page-body">
    <h2>Title</h2>
    <figure class="block-color-teal_background callout"><div style="font-size:1.5em"><span class="icon">💡</span></div><div style="width:100%"><p>Keep it clean</p></div></figure>
    <figure class="image"><a href="a%20b.png"><img src="a%20b.png"/></a><figcaption>First</figcaption></figure>
    <figure class="image"><img src="images/two.jpg"/></figure>
    <figure class="image"><img src="https://cdn.example/three.png"/></figure>
    <div class="column-list"><div class="column"><p>left</p></div><div class="column"><p>right</p></div></div>
    <script>window.__pasted = true</script>
  </div></article></body></html>`;

  it("reads callouts, pictures and columns with the schema's rules", () => {
    const editor = makeEditor();
    const { document, body } = parseNotionHtml(EXPORT, editor.schema);
    expect(document).not.toBeNull();
    const blocks = documentToBlocks(document);
    expect(blocks).toEqual([
      { type: "heading", level: 2, text: "Title" },
      { type: "callout", tone: "teal", icon: "💡", text: "Keep it clean" },
      { type: "image", src: "https://cdn.example/three.png" },
      { type: "columns", columns: [[{ type: "paragraph", text: "left" }], [{ type: "paragraph", text: "right" }]] },
    ]);
    // The relative pictures are left out and counted for the user to upload again.
    expect(relativeImageCount(body)).toBe(2);
    expect((window as { __pasted?: boolean }).__pasted).toBeUndefined();
  });

  // An import keeps a picture only at a web address or as a data picture,
  // pasted or fetched through the service, at the top or inside columns.
  it.each([
    ["https://cdn.example/a.png", true],
    ["HTTP://cdn.example/a.png", true],
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["javascript:alert(1)", false],
    ["JaVaScRiPt:alert(1)", false],
    [" javascript:alert(1)", false],
    ["data:text/html;base64,PHNjcmlwdD4=", false],
    ["file:///etc/passwd", false],
    ["ivra://localhost/index.html?window=admin", false],
    ["vbscript:x", false],
    ["//cdn.example/a.png", false],
    ["images/two.jpg", false],
  ])("imports the picture %j: %s", (src, kept) => {
    expect(importedPictureSource(src) !== null).toBe(kept);
    const pasted = parseNotionHtml(`<p>text</p><figure class="image"><img src="${src}"/></figure>`, makeEditor().schema);
    const fromPaste = documentToBlocks(pasted.document).filter((b) => b.type === "image");
    expect(fromPaste.length).toBe(kept ? 1 : 0);
    const fetched = importedBlocksToDocument([
      { type: "paragraph", text: "text" },
      { type: "image", src },
      { type: "columns", columns: [[{ type: "image", src }], [{ type: "paragraph", text: "right" }]] },
    ]);
    const images = JSON.stringify(fetched).match(/"type":"image"/g) ?? [];
    expect(images.length).toBe(kept ? 2 : 0);
  });

  it.each([["<p></p>"], ["<html><body></body></html>"], ["<div><span></span></div>"]])("finds no document in %j", (html) => {
    expect(parseNotionHtml(html, makeEditor().schema).document).toBeNull();
  });

  it("does not render a picture address that fails the check", () => {
    const editor = makeEditor({
      type: "doc",
      content: [
        { type: "image", attrs: { src: "javascript:alert(1)" } },
        { type: "image", attrs: { src: "https://ok.example/a.png" } },
      ],
    });
    const html = editor.getHTML();
    expect(html).not.toContain("javascript:");
    expect(html).toContain('src="https://ok.example/a.png"');
  });
});

describe("links", () => {
  it.each([
    ["", "先输入链接 URL", false],
    ["  ", "先输入链接 URL", false],
    ["ivra.example", "链接需要 http(s):// 开头", false],
    ["javascript:alert(1)", "链接需要 http(s):// 开头", false],
    ["HTTPS://ivra.example/x", null, true],
  ])("address %j", (address, message, applied) => {
    const editor = makeEditor("<p>word</p>");
    editor.commands.setTextSelection({ from: 1, to: 5 });
    expect(applyLink(editor, address)).toBe(applied);
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual(message ? [message] : []);
    const blocks = documentToBlocks(editor.getJSON());
    expect(blocks[0]!.type).toBe(applied ? "link" : "paragraph");
  });

  it("writes links that open apart from the page and never a script address", () => {
    const editor = makeEditor('<p><a href="https://a.example">a</a> <a href="javascript:alert(1)">b</a></p>');
    const html = editor.getHTML();
    expect(html).toContain('rel="noopener noreferrer"');
    expect(html).toContain('target="_blank"');
    expect(html).not.toContain("javascript:");
  });
});

describe("NotePane", () => {
  it("reports the blocks after an edit and none when it is emptied", async () => {
    const changes: Array<ArticleBlock[] | undefined> = [];
    let editor: import("@tiptap/react").Editor | null = null;
    render(
      <NotePane
        initialBlocks={[{ type: "paragraph", text: "hello" }]}
        placeholder="p"
        onBlocksChange={(b) => changes.push(b)}
        onEditor={(e) => (editor = e)}
      />,
    );
    await waitFor(() => expect(editor).not.toBeNull());
    act(() => {
      editor!.chain().focus("end").insertContent(" world").run();
    });
    expect(changes.at(-1)).toEqual([{ type: "paragraph", text: "hello world" }]);
    act(() => {
      editor!.commands.clearContent(true);
    });
    expect(changes.at(-1)).toBeUndefined();
    expect(screen.getByRole("toolbar", { name: "正文工具栏" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "撤销" })).toBeEnabled();
  });
});

describe("NotionPreview", () => {
  const PAGE = "https://www.notion.so/Night-0123456789abcdef0123456789abcdef";
  const OTHER = "https://www.notion.so/News-fedcba9876543210fedcba9876543210";

  function staff() {
    const { token } = makerService().session("staff@ivra.example");
    registerAuthCallbacks(
      () => token,
      () => {},
    );
  }
  function post(patch: Partial<Story>): Story {
    return { ...builtinStories()[1]!, id: "p1", blocks: undefined, notionUrl: "", ...patch };
  }

  it("fetches once the address stops changing and marks nothing when the body is unchanged", async () => {
    await staff();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const updateField = vi.fn();
      const { rerender } = render(<NotionPreview post={post({ notionUrl: PAGE.slice(0, 30) })} updateField={updateField} />);
      rerender(<NotionPreview post={post({ notionUrl: PAGE })} updateField={updateField} />);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(NOTION_PREVIEW_DEBOUNCE_MS + 10);
      });
      await waitFor(() => expect(screen.getByText(/转换完成：6 块/)).toBeInTheDocument());
      expect(makerService().requests("/api/v1/admin/notion")).toHaveLength(1);
      expect(updateField).toHaveBeenCalledTimes(1);
      const blocks = updateField.mock.calls[0]![0].blocks;

      // Reopened with the body it already holds: nothing changes.
      const again = vi.fn();
      rerender(<NotionPreview key="b" post={post({ notionUrl: PAGE, blocks })} updateField={again} />);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(NOTION_PREVIEW_DEBOUNCE_MS + 10);
      });
      await waitFor(() => expect(makerService().requests("/api/v1/admin/notion")).toHaveLength(2));
      await waitFor(() => expect(screen.getByText(/转换完成：6 块/)).toBeInTheDocument());
      expect(again).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it("ignores the answer for an address that has since changed", async () => {
    await staff();
    makerService().addFault({ path: "/api/v1/admin/notion/import", delayMs: 400 });
    const updateField = vi.fn();
    const { rerender } = render(<NotionPreview post={post({ notionUrl: PAGE })} updateField={updateField} />);
    await waitFor(() => expect(makerService().requests("/api/v1/admin/notion")).toHaveLength(1), { timeout: 2000 });
    rerender(<NotionPreview post={post({ notionUrl: OTHER })} updateField={updateField} />);
    await waitFor(() => expect(screen.getByText(/转换完成：3 块/)).toBeInTheDocument(), { timeout: 3000 });
    await new Promise((r) => setTimeout(r, 300));
    expect(updateField.mock.calls.map((c) => c[0].blocks[0].text)).toEqual(["What's new"]);
    expect(screen.getByText("1 张图片下载失败（保留原 URL）")).toBeInTheDocument();
  });

  it("keeps only the typed blocks of the service's answer", async () => {
    await staff();
    const blocks = [{ id: "a", type: "paragraph", text: "kept" }, { id: "b", text: "no type" }, { id: "c", type: 3 }, "text", null];
    makerService().addFault({
      path: "/api/v1/admin/notion/import",
      body: JSON.stringify({ blocks, stats: { blockCount: 5 } }),
      contentType: "application/json",
    });
    const answer = await importNotionPage(PAGE);
    expect(answer.blocks).toEqual([{ id: "a", type: "paragraph", text: "kept" }]);
  });

  it.each([
    { newer: "still running", fault: { delayMs: 1500 } },
    { newer: "failed", fault: { status: 500, code: "BOOM", message: "down" } },
  ])("going back to the shown page while a newer fetch is $newer shows that page again", async ({ fault }) => {
    await staff();
    const updateField = vi.fn();
    const { rerender } = render(<NotionPreview post={post({ notionUrl: PAGE })} updateField={updateField} />);
    await waitFor(() => expect(screen.getByText(/转换完成：6 块/)).toBeInTheDocument());
    makerService().addFault({ path: "/api/v1/admin/notion/import", ...fault });
    rerender(<NotionPreview post={post({ notionUrl: OTHER })} updateField={updateField} />);
    if (fault.status) await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("down"));
    else await waitFor(() => expect(makerService().requests("/api/v1/admin/notion")).toHaveLength(2));
    rerender(<NotionPreview post={post({ notionUrl: PAGE })} updateField={updateField} />);
    await waitFor(() => expect(screen.getByText(/转换完成：6 块/)).toBeInTheDocument());
    expect(screen.queryByText(/正在从 Notion 拉取内容/)).toBeNull();
  });

  it("shows the service's refusal and parses a result to local blocks", async () => {
    await staff();
    const updateField = vi.fn();
    const { rerender } = render(<NotionPreview post={post({ notionUrl: "https://example.com/x" })} updateField={updateField} />);
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("转换失败：url must be a Notion page address"), {
      timeout: 2000,
    });
    rerender(<NotionPreview post={post({ notionUrl: OTHER })} updateField={updateField} />);
    await waitFor(() => expect(screen.getByRole("button", { name: "解析到本地" })).toBeEnabled(), { timeout: 2000 });
    fireEvent.click(screen.getByRole("button", { name: "解析到本地" }));
    expect(updateField).toHaveBeenLastCalledWith({ blocks: expect.any(Array), contentSource: "local" });
    expect(toastStore.getState().toasts.at(-1)!.message).toBe("已解析 3 块，切换到本地编辑模式");
  });
});

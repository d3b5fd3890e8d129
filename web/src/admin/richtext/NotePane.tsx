// One rich-text pane of a post's body: the editor, its toolbar, the link
// field, picture upload and the two Notion imports.

import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import type { JSONContent } from "@tiptap/core";
import { FileCode, ImagePlus, Link2, NotebookText } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import type { ArticleBlock } from "../../hub";
import { toast } from "../../lib";
import { blocksToDocument, documentToBlocks, importedBlocksToDocument } from "./convert";
import { HtmlPasteDialog, NotionImportDialog } from "./ImportDialogs";
import { noteExtensions } from "./schema";
import { LinkBar, ToolGroups, formatTool, insertUploadedPicture, useToolState, type ToolButton } from "./Toolbar";

export { applyLink } from "./Toolbar";

export interface NotePaneProps {
  initialBlocks: ArticleBlock[] | undefined;
  placeholder: string;
  onBlocksChange: (blocks: ArticleBlock[] | undefined) => void;
  // Tests and the benchmark reach the editor through its commands.
  onEditor?: (editor: Editor | null) => void;
}

export function NotePane({ initialBlocks, placeholder, onBlocksChange, onEditor }: NotePaneProps) {
  const changeRef = useRef(onBlocksChange);
  changeRef.current = onBlocksChange;
  const editor = useEditor({
    extensions: noteExtensions(placeholder),
    content: blocksToDocument(initialBlocks),
    onUpdate: ({ editor: current }) => {
      const blocks = documentToBlocks(current.getJSON());
      changeRef.current(blocks.length ? blocks : undefined);
    },
  });

  useEffect(() => {
    onEditor?.(editor);
    return () => onEditor?.(null);
  }, [editor, onEditor]);

  const [linkOpen, setLinkOpen] = useState(false);
  const [notionOpen, setNotionOpen] = useState(false);
  const [htmlOpen, setHtmlOpen] = useState(false);
  const fileRef = useRef<HTMLInputElement>(null);

  const replaceContent = (document: JSONContent) => {
    editor?.commands.setContent(document, { emitUpdate: true });
  };

  const onPicture = async (file: File | undefined) => {
    if (file && editor) await insertUploadedPicture(editor, file, "图片已上传到服务器，保存文章后生效", fileRef.current);
  };

  return (
    <div className="admin-note-pane">
      {editor ? (
        <Toolbar
          editor={editor}
          linkOpen={linkOpen}
          onLink={() => setLinkOpen((open) => !open)}
          onPicture={() => fileRef.current?.click()}
          onNotion={() => setNotionOpen(true)}
          onHtml={() => setHtmlOpen(true)}
        />
      ) : null}
      {editor && linkOpen ? <LinkBar editor={editor} onClose={() => setLinkOpen(false)} removeLabel="移除链接" closeLabel="关闭" /> : null}
      <EditorContent editor={editor} className="admin-note-editor ivra-font-article" />
      <input
        ref={fileRef}
        type="file"
        accept="image/*"
        hidden
        aria-label="插入图片（上传到服务器）"
        onChange={(event) => void onPicture(event.target.files?.[0])}
      />
      {notionOpen ? (
        <NotionImportDialog
          onClose={() => setNotionOpen(false)}
          onImport={(blocks) => {
            replaceContent(importedBlocksToDocument(blocks));
            setNotionOpen(false);
            toast.success(`已导入 ${blocks.length} 块——保存后生效`);
          }}
        />
      ) : null}
      {htmlOpen && editor ? (
        <HtmlPasteDialog
          schema={editor.schema}
          onClose={() => setHtmlOpen(false)}
          onImport={(document, relative) => {
            replaceContent(document);
            setHtmlOpen(false);
            const count = document.content?.length ?? 0;
            toast.success(`已导入 ${count} 块${relative > 0 ? `（${relative} 张图片为相对路径，需重新上传）` : ""}`);
          }}
        />
      ) : null}
    </div>
  );
}

function Toolbar({
  editor,
  linkOpen,
  onLink,
  onPicture,
  onNotion,
  onHtml,
}: {
  editor: Editor;
  linkOpen: boolean;
  onLink: () => void;
  onPicture: () => void;
  onNotion: () => void;
  onHtml: () => void;
}) {
  const state = useToolState(editor);
  const tool = (name: Parameters<typeof formatTool>[2], label: string) => formatTool(editor, state, name, label);
  const groups: ToolButton[][] = [
    [tool("h1", "一级标题"), tool("h2", "二级标题"), tool("h3", "三级标题")],
    [
      tool("bold", "粗体"),
      tool("italic", "斜体"),
      tool("strike", "删除线"),
      { label: "链接", icon: <Link2 size={15} />, active: state.link || linkOpen, run: onLink },
    ],
    [
      tool("bullet", "无序列表"),
      tool("ordered", "有序列表"),
      tool("quote", "引用"),
      { ...tool("table", "插入表格"), active: undefined },
      tool("rule", "分割线"),
    ],
    [
      { label: "插入图片（上传到服务器）", icon: <ImagePlus size={15} />, run: onPicture },
      { label: "从 Notion URL 导入", icon: <NotebookText size={15} />, run: onNotion },
      { label: "导入 Notion HTML", icon: <FileCode size={15} />, run: onHtml },
    ],
    [tool("undo", "撤销"), tool("redo", "重做")],
  ];
  return <ToolGroups groups={groups} label="正文工具栏" />;
}

// One rich-text pane of a post's body: the editor, its toolbar, the link
// field, picture upload and the two Notion imports.

import { EditorContent, useEditor, useEditorState, type Editor } from "@tiptap/react";
import type { JSONContent } from "@tiptap/core";
import {
  Bold,
  FileCode,
  Heading1,
  Heading2,
  Heading3,
  ImagePlus,
  Italic,
  Link2,
  List,
  ListOrdered,
  Minus,
  NotebookText,
  Quote,
  Redo2,
  Strikethrough,
  Table,
  Undo2,
} from "lucide-react";
import { useEffect, useRef, useState } from "react";

import type { ArticleBlock } from "../../hub";
import { toast } from "../../lib";
import { uploadAdminImage } from "../adminApi";
import { errorText } from "../parts";
import { blocksToDocument, documentToBlocks } from "./convert";
import { HtmlPasteDialog, NotionImportDialog } from "./ImportDialogs";
import { noteExtensions } from "./schema";
import { LinkBar, ToolGroups, type ToolButton } from "./Toolbar";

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
    if (!file || !editor) return;
    try {
      const { url } = await uploadAdminImage(file);
      editor.chain().focus().insertContent({ type: "image", attrs: { src: url, alt: "" } }).run();
      toast.success("图片已上传到服务器，保存文章后生效");
    } catch (error) {
      toast.error(errorText(error, "图片上传失败"));
    } finally {
      if (fileRef.current) fileRef.current.value = "";
    }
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
            replaceContent(blocksToDocument(blocks));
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
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      h1: e.isActive("heading", { level: 1 }),
      h2: e.isActive("heading", { level: 2 }),
      h3: e.isActive("heading", { level: 3 }),
      bold: e.isActive("bold"),
      italic: e.isActive("italic"),
      strike: e.isActive("strike"),
      link: e.isActive("link"),
      bullet: e.isActive("bulletList"),
      ordered: e.isActive("orderedList"),
      quote: e.isActive("blockquote"),
      canUndo: e.can().undo(),
      canRedo: e.can().redo(),
    }),
  });
  const chain = () => editor.chain().focus();
  const groups: ToolButton[][] = [
    [
      { label: "一级标题", icon: <Heading1 size={15} />, active: state.h1, run: () => chain().toggleHeading({ level: 1 }).run() },
      { label: "二级标题", icon: <Heading2 size={15} />, active: state.h2, run: () => chain().toggleHeading({ level: 2 }).run() },
      { label: "三级标题", icon: <Heading3 size={15} />, active: state.h3, run: () => chain().toggleHeading({ level: 3 }).run() },
    ],
    [
      { label: "粗体", icon: <Bold size={15} />, active: state.bold, run: () => chain().toggleBold().run() },
      { label: "斜体", icon: <Italic size={15} />, active: state.italic, run: () => chain().toggleItalic().run() },
      { label: "删除线", icon: <Strikethrough size={15} />, active: state.strike, run: () => chain().toggleStrike().run() },
      { label: "链接", icon: <Link2 size={15} />, active: state.link || linkOpen, run: onLink },
    ],
    [
      { label: "无序列表", icon: <List size={15} />, active: state.bullet, run: () => chain().toggleBulletList().run() },
      { label: "有序列表", icon: <ListOrdered size={15} />, active: state.ordered, run: () => chain().toggleOrderedList().run() },
      { label: "引用", icon: <Quote size={15} />, active: state.quote, run: () => chain().toggleBlockquote().run() },
      { label: "插入表格", icon: <Table size={15} />, run: () => chain().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run() },
      { label: "分割线", icon: <Minus size={15} />, run: () => chain().setHorizontalRule().run() },
    ],
    [
      { label: "插入图片（上传到服务器）", icon: <ImagePlus size={15} />, run: onPicture },
      { label: "从 Notion URL 导入", icon: <NotebookText size={15} />, run: onNotion },
      { label: "导入 Notion HTML", icon: <FileCode size={15} />, run: onHtml },
    ],
    [
      { label: "撤销", icon: <Undo2 size={15} />, disabled: !state.canUndo, run: () => chain().undo().run() },
      { label: "重做", icon: <Redo2 size={15} />, disabled: !state.canRedo, run: () => chain().redo().run() },
    ],
  ];
  return <ToolGroups groups={groups} label="正文工具栏" />;
}

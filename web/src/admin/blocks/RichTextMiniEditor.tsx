// The rich-text editor of a paragraph block: the console's schema with its
// own toolbar. It reports HTML, or "" for an empty document.

import { EditorContent, useEditor, useEditorState, type Editor } from "@tiptap/react";
import {
  Bold,
  Heading1,
  Heading2,
  Heading3,
  ImagePlus,
  Italic,
  Link2,
  List,
  ListOrdered,
  Minus,
  Quote,
  Redo2,
  Strikethrough,
  Table,
  Undo2,
} from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { sanitizeArticleHtml } from "../../hub";
import { toast } from "../../lib";
import { uploadAdminImage } from "../adminApi";
import { errorText } from "../parts";
import { noteExtensions } from "../richtext/schema";
import { LinkBar, ToolGroups, type ToolButton } from "../richtext/Toolbar";

const htmlOf = (editor: Editor) => (editor.isEmpty ? "" : editor.getHTML());

export function RichTextMiniEditor({
  value,
  onChange,
  placeholder,
  onEditor,
}: {
  value: string;
  onChange: (html: string) => void;
  placeholder?: string;
  onEditor?: (editor: Editor | null) => void;
}) {
  const changeRef = useRef(onChange);
  changeRef.current = onChange;
  // What this editor last reported, cleaned as the block stores it.
  const reported = useRef<string | null>(null);
  const editor = useEditor({
    extensions: noteExtensions(placeholder ?? ""),
    content: value || "",
    onUpdate: ({ editor: current }) => {
      const html = htmlOf(current);
      reported.current = sanitizeArticleHtml(html);
      changeRef.current(html);
    },
  });

  useEffect(() => {
    onEditor?.(editor);
    return () => onEditor?.(null);
  }, [editor, onEditor]);

  // An outside value loads only when it is not what this editor reported:
  // the stored value is the sanitiser's output, never the raw HTML.
  useEffect(() => {
    if (!editor) return;
    if (value === reported.current) return;
    if (value === sanitizeArticleHtml(htmlOf(editor))) return;
    editor.commands.setContent(value || "", { emitUpdate: false });
    reported.current = null;
  }, [editor, value]);

  const [linkOpen, setLinkOpen] = useState(false);
  const fileRef = useRef<HTMLInputElement>(null);

  const onPicture = async (file: File | undefined) => {
    if (!file || !editor) return;
    try {
      const { url } = await uploadAdminImage(file);
      editor.chain().focus().insertContent({ type: "image", attrs: { src: url, alt: "" } }).run();
      toast.success("图片已插入");
    } catch (error) {
      toast.error(errorText(error, "图片上传失败"));
    } finally {
      if (fileRef.current) fileRef.current.value = "";
    }
  };

  return (
    <div className="admin-note-pane admin-mini-editor">
      {editor ? <MiniToolbar editor={editor} linkOpen={linkOpen} onLink={() => setLinkOpen((o) => !o)} onPicture={() => fileRef.current?.click()} /> : null}
      {editor && linkOpen ? <LinkBar editor={editor} onClose={() => setLinkOpen(false)} removeLabel="Remove link" closeLabel="Close" removeDisabled={!editor.isActive("link")} /> : null}
      <EditorContent editor={editor} className="admin-note-editor ivra-font-article" />
      <input ref={fileRef} type="file" accept="image/*" hidden aria-label="Insert image (upload)" onChange={(e) => void onPicture(e.target.files?.[0])} />
    </div>
  );
}

function MiniToolbar({ editor, linkOpen, onLink, onPicture }: { editor: Editor; linkOpen: boolean; onLink: () => void; onPicture: () => void }) {
  const s = useEditorState({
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
      table: e.isActive("table"),
      canUndo: e.can().undo(),
      canRedo: e.can().redo(),
    }),
  });
  const chain = () => editor.chain().focus();
  const groups: ToolButton[][] = [
    [
      { label: "Heading 1", icon: <Heading1 size={15} />, active: s.h1, run: () => chain().toggleHeading({ level: 1 }).run() },
      { label: "Heading 2", icon: <Heading2 size={15} />, active: s.h2, run: () => chain().toggleHeading({ level: 2 }).run() },
      { label: "Heading 3", icon: <Heading3 size={15} />, active: s.h3, run: () => chain().toggleHeading({ level: 3 }).run() },
    ],
    [
      { label: "Bold", icon: <Bold size={15} />, active: s.bold, run: () => chain().toggleBold().run() },
      { label: "Italic", icon: <Italic size={15} />, active: s.italic, run: () => chain().toggleItalic().run() },
      { label: "Strikethrough", icon: <Strikethrough size={15} />, active: s.strike, run: () => chain().toggleStrike().run() },
      { label: "Link", icon: <Link2 size={15} />, active: s.link || linkOpen, run: onLink },
    ],
    [
      { label: "Bullet list", icon: <List size={15} />, active: s.bullet, run: () => chain().toggleBulletList().run() },
      { label: "Ordered list", icon: <ListOrdered size={15} />, active: s.ordered, run: () => chain().toggleOrderedList().run() },
      { label: "Quote", icon: <Quote size={15} />, active: s.quote, run: () => chain().toggleBlockquote().run() },
      { label: "Insert table", icon: <Table size={15} />, active: s.table, run: () => chain().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run() },
      { label: "Horizontal rule", icon: <Minus size={15} />, run: () => chain().setHorizontalRule().run() },
      { label: "Insert image (upload)", icon: <ImagePlus size={15} />, run: onPicture },
    ],
    [
      { label: "Undo", icon: <Undo2 size={15} />, disabled: !s.canUndo, run: () => chain().undo().run() },
      { label: "Redo", icon: <Redo2 size={15} />, disabled: !s.canRedo, run: () => chain().redo().run() },
    ],
  ];
  return <ToolGroups groups={groups} label="Paragraph toolbar" />;
}

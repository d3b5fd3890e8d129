// The rich-text editor of a paragraph block: the console's schema with its
// own toolbar. It reports HTML, or "" for an empty document.

import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import { ImagePlus, Link2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { sanitizeArticleHtml } from "../../hub";
import { noteExtensions } from "../richtext/schema";
import { LinkBar, ToolGroups, formatTool, insertUploadedPicture, useToolState, type ToolButton } from "../richtext/Toolbar";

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
    if (file && editor) await insertUploadedPicture(editor, file, "图片已插入", fileRef.current);
  };

  return (
    <div className="admin-note-pane admin-mini-editor">
      {editor ? (
        <MiniToolbar editor={editor} linkOpen={linkOpen} onLink={() => setLinkOpen((o) => !o)} onPicture={() => fileRef.current?.click()} />
      ) : null}
      {editor && linkOpen ? (
        <LinkBar
          editor={editor}
          onClose={() => setLinkOpen(false)}
          removeLabel="Remove link"
          closeLabel="Close"
          removeDisabled={!editor.isActive("link")}
        />
      ) : null}
      <EditorContent editor={editor} className="admin-note-editor ivra-font-article" />
      <input
        ref={fileRef}
        type="file"
        accept="image/*"
        hidden
        aria-label="Insert image (upload)"
        onChange={(e) => void onPicture(e.target.files?.[0])}
      />
    </div>
  );
}

function MiniToolbar({
  editor,
  linkOpen,
  onLink,
  onPicture,
}: {
  editor: Editor;
  linkOpen: boolean;
  onLink: () => void;
  onPicture: () => void;
}) {
  const state = useToolState(editor);
  const tool = (name: Parameters<typeof formatTool>[2], label: string) => formatTool(editor, state, name, label);
  const groups: ToolButton[][] = [
    [tool("h1", "Heading 1"), tool("h2", "Heading 2"), tool("h3", "Heading 3")],
    [
      tool("bold", "Bold"),
      tool("italic", "Italic"),
      tool("strike", "Strikethrough"),
      { label: "Link", icon: <Link2 size={15} />, active: state.link || linkOpen, run: onLink },
    ],
    [
      tool("bullet", "Bullet list"),
      tool("ordered", "Ordered list"),
      tool("quote", "Quote"),
      tool("table", "Insert table"),
      tool("rule", "Horizontal rule"),
      { label: "Insert image (upload)", icon: <ImagePlus size={15} />, run: onPicture },
    ],
    [tool("undo", "Undo"), tool("redo", "Redo")],
  ];
  return <ToolGroups groups={groups} label="Paragraph toolbar" />;
}

// The pieces both rich-text toolbars share: groups of tool buttons with
// separators between them, and the link field under the toolbar.

import { useEditorState, type Editor } from "@tiptap/react";
import {
  Bold,
  Heading1,
  Heading2,
  Heading3,
  Italic,
  List,
  ListOrdered,
  Minus,
  Quote,
  Redo2,
  Strikethrough,
  Table,
  Undo2,
  Unlink,
  X,
} from "lucide-react";
import { Fragment, useState, type ReactNode } from "react";

import { errorMessage, toast } from "../../lib";
import { uploadAdminImage } from "../adminApi";
import { isHttpAddress } from "./schema";

export interface ToolButton {
  label: string;
  icon: ReactNode;
  run: () => void;
  active?: boolean;
  disabled?: boolean;
}

export function ToolGroups({ groups, label }: { groups: ToolButton[][]; label: string }) {
  return (
    <div className="admin-note-toolbar" role="toolbar" aria-label={label}>
      {groups.map((group, index) => (
        <Fragment key={index}>
          {index > 0 ? <span className="admin-note-separator" role="separator" /> : null}
          {group.map((button) => (
            <button
              key={button.label}
              type="button"
              className={`admin-note-tool${button.active ? " is-active" : ""}`}
              title={button.label}
              aria-label={button.label}
              aria-pressed={button.active === undefined ? undefined : button.active}
              disabled={button.disabled}
              onMouseDown={(event) => event.preventDefault()}
              onClick={button.run}
            >
              {button.icon}
            </button>
          ))}
        </Fragment>
      ))}
    </div>
  );
}

// Sets the link over the linked word or the selection; false when refused.
export function applyLink(editor: Editor, address: string): boolean {
  const href = address.trim();
  if (!href) {
    toast.error("先输入链接 URL");
    return false;
  }
  if (!isHttpAddress(href)) {
    toast.error("链接需要 http(s):// 开头");
    return false;
  }
  const chain = editor.chain().focus();
  if (editor.state.selection.empty) chain.extendMarkRange("link");
  chain.setLink({ href }).run();
  return true;
}

export function LinkBar({
  editor,
  onClose,
  removeLabel,
  closeLabel,
  removeDisabled = false,
}: {
  editor: Editor;
  onClose: () => void;
  removeLabel: string;
  closeLabel: string;
  removeDisabled?: boolean;
}) {
  const [address, setAddress] = useState(() => String(editor.getAttributes("link").href ?? ""));
  const apply = () => {
    if (applyLink(editor, address)) onClose();
  };
  return (
    <div className="admin-note-linkbar">
      <input
        className="admin-input"
        autoFocus
        placeholder="https://…"
        value={address}
        onChange={(event) => setAddress(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            apply();
          } else if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            onClose();
          }
        }}
      />
      <button type="button" className="ivra-button ivra-button-primary" onClick={apply}>
        应用
      </button>
      <button
        type="button"
        className="admin-note-tool"
        title={removeLabel}
        aria-label={removeLabel}
        disabled={removeDisabled}
        onClick={() => {
          editor.chain().focus().extendMarkRange("link").unsetLink().run();
          onClose();
        }}
      >
        <Unlink size={15} />
      </button>
      <button type="button" className="admin-note-tool" aria-label={closeLabel} onClick={onClose}>
        <X size={15} />
      </button>
    </div>
  );
}

// Which formats apply at the cursor, and whether there is history to move in.
export function useToolState(editor: Editor) {
  return useEditorState({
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
}

export type ToolState = ReturnType<typeof useToolState>;
type FormatTool = "h1" | "h2" | "h3" | "bold" | "italic" | "strike" | "bullet" | "ordered" | "quote" | "table" | "rule" | "undo" | "redo";

// One of the formatting buttons both toolbars offer, under the toolbar's own label.
export function formatTool(editor: Editor, state: ToolState, tool: FormatTool, label: string): ToolButton {
  const chain = () => editor.chain().focus();
  switch (tool) {
    case "h1":
      return { label, icon: <Heading1 size={15} />, active: state.h1, run: () => chain().toggleHeading({ level: 1 }).run() };
    case "h2":
      return { label, icon: <Heading2 size={15} />, active: state.h2, run: () => chain().toggleHeading({ level: 2 }).run() };
    case "h3":
      return { label, icon: <Heading3 size={15} />, active: state.h3, run: () => chain().toggleHeading({ level: 3 }).run() };
    case "bold":
      return { label, icon: <Bold size={15} />, active: state.bold, run: () => chain().toggleBold().run() };
    case "italic":
      return { label, icon: <Italic size={15} />, active: state.italic, run: () => chain().toggleItalic().run() };
    case "strike":
      return { label, icon: <Strikethrough size={15} />, active: state.strike, run: () => chain().toggleStrike().run() };
    case "bullet":
      return { label, icon: <List size={15} />, active: state.bullet, run: () => chain().toggleBulletList().run() };
    case "ordered":
      return { label, icon: <ListOrdered size={15} />, active: state.ordered, run: () => chain().toggleOrderedList().run() };
    case "quote":
      return { label, icon: <Quote size={15} />, active: state.quote, run: () => chain().toggleBlockquote().run() };
    case "table":
      return {
        label,
        icon: <Table size={15} />,
        active: state.table,
        run: () => chain().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run(),
      };
    case "rule":
      return { label, icon: <Minus size={15} />, run: () => chain().setHorizontalRule().run() };
    case "undo":
      return { label, icon: <Undo2 size={15} />, disabled: !state.canUndo, run: () => chain().undo().run() };
    case "redo":
      return { label, icon: <Redo2 size={15} />, disabled: !state.canRedo, run: () => chain().redo().run() };
  }
}

// Uploads a chosen picture and puts it at the cursor; the chooser is cleared either way.
export async function insertUploadedPicture(
  editor: Editor,
  file: File,
  successText: string,
  chooser: HTMLInputElement | null,
): Promise<void> {
  try {
    const { url } = await uploadAdminImage(file);
    editor
      .chain()
      .focus()
      .insertContent({ type: "image", attrs: { src: url, alt: "" } })
      .run();
    toast.success(successText);
  } catch (error) {
    toast.error(errorMessage(error, "图片上传失败"));
  } finally {
    if (chooser) chooser.value = "";
  }
}

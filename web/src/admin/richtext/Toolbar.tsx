// The pieces both rich-text toolbars share: groups of tool buttons with
// separators between them, and the link field under the toolbar.

import type { Editor } from "@tiptap/react";
import { Unlink, X } from "lucide-react";
import { Fragment, useState, type ReactNode } from "react";

import { toast } from "../../lib";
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

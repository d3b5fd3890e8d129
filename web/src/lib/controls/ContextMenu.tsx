import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import "./controls.css";

import { contextMenuPosition, type Point } from "./geometry";
import { useMenuLayer } from "../useMenuLayer";

export interface ContextMenuItem {
  id: string;
  label?: string;
  icon?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  separator?: boolean;
  onClick?(): void;
}

export interface ContextMenuProps {
  items: ContextMenuItem[];
  position: Point;
  onClose(): void;
}

export function ContextMenu({ items, position, onClose }: ContextMenuProps) {
  const menuRef = useMenuLayer<HTMLDivElement>(true, onClose);

  const at = contextMenuPosition(position, items.length, window.innerWidth, window.innerHeight);
  return createPortal(
    <>
      <div
        className="ivra-context-backdrop"
        data-testid="context-menu-backdrop"
        onClick={onClose}
        onContextMenu={(event) => {
          event.preventDefault();
          onClose();
        }}
      />
      <div ref={menuRef} className="ivra-context-menu" role="menu" style={{ left: at.x, top: at.y }}>
        {items.map((item) =>
          item.separator ? (
            <div key={item.id} className="ivra-context-separator" role="separator" />
          ) : (
            <button
              key={item.id}
              type="button"
              role="menuitem"
              disabled={item.disabled}
              className={item.danger ? "ivra-context-item ivra-context-item-danger" : "ivra-context-item"}
              onClick={() => {
                item.onClick?.();
                onClose();
              }}
            >
              {item.icon && <span className="ivra-context-icon">{item.icon}</span>}
              <span>{item.label}</span>
            </button>
          ),
        )}
      </div>
    </>,
    document.body,
  );
}

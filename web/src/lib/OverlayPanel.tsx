import type { ReactNode } from "react";
import { X } from "lucide-react";

import { t, useLang } from "./i18n";
import { useOverlayLayer } from "./useOverlayLayer";
import "./lib.css";

// A full-window overlay with a titled glass panel and a close button. The
// dialog is named by its title unless given a label of its own; the close
// button likewise.
export function OverlayPanel({
  title,
  onClose,
  children,
  width = 560,
  className = "",
  label,
  closeLabel,
}: {
  title: string;
  onClose: () => void;
  children?: ReactNode;
  width?: number;
  className?: string;
  label?: string;
  closeLabel?: string;
}) {
  useLang();
  const { layerRef, handleBackdropClick } = useOverlayLayer<HTMLDivElement>(true, onClose);
  return (
    <div ref={layerRef} className="ivra-overlay-backdrop" onClick={handleBackdropClick}>
      <div
        className={`ivra-dialog-panel ivra-overlay-panel ${className}`}
        role="dialog"
        aria-modal="true"
        aria-label={label ?? title}
        style={{ width: `min(${width}px, calc(100vw - 64px))` }}
      >
        <header className="ivra-overlay-panel-head">
          <h2 className="ivra-overlay-panel-title">{title}</h2>
          <button
            type="button"
            className="ivra-icon-button"
            title={closeLabel}
            aria-label={closeLabel ?? t("common.close")}
            onClick={onClose}
          >
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="ivra-overlay-panel-body">{children}</div>
      </div>
    </div>
  );
}

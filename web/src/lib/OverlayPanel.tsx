import type { ReactNode } from "react";

import { useLang } from "./i18n";
import { TitleBar } from "./TitleBar";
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
        <TitleBar
          className="ivra-overlay-panel-head"
          titleClassName="ivra-overlay-panel-title"
          heading
          title={title}
          onClose={onClose}
          closeLabel={closeLabel}
        />
        <div className="ivra-overlay-panel-body">{children}</div>
      </div>
    </div>
  );
}

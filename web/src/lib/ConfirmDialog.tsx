import { useEffect, useRef } from "react";

import { useOverlayLayer } from "./useOverlayLayer";
import "./lib.css";

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  variant?: "default" | "danger";
  dangerConfirmLabel?: string;
  onDangerConfirm?: () => void;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  if (!props.open) return null;
  return <OpenConfirmDialog {...props} />;
}

function OpenConfirmDialog({
  title,
  message,
  confirmLabel = "Confirm",
  cancelLabel = "Cancel",
  variant = "default",
  dangerConfirmLabel,
  onDangerConfirm,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const { layerRef, handleBackdropClick } = useOverlayLayer<HTMLDivElement>(true, onCancel);
  const confirmRef = useRef<HTMLButtonElement>(null);

  // The dialog puts the focus on its confirm button itself, so the button
  // shows the ring there whatever opened the dialog: the keys act on it.
  useEffect(() => {
    const timer = setTimeout(() => {
      const button = confirmRef.current;
      if (!button) return;
      button.dataset.focusRing = "";
      button.addEventListener("blur", () => delete button.dataset.focusRing, { once: true });
      button.focus({ focusVisible: true } as FocusOptions);
    }, 50);
    return () => clearTimeout(timer);
  }, []);

  return (
    <div ref={layerRef} className="ivra-overlay-backdrop confirm-dialog-backdrop" onClick={handleBackdropClick}>
      <div
        className="ivra-dialog-panel confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-dialog-title"
        aria-describedby="confirm-dialog-message"
      >
        <h2 id="confirm-dialog-title" className="confirm-dialog-title">
          {title}
        </h2>
        <p id="confirm-dialog-message" className="confirm-dialog-message">
          {message}
        </p>
        <div className="confirm-dialog-actions">
          <button type="button" className="ivra-button ivra-button-quiet" onClick={onCancel}>
            {cancelLabel}
          </button>
          {dangerConfirmLabel && onDangerConfirm ? (
            <button type="button" className="ivra-button ivra-button-danger" onClick={onDangerConfirm}>
              {dangerConfirmLabel}
            </button>
          ) : null}
          <button
            ref={confirmRef}
            type="button"
            className={variant === "danger" ? "ivra-button ivra-button-danger" : "ivra-button ivra-button-primary"}
            onClick={onConfirm}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

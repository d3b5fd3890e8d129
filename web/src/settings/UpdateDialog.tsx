import { Download, TriangleAlert } from "lucide-react";

import { useOverlayLayer } from "../lib";
import { useUpdateStore } from "./updateStore";
import "./settings.css";

// Over everything while an update is offered, downloading or has failed.
// Escape or the backdrop puts it away in every phase; an install goes on.
export function UpdateDialog() {
  const dialog = useUpdateStore((state) => state.dialog);
  const dismiss = useUpdateStore((state) => state.dismiss);
  const install = useUpdateStore((state) => state.install);
  const open = dialog.phase === "prompt" || dialog.phase === "downloading" || dialog.phase === "error";
  const { layerRef, handleBackdropClick } = useOverlayLayer<HTMLDivElement>(open, dismiss);
  if (!open) return null;

  const title = dialog.phase === "prompt" ? "Update available" : dialog.phase === "downloading" ? "Downloading update" : "Update failed";
  const percent = Math.min(100, Math.max(0, Math.round(dialog.percent ?? 0)));
  return (
    <div ref={layerRef} className="ivra-overlay-backdrop settings-update-backdrop" onClick={handleBackdropClick}>
      <div className={`ivra-dialog-panel settings-update-dialog is-${dialog.phase}`} role="dialog" aria-modal="true" aria-label={title}>
        <div className="settings-update-head">
          <span className="settings-update-icon" aria-hidden="true">
            {dialog.phase === "error" ? <TriangleAlert size={20} /> : <Download size={20} />}
          </span>
          <h2 className="settings-update-title">{title}</h2>
        </div>
        {dialog.phase === "prompt" ? (
          <>
            <p className="settings-update-text">{`ivraworks v${dialog.version ?? ""} is ready to install.`}</p>
            {dialog.notes ? <p className="settings-update-notes">{dialog.notes}</p> : null}
            <div className="settings-update-actions">
              <button type="button" className="ivra-button ivra-button-quiet" onClick={dismiss}>
                Later
              </button>
              <button type="button" className="ivra-button ivra-button-primary" onClick={() => void install()}>
                Download &amp; Restart
              </button>
            </div>
          </>
        ) : null}
        {dialog.phase === "downloading" ? (
          <>
            <div
              className="settings-progress"
              role="progressbar"
              aria-label={title}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percent}
            >
              <div className="settings-progress-fill" style={{ width: `${percent}%` }} />
            </div>
            <p className="settings-update-text">{`${percent}% — the app will restart automatically.`}</p>
          </>
        ) : null}
        {dialog.phase === "error" ? (
          <>
            <p className="settings-update-reason">{dialog.reason ?? ""}</p>
            <div className="settings-update-actions">
              <button type="button" className="ivra-button" onClick={dismiss}>
                Close
              </button>
            </div>
          </>
        ) : null}
      </div>
    </div>
  );
}

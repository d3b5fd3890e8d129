import type { ReactNode } from "react";
import { X } from "lucide-react";

import { useOverlayLayer } from "../lib";
import "./settings.css";

// The modal frame of the settings, support and coffee overlays: a titled
// glass panel whose close button carries the overlay's own label. Escape and
// a click on the backdrop close it too.
export function SettingsOverlay({
  label,
  title,
  closeLabel,
  onClose,
  className = "",
  children,
}: {
  label: string;
  title: ReactNode;
  closeLabel: string;
  onClose: () => void;
  className?: string;
  children: ReactNode;
}) {
  const { layerRef, handleBackdropClick } = useOverlayLayer<HTMLDivElement>(true, onClose);
  return (
    <div ref={layerRef} className="ivra-overlay-backdrop" onClick={handleBackdropClick}>
      <div
        className={`ivra-dialog-panel ivra-overlay-panel settings-panel ${className}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
      >
        <header className="ivra-overlay-panel-head settings-panel-head">
          <h2 className="ivra-overlay-panel-title">{title}</h2>
          <button type="button" className="ivra-icon-button" title={closeLabel} aria-label={closeLabel} onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div className="ivra-overlay-panel-body settings-body">{children}</div>
      </div>
    </div>
  );
}

// One glass card of an overlay: a heading with an optional action beside it,
// an optional description, then the card's rows.
export function SettingsCard({
  title,
  icon,
  description,
  action,
  children,
  className = "",
}: {
  title: string;
  icon?: ReactNode;
  description?: string;
  action?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <section className={`ivra-glass-card settings-card ${className}`}>
      <div className="settings-card-head">
        <h3 className="settings-card-title">
          {icon ? (
            <span className="settings-card-icon" aria-hidden="true">
              {icon}
            </span>
          ) : null}
          {title}
        </h3>
        {action}
      </div>
      {description ? <p className="settings-card-text">{description}</p> : null}
      {children}
    </section>
  );
}

// A row of label and value inside a card.
export function SettingsRow({ label, children, className = "" }: { label: ReactNode; children?: ReactNode; className?: string }) {
  return (
    <div className={`settings-row ${className}`}>
      <dt className="settings-row-label">{label}</dt>
      <dd className="settings-row-value">{children}</dd>
    </div>
  );
}

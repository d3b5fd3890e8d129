// The pieces the settings, support and coffee overlays are built of.

import type { ReactNode } from "react";

import "./settings.css";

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

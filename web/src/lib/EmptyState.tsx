import type { ReactNode } from "react";
import { Inbox } from "lucide-react";

import { t, useLang } from "./i18n";
import "./lib.css";

export interface EmptyStateProps {
  icon?: ReactNode;
  // The heading; the shared "nothing here" text by default.
  title?: string;
  description?: string;
  actionLabel?: string;
  onAction?(): void;
  children?: ReactNode;
}

// What a view shows while it has nothing to show, with an optional hint and
// an action that fills it.
export function EmptyState({ icon, title, description, actionLabel, onAction, children }: EmptyStateProps) {
  useLang();
  return (
    <div className="ivra-empty-state">
      <span className="ivra-empty-state-icon" aria-hidden="true">
        {icon ?? <Inbox size={26} />}
      </span>
      <p className="ivra-empty-state-text">{title ?? t("common.empty")}</p>
      {description && <p className="ivra-empty-state-hint">{description}</p>}
      {actionLabel && onAction && (
        <button type="button" className="ivra-button" onClick={onAction}>
          {actionLabel}
        </button>
      )}
      {children}
    </div>
  );
}

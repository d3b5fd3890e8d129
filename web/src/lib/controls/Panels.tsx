import { AlertTriangle, Inbox, Loader2 } from "lucide-react";
import type { ReactNode } from "react";
import "./controls.css";

import { t, useLang } from "../i18n";

const ICON_SIZE = { sm: 16, md: 22, lg: 30 } as const;

export function LoadingPanel({ text, size = "md" }: { text?: string; size?: "sm" | "md" | "lg" }) {
  useLang();
  return (
    <div className={`ivra-panel ivra-panel-${size}`} role="status">
      <Loader2 className="ivra-spin" size={ICON_SIZE[size]} aria-hidden="true" />
      <p className="ivra-panel-text">{text ?? t("common.loading")}</p>
    </div>
  );
}

export interface EmptyPanelProps {
  title?: string;
  description?: string;
  actionLabel?: string;
  onAction?(): void;
  icon?: ReactNode;
}

export function EmptyPanel({ title, description, actionLabel, onAction, icon }: EmptyPanelProps) {
  useLang();
  return (
    <div className="ivra-panel ivra-panel-md">
      <span className="ivra-panel-icon" aria-hidden="true">
        {icon ?? <Inbox size={26} />}
      </span>
      <h3 className="ivra-panel-title">{title ?? t("common.empty")}</h3>
      {description && <p className="ivra-panel-text">{description}</p>}
      {actionLabel && onAction && (
        <button type="button" className="ivra-button" onClick={onAction}>
          {actionLabel}
        </button>
      )}
    </div>
  );
}

export interface ErrorPanelProps {
  title?: string;
  message?: string;
  onRetry?(): void;
  retryLabel?: string;
}

export function ErrorPanel({ title, message, onRetry, retryLabel }: ErrorPanelProps) {
  useLang();
  return (
    <div className="ivra-panel ivra-panel-md" role="alert">
      <span className="ivra-panel-icon ivra-panel-icon-error" aria-hidden="true">
        <AlertTriangle size={26} />
      </span>
      <h3 className="ivra-panel-title">{title ?? t("common.somethingWentWrong")}</h3>
      {message && <p className="ivra-panel-text">{message}</p>}
      {onRetry && (
        <button type="button" className="ivra-button" onClick={onRetry}>
          {retryLabel ?? t("market.retry")}
        </button>
      )}
    </div>
  );
}

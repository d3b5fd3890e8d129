import { AlertTriangle, Loader2 } from "lucide-react";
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

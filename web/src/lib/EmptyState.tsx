import type { ReactNode } from "react";
import { Inbox } from "lucide-react";

import { t, useLang } from "./i18n";
import "./lib.css";

// What a view shows while it has nothing to show.
export function EmptyState({ icon, children }: { icon?: ReactNode; children?: ReactNode }) {
  useLang();
  return (
    <div className="ivra-empty-state">
      <span className="ivra-empty-state-icon" aria-hidden="true">
        {icon ?? <Inbox size={26} />}
      </span>
      <p className="ivra-empty-state-text">{t("common.empty")}</p>
      {children}
    </div>
  );
}

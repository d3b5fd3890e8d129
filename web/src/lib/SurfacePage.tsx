import type { ReactNode } from "react";

import "./lib.css";

// The frame of a tab's page: a kicker, a title and the page's glass card.
export function SurfacePage({ kicker, title, children }: { kicker: string; title: string; children?: ReactNode }) {
  return (
    <div className="m10-scroll-area ivra-surface-page">
      <div className="ivra-surface-page-inner">
        <header className="ivra-surface-page-head">
          <span className="ivra-kicker">{kicker}</span>
          <h1 className="ivra-surface-page-title">{title}</h1>
        </header>
        <div className="ivra-glass-card ivra-surface-page-card">{children}</div>
      </div>
    </div>
  );
}

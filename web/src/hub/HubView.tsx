import { Store } from "lucide-react";

import logoUrl from "../assets/ivra-works-logo.png";
import { EmptyState, t, useLang } from "../lib";
import "./hub.css";

// The hub's page: the brand wordmark over the hub's stories.
export function HubView({ onOpenMarket }: { onOpenMarket: () => void }) {
  useLang();
  return (
    <div className="m10-scroll-area m10-hub-page">
      <div className="m10-hub-inner">
        <section className="m10-hub-hero ivra-glass-card">
          <img className="m10-hub-wordmark-image" src={logoUrl} alt="ivraworks" width={344} height={72} draggable={false} />
          <button type="button" className="ivra-button" onClick={onOpenMarket}>
            <Store size={15} aria-hidden="true" />
            {t("topbar.market")}
          </button>
        </section>
        <section className="ivra-glass-card">
          <EmptyState />
        </section>
      </div>
    </div>
  );
}

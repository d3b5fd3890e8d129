import { Coffee, Link2 } from "lucide-react";

import { OverlayPanel, t, useLang } from "../lib";
import { SettingsCard, SettingsRow } from "./SettingsCard";

const SOCIAL_ROWS = ["YouTube", "Instagram", "X / Twitter", "Official site"];

// A static card: nothing in it acts yet.
export function CoffeeDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  useLang();
  if (!open) return null;
  return (
    <OverlayPanel
      label={t("coffee.supportTitle")}
      title={t("coffee.supportTitle")}
      closeLabel={t("support.close")}
      onClose={onClose}
      width={520}
      className="settings-panel coffee-view"
    >
      <SettingsCard title={t("coffee.supportTitle")} icon={<Coffee size={16} />} description={t("coffee.supportDesc")}>
        <div className="settings-qr" role="img" aria-label={t("coffee.qrPlaceholder")}>
          {Array.from({ length: 9 }, (_, i) => (
            <span key={i} className="settings-qr-cell" />
          ))}
        </div>
        <dl className="settings-rows">
          <SettingsRow label={t("coffee.qrCode")}>
            <span className="settings-muted">{t("coffee.notConnected")}</span>
          </SettingsRow>
          <SettingsRow label={t("coffee.paymentData")}>
            <span className="settings-muted">{t("coffee.notCollected")}</span>
          </SettingsRow>
        </dl>
      </SettingsCard>
      <SettingsCard title={t("coffee.socialLinks")} icon={<Link2 size={16} />} description={t("coffee.socialDesc")}>
        <dl className="settings-rows">
          {SOCIAL_ROWS.map((name) => (
            <SettingsRow key={name} label={name}>
              <span className="settings-muted">{t("coffee.comingLater")}</span>
            </SettingsRow>
          ))}
        </dl>
        <div className="settings-card-actions">
          <button type="button" className="ivra-button" disabled>
            {t("coffee.linksNotConnected")}
          </button>
        </div>
      </SettingsCard>
    </OverlayPanel>
  );
}

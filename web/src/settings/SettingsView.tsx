import { Settings } from "lucide-react";

import { EmptyState, OverlayPanel, t, useLang } from "../lib";

export function SettingsView({ onClose }: { onClose: () => void }) {
  useLang();
  return (
    <OverlayPanel title={t("common.settings")} onClose={onClose}>
      <EmptyState icon={<Settings size={26} />} />
    </OverlayPanel>
  );
}

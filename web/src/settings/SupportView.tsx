import { LifeBuoy } from "lucide-react";

import { EmptyState, OverlayPanel, t, useLang } from "../lib";

export function SupportView({ onClose }: { onClose: () => void }) {
  useLang();
  return (
    <OverlayPanel title={t("common.support")} onClose={onClose}>
      <EmptyState icon={<LifeBuoy size={26} />} />
    </OverlayPanel>
  );
}

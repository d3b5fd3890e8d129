import { Coffee } from "lucide-react";

import { EmptyState, OverlayPanel, t, useLang } from "../lib";

export function CoffeeDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  useLang();
  if (!open) return null;
  return (
    <OverlayPanel title={t("account.supportIvra")} onClose={onClose} width={440}>
      <EmptyState icon={<Coffee size={26} />} />
    </OverlayPanel>
  );
}

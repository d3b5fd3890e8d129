import { UserRound } from "lucide-react";

import { EmptyState, OverlayPanel, t, useLang } from "../lib";

export function AccountOverlay({ onClose }: { onClose: () => void }) {
  useLang();
  return (
    <OverlayPanel title={t("account.menu")} onClose={onClose}>
      <EmptyState icon={<UserRound size={26} />} />
    </OverlayPanel>
  );
}

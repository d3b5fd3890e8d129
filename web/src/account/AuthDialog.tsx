import { EmptyState, OverlayPanel, t, useLang } from "../lib";
import { useAuthStore } from "./authStore";

// The sign-in dialog, opened by any area through `openAuthModal`.
export function AuthDialog() {
  useLang();
  const open = useAuthStore((state) => state.isAuthModalOpen);
  const close = useAuthStore((state) => state.closeAuthModal);
  if (!open) return null;
  return (
    <OverlayPanel title={t("account.signIn")} onClose={close} width={440}>
      <EmptyState />
    </OverlayPanel>
  );
}

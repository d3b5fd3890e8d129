import { Download } from "lucide-react";

import { EmptyState, OverlayPanel } from "../lib";
import { useUpdateStore } from "./updateStore";

// Shown while an update is offered, downloading or has failed.
export function UpdateDialog() {
  const dialog = useUpdateStore((state) => state.dialog);
  const dismiss = useUpdateStore((state) => state.dismiss);
  if (dialog.phase === "idle" || dialog.phase === "checking") return null;
  return (
    <OverlayPanel title={dialog.version ? `v${dialog.version}` : "Update"} onClose={dismiss} width={440}>
      <EmptyState icon={<Download size={26} />} />
    </OverlayPanel>
  );
}

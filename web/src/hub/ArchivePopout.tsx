import { Archive } from "lucide-react";

import { EmptyState } from "../lib";

export function ArchivePopout() {
  return (
    <div className="ivra-popout-page">
      <div className="ivra-glass-card">
        <EmptyState icon={<Archive size={26} />} />
      </div>
    </div>
  );
}

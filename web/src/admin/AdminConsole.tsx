import { Shield } from "lucide-react";

import { EmptyState } from "../lib";

export function AdminConsole() {
  return (
    <div className="ivra-popout-page">
      <div className="ivra-glass-card">
        <EmptyState icon={<Shield size={26} />} />
      </div>
    </div>
  );
}

import { Package } from "lucide-react";

import { EmptyState } from "../lib";

export function PluginDetailPopout({ pluginId }: { pluginId: string }) {
  return (
    <div className="ivra-popout-page" data-plugin-id={pluginId}>
      <div className="ivra-glass-card">
        <EmptyState icon={<Package size={26} />} />
      </div>
    </div>
  );
}

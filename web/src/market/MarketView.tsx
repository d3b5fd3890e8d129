import { Store } from "lucide-react";

import { EmptyState, SurfacePage, t, useLang } from "../lib";

export interface PluginRef {
  id: string;
  name: string;
}

export function MarketView(_props: { openPluginDetailPopout: (plugin: PluginRef) => void }) {
  useLang();
  return (
    <SurfacePage kicker="ivraworks" title={t("topbar.market")}>
      <EmptyState icon={<Store size={26} />} />
    </SurfacePage>
  );
}

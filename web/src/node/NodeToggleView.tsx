import { SlidersHorizontal } from "lucide-react";

import { EmptyState, SurfacePage } from "../lib";

export function NodeToggleView(_props: { active: boolean; onOpenSettings: () => void }) {
  return (
    <SurfacePage kicker="ivraworks" title="ZENTO+">
      <EmptyState icon={<SlidersHorizontal size={26} />} />
    </SurfacePage>
  );
}

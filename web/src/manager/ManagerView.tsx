import { FolderOpen } from "lucide-react";

import { EmptyState, SurfacePage, t, useLang } from "../lib";

export function ManagerView() {
  useLang();
  return (
    <SurfacePage kicker="ivraworks" title={t("topbar.manager")}>
      <EmptyState icon={<FolderOpen size={26} />} />
    </SurfacePage>
  );
}

// Updating one add-on from the sidebar's list or its card, with the question
// a large download asks first.

import { useCallback, useState } from "react";
import { createPortal } from "react-dom";

import { formatSize, installStore } from "../install";
import { ConfirmDialog, explainFailure, t, toast } from "../lib";
import { useCatalogStore, type CatalogItem } from "../market";
import { VIEW_TEXTS } from "./texts";

export function useUpdatePlugin() {
  const [asking, setAsking] = useState<{ item: CatalogItem; size: number | undefined } | null>(null);

  // The same functions for the hook's life: rows and cards that take them are not drawn again.
  const run = useCallback(async (item: CatalogItem) => {
    const store = installStore.getState();
    const language = store.manifest.installations.find((r) => r.pluginId === item.id)?.installedLanguage;
    try {
      const ok = await store.installCatalogPlugin(item as never, language);
      const status = installStore.getState().catalogInstallStatus[item.id];
      if (ok) toast.success(VIEW_TEXTS.updateStarted(item.name));
      else if (status?.phase === "confirm-large-download") setAsking({ item, size: status.sizeBytes });
      else
        toast.error(
          explainFailure({ message: status?.error, kind: status?.errorKind }, t("installed.updateFailed"), {
            folder: status?.errorFolder ?? null,
          }),
        );
    } catch (error) {
      toast.error(explainFailure(error, t("installed.updateFailed")));
    }
  }, []);

  const update = useCallback(
    (pluginId: string) => {
      const item = useCatalogStore.getState().plugins.find((plugin) => plugin.id === pluginId);
      if (!item) {
        toast.error(VIEW_TEXTS.notInCatalog(pluginId));
        return;
      }
      void run(item);
    },
    [run],
  );

  const dialog = asking
    ? createPortal(
        <ConfirmDialog
          open
          title={VIEW_TEXTS.largeDownloadTitle}
          message={VIEW_TEXTS.largeDownload(asking.size ? formatSize(asking.size) : "large")}
          confirmLabel={t("detail.downloadAnyway")}
          cancelLabel={t("common.cancel")}
          onConfirm={() => {
            const { item } = asking;
            setAsking(null);
            installStore.getState().approveLargeDownload(item.id);
            void run(item);
          }}
          onCancel={() => {
            const { item } = asking;
            setAsking(null);
            installStore.getState().cancelLargeDownload(item.id);
          }}
        />,
        document.body,
      )
    : null;

  return { update, dialog };
}

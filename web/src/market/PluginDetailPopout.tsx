import { useEffect, useState } from "react";

import { t, useLang } from "../lib";
import { currentWindow, listen } from "../platform";
import { useCatalogStore } from "./catalogStore";
import { LoadingPanel } from "../lib";
import { PluginDetailView } from "./PluginDetailView";
import "./market.css";

const PLUGIN_DETAIL_OPEN = "plugin-detail:open";

export function PluginDetailPopout({ pluginId, onClose }: { pluginId: string; onClose?(): void }) {
  useLang();
  const [id, setId] = useState(pluginId);
  const plugin = useCatalogStore((state) => state.plugins.find((item) => item.id === id));
  const source = useCatalogStore((state) => state.catalogSource);
  const close =
    onClose ??
    (() =>
      void currentWindow()
        .close()
        .catch(() => undefined));

  useEffect(() => setId(pluginId), [pluginId]);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listen<{ pluginId?: unknown }>(PLUGIN_DETAIL_OPEN, (event) => {
      const next = event.payload?.pluginId;
      if (typeof next === "string" && next) setId(next);
    })
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  const missing = plugin === undefined;
  useEffect(() => {
    if (missing) void useCatalogStore.getState().fetchCatalog();
  }, [id, missing]);

  if (plugin) {
    return (
      <div className="ivra-popout-page market-detail-popout" data-plugin-id={id}>
        <PluginDetailView key={id} plugin={plugin} onClose={close} />
      </div>
    );
  }
  return (
    <div className="ivra-popout-page market-detail-popout" data-plugin-id={id}>
      <div className="market-detail-missing">
        <p className="market-detail-kicker">IVRA Works</p>
        {source === "loading" ? (
          <LoadingPanel text={t("detail.loadingPlugin")} />
        ) : (
          <>
            <p className="ivra-panel-text">{t("detail.pluginNotFound")}</p>
            <div className="market-card-actions">
              <button
                type="button"
                className="ivra-button ivra-button-primary"
                onClick={() => void useCatalogStore.getState().fetchCatalog()}
              >
                {t("common.retry")}
              </button>
              <button type="button" className="ivra-button" onClick={close}>
                {t("common.close")}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

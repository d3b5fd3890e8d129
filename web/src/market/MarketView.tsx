import { WifiOff } from "lucide-react";
import { useEffect, useMemo, useState } from "react";

import { localizeKicker as hubKicker, usePostsStore } from "../hub";
import { SurfacePage, errorMessage, t, toast, updateToast, useLang } from "../lib";
import { type CatalogItem, compareVersions } from "./catalogModel";
import { matchesSearch, useCatalogStore } from "./catalogStore";
import { EmptyState, ErrorPanel, LoadingPanel } from "../lib";
import { MarketToolbar } from "./controls";
import { type InstallationRecord, needsUpdate } from "../install";
import { installedRecordFor, useInstallations } from "./installs";
import { MarketRail, type RailStory, railStories } from "./MarketRail";
import { PluginCard } from "./PluginCard";
import "./market.css";

export interface PluginRef {
  id: string;
  name: string;
}

export const ALL = "全部";
export const DEFAULT_SORT = "推荐排序";

export interface MarketFilters {
  type: string;
  status: string;
  sort: string;
  search: string;
}

function typeMatches(item: CatalogItem, option: string): boolean {
  if (option === "Apps") return item.type === "APP";
  if (option === "PowerGrade") return item.wireType === "POWERGRADE";
  if (option === "SFX") return item.wireType === "SFX";
  return item.type === option;
}

/** The market's own filtering of the catalogue. */
export function marketFilter(plugins: readonly CatalogItem[], records: InstallationRecord[], filters: MarketFilters): CatalogItem[] {
  let list = [...plugins];
  if (filters.type !== ALL) list = list.filter((item) => typeMatches(item, filters.type));
  if (filters.status === "未安装") list = list.filter((item) => !installedRecordFor(records, item.id));
  if (filters.status === "已经安装") list = list.filter((item) => !!installedRecordFor(records, item.id));
  if (filters.search) list = list.filter((item) => matchesSearch(item, filters.search));
  // The catalogue carries no download count, so 最多下载 keeps the catalogue order.
  if (filters.sort === "新的") list.sort((a, b) => compareVersions(b.latestVersion, a.latestVersion));
  return list;
}

/** Refreshes the catalogue behind a toast that says how it went. */
export async function refreshCatalog(): Promise<void> {
  const id = toast.loading(t("market.refreshing"));
  try {
    await useCatalogStore.getState().fetchCatalog();
    const { catalogSource, catalogError } = useCatalogStore.getState();
    if (catalogSource === "fallback") {
      updateToast(id, {
        type: "error",
        message: catalogError ?? t("market.refreshFailed"),
        title: t("market.refreshFailed"),
        duration: 6000,
      });
    } else {
      updateToast(id, { type: "success", message: t("market.refreshed"), duration: 4000 });
    }
  } catch (error) {
    updateToast(id, { type: "error", message: errorMessage(error, t("market.refreshFailed")), duration: 6000 });
  }
}

export interface MarketViewProps {
  onViewPlugin?(plugin: CatalogItem): void;
  openPluginDetailPopout?(plugin: PluginRef): void;
  localizeKicker?(kicker: string, lang: "en" | "zh"): string;
}

export function MarketView({ onViewPlugin, openPluginDetailPopout, localizeKicker = hubKicker }: MarketViewProps) {
  useLang();
  const plugins = useCatalogStore((state) => state.plugins);
  const source = useCatalogStore((state) => state.catalogSource);
  const error = useCatalogStore((state) => state.catalogError);
  const offline = useCatalogStore((state) => state.catalogOffline);
  const cachedAt = useCatalogStore((state) => state.catalogCachedAt);
  const posts = usePostsStore((state) => state.posts) as RailStory[];
  const records = useInstallations();
  const [filters, setFilters] = useState<MarketFilters>({ type: ALL, status: ALL, sort: DEFAULT_SORT, search: "" });
  const onView = onViewPlugin ?? openPluginDetailPopout;

  useEffect(() => {
    void useCatalogStore.getState().fetchCatalog();
  }, []);

  const shown = useMemo(() => marketFilter(plugins, records, filters), [plugins, records, filters]);
  const stories = useMemo(() => railStories(posts), [posts]);
  const set = (field: keyof MarketFilters) => (value: string) => setFilters((old) => ({ ...old, [field]: value }));

  let content;
  if (plugins.length === 0 && source === "loading") {
    content = <LoadingPanel size="lg" text={t("market.loadingCatalog")} />;
  } else if (plugins.length === 0 && offline) {
    content = (
      <EmptyState
        icon={<WifiOff size={26} />}
        title={t("market.offlineTitle")}
        description={t("market.offlineHint")}
        actionLabel={t("market.reloadCatalog")}
        onAction={() => void useCatalogStore.getState().fetchCatalog()}
      />
    );
  } else if (plugins.length === 0 && error) {
    content = (
      <ErrorPanel
        title={t("market.loadFailed")}
        message={error || t("market.unexpectedError")}
        retryLabel={t("market.reloadCatalog")}
        onRetry={() => void useCatalogStore.getState().fetchCatalog()}
      />
    );
  } else if (plugins.length === 0) {
    content = <EmptyState title={t("market.emptyTitle")} description={t("market.emptyHint")} />;
  } else {
    content = (
      <div className="market-body">
        <div className="market-main">
          <MarketToolbar
            searchQuery={filters.search}
            onSearchChange={set("search")}
            typeLabel={filters.type === ALL ? t("market.typeLabel") : filters.type}
            typeValue={filters.type}
            onTypeChange={set("type")}
            statusLabel={filters.status === ALL ? t("market.statusLabel") : filters.status}
            statusValue={filters.status}
            onStatusChange={set("status")}
            sortLabel={filters.sort === DEFAULT_SORT ? t("market.sortLabel") : filters.sort}
            sortValue={filters.sort}
            onSortChange={set("sort")}
            onRefresh={() => void refreshCatalog()}
          />
          {offline && source === "fallback" && (
            <p className="market-offline" role="status">
              <WifiOff size={14} aria-hidden="true" />
              {cachedAt ? t("market.offlineCached").replace("{date}", new Date(cachedAt).toLocaleString()) : t("market.offlineTitle")}
            </p>
          )}
          {shown.length === 0 ? (
            <EmptyState title={t("market.noMatchTitle")} description={t("market.noMatchHint")} />
          ) : (
            <div className="market-card-grid">
              {shown.map((item) => {
                const record = installedRecordFor(records, item.id);
                return (
                  <PluginCard
                    key={item.id}
                    mode="market"
                    plugin={item}
                    installation={record}
                    hasUpdate={needsUpdate(item, record)}
                    onView={onView}
                  />
                );
              })}
            </div>
          )}
        </div>
        <MarketRail stories={stories} localizeKicker={localizeKicker} />
      </div>
    );
  }

  return (
    <SurfacePage kicker="ivraworks" title={t("topbar.market")}>
      {content}
    </SurfacePage>
  );
}

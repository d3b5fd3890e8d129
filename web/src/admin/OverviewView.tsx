import { useState } from "react";

import { fillPlaceholder, t } from "../lib";
import { getAdminOverview, type OverviewRecord } from "./adminApi";
import { newUsersTotal, overviewChart, shortPluginId, topContent } from "./figures";
import { PageHead, RangeBar, SectionCard, StatCard, ToneBadge, grouped, useKeyedLoad } from "./parts";

const OVERVIEW_RANGES = [
  ["today", "overview.rangeToday"],
  ["yesterday", "overview.rangeYesterday"],
  ["3d", "overview.range3d"],
  ["7d", "overview.range7d"],
  ["30d", "overview.range30d"],
  ["all", "overview.rangeAll"],
] as const;

export type OverviewRange = (typeof OVERVIEW_RANGES)[number][0];

/** "1 view", "2 views": an article's view count. */
export const viewCountText = (count: number) => fillPlaceholder(t(count === 1 ? "overview.view" : "overview.views"), "count", count);

export function OverviewView() {
  const [range, setRange] = useState<OverviewRange>("30d");
  const { record, loading, error } = useKeyedLoad(range, getAdminOverview, t("overview.loadFailed"));

  return (
    <div className="admin-page">
      <PageHead title={t("overview.title")} desc={t("overview.desc")}>
        <RangeBar ranges={OVERVIEW_RANGES} current={range} onSelect={setRange} />
      </PageHead>
      {loading ? (
        <p className="admin-state">{t("common.loading")}</p>
      ) : error ? (
        <p className="admin-state admin-state-error" role="alert">
          {error}
        </p>
      ) : !record ? (
        <p className="admin-state">{t("overview.noData")}</p>
      ) : (
        <OverviewBody record={record} />
      )}
    </div>
  );
}

function OverviewBody({ record }: { record: OverviewRecord }) {
  const { days, scale } = overviewChart(record);
  const top = Math.max(1, ...record.downloads.topPlugins.map((p) => p.count));
  const content = topContent(record);
  return (
    <>
      <div className="admin-stats admin-stats-six">
        <StatCard label={t("overview.totalUsers")} value={grouped(record.users.total)} />
        <StatCard label={t("overview.newUsers")} value={grouped(newUsersTotal(record))} />
        <StatCard label={t("overview.activeUsers")} value={grouped(record.users.active)} />
        <StatCard label={t("overview.downloads")} value={grouped(record.downloads.total)} />
        <StatCard label={t("overview.contentViews")} value={grouped(record.contentViews.total)} />
        <StatCard label={t("overview.totalEvents")} value={grouped(record.events.total)} />
      </div>
      <SectionCard title={t("overview.usersTrend")} desc={t("overview.usersTrendDesc")}>
        {days.length === 0 ? (
          <p className="admin-state">{t("overview.noData")}</p>
        ) : (
          <>
            <div className="admin-chart" role="img" aria-label={t("overview.usersTrend")}>
              {days.map((day) => (
                <div className="admin-chart-day" key={day.date} data-date={day.date}>
                  <div className="admin-chart-bars">
                    <ChartBar className="admin-bar-downloads" value={day.downloads} scale={scale} series={t("overview.downloads")} />
                    <ChartBar className="admin-bar-users" value={day.users} scale={scale} series={t("overview.newUsers")} />
                  </div>
                  <span className="admin-chart-label">{day.label}</span>
                </div>
              ))}
            </div>
            <div className="admin-legend">
              <span>
                <i className="admin-legend-swatch admin-bar-downloads" />
                {t("overview.downloads")}
              </span>
              <span>
                <i className="admin-legend-swatch admin-bar-users" />
                {t("overview.newUsers")}
              </span>
            </div>
          </>
        )}
      </SectionCard>
      <div className="admin-split">
        <SectionCard title={t("overview.topPlugins")} desc={t("overview.topPluginsDesc")}>
          {record.downloads.topPlugins.length === 0 ? (
            <p className="admin-state">{t("overview.noData")}</p>
          ) : (
            <ul className="admin-toplist">
              {record.downloads.topPlugins.map((plugin, index) => (
                <li key={`${plugin.pluginId}-${index}`} className="admin-toplist-row">
                  <span className="admin-toplist-id" title={plugin.pluginId}>
                    {shortPluginId(plugin.pluginId)}
                  </span>
                  <span className="admin-toplist-track">
                    <span className="admin-toplist-bar" style={{ width: `${(plugin.count / top) * 100}%` }} />
                  </span>
                  <span className="admin-toplist-count">{grouped(plugin.count)}</span>
                </li>
              ))}
            </ul>
          )}
        </SectionCard>
        <SectionCard title={t("overview.contentPerformance")} desc={t("overview.contentPerformanceDesc")}>
          {content.length === 0 ? (
            <p className="admin-state">{t("overview.noData")}</p>
          ) : (
            <div className="admin-content-cards">
              {content.map((item, index) => (
                <article key={`${item.postId}-${index}`} className="admin-content-card" title={item.postId}>
                  <ContentThumb url={item.thumbnailUrl} type={item.type} />
                  <div className="admin-content-text">
                    <strong className="admin-content-title">{item.title ?? item.postId}</strong>
                    <span className="admin-content-meta">
                      {item.type ? <ToneBadge>{item.type}</ToneBadge> : null}
                      <span>{viewCountText(item.count)}</span>
                    </span>
                  </div>
                </article>
              ))}
            </div>
          )}
        </SectionCard>
      </div>
    </>
  );
}

// The article's picture, or its type where it has none or it does not load.
function ContentThumb({ url, type }: { url?: string; type?: string }) {
  const [failed, setFailed] = useState(false);
  if (!url || failed) return <span className="admin-content-thumb admin-content-thumb-empty">{type ?? "post"}</span>;
  return <img className="admin-content-thumb" src={url} alt="" loading="lazy" onError={() => setFailed(true)} />;
}

function ChartBar({ value, scale, series, className }: { value: number; scale: number; series: string; className: string }) {
  return (
    <span className={`admin-chart-bar ${className}`} style={{ height: `${(value / scale) * 100}%` }} title={`${series}: ${value}`}>
      {value > 0 ? <span className="admin-chart-value">{value}</span> : null}
    </span>
  );
}

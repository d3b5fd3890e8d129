import { useState } from "react";

import { t } from "../lib";
import { getFunnel } from "./adminApi";
import { exportCsv } from "./csv";
import { funnelCsv, funnelRows } from "./figures";
import { PageHead, RangeBar, SectionCard, StatCard, grouped, useKeyedLoad } from "./parts";

const FUNNEL_RANGES = [
  ["7d", "overview.range7d"],
  ["30d", "overview.range30d"],
  ["all", "overview.rangeAll"],
] as const;

type FunnelRange = (typeof FUNNEL_RANGES)[number][0];

const STEP_LABELS: Record<string, string> = {
  registered: "funnel.stepRegistered",
  downloaded: "funnel.stepDownloaded",
  installed: "funnel.stepInstalled",
  active: "funnel.stepActive",
};

function stepLabel(step: string): string {
  const key = STEP_LABELS[step];
  return key ? t(key) : step;
}

export function FunnelView() {
  const [range, setRange] = useState<FunnelRange>("30d");
  const { record, loading, error } = useKeyedLoad(range, getFunnel, t("funnel.loadFailed"));
  const [exporting, setExporting] = useState(false);

  const onExport = async () => {
    if (!record || exporting) return;
    setExporting(true);
    try {
      await exportCsv({
        topic: "funnel",
        build: () => funnelCsv(record),
        successText: t("funnel.exported"),
        fallbackText: t("funnel.loadFailed"),
      });
    } finally {
      setExporting(false);
    }
  };

  const rows = record ? funnelRows(record) : null;
  const retention = record?.retention;

  return (
    <div className="admin-page">
      <PageHead title={t("funnel.title")} desc={t("funnel.desc")}>
        <RangeBar ranges={FUNNEL_RANGES} current={range} onSelect={setRange} />
        <button type="button" className="ivra-button" disabled={!record || loading || exporting} onClick={() => void onExport()}>
          {t("funnel.exportCsv")}
        </button>
      </PageHead>
      {loading ? (
        <p className="admin-state">{t("common.loading")}</p>
      ) : error ? (
        <p className="admin-state admin-state-error" role="alert">
          {error}
        </p>
      ) : !record || !retention ? (
        <p className="admin-state">{t("overview.noData")}</p>
      ) : (
        <>
          <div className="admin-stats">
            <StatCard label={t("funnel.installed")} value={grouped(retention.installed)} />
            <StatCard
              label={t("funnel.retention7")}
              value={`${retention.rate7}%`}
              note={`${retention.retained7} / ${retention.installed}`}
            />
            <StatCard
              label={t("funnel.retention30")}
              value={`${retention.rate30}%`}
              note={`${retention.retained30} / ${retention.installed}`}
            />
          </div>
          <SectionCard title={t("funnel.title")} desc={t("funnel.desc")}>
            {!rows ? (
              <p className="admin-state">{t("overview.noData")}</p>
            ) : (
              <ol className="admin-funnel">
                {rows.map((row, index) => (
                  <li key={`${row.step}-${index}`} className="admin-funnel-step">
                    <span className="admin-funnel-label">{stepLabel(row.step)}</span>
                    <span className="admin-funnel-track">
                      <span className="admin-funnel-bar" style={{ width: `${row.width}%` }} />
                    </span>
                    <span className="admin-funnel-count">{grouped(row.count)}</span>
                    <span className="admin-funnel-rate">{row.rate}</span>
                  </li>
                ))}
              </ol>
            )}
          </SectionCard>
        </>
      )}
    </div>
  );
}

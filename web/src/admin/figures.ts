// The arithmetic of the overview and the funnel, apart from their views.

import type { FunnelRecord, OverviewRecord } from "./adminApi";
import { toCsv } from "./csv";

export interface ChartDay {
  date: string;
  label: string;
  users: number;
  downloads: number;
}

// The union of both series' dates, sorted as text, each with both counts
// (0 where a series lacks the date); the scale is the largest count, at least 1.
export function overviewChart(record: OverviewRecord): { days: ChartDay[]; scale: number } {
  const users = new Map<string, number>();
  const downloads = new Map<string, number>();
  for (const point of record.users.trend) users.set(point.date, point.count);
  for (const point of record.downloads.trend) downloads.set(point.date, point.count);
  const dates = [...new Set([...users.keys(), ...downloads.keys()])].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  let scale = 1;
  const days = dates.map((date) => {
    const day = { date, label: date.slice(5), users: users.get(date) ?? 0, downloads: downloads.get(date) ?? 0 };
    scale = Math.max(scale, day.users, day.downloads);
    return day;
  });
  return { days, scale };
}

export function shortPluginId(id: string): string {
  return id.length > 14 ? `${id.slice(0, 12)}…` : id;
}

const CONTENT_CARD_LIMIT = 20;

export function topContent(record: OverviewRecord): OverviewRecord["contentViews"]["items"] {
  return [...record.contentViews.items].sort((a, b) => b.count - a.count).slice(0, CONTENT_CARD_LIMIT);
}

export function newUsersTotal(record: OverviewRecord): number {
  return record.users.trend.reduce((sum, point) => sum + point.count, 0);
}

export interface FunnelRow {
  step: string;
  count: number;
  rate: string;
  width: number;
}

// Null when the first step counts 0: there is nothing to draw.
export function funnelRows(record: FunnelRecord): FunnelRow[] | null {
  const first = record.funnel[0]?.count ?? 0;
  if (first <= 0) return null;
  return record.funnel.map((step, index) => {
    const previous = index > 0 ? record.funnel[index - 1]!.count : 0;
    const rate = index === 0 ? "100%" : `${previous === 0 ? 0 : Math.round((step.count / previous) * 1000) / 10}% ↓`;
    return { step: step.step, count: step.count, rate, width: Math.max(2, (step.count / first) * 100) };
  });
}

export function funnelCsv(record: FunnelRecord): string {
  const r = record.retention;
  return toCsv([
    ["range", "step", "count", "retained7", "retained30", "rate7", "rate30"],
    ...record.funnel.map((s) => [record.range, s.step, s.count, r.retained7, r.retained30, r.rate7, r.rate30]),
  ]);
}

// Small pieces the console's sections share.

import { useEffect, useState, type ReactNode } from "react";

import { errorMessage, t } from "../lib";

export function StatCard({ label, value, note }: { label: string; value: ReactNode; note?: ReactNode }) {
  return (
    <div className="admin-stat ivra-glass-card">
      <span className="admin-stat-label">{label}</span>
      <strong className="admin-stat-value">{value}</strong>
      {note !== undefined && note !== null && note !== "" ? <small className="admin-stat-note">{note}</small> : null}
    </div>
  );
}

export type Tone = "good" | "warn" | "bad" | undefined;

export function ToneBadge({ tone, children }: { tone?: Tone; children: ReactNode }) {
  return <span className={`admin-badge${tone ? ` admin-badge-${tone}` : ""}`}>{children}</span>;
}

export function PageHead({ title, desc, children }: { title: string; desc: string; children?: ReactNode }) {
  return (
    <header className="admin-page-head">
      <div>
        <h1 className="admin-page-title">{title}</h1>
        <p className="admin-page-desc">{desc}</p>
      </div>
      {children ? <div className="admin-page-tools">{children}</div> : null}
    </header>
  );
}

export function RangeBar<K extends string>({
  ranges,
  current,
  onSelect,
}: {
  ranges: ReadonlyArray<readonly [K, string]>;
  current: K;
  onSelect: (key: K) => void;
}) {
  return (
    <div className="admin-range" role="group">
      {ranges.map(([key, labelKey]) => (
        <button
          key={key}
          type="button"
          className={`admin-range-button${key === current ? " is-active" : ""}`}
          aria-pressed={key === current}
          onClick={() => onSelect(key)}
        >
          {t(labelKey)}
        </button>
      ))}
    </div>
  );
}

export function SectionCard({
  title,
  desc,
  children,
  className = "",
}: {
  title: string;
  desc?: string;
  children: ReactNode;
  className?: string;
}) {
  return (
    <section className={`admin-card ivra-glass-card ${className}`}>
      <div className="admin-card-head">
        <h2 className="admin-card-title">{title}</h2>
        {desc ? <p className="admin-card-desc">{desc}</p> : null}
      </div>
      {children}
    </section>
  );
}

export const grouped = (value: number) => new Intl.NumberFormat().format(value);

// Loads a record each time the key changes; an answer for an older key is
// dropped. A failure reads as the error's message or the fallback.
export function useKeyedLoad<K, T>(key: K, load: (key: K) => Promise<T>, fallback: string) {
  const [record, setRecord] = useState<T | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setLoading(true);
    setError(null);
    load(key).then(
      (answer) => {
        if (!live) return;
        setRecord(answer);
        setLoading(false);
      },
      (failure) => {
        if (!live) return;
        setRecord(null);
        setError(errorMessage(failure, fallback));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
    // The loader and the fallback are fixed for a view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return { record, loading, error };
}

// A row of tabs choosing one of a few keys.
export function TabList<K extends string>({
  options,
  current,
  onSelect,
  label,
}: {
  options: ReadonlyArray<readonly [K, string]>;
  current: K;
  onSelect: (k: K) => void;
  label: string;
}) {
  return (
    <div className="admin-tabs" role="tablist" aria-label={label}>
      {options.map(([key, text]) => (
        <button
          key={key}
          type="button"
          role="tab"
          aria-selected={current === key}
          className={`admin-tab${current === key ? " is-active" : ""}`}
          onClick={() => onSelect(key)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

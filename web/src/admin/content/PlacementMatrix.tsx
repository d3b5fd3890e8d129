// Switches a post's placements, laid out like the pages they stand for.

import type { Placement, Story } from "../../hub";
import type { UpdateField } from "../richtext/NoteEditor";
import { FEATURE_STYLES, PLACEMENT_LABELS } from "./contentModel";

type Name = keyof typeof PLACEMENT_LABELS;

// Toggles one placement; the other members, and its style, stay.
export function togglePlacement(placements: Story["placements"] | undefined, name: string): Record<string, Placement> {
  const current = placements?.[name] ?? { active: false };
  return { ...(placements ?? {}), [name]: { ...current, active: !current.active } };
}

export function setFeatureStyle(placements: Story["placements"] | undefined, style: string): Record<string, Placement> {
  return { ...(placements ?? {}), "hub feature": { ...(placements?.["hub feature"] ?? {}), active: true, style } };
}

export function activePlacementCount(post: Story): number {
  return Object.values(post.placements ?? {}).filter((p) => p?.active).length;
}

export function PlacementMatrix({ post, updateField }: { post: Story; updateField: UpdateField }) {
  const placements = post.placements ?? {};
  const feature = placements["hub feature"];
  const featureStyle = feature?.style || "cover";

  const slot = (name: Name, className = "") => {
    const active = placements[name]?.active === true;
    return (
      <button
        type="button"
        key={name}
        className={`admin-slot ${className}${active ? " is-active" : ""}`}
        aria-pressed={active}
        onClick={() => updateField({ placements: togglePlacement(placements, name), placementsDirty: true })}
      >
        <span className="admin-slot-label">{PLACEMENT_LABELS[name]}</span>
        <span className="admin-slot-state">{active ? "已启用" : "未启用"}</span>
      </button>
    );
  };

  return (
    <div className="admin-placements">
      <div className="admin-placements-head">
        <strong>位置</strong>
        <span className="admin-badge">{`${activePlacementCount(post)} 个位置已启用`}</span>
        <p className="admin-hint">点位置启用/停用。feature 大卡可选样式，其他位置固定。</p>
      </div>
      <div className="admin-placements-grid">
        <div className="admin-placements-hub">
          {slot("hub feature", "admin-slot-feature")}
          {slot("hub editor pick", "admin-slot-pick")}
          <div className="admin-placements-cards">
            {slot("hub card 1")}
            {slot("hub card 2")}
            {slot("hub card 3")}
            {slot("hub card 4")}
          </div>
          <p className="admin-placements-note">Latest 区：任意数量，按日期排序，无需在此启用</p>
        </div>
        <div className="admin-placements-side">
          {slot("market side 1")}
          {slot("market side 2")}
          {slot("market side 3")}
          {slot("installed side")}
        </div>
      </div>
      {feature?.active ? (
        <div className="admin-placements-style" role="group" aria-label="样式">
          <span>样式</span>
          {FEATURE_STYLES.map(([style, label]) => (
            <button
              key={style}
              type="button"
              className={`admin-chip${featureStyle === style ? " is-active" : ""}`}
              aria-pressed={featureStyle === style}
              onClick={() => updateField({ placements: setFeatureStyle(placements, style), placementsDirty: true })}
            >
              {label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

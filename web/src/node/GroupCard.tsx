import { useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronRight, Pencil, Trash2 } from "lucide-react";

import { conflictLabels, hotkeyLabel } from "./hotkeys";
import { LEVELS, type ConflictAnswer, type Group, type Level, type NodeLists } from "./model";
import { nt } from "./strings";

export interface GroupCardProps {
  group: Group;
  nodes: NodeLists;
  conflictMap: Record<string, ConflictAnswer>;
  recordingId: number | null;
  onToggleEnabled: (id: number, enabled: boolean) => void;
  onCollapse: (id: number) => void;
  onSetBatch: (id: number, value: boolean) => void;
  onEditName: (id: number, name: string) => void;
  onDelete: (id: number) => void;
  onSelectNode: (id: number, level: Level, idx: number) => void;
  onStartHkRecord: (id: number) => void;
  onShowGroup: (id: number, value: boolean) => void;
  deleteConfirmGroupId: number | null;
  armedDeleteGroupIds: ReadonlySet<number>;
}

export function shownLevels(group: Group): readonly Level[] {
  return group.showGroup ? LEVELS : (["clip", "timeline"] as const);
}

export function selectedCount(group: Group): number {
  return shownLevels(group).reduce((sum, level) => sum + (group.sel[level]?.length ?? 0), 0);
}

/** "1 Node", "2 Nodes": the count of selected nodes on a card. */
export const countLabel = (count: number) => `${count} ${nt(count === 1 ? "node" : "nodes")}`;

const nodeLabel = (node: { idx: number; name: string }) => (node.name ? node.name : `Node ${node.idx}`);

// The conflict answer for a group's hotkey, when it is a conflict.
function conflictOf(group: Group, conflictMap: Record<string, ConflictAnswer>): ConflictAnswer | null {
  const answer = group.hk ? conflictMap[group.hk] : undefined;
  return answer?.conflict ? answer : null;
}

function NameField({ group, onEditName }: Pick<GroupCardProps, "group" | "onEditName">) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(group.name);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (editing) field.current?.focus();
  }, [editing]);
  const begin = () => {
    setText(group.name);
    setEditing(true);
  };
  const commit = () => {
    const name = text.trim();
    if (name !== "" && name !== group.name) onEditName(group.id, name);
    setEditing(false);
  };
  if (editing) {
    return (
      <input
        ref={field}
        className="node-card-name-field"
        value={text}
        aria-label="Rename"
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
          else if (e.key === "Escape") setEditing(false);
        }}
      />
    );
  }
  return (
    <span className="node-card-name-wrap">
      <span className="node-card-name" onDoubleClick={begin}>
        {group.name}
      </span>
      <button type="button" className="node-card-pencil" title="Rename" aria-label="Rename" onClick={begin}>
        <Pencil size={12} />
      </button>
    </span>
  );
}

export function GroupCard(props: GroupCardProps) {
  const { group, nodes, conflictMap, recordingId } = props;
  const levels = shownLevels(group);
  const conflict = conflictOf(group, conflictMap);
  const labels = conflict ? conflictLabels(conflict.resolve_functions) : [];
  const pending = props.deleteConfirmGroupId === group.id;
  const armed = props.armedDeleteGroupIds.has(group.id);
  const recording = recordingId === group.id;

  const hotkeyText = recording ? nt("pressKey") : group.hk ? `${nt("keyLabel")} ${hotkeyLabel(group.hk)}` : nt("setHk");
  const deleteState = armed ? " is-armed" : pending ? " is-arming" : "";

  return (
    <article className={`node-card ivra-glass-card${group.enabled ? "" : " is-off"}`} data-group-id={group.id}>
      <header className="node-card-head">
        <button
          type="button"
          className="node-card-chevron"
          aria-label={group.collapsed ? "Expand" : "Collapse"}
          aria-expanded={!group.collapsed}
          onClick={() => props.onCollapse(group.id)}
        >
          {group.collapsed ? <ChevronRight size={16} /> : <ChevronDown size={16} />}
        </button>
        <NameField group={group} onEditName={props.onEditName} />
        <label className="node-switch">
          <input
            type="checkbox"
            role="switch"
            checked={group.enabled}
            aria-label={group.name}
            onChange={(e) => props.onToggleEnabled(group.id, e.target.checked)}
          />
          <span className="node-switch-track" aria-hidden="true" />
        </label>
        <span className="node-card-head-spacer" />
        {conflict && group.hk && conflict.resolve_functions.length > 0 ? (
          <span className="node-conflict-badge" title={labels.length > 0 ? labels.join("\n") : nt("conflictUnknown")}>
            {`${nt("conflict")}: ${labels.length > 0 ? labels.join(", ") : nt("conflictUnknown")}`}
          </span>
        ) : null}
        <button
          type="button"
          className={`node-hotkey-badge${conflict ? " is-warning" : ""}${recording ? " is-recording" : ""}`}
          title={group.hk ? "Click to set shortcut" : nt("setHk")}
          onClick={() => props.onStartHkRecord(group.id)}
        >
          {hotkeyText}
        </button>
        <button
          type="button"
          className={`node-card-delete${deleteState}`}
          title={pending ? "Confirm delete" : "Delete"}
          aria-label={pending ? "Confirm delete" : "Delete"}
          onClick={() => props.onDelete(group.id)}
        >
          {pending ? "!" : <Trash2 size={14} />}
        </button>
      </header>

      {group.collapsed ? (
        <div className="node-card-folded">
          {levels.flatMap((level) =>
            (nodes[level] ?? [])
              .filter((node) => group.sel[level]?.includes(node.idx))
              .map((node) => (
                <span key={`${level}-${node.idx}`} className="node-capsule is-lit is-dim ivra-font-display">
                  {nodeLabel(node)}
                </span>
              )),
          )}
          {group.batch ? <span className="node-capsule is-batch">{nt("batch")}</span> : null}
        </div>
      ) : (
        <>
          <div className="node-card-body">
            {levels.map((level) => {
              const list = nodes[level] ?? [];
              return (
                <div key={level} className="node-level-row" data-level={level}>
                  <span className="node-level-label">{nt(`lvl.${level}`)}</span>
                  <div className="node-level-nodes">
                    {list.length === 0 ? (
                      <span className="node-level-empty">—</span>
                    ) : (
                      list.map((node) => {
                        const lit = group.sel[level]?.includes(node.idx) ?? false;
                        return (
                          <button
                            key={node.idx}
                            type="button"
                            className={`node-capsule ivra-font-display${lit ? " is-lit" : ""}`}
                            aria-pressed={lit}
                            onClick={() => props.onSelectNode(group.id, level, node.idx)}
                          >
                            {nodeLabel(node)}
                          </button>
                        );
                      })
                    )}
                  </div>
                </div>
              );
            })}
          </div>
          <footer className="node-card-foot">
            <label className="node-check">
              <input type="checkbox" checked={group.batch} onChange={(e) => props.onSetBatch(group.id, e.target.checked)} />
              {`${nt("batch")} ${nt("allClips")}`}
            </label>
            <label className="node-check">
              <input type="checkbox" checked={group.showGroup} onChange={(e) => props.onShowGroup(group.id, e.target.checked)} />
              {nt("group_tog")}
            </label>
            <span className="node-card-count">{countLabel(selectedCount(group))}</span>
          </footer>
        </>
      )}
    </article>
  );
}

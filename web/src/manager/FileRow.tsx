import { memo, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type MouseEvent } from "react";
import { createPortal } from "react-dom";

import type { InstallationRecord } from "../install";
import { ConfirmDialog, ContextMenu, keyboardMenuPoint, t, useDragOut, useLang } from "../lib";
import { FavoriteStar, RenameField, TagPicker, capsuleStyle, cardMenuItems, useTagsStore, type Tag } from "../market";
import { inPageDragHandlers } from "./dragPayload";
import { copyPath, renameFile, revealFile, toggleFile, trashFile } from "./rowActions";
import { ROW_TEXTS } from "./texts";
import { formatBytes, formatDate, rowCapsule, rowStatus, type ColumnId, type RowStatus } from "./viewModel";

/** What a row and a card take alike: its tags' filters and its selection. */
export interface EntrySelectionProps {
  activeTagFilters: readonly string[];
  onToggleTagFilter(tagId: string): void;
  isSelected: boolean;
  onToggleSelect(pluginId: string): void;
  showCheckbox: boolean;
  onToggleMultiSelect(): void;
}

export interface FileRowProps extends EntrySelectionProps {
  installation: InstallationRecord;
  showDetails: boolean;
  columnOrder: readonly ColumnId[];
}

const COLUMN_WIDTH: Record<ColumnId, string> = {
  "type-capsule": "var(--manager-col-type)",
  name: "var(--manager-col-name)",
  tags: "var(--manager-col-tags)",
  status: "var(--manager-col-status)",
  date: "var(--manager-col-date)",
  size: "var(--manager-col-size)",
};

/** The grid columns of the header and of every row, in the stored order. */
export function rowTemplate(order: readonly ColumnId[], showCheckbox: boolean): CSSProperties {
  const columns = [
    ...(showCheckbox ? ["var(--manager-col-check)"] : []),
    "var(--manager-col-star)",
    ...order.map((id) => COLUMN_WIDTH[id]),
    "var(--manager-col-actions)",
  ];
  return { gridTemplateColumns: columns.join(" ") };
}

const STATUS_LABEL: Record<RowStatus, string> = {
  disabled: "manager.disabled",
  error: "manager.statusError",
  enabled: "manager.statusEnabled",
};

function RowTags({ pluginId, active, onToggle }: { pluginId: string; active: readonly string[]; onToggle(id: string): void }) {
  const allTags = useTagsStore((state) => state.tags);
  const ids = useTagsStore((state) => state.pluginTags[pluginId]);
  const tags = (ids ?? []).map((id) => allTags[id]).filter((tag): tag is Tag => !!tag);
  if (tags.length === 0) return <span className="manager-row-none">—</span>;
  const onKey = (event: KeyboardEvent, id: string) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onToggle(id);
    }
  };
  return (
    <span className="manager-row-tags">
      {tags.map((tag) => {
        const on = active.includes(tag.id);
        return (
          <span
            key={tag.id}
            role="button"
            tabIndex={0}
            title={on ? ROW_TEXTS.removeHighlight : ROW_TEXTS.highlight}
            className={on ? "m10-tag-chip m10-tag-chip-active" : "m10-tag-chip"}
            style={tag.color ? { borderColor: tag.color, color: tag.color } : undefined}
            onClick={() => onToggle(tag.id)}
            onKeyDown={(event) => onKey(event, tag.id)}
          >
            {tag.name}
          </span>
        );
      })}
    </span>
  );
}

// A row is drawn again only when its own props change: a click elsewhere in
// the list leaves it alone.
export const FileRow = memo(function FileRow({
  installation,
  showDetails,
  columnOrder,
  activeTagFilters,
  onToggleTagFilter,
  isSelected,
  onToggleSelect,
  showCheckbox,
  onToggleMultiSelect,
}: FileRowProps) {
  useLang();
  const record = installation;
  const id = record.pluginId;
  const name = record.pluginName ?? "";
  const rowRef = useRef<HTMLDivElement>(null);
  const { armed, dragHandlers } = useDragOut(record, rowRef);
  const armedNow = useRef(false);
  armedNow.current = armed;
  // A row's element is kept for another record when the list changes, so
  // what is open on it names the record it was opened for.
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [trashId, setTrashId] = useState<string | null>(null);
  const menuAt = menu?.id === id ? menu : null;
  const renaming = renamingId === id;
  const confirmTrash = trashId === id;
  const setMenuAt = (at: { x: number; y: number } | null) => setMenu(at && { id, ...at });
  const setRenaming = (on: boolean) => setRenamingId(on ? id : null);
  const setConfirmTrash = (on: boolean) => setTrashId(on ? id : null);
  // Once the record has gone, nothing of it is opened again when it comes back.
  useLayoutEffect(() => {
    if (menu && menu.id !== id) setMenu(null);
    if (renamingId !== null && renamingId !== id) setRenamingId(null);
    if (trashId !== null && trashId !== id) setTrashId(null);
  }, [id, menu, renamingId, trashId]);
  const pluginTags = useTagsStore((state) => state.pluginTags[id]);
  const highlighted = (pluginTags ?? []).some((tagId) => activeTagFilters.includes(tagId));
  const status = rowStatus(record);
  const capsule = rowCapsule(record);
  const pageDrag = record.installStrategy === "discovered" ? inPageDragHandlers(record.installFolder, () => armedNow.current) : {};

  const items = cardMenuItems(record.status, {
    reveal: () => void revealFile(record.installFolder),
    toggle: () => void toggleFile(id, name),
    copyPath: () => void copyPath(record.installFolder),
    rename: () => setRenaming(true),
    trash: () => setConfirmTrash(true),
    multiSelect: onToggleMultiSelect,
  });

  const cell = (column: ColumnId) => {
    switch (column) {
      case "type-capsule":
        return capsule ? (
          <span className={`market-type-capsule market-capsule-${capsuleStyle(capsule)}`}>{capsule}</span>
        ) : (
          <span className="manager-row-none">—</span>
        );
      case "name":
        return renaming ? (
          <RenameField
            className="manager-row-rename"
            onMouseDown={(event) => event.stopPropagation()}
            name={name}
            onCommit={(text) => {
              setRenaming(false);
              void renameFile(id, name, text);
            }}
            onCancel={() => setRenaming(false)}
          />
        ) : (
          <span className="manager-row-name" title={name}>
            {name || "—"}
          </span>
        );
      case "tags":
        return <RowTags pluginId={id} active={activeTagFilters} onToggle={onToggleTagFilter} />;
      case "status":
        return (
          <span className={`manager-row-status manager-row-status-${status}`}>
            <span className="manager-row-status-dot" aria-hidden="true" />
            {t(STATUS_LABEL[status])}
          </span>
        );
      case "date":
        return <span className="manager-row-meta">{showDetails ? formatDate(record.installedAt) : ""}</span>;
      case "size":
        return <span className="manager-row-meta">{showDetails ? formatBytes(record.sizeBytes) : ""}</span>;
    }
  };

  const classes = ["manager-row"];
  if (record.status === "disabled") classes.push("manager-row-disabled");
  if (highlighted) classes.push("manager-row-highlighted");
  if (isSelected) classes.push("manager-row-selected");
  if (armed) classes.push("m10-drag-armed");

  return (
    <>
      <div
        ref={rowRef}
        role="row"
        className={classes.join(" ")}
        style={rowTemplate(columnOrder, showCheckbox)}
        data-plugin-id={id}
        aria-label={name}
        {...dragHandlers}
        {...pageDrag}
        tabIndex={0}
        onContextMenu={(event: MouseEvent) => {
          event.preventDefault();
          setMenuAt({ x: event.clientX, y: event.clientY });
        }}
        onKeyDown={(event) => {
          if (event.target !== event.currentTarget) return;
          const at = keyboardMenuPoint(event);
          if (at) setMenuAt(at);
        }}
      >
        {showCheckbox && (
          <span role="cell" className="manager-row-cell">
            <input type="checkbox" aria-label={ROW_TEXTS.select(name)} checked={isSelected} onChange={() => onToggleSelect(id)} />
          </span>
        )}
        <span role="cell" className="manager-row-cell">
          <FavoriteStar id={id} />
        </span>
        {columnOrder.map((column) => (
          <span key={column} role="cell" className={`manager-row-cell manager-cell-${column}`}>
            {cell(column)}
          </span>
        ))}
        <span role="cell" className="manager-row-cell manager-row-actions">
          <TagPicker
            pluginId={id}
            pluginName={name}
            activeTagFilters={activeTagFilters}
            onToggleTagFilter={onToggleTagFilter}
            showChips={false}
          />
        </span>
      </div>
      {menuAt && <ContextMenu items={items} position={menuAt} onClose={() => setMenuAt(null)} />}
      {confirmTrash &&
        createPortal(
          <ConfirmDialog
            open
            title={ROW_TEXTS.trashTitle(name)}
            message={ROW_TEXTS.trashMessage}
            confirmLabel={ROW_TEXTS.trashConfirm}
            cancelLabel={t("common.cancel")}
            variant="danger"
            onConfirm={() => {
              setConfirmTrash(false);
              void trashFile(id, name);
            }}
            onCancel={() => setConfirmTrash(false)}
          />,
          document.body,
        )}
    </>
  );
});

import { CheckSquare, FolderOpen, LayoutGrid, List, Power, PowerOff, RefreshCw, Tag as TagIcon, Trash2 } from "lucide-react";
import { memo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

import { ConfirmDialog, OptionPicker, t, toast, useLang, useMenuLayer } from "../lib";
import { tagMenuPosition, useInsideWindow, useTagsStore } from "../market";
import { revealSelected, setSelectedEnabled, trashSelected } from "./batchActions";
import { VIEW_TEXTS } from "./texts";
import type { SortKey, StatusFilter, TypeFilter } from "./viewModel";

const TYPE_OPTIONS = ["ALL", "DCTL", "LUT", "PG"] as const;
const STATUS_OPTIONS = ["ALL", "Enabled", "Disabled", "Error"] as const;
const SORT_OPTIONS = ["Name", "Type", "Size", "Date Added"] as const;

const STATUS_KEYS: Record<string, string> = {
  ALL: "manager.all",
  Enabled: "manager.statusEnabled",
  Disabled: "manager.disabled",
  Error: "manager.statusError",
};
const SORT_KEYS: Record<string, string> = {
  Name: "manager.sortName",
  Type: "manager.sortType",
  Size: "manager.sortSize",
  "Date Added": "manager.sortDateAdded",
};

const typeValue = (option: string) => (option === "ALL" ? "all" : option.toLowerCase()) as TypeFilter;
const statusValue = (option: string) => (option === "ALL" ? "all" : option.toLowerCase()) as StatusFilter;
const sortValue = (option: string) => (option === "Date Added" ? "date" : option.toLowerCase()) as SortKey;
const optionOf = <T extends string>(options: readonly string[], value: T, toValue: (o: string) => T) =>
  options.find((option) => toValue(option) === value) ?? options[0]!;

export interface ActionStripProps {
  typeFilter: TypeFilter;
  onTypeFilter(value: TypeFilter): void;
  statusFilter: StatusFilter;
  onStatusFilter(value: StatusFilter): void;
  sort: SortKey;
  onSort(value: SortKey): void;
  search: string;
  onSearch(value: string): void;
  viewMode: "grid" | "list";
  onToggleViewMode(): void;
  onRefresh(): void;
  selection: ReadonlySet<string>;
  selectionMode: boolean;
  onSelectAll(): void;
  /** Empties the selection and leaves multi-select as it is (after a batch action). */
  onEmptySelection(): void;
  /** Empties the selection and turns multi-select off (the Clear button). */
  onClearSelection(): void;
}

function AssignTagMenu({ ids, onDone }: { ids: readonly string[]; onDone(): void }) {
  const tags = useTagsStore((state) => state.tags);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const [at, setAt] = useState<{ top: number; left: number } | null>(null);
  const close = () => setAt(null);
  const menuRef = useMenuLayer<HTMLDivElement>(at !== null, close);
  // Opened below its button at the strip's right end, it moves left to stay inside the window.
  useInsideWindow(menuRef, at, setAt);
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className="manager-strip-button"
        title={VIEW_TEXTS.addTagTitle}
        aria-label={VIEW_TEXTS.addTagTitle}
        disabled={ids.length === 0}
        onClick={() => setAt(tagMenuPosition(buttonRef.current?.getBoundingClientRect() ?? { bottom: 0, left: 0 }, window.innerHeight))}
      >
        <TagIcon size={15} aria-hidden="true" />
      </button>
      {at &&
        createPortal(
          <>
            <div
              className="market-tag-backdrop"
              onClick={close}
              onContextMenu={(event) => {
                event.preventDefault();
                close();
              }}
            />
            <div ref={menuRef} className="market-tag-menu" role="menu" style={{ ...at, position: "fixed", zIndex: 9999 }}>
              <div className="market-tag-menu-label">{VIEW_TEXTS.assignTagLabel(ids.length)}</div>
              {Object.values(tags).length === 0 && <div className="market-tag-menu-label">{VIEW_TEXTS.noTagsYet}</div>}
              {Object.values(tags).map((tag) => (
                <button
                  key={tag.id}
                  type="button"
                  role="menuitem"
                  className="market-tag-menu-item"
                  onClick={() => {
                    for (const id of ids) useTagsStore.getState().assignTag(id, tag.id);
                    close();
                    toast.info(VIEW_TEXTS.tagAssigned(ids.length));
                    onDone();
                  }}
                >
                  {tag.name}
                </button>
              ))}
            </div>
          </>,
          document.body,
        )}
    </>
  );
}

function StripButton({
  title,
  label = title,
  disabled,
  danger,
  onClick,
  children,
}: {
  title: string;
  label?: string;
  disabled?: boolean;
  danger?: boolean;
  onClick(): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={danger ? "manager-strip-button manager-strip-danger" : "manager-strip-button"}
      title={title}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export const ActionStrip = memo(function ActionStrip(props: ActionStripProps) {
  useLang();
  const [confirmRemove, setConfirmRemove] = useState(false);
  const ids = [...props.selection];
  const none = ids.length === 0;

  if (props.selectionMode) {
    return (
      <div className="manager-strip manager-strip-selection" role="toolbar" aria-label="Selection">
        <span className="manager-selection-count">☑ {ids.length}</span>
        <AssignTagMenu ids={ids} onDone={() => {}} />
        <StripButton
          title={VIEW_TEXTS.enableSelected}
          disabled={none}
          onClick={() => void setSelectedEnabled(ids, true).then(props.onEmptySelection)}
        >
          <Power size={15} aria-hidden="true" />
        </StripButton>
        <StripButton
          title={VIEW_TEXTS.disableSelected}
          disabled={none}
          onClick={() => void setSelectedEnabled(ids, false).then(props.onEmptySelection)}
        >
          <PowerOff size={15} aria-hidden="true" />
        </StripButton>
        <StripButton title={VIEW_TEXTS.revealSelected} disabled={none} onClick={() => void revealSelected(ids)}>
          <FolderOpen size={15} aria-hidden="true" />
        </StripButton>
        <StripButton title={VIEW_TEXTS.removeSelected} disabled={none} danger onClick={() => setConfirmRemove(true)}>
          <Trash2 size={15} aria-hidden="true" />
        </StripButton>
        <span className="manager-strip-spacer" />
        <button type="button" className="ivra-button" title={VIEW_TEXTS.selectAllTitle} onClick={props.onSelectAll}>
          <CheckSquare size={14} aria-hidden="true" /> {VIEW_TEXTS.selectAll}
        </button>
        <button type="button" className="ivra-button ivra-button-quiet" title={VIEW_TEXTS.clearTitle} onClick={props.onClearSelection}>
          {VIEW_TEXTS.clear}
        </button>
        {confirmRemove &&
          createPortal(
            <ConfirmDialog
              open
              title={VIEW_TEXTS.removeTitle(ids.length)}
              message={VIEW_TEXTS.removeMessage}
              confirmLabel={VIEW_TEXTS.removeConfirm(ids.length)}
              cancelLabel={t("common.cancel")}
              variant="danger"
              onConfirm={() => {
                setConfirmRemove(false);
                void trashSelected(ids).then(props.onEmptySelection);
              }}
              onCancel={() => setConfirmRemove(false)}
            />,
            document.body,
          )}
      </div>
    );
  }

  return (
    <div className="manager-strip" role="toolbar" aria-label="Filters">
      <OptionPicker
        value={optionOf(TYPE_OPTIONS, props.typeFilter, typeValue)}
        options={TYPE_OPTIONS}
        ariaLabel={t("installed.filterByType")}
        labelFor={(option) => (option === "ALL" ? t("manager.all") : option)}
        onChange={(option) => props.onTypeFilter(typeValue(option))}
      />
      <OptionPicker
        value={optionOf(STATUS_OPTIONS, props.statusFilter, statusValue)}
        options={STATUS_OPTIONS}
        ariaLabel={t("installed.filterByStatus")}
        labelFor={(option) => t(STATUS_KEYS[option]!)}
        onChange={(option) => props.onStatusFilter(statusValue(option))}
      />
      <OptionPicker
        value={optionOf(SORT_OPTIONS, props.sort, sortValue)}
        options={SORT_OPTIONS}
        ariaLabel={t("installed.sortBy")}
        labelFor={(option) => t(SORT_KEYS[option]!)}
        onChange={(option) => props.onSort(sortValue(option))}
      />
      <div className="manager-search">
        <input
          type="search"
          className="manager-search-input"
          placeholder={t("manager.searchPlaceholder")}
          aria-label={t("manager.searchPlaceholder")}
          value={props.search}
          onChange={(event) => props.onSearch(event.target.value)}
        />
        {props.search && (
          <button type="button" className="manager-search-clear" aria-label={VIEW_TEXTS.clearSearch} onClick={() => props.onSearch("")}>
            ×
          </button>
        )}
      </div>
      <span className="manager-strip-spacer" />
      <StripButton title={props.viewMode === "list" ? VIEW_TEXTS.toGrid : VIEW_TEXTS.toList} onClick={props.onToggleViewMode}>
        {props.viewMode === "list" ? <LayoutGrid size={15} aria-hidden="true" /> : <List size={15} aria-hidden="true" />}
      </StripButton>
      <StripButton title={VIEW_TEXTS.refreshTitle} label={VIEW_TEXTS.refreshLabel} onClick={props.onRefresh}>
        <RefreshCw size={15} aria-hidden="true" />
      </StripButton>
    </div>
  );
});

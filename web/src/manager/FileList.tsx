// The content area's files as rows or cards. Only the rows near the viewport
// are in the page; the list keeps the height, heads and order of all of them.

import { observeElementRect, useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { memo, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";

import type { InstallationRecord } from "../install";
import { PluginCard, type CatalogItem } from "../market";
import { ColumnHeaders } from "./ColumnHeaders";
import { inPageDragHandlers } from "./dragPayload";
import { FileRow, type EntrySelectionProps } from "./FileRow";
import { GROUP_CONTINUED, GROUP_THIS_LEVEL_EMPTY } from "./texts";
import type { ColumnId, PageEntry } from "./viewModel";

const ROW_HEIGHT = 46;
const HEAD_HEIGHT = 38;
const EMPTY_HEAD_HEIGHT = 70;
const CARD_ROW_HEIGHT = 318;
const CARD_MIN_WIDTH = 232;
const GRID_GAP = 16;
// Items drawn beyond each edge of the viewport: two rows of the list, or one
// row of cards (a row of cards is as tall as seven rows).
const OVERSCAN = { list: 2, grid: 1 } as const;

type Item =
  | { kind: "head"; label: string; count: number; continued: boolean; emptyLine: boolean }
  | { kind: "row"; record: InstallationRecord }
  | { kind: "cards"; records: InstallationRecord[] };

export interface FileListProps {
  mode: "grid" | "list";
  ivraFiles: readonly InstallationRecord[];
  showCards: boolean;
  entries: readonly PageEntry[];
  scrollRef: RefObject<HTMLElement | null>;
  columnOrder: readonly ColumnId[];
  onReorderColumns(order: ColumnId[]): void;
  catalog: ReadonlyMap<string, CatalogItem>;
  onUpdate(pluginId: string): void;
  activeTagFilters: readonly string[];
  onToggleTagFilter(tagId: string): void;
  selection: ReadonlySet<string>;
  onToggleSelect(pluginId: string): void;
  multiSelect: boolean;
  onToggleMultiSelect(): void;
}

function chunk<T>(list: readonly T[], size: number): T[][] {
  const rows: T[][] = [];
  for (let i = 0; i < list.length; i += size) rows.push(list.slice(i, i + size));
  return rows;
}

/** The virtual rows: group heads, and list rows or rows of cards. */
function layoutItems(
  mode: "grid" | "list",
  ivraFiles: readonly InstallationRecord[],
  showCards: boolean,
  entries: readonly PageEntry[],
  columns: number,
): Item[] {
  const items: Item[] = [];
  const ivra = showCards ? ivraFiles : [];
  if (mode === "list") {
    for (const record of ivra) items.push({ kind: "row", record });
    for (const entry of entries) items.push(entry.kind === "head" ? entry : { kind: "row", record: entry.record });
    return items;
  }
  for (const records of chunk(ivra, columns)) items.push({ kind: "cards", records });
  let run: InstallationRecord[] = [];
  const flush = () => {
    for (const records of chunk(run, columns)) items.push({ kind: "cards", records });
    run = [];
  };
  for (const entry of entries) {
    if (entry.kind === "head") {
      flush();
      items.push(entry);
    } else run.push(entry.record);
  }
  flush();
  return items;
}

// The items in the page keep their elements by place: a click that shows
// other files, or a scroll that brings rows in, hands the places that items
// left to the items that came, instead of building new elements. An item that
// stays in view keeps its place, so whatever is open on it stays with it.
export function assignSlots(previous: ReadonlyMap<string, number>, keys: readonly string[]): Map<string, number> {
  const next = new Map<string, number>();
  const taken = new Set<number>();
  for (const key of keys) {
    const slot = previous.get(key);
    if (slot !== undefined && !taken.has(slot)) {
      next.set(key, slot);
      taken.add(slot);
    }
  }
  let free = 0;
  for (const key of keys) {
    if (next.has(key)) continue;
    while (taken.has(free)) free++;
    next.set(key, free);
    taken.add(free);
  }
  return next;
}

function estimate(item: Item | undefined): number {
  if (!item) return ROW_HEIGHT;
  if (item.kind === "head") return item.emptyLine ? EMPTY_HEAD_HEIGHT : HEAD_HEIGHT;
  return item.kind === "row" ? ROW_HEIGHT : CARD_ROW_HEIGHT + GRID_GAP;
}

function GroupHead({ item }: { item: Extract<Item, { kind: "head" }> }) {
  return (
    <div className="manager-group-head" role="heading" aria-level={3}>
      <span className="manager-group-label">{item.label}</span>
      <span className="manager-count">{item.count}</span>
      {item.continued && <span className="manager-group-continued">{GROUP_CONTINUED}</span>}
      {item.emptyLine && <p className="manager-group-empty">{GROUP_THIS_LEVEL_EMPTY}</p>}
    </div>
  );
}

function CardSlot({ record, children }: { record: InstallationRecord; children: ReactNode }) {
  const discovered = record.installStrategy === "discovered";
  const ref = useRef<HTMLDivElement>(null);
  const handlers = discovered ? inPageDragHandlers(record.installFolder, () => !!ref.current?.querySelector(".m10-drag-armed")) : {};
  return (
    <div ref={ref} className="manager-card-slot" {...handlers}>
      {children}
    </div>
  );
}

const NO_VIEW = () => {};

interface ManagerCardProps extends EntrySelectionProps {
  record: InstallationRecord;
  plugin: CatalogItem | null;
  onUpdate(pluginId: string): void;
}

// Like a row, a card is drawn again only when its own props change.
const ManagerCard = memo(function ManagerCard({ record, plugin, ...props }: ManagerCardProps) {
  const hasUpdate = !!plugin && !!record.version && plugin.latestVersion !== record.version;
  return (
    <CardSlot record={record}>
      <PluginCard
        plugin={plugin}
        onView={NO_VIEW}
        installation={record as never}
        mode="manager"
        hasUpdate={hasUpdate}
        onUpdate={props.onUpdate}
        activeTagFilters={props.activeTagFilters}
        onToggleTagFilter={props.onToggleTagFilter}
        isSelected={props.isSelected}
        onToggleSelect={props.onToggleSelect}
        showCheckbox={props.showCheckbox}
        onToggleMultiSelect={props.onToggleMultiSelect}
      />
    </CardSlot>
  );
});

// What the lists last measured of their place: the cards that fit in a row,
// and how far below the top of the scroll area the rows start, for each
// arrangement above them. A list mounted again (a view that comes back from
// being empty, the switch between rows and cards) starts from these, so that
// its first render already places what the measuring finds instead of
// rendering a second time in the same commit.
const lastColumns = { value: 4 };
const lastMargins = new Map<string, number>();

export const FileList = memo(function FileList(props: FileListProps) {
  const { mode, ivraFiles, showCards, entries, scrollRef, columnOrder } = props;
  const listRef = useRef<HTMLDivElement>(null);
  // A list of the add-on's own records alone goes without the header.
  const showHeader = mode === "list" && entries.length > 0;
  const place = `${mode}:${showCards}:${showHeader}`;
  const [columns, setColumns] = useState(lastColumns.value);
  const [margin, setMargin] = useState(() => lastMargins.get(place) ?? 0);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const fit = () => {
      const width = list.clientWidth;
      if (width > 0) {
        lastColumns.value = Math.max(1, Math.floor((width + GRID_GAP) / (CARD_MIN_WIDTH + GRID_GAP)));
        setColumns(lastColumns.value);
      }
      const scroller = scrollRef.current;
      if (scroller) {
        const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
        lastMargins.set(place, top);
        setMargin(top);
      }
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(list);
    return () => observer.disconnect();
  }, [scrollRef, place]);

  // Rows do not depend on how many cards fit in a row.
  const cardColumns = mode === "grid" ? columns : 0;
  const items = useMemo(
    () => layoutItems(mode, ivraFiles, showCards, entries, cardColumns),
    [mode, ivraFiles, showCards, entries, cardColumns],
  );

  // The content area's size is watched after each frame's layout; a change
  // made with the list's own (the pagination bar coming or going with the
  // node) is read here as well, straight after the commit, so that the rows it
  // brings in or leaves out are settled before the frame instead of costing
  // another render and paint after it.
  const readRect = useRef<(() => void) | null>(null);
  const virtualizer: Virtualizer<HTMLElement, Element> = useVirtualizer({
    count: items.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (index) => estimate(items[index]),
    overscan: OVERSCAN[mode],
    scrollMargin: margin,
    initialRect: { width: 1000, height: 800 },
    observeElementRect: (instance, onRect) => {
      const element = instance.scrollElement;
      readRect.current = element ? () => onRect({ width: element.clientWidth, height: element.clientHeight }) : null;
      const stop = observeElementRect(instance, onRect);
      return () => {
        readRect.current = null;
        stop?.();
      };
    },
    getItemKey: (index) => {
      const item = items[index]!;
      if (item.kind === "row") return `row:${item.record.pluginId}`;
      if (item.kind === "head") return `head:${item.label}`;
      return `cards:${item.records[0]?.pluginId ?? index}`;
    },
    // A row that is not laid out (no size yet) keeps its estimate.
    measureElement: (element, _entry, instance) => {
      const height = element.getBoundingClientRect().height;
      return height > 0 ? height : estimate(items[instance.indexFromElement(element)]);
    },
  });

  const card = (record: InstallationRecord) => (
    <ManagerCard
      key={record.pluginId}
      record={record}
      plugin={record.installStrategy === "discovered" ? null : (props.catalog.get(record.pluginId) ?? null)}
      onUpdate={props.onUpdate}
      activeTagFilters={props.activeTagFilters}
      onToggleTagFilter={props.onToggleTagFilter}
      isSelected={props.selection.has(record.pluginId)}
      onToggleSelect={props.onToggleSelect}
      showCheckbox={props.multiSelect}
      onToggleMultiSelect={props.onToggleMultiSelect}
    />
  );

  const render = (item: Item) => {
    if (item.kind === "head") return <GroupHead item={item} />;
    if (item.kind === "row")
      return (
        <FileRow
          installation={item.record}
          showDetails
          columnOrder={columnOrder}
          activeTagFilters={props.activeTagFilters}
          onToggleTagFilter={props.onToggleTagFilter}
          isSelected={props.selection.has(item.record.pluginId)}
          onToggleSelect={props.onToggleSelect}
          showCheckbox={props.multiSelect}
          onToggleMultiSelect={props.onToggleMultiSelect}
        />
      );
    return (
      <div className="manager-card-row" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
        {item.records.map(card)}
      </div>
    );
  };

  const virtualItems = virtualizer.getVirtualItems();
  const slotsRef = useRef<ReadonlyMap<string, number>>(new Map());
  const slots = assignSlots(
    slotsRef.current,
    virtualItems.map((virtual) => String(virtual.key)),
  );
  slotsRef.current = slots;
  // An element handed to another item keeps its size watch, but the new item
  // is measured here, as a new element is when it mounts.
  useLayoutEffect(() => {
    for (const element of Array.from(listRef.current?.children ?? [])) virtualizer.measureElement(element);
    readRect.current?.();
  });
  return (
    <div className={mode === "list" ? "manager-list" : "manager-grid"} role={mode === "list" ? "table" : "list"}>
      {showHeader && <ColumnHeaders order={columnOrder} showCheckbox={props.multiSelect} onReorder={props.onReorderColumns} />}
      <div ref={listRef} className="manager-virtual" style={{ height: virtualizer.getTotalSize() }}>
        {virtualItems.map((virtual) => (
          <div
            key={slots.get(String(virtual.key))}
            data-index={virtual.index}
            ref={virtualizer.measureElement}
            className="manager-virtual-item"
            style={{ transform: `translateY(${virtual.start - virtualizer.options.scrollMargin}px)` }}
          >
            {render(items[virtual.index]!)}
          </div>
        ))}
      </div>
    </div>
  );
});

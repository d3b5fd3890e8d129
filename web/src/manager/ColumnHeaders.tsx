import { useEffect, useRef, useState } from "react";

import { rowTemplate } from "./FileRow";
import { COLUMN_LABELS } from "./texts";
import { moveColumn, type ColumnId } from "./viewModel";

const SLIDE_MS = 200;

interface ColumnHeadersProps {
  order: readonly ColumnId[];
  showCheckbox: boolean;
  onReorder(order: ColumnId[]): void;
}

function columnAt(x: number, y: number): ColumnId | null {
  const element = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-column-id]");
  return (element?.dataset.columnId as ColumnId | undefined) ?? null;
}

/** Offsets of the headers now, by column. */
function measure(root: HTMLElement | null): Map<string, number> {
  const offsets = new Map<string, number>();
  root
    ?.querySelectorAll<HTMLElement>("[data-column-id]")
    .forEach((el) => offsets.set(el.dataset.columnId!, el.getBoundingClientRect().left));
  return offsets;
}

/** Slides each header that moved from where it was to its new place. */
function slide(root: HTMLElement | null, before: Map<string, number>): void {
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      root?.querySelectorAll<HTMLElement>("[data-column-id]").forEach((el) => {
        const was = before.get(el.dataset.columnId!);
        if (was === undefined) return;
        const delta = was - el.getBoundingClientRect().left;
        if (Math.abs(delta) < 1) return;
        el.style.transition = "none";
        el.style.transform = `translateX(${delta}px)`;
        void el.offsetWidth;
        el.style.transition = `transform ${SLIDE_MS}ms ease`;
        el.style.transform = "";
      });
    }),
  );
}

export function ColumnHeaders({ order, showCheckbox, onReorder }: ColumnHeadersProps) {
  const rootRef = useRef<HTMLDivElement>(null);
  const [dragged, setDragged] = useState<ColumnId | null>(null);
  const [target, setTarget] = useState<ColumnId | null>(null);

  useEffect(() => {
    if (!dragged) return;
    const onMove = (event: MouseEvent) => {
      const over = columnAt(event.clientX, event.clientY);
      setTarget(over && over !== dragged ? over : null);
    };
    const onUp = (event: MouseEvent) => {
      const over = columnAt(event.clientX, event.clientY);
      setDragged(null);
      setTarget(null);
      if (!over || over === dragged) return;
      const before = measure(rootRef.current);
      onReorder(moveColumn(order, dragged, over));
      slide(rootRef.current, before);
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
    return () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
    };
  }, [dragged, order, onReorder]);

  const draggedIndex = dragged ? order.indexOf(dragged) : -1;
  return (
    <div ref={rootRef} role="row" className="manager-list-header" style={rowTemplate(order, showCheckbox)}>
      {showCheckbox && <span role="columnheader" aria-label="Select" />}
      <span role="columnheader" aria-label="Favorite" />
      {order.map((id, index) => {
        const classes = ["manager-column-header"];
        if (dragged === id) classes.push("is-dragging");
        if (target === id) classes.push(draggedIndex < index ? "drop-right" : "drop-left");
        return (
          <span
            key={id}
            role="columnheader"
            className={classes.join(" ")}
            data-column-id={id}
            onMouseDown={(event) => {
              if (event.button !== 0) return;
              event.preventDefault();
              setDragged(id);
            }}
          >
            {COLUMN_LABELS[id]}
            {index < order.length - 1 && <span className="manager-column-divider" aria-hidden="true" />}
          </span>
        );
      })}
      <span role="columnheader" aria-label="Actions" />
    </div>
  );
}

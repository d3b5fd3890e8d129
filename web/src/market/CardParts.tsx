// Small pieces of the add-on card that only the manager's cards carry.

import { Copy, FolderOpen, ListChecks, Pencil, Power, Star, Trash2 } from "lucide-react";
import { useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";

import { t } from "../lib";
import { CARD_STATUS_LABEL, type CardStatus } from "./cardModel";
import { useFavoritesStore } from "./favoritesStore";

/** The icons of the card's context menu, the same on a card and on a row. */
export const CARD_MENU_ICONS: Record<"reveal" | "toggle" | "copyPath" | "rename" | "trash" | "multiSelect", ReactNode> = {
  reveal: <FolderOpen size={14} />,
  toggle: <Power size={14} />,
  copyPath: <Copy size={14} />,
  rename: <Pencil size={14} />,
  trash: <Trash2 size={14} />,
  multiSelect: <ListChecks size={14} />,
};

export function FavoriteStar({ id }: { id: string }) {
  const favorite = useFavoritesStore((state) => state.favoriteIds.includes(id));
  const title = favorite ? "Remove from favorites" : "Add to favorites";
  return (
    <button
      type="button"
      className={favorite ? "market-card-star market-card-star-on" : "market-card-star"}
      title={title}
      aria-label={title}
      aria-pressed={favorite}
      onClick={() => useFavoritesStore.getState().toggleFavorite(id)}
    >
      <Star size={15} fill={favorite ? "currentColor" : "none"} aria-hidden="true" />
    </button>
  );
}

export function StatusBadge({ status }: { status: CardStatus }) {
  return (
    <span className={`market-status-badge market-status-${status}`}>
      <span className="market-status-dot" aria-hidden="true" />
      {t(CARD_STATUS_LABEL[status])}
    </span>
  );
}

/** The card's title, or while renaming a field that commits on Enter or when left. */
export function CardTitle({ name, renaming, onCommit, onCancel }: RenameProps & { renaming: boolean }) {
  if (renaming) return <RenameField className="market-card-rename" name={name} onCommit={onCommit} onCancel={onCancel} />;
  return (
    <h3 className="market-card-title" title={name}>
      {name}
    </h3>
  );
}

interface RenameProps {
  name: string;
  onCommit(text: string): void;
  onCancel(): void;
}

/**
 * A name field that commits on Enter or when left and cancels on Escape, once.
 * A row that reacts to presses itself can keep the field's presses to the field.
 */
export function RenameField({
  name,
  onCommit,
  onCancel,
  className,
  onMouseDown,
}: RenameProps & { className: string; onMouseDown?: (event: ReactMouseEvent<HTMLInputElement>) => void }) {
  const [text, setText] = useState(name);
  // Enter and Escape end the field before it loses focus; the blur that
  // follows must not commit a second time.
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit(text);
    else onCancel();
  };
  return (
    <input
      className={className}
      aria-label="Name"
      value={text}
      autoFocus
      onFocus={(event) => event.currentTarget.select()}
      onChange={(event) => setText(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === "Enter") finish(true);
        if (event.key === "Escape") finish(false);
      }}
      onBlur={() => finish(true)}
      onMouseDown={onMouseDown}
    />
  );
}

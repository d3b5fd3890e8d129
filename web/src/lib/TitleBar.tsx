import type { HTMLAttributes } from "react";
import { X } from "lucide-react";

import { t, useLang } from "./i18n";

export interface TitleBarProps extends Omit<HTMLAttributes<HTMLElement>, "title"> {
  title: string;
  // Without it the strip has no close button (the view below has its own).
  onClose?: () => void;
  titleClassName: string;
  // The title as the panel's heading (an overlay) or as plain text (a window's strip).
  heading?: boolean;
  // The close button's own name, where it differs from the common "Close".
  closeLabel?: string;
}

// The strip atop a panel or a popout window: its title and, given a close
// action, a close button.
// Other attributes (a drag region, mouse handlers) go onto the strip itself.
export function TitleBar({ title, onClose, titleClassName, heading = false, closeLabel, ...strip }: TitleBarProps) {
  useLang();
  const Title = heading ? "h2" : "span";
  return (
    <header {...strip}>
      <Title className={titleClassName}>{title}</Title>
      {onClose ? (
        <button
          type="button"
          className="ivra-icon-button"
          title={closeLabel}
          aria-label={closeLabel ?? t("common.close")}
          onClick={onClose}
        >
          <X size={16} aria-hidden="true" />
        </button>
      ) : null}
    </header>
  );
}

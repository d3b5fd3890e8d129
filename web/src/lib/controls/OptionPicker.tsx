import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import { createPortal } from "react-dom";
import "./controls.css";

import { optionMenuPosition } from "./geometry";
import { useLayerStack } from "../useOverlayLayer";

export interface OptionPickerProps {
  value: string;
  options: readonly string[];
  ariaLabel?: string;
  onChange(value: string): void;
  labelFor?(value: string): string;
  /** Shown on the button instead of the value's label. */
  buttonLabel?: string;
}

// A button that opens a radio menu of options. By keyboard: Enter, Space or
// an arrow key opens it on the current option; the arrows, Home and End move
// between options; Enter or Space chooses; Escape or Tab closes it, and the
// focus goes back to the button.
export function OptionPicker({ value, options, ariaLabel, onChange, labelFor, buttonLabel }: OptionPickerProps) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState({ top: 0, left: 0 });
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  // Which option takes the focus when the menu opens.
  const focusOnOpen = useRef<"current" | "last">("current");
  // Whether the keyboard drives the picker: the focus it moves then shows
  // its ring, as the browser would not show one for a focus set by script.
  const byKeys = useRef(false);
  const focus = (element: HTMLElement | null | undefined) => element?.focus({ focusVisible: byKeys.current } as FocusOptions);
  const label = (option: string) => (labelFor ? labelFor(option) : option);
  // A dialogue or another menu opened from elsewhere closes the picker.
  const isTop = useLayerStack(open, {
    close: () => setOpen(false),
    holds: (node) => (buttonRef.current?.contains(node) || menuRef.current?.contains(node)) ?? false,
  });

  const close = (returnFocus: boolean) => {
    setOpen(false);
    if (returnFocus) focus(buttonRef.current);
  };

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: Event) => {
      const target = event.target as Node;
      if (buttonRef.current?.contains(target) || menuRef.current?.contains(target)) return;
      setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      // Escape closes the picker alone, not the dialog it sits in.
      if (event.key === "Escape" && isTop()) {
        event.preventDefault();
        // The keyboard closed it: the button takes the focus back, with its ring.
        byKeys.current = true;
        setOpen(false);
        buttonRef.current?.focus({ focusVisible: true } as FocusOptions);
      }
    };
    document.addEventListener("mousedown", onPointerDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointerDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, isTop]);

  useEffect(() => {
    if (!open) return;
    const items = menuItems(menuRef.current);
    const current = options.indexOf(value);
    const start = focusOnOpen.current === "last" ? items.length - 1 : Math.max(current, 0);
    focus(items[start]);
    // Only when it opens: the focus then stays where the keys move it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const show = (focus: "current" | "last") => {
    const rect = buttonRef.current?.getBoundingClientRect();
    if (rect) setPosition(optionMenuPosition(rect, window.innerHeight));
    focusOnOpen.current = focus;
    setOpen(true);
  };

  // A click without a pointer position (detail 0) came from Enter or Space.
  const toggle = (event: ReactMouseEvent) => {
    byKeys.current = event.detail === 0;
    if (open) close(false);
    else show("current");
  };

  const onButtonKey = (event: ReactKeyboardEvent) => {
    if (open || (event.key !== "ArrowDown" && event.key !== "ArrowUp")) return;
    event.preventDefault();
    byKeys.current = true;
    show(event.key === "ArrowUp" ? "last" : "current");
  };

  const onMenuKey = (event: ReactKeyboardEvent) => {
    const items = menuItems(menuRef.current);
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const move = (index: number) => {
      event.preventDefault();
      byKeys.current = true;
      focus(items[(index + items.length) % items.length]);
    };
    if (event.key === "ArrowDown") move(at + 1);
    else if (event.key === "ArrowUp") move(at < 0 ? items.length - 1 : at - 1);
    else if (event.key === "Home") move(0);
    else if (event.key === "End") move(items.length - 1);
    else if (event.key === "Tab") {
      event.preventDefault();
      byKeys.current = true;
      close(true);
    }
  };

  const choose = (option: string, event: ReactMouseEvent) => {
    byKeys.current = event.detail === 0;
    onChange(option);
    close(true);
  };

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className="ivra-option-picker"
        aria-label={ariaLabel}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
        onKeyDown={onButtonKey}
      >
        <span className="ivra-option-picker-value">{buttonLabel ?? label(value)}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open &&
        createPortal(
          <div ref={menuRef} className="ivra-option-menu" role="menu" aria-label={ariaLabel} style={position} onKeyDown={onMenuKey}>
            {options.map((option) => (
              <button
                key={option}
                type="button"
                role="menuitemradio"
                aria-checked={option === value}
                tabIndex={-1}
                className={option === value ? "ivra-option-item ivra-option-item-active" : "ivra-option-item"}
                onClick={(event) => choose(option, event)}
              >
                {label(option)}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}

function menuItems(menu: HTMLElement | null): HTMLButtonElement[] {
  return menu ? [...menu.querySelectorAll<HTMLButtonElement>('[role="menuitemradio"]')] : [];
}

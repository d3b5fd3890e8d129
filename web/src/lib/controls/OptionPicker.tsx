import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import "./controls.css";

import { optionMenuPosition } from "./geometry";

export interface OptionPickerProps {
  value: string;
  options: readonly string[];
  ariaLabel?: string;
  onChange(value: string): void;
  labelFor?(value: string): string;
  /** Shown on the button instead of the value's label. */
  buttonLabel?: string;
}

export function OptionPicker({ value, options, ariaLabel, onChange, labelFor, buttonLabel }: OptionPickerProps) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState({ top: 0, left: 0 });
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const label = (option: string) => (labelFor ? labelFor(option) : option);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: Event) => {
      const target = event.target as Node;
      if (buttonRef.current?.contains(target) || menuRef.current?.contains(target)) return;
      setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPointerDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointerDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const toggle = () => {
    const rect = buttonRef.current?.getBoundingClientRect();
    if (rect) setPosition(optionMenuPosition(rect, window.innerHeight));
    setOpen((was) => !was);
  };

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className="m10-option-picker"
        aria-label={ariaLabel}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
      >
        <span className="m10-option-picker-value">{buttonLabel ?? label(value)}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open &&
        createPortal(
          <div ref={menuRef} className="m10-option-menu" role="menu" aria-label={ariaLabel} style={position}>
            {options.map((option) => (
              <button
                key={option}
                type="button"
                role="menuitemradio"
                aria-checked={option === value}
                className={option === value ? "m10-option-item m10-option-item-active" : "m10-option-item"}
                onClick={() => {
                  onChange(option);
                  setOpen(false);
                }}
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

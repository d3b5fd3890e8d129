import { useEffect, useRef, useState } from "react";
import { GripVertical, Pencil, Plus, Save, Trash2 } from "lucide-react";

import { useMenuLayer } from "../lib";
import type { NodeToggleEngine } from "./engine";
import { displayOrder, dropIndex, moveRow, readPresetOrder, writePresetOrder } from "./presetOrder";
import { nt } from "./strings";
import { createTwoStepDelete, type ArmingState } from "./twoStepDelete";

const ADD_FIELD_FOCUS_MS = 10;

interface PresetBoxProps {
  engine: NodeToggleEngine;
  presetList: string[];
  activePreset: string;
  setToastMsg: (text: string) => void;
}

interface DragState {
  from: number;
  drop: number | null;
}

export function PresetBox({ engine, presetList, activePreset, setToastMsg }: PresetBoxProps) {
  const [open, setOpen] = useState(false);
  const [order, setOrder] = useState<string[] | null>(() => readPresetOrder());
  const [editing, setEditing] = useState<{ name: string; text: string } | null>(null);
  const [adding, setAdding] = useState<string | null>(null);
  const [drag, setDrag] = useState<DragState | null>(null);
  const [arming, setArming] = useState<ArmingState<string>>({ pending: null, armed: new Set() });
  const [presetDelete] = useState(() => createTwoStepDelete<string>(setArming));
  const box = useRef<HTMLDivElement>(null);
  const menu = useMenuLayer<HTMLDivElement>(open, () => setOpen(false));
  const rows = useRef<HTMLUListElement>(null);
  const addField = useRef<HTMLInputElement>(null);

  const shown = displayOrder(presetList, order);

  useEffect(() => () => presetDelete.dispose(), [presetDelete]);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const isAdding = adding !== null;
  useEffect(() => {
    if (!isAdding) return;
    const timer = setTimeout(() => addField.current?.focus(), ADD_FIELD_FOCUS_MS);
    return () => clearTimeout(timer);
  }, [isAdding]);

  // Dragging a row by its grip: the drop position follows the pointer, the
  // release moves the row there and keeps the order.
  const dragging = drag !== null;
  const shownNow = useRef(shown);
  shownNow.current = shown;
  useEffect(() => {
    if (!dragging) return;
    const onMove = (event: MouseEvent) => {
      const items = Array.from(rows.current?.querySelectorAll<HTMLElement>("[data-preset-row]") ?? []);
      const middles = items.map((item) => {
        const rect = item.getBoundingClientRect();
        return rect.top + rect.height / 2;
      });
      const drop = dropIndex(event.clientY, middles);
      setDrag((current) => (current && current.drop !== drop ? { ...current, drop } : current));
    };
    const onUp = () => {
      setDrag((current) => {
        if (current && current.drop !== null) {
          const next = moveRow(shownNow.current, current.from, current.drop);
          writePresetOrder(next);
          setOrder(next);
        }
        return null;
      });
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, [dragging]);

  const load = async (name: string) => {
    setOpen(false);
    if (await engine.loadPreset(name)) setToastMsg(nt("loaded"));
  };

  // Enter both commits and, by removing the field, may blur it: the first wins.
  const committed = useRef(false);

  const commitRename = () => {
    if (!editing || committed.current) return;
    committed.current = true;
    const text = editing.text.trim();
    setEditing(null);
    if (text === "" || text === editing.name) return;
    const oldName = editing.name;
    void engine.renamePreset(oldName, text).then((renamed) => {
      // A renamed preset keeps its place in the dragged order.
      if (!renamed || !order?.includes(oldName)) return;
      const next = order.map((name) => (name === oldName ? text : name));
      writePresetOrder(next);
      setOrder(next);
    });
  };

  const commitAdd = async () => {
    if (adding === null || committed.current) return;
    committed.current = true;
    const name = adding.trim();
    setAdding(null);
    if (name === "") return;
    if (await engine.savePreset(name)) setToastMsg(nt("saved"));
  };

  const clickDelete = (name: string) => {
    if (!presetDelete.click(name)) return;
    setOpen(false);
    void engine.deletePreset(name);
  };

  const saveActive = async () => {
    if (await engine.savePreset(activePreset)) setToastMsg(nt("saved"));
  };

  return (
    <div className="node-preset-box" ref={box}>
      <button type="button" className="node-preset-save" title={nt("save")} aria-label={nt("save")} onClick={saveActive}>
        <Save size={14} />
      </button>
      <button
        type="button"
        className="node-preset-name"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <span className="node-preset-active">{activePreset}</span>
        <span aria-hidden="true">▼</span>
      </button>
      {open ? (
        <div className="node-preset-menu" role="menu" ref={menu}>
          <div className="node-preset-heading">{nt("presets")}</div>
          {shown.length === 0 ? <div className="node-preset-none">{nt("noPreset")}</div> : null}
          <ul className="node-preset-rows" ref={rows}>
            {shown.map((name, index) => {
              const pending = arming.pending === name;
              return (
                <li
                  key={name}
                  data-preset-row=""
                  className={`node-preset-row${name === activePreset ? " is-active" : ""}${drag?.from === index ? " is-dragging" : ""}${drag?.drop === index ? " is-drop-before" : ""}`}
                >
                  <span
                    className="node-preset-grip"
                    aria-hidden="true"
                    onMouseDown={(event) => {
                      if (event.button !== 0) return;
                      event.preventDefault();
                      setDrag({ from: index, drop: null });
                    }}
                  >
                    <GripVertical size={14} />
                  </span>
                  {editing?.name === name ? (
                    <input
                      className="node-preset-field"
                      autoFocus
                      value={editing.text}
                      aria-label={nt("renamePreset")}
                      onChange={(e) => setEditing({ name, text: e.target.value })}
                      onBlur={commitRename}
                      onKeyDown={(e) => {
                        if (e.key === "Enter") commitRename();
                        else if (e.key === "Escape") {
                          // The field's Escape ends the renaming, not the menu.
                          e.stopPropagation();
                          setEditing(null);
                        }
                      }}
                    />
                  ) : (
                    <button type="button" className="node-preset-load" role="menuitem" onClick={() => void load(name)}>
                      {name === activePreset ? <span className="node-preset-mark">●</span> : null}
                      {name}
                    </button>
                  )}
                  <button
                    type="button"
                    className="node-preset-action"
                    title={nt("renamePreset")}
                    aria-label={nt("renamePreset")}
                    onClick={() => {
                      committed.current = false;
                      setEditing({ name, text: name });
                    }}
                  >
                    <Pencil size={12} />
                  </button>
                  <button
                    type="button"
                    className={`node-preset-action node-preset-delete${arming.armed.has(name) ? " is-armed" : pending ? " is-arming" : ""}`}
                    title={nt("deletePreset")}
                    aria-label={nt("deletePreset")}
                    onClick={() => clickDelete(name)}
                  >
                    {pending ? "!" : <Trash2 size={12} />}
                  </button>
                </li>
              );
            })}
            {drag?.drop === shown.length ? <li className="node-preset-drop-end" aria-hidden="true" /> : null}
          </ul>
          {adding === null ? (
            <button
              type="button"
              className="node-preset-add"
              onClick={() => {
                committed.current = false;
                setAdding("");
              }}
            >
              <Plus size={14} />
              {nt("addPreset")}
            </button>
          ) : (
            <input
              ref={addField}
              className="node-preset-field node-preset-add-field"
              placeholder={nt("addPreset")}
              value={adding}
              onChange={(e) => setAdding(e.target.value)}
              onBlur={() => void commitAdd()}
              onKeyDown={(e) => {
                if (e.key === "Enter") void commitAdd();
                else if (e.key === "Escape") {
                  e.stopPropagation();
                  setAdding(null);
                }
              }}
            />
          )}
        </div>
      ) : null}
    </div>
  );
}

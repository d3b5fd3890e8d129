// The blocks of an add-on's detail page: one row per block, one open for
// editing, moved by buttons or by dragging the grip.

import {
  ArrowDown,
  ArrowUp,
  Film,
  GripVertical,
  Heading,
  HelpCircle,
  Image as ImageIcon,
  Pilcrow,
  Plus,
  SplitSquareHorizontal,
  Trash2,
  X,
  Pencil,
} from "lucide-react";
import { useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";

import { sanitizeArticleHtml } from "../../hub";
import { newContentBlock, readLocalized, writeLocalized, type ContentBlock, type LocalizedText } from "../../market";
import { BLOCK_TYPES, blockSummary, blockTypeLabel, faqItems, missingBlockLanguages, moveBlock, type BlockType } from "./blockModel";
import { TabList } from "../parts";
import { LocalizedImageField, LocalizedInput } from "./fields";
import { RichTextMiniEditor } from "./RichTextMiniEditor";

const COMPARISON_MODES = [
  ["slider", "Slider"],
  ["crossfade", "Crossfade"],
] as const;

const ICONS: Record<BlockType, ReactNode> = {
  heading: <Heading size={14} />,
  paragraph: <Pilcrow size={14} />,
  image: <ImageIcon size={14} />,
  comparison: <SplitSquareHorizontal size={14} />,
  video: <Film size={14} />,
  faq: <HelpCircle size={14} />,
};

export interface BlocksEditorProps {
  blocks: ContentBlock[];
  onChange: (blocks: ContentBlock[]) => void;
  lang: string;
  declaredLangs: string[];
}

export function BlocksEditor({ blocks, onChange, lang, declaredLangs }: BlocksEditorProps) {
  const [openId, setOpenId] = useState<string | null>(null);
  const [drag, setDrag] = useState<{ id: string; index: number } | null>(null);
  const dragRef = useRef<{ id: string; index: number } | null>(null);
  const blocksRef = useRef(blocks);
  blocksRef.current = blocks;
  const listRef = useRef<HTMLOListElement>(null);

  const move = (from: number, to: number) => {
    const next = moveBlock(blocksRef.current, from, to);
    if (next) onChange(next);
    return next;
  };

  const replace = (id: string, data: Record<string, unknown>) => onChange(blocksRef.current.map((b) => (b.id === id ? { ...b, data } : b)));

  const startDrag = (id: string, index: number) => (event: ReactPointerEvent<HTMLElement>) => {
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    dragRef.current = { id, index };
    setDrag(dragRef.current);
  };
  const onDragMove = (event: ReactPointerEvent<HTMLElement>) => {
    const current = dragRef.current;
    if (!current) return;
    const under = document.elementFromPoint(event.clientX, event.clientY);
    const row = under?.closest<HTMLElement>("[data-block-index]");
    if (!row || !listRef.current?.contains(row)) return;
    const index = Number(row.dataset.blockIndex);
    if (!Number.isInteger(index) || index === current.index) return;
    if (move(current.index, index)) {
      dragRef.current = { id: current.id, index };
      setDrag(dragRef.current);
    }
  };
  const endDrag = () => {
    dragRef.current = null;
    setDrag(null);
  };

  return (
    <div className="admin-blocks">
      <ol className="admin-blocks-list" ref={listRef}>
        {blocks.map((block, index) => {
          const missing = missingBlockLanguages(block, declaredLangs);
          const open = openId === block.id;
          return (
            <li
              key={block.id}
              data-block-index={index}
              className={`admin-block${drag?.id === block.id ? " is-dragging" : ""}${open ? " is-open" : ""}`}
            >
              <div className="admin-block-row">
                <span
                  className="admin-block-grip"
                  title="Drag to reorder"
                  onPointerDown={startDrag(block.id, index)}
                  onPointerMove={onDragMove}
                  onPointerUp={endDrag}
                  onPointerCancel={endDrag}
                >
                  <GripVertical size={14} />
                </span>
                <span className="admin-block-type">{blockTypeLabel(block.type)}</span>
                <span className="admin-block-summary">{blockSummary(block, lang)}</span>
                {missing.length ? (
                  <span className="admin-badge admin-badge-warn" title="Languages without explicit text (fallback shown)">
                    {`未填: ${missing.join(" ")}`}
                  </span>
                ) : null}
                <span className="admin-block-actions">
                  <button
                    type="button"
                    className="admin-note-tool"
                    title="Move up"
                    aria-label="Move up"
                    disabled={index === 0}
                    onClick={() => move(index, index - 1)}
                  >
                    <ArrowUp size={14} />
                  </button>
                  <button
                    type="button"
                    className="admin-note-tool"
                    title="Move down"
                    aria-label="Move down"
                    disabled={index === blocks.length - 1}
                    onClick={() => move(index, index + 1)}
                  >
                    <ArrowDown size={14} />
                  </button>
                  <button
                    type="button"
                    className={`admin-note-tool${open ? " is-active" : ""}`}
                    title="Edit block"
                    aria-label="Edit block"
                    onClick={() => setOpenId(open ? null : block.id)}
                  >
                    <Pencil size={14} />
                  </button>
                  <button
                    type="button"
                    className="admin-note-tool admin-icon-danger"
                    title="Remove block"
                    aria-label="Remove block"
                    onClick={() => onChange(blocksRef.current.filter((b) => b.id !== block.id))}
                  >
                    <Trash2 size={14} />
                  </button>
                </span>
              </div>
              {open ? (
                <div className="admin-block-body">
                  <BlockBody block={block} lang={lang} onData={(data) => replace(block.id, data)} />
                </div>
              ) : null}
            </li>
          );
        })}
      </ol>
      <div className="admin-blocks-add">
        <span className="admin-hint">Add block</span>
        {BLOCK_TYPES.map(([type, label]) => (
          <button
            key={type}
            type="button"
            className="ivra-button"
            onClick={() => {
              const block = newContentBlock(type);
              onChange([...blocksRef.current, block]);
              setOpenId(block.id);
            }}
          >
            {ICONS[type]}
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}

function BlockBody({ block, lang, onData }: { block: ContentBlock; lang: string; onData: (data: Record<string, unknown>) => void }) {
  const d = block.data ?? {};
  const set = (key: string, value: unknown) => onData({ ...d, [key]: value });
  const text = (key: string) => d[key] as LocalizedText | undefined;
  const caption = (
    <LocalizedInput value={text("caption")} onChange={(v) => set("caption", v)} lang={lang} placeholder="Caption (optional)" />
  );
  switch (block.type) {
    case "heading":
      return (
        <LocalizedInput
          value={text("text")}
          onChange={(v) => set("text", v)}
          lang={lang}
          placeholder="Section heading"
          className="admin-input-title"
        />
      );
    case "paragraph":
      return (
        <RichTextMiniEditor
          key={lang}
          value={readLocalized(text("html"), lang)}
          placeholder="Write a paragraph…"
          onChange={(html) => set("html", writeLocalized(text("html"), lang, sanitizeArticleHtml(html)))}
        />
      );
    case "image":
      return (
        <>
          <LocalizedImageField value={text("url")} onChange={(v) => set("url", v)} buttonLabel="Upload" uploadingLabel="Uploading…" />
          {caption}
        </>
      );
    case "comparison":
      return (
        <>
          <TabList
            options={COMPARISON_MODES}
            current={d.mode === "crossfade" ? "crossfade" : "slider"}
            onSelect={(mode) => set("mode", mode)}
            label="Comparison mode"
          />
          <LocalizedImageField
            value={text("beforeUrl")}
            onChange={(v) => set("beforeUrl", v)}
            buttonLabel="Upload before"
            uploadingLabel="Uploading…"
          />
          <LocalizedImageField
            value={text("afterUrl")}
            onChange={(v) => set("afterUrl", v)}
            buttonLabel="Upload after"
            uploadingLabel="Uploading…"
          />
          {caption}
        </>
      );
    case "video":
      return (
        <>
          <LocalizedInput
            value={text("embedUrl")}
            onChange={(v) => set("embedUrl", v)}
            lang={lang}
            placeholder="Video embed URL (e.g. Bilibili / YouTube iframe src)"
          />
          {caption}
        </>
      );
    case "faq": {
      const items = faqItems(block);
      const setItems = (next: unknown[]) => set("items", next);
      return (
        <div className="admin-faq">
          {items.map((item, index) => (
            <div key={index} className="admin-faq-row">
              <div className="admin-faq-head">
                <span className="admin-hint">{`#${index + 1}`}</span>
                <button
                  type="button"
                  className="admin-note-tool"
                  title="Remove question"
                  aria-label="Remove question"
                  onClick={() => setItems(items.filter((_, i) => i !== index))}
                >
                  <X size={14} />
                </button>
              </div>
              <LocalizedInput
                value={item.q}
                onChange={(q) => setItems(items.map((it, i) => (i === index ? { ...it, q } : it)))}
                lang={lang}
                placeholder="Question"
              />
              <LocalizedInput
                value={item.a}
                onChange={(a) => setItems(items.map((it, i) => (i === index ? { ...it, a } : it)))}
                lang={lang}
                placeholder="Answer"
                multiline
                rows={2}
              />
            </div>
          ))}
          <button type="button" className="ivra-button ivra-button-quiet" onClick={() => setItems([...items, { q: "", a: "" }])}>
            <Plus size={14} aria-hidden="true" /> Add question
          </button>
        </div>
      );
    }
    default:
      return <p className="admin-hint">{block.type}</p>;
  }
}

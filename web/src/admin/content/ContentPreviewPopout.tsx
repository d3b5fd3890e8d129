// A floating panel that shows the post as the hub, the market and the
// article view would, moved by its header and resized by its corner.

import { GripHorizontal, X } from "lucide-react";
import { Suspense, lazy, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

import { HubLayoutView, type Story } from "../../hub";
import { useOverlayLayer } from "../../lib";
import { TabList } from "../parts";
import { PREVIEW_START, clampPosition, previewHubLayout, resizedBox, type Box } from "./previewLayout";

// The market's and the article's views are the main window's and the
// article window's chunks; the preview loads them when it first shows them.
const MarketView = lazy(() => import("../../market/lazy").then((views) => ({ default: views.MarketView })));
const ArticleView = lazy(() => import("../../hub/lazy").then((views) => ({ default: views.ArticleView })));

export type PreviewMode = "hub" | "market" | "note";

const MODES: ReadonlyArray<[PreviewMode, string]> = [
  ["hub", "Hub"],
  ["market", "Market"],
  ["note", "内文"],
];

const nothing = () => {};

export function ContentPreviewPopout({
  post,
  posts,
  activePlacements,
  mode,
  setMode,
  onClose,
}: {
  post: Story;
  posts: readonly Story[];
  activePlacements: number;
  mode: PreviewMode;
  setMode: (mode: PreviewMode) => void;
  onClose: () => void;
}) {
  const { layerRef } = useOverlayLayer<HTMLDivElement>(true, onClose);
  const [box, setBox] = useState<Box>(PREVIEW_START);
  const [resizing, setResizing] = useState(false);
  const drag = useRef<{ kind: "move" | "resize"; px: number; py: number; start: Box } | null>(null);

  const begin = (kind: "move" | "resize") => (event: ReactPointerEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    if (kind === "move" && (event.target as HTMLElement).closest("button")) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { kind, px: event.clientX, py: event.clientY, start: box };
    if (kind === "resize") setResizing(true);
  };
  const move = (event: ReactPointerEvent<HTMLElement>) => {
    const current = drag.current;
    if (!current) return;
    const dx = event.clientX - current.px;
    const dy = event.clientY - current.py;
    if (current.kind === "move") {
      setBox({ ...current.start, ...clampPosition(current.start.x + dx, current.start.y + dy, window.innerWidth, window.innerHeight) });
    } else {
      setBox(resizedBox(current.start, dx, dy, window.innerWidth, window.innerHeight));
    }
  };
  const end = () => {
    drag.current = null;
    setResizing(false);
  };

  return (
    <div
      ref={layerRef}
      className="ivra-dialog-panel admin-preview"
      role="dialog"
      aria-label="Content preview popout"
      style={{ left: box.x, top: box.y, width: box.width, height: box.height }}
    >
      <header className="admin-preview-head" onPointerDown={begin("move")} onPointerMove={move} onPointerUp={end} onPointerCancel={end}>
        <div className="admin-preview-title">
          <strong>浮窗预览</strong>
          <span>{`${activePlacements} 个位置 / 可拖拽、可缩放`}</span>
        </div>
        <TabList options={MODES} current={mode} onSelect={setMode} label="浮窗预览模式" />
        <button type="button" className="admin-icon-button" title="关闭浮窗预览" aria-label="关闭浮窗预览" onClick={onClose}>
          <X size={16} />
        </button>
      </header>
      <div className="admin-preview-body">
        <Suspense fallback={null}>
          {mode === "hub" ? (
            <HubLayoutView
              layout={previewHubLayout(post, posts)}
              onSelectStory={nothing}
              onReadLatest={nothing}
              onArchive={nothing}
              preview
            />
          ) : mode === "market" ? (
            <MarketView onViewPlugin={nothing} openPluginDetailPopout={nothing} />
          ) : (
            <ArticleView story={post} onBack={nothing} onMarket={nothing} onSelectStory={nothing} />
          )}
        </Suspense>
      </div>
      {resizing ? <span className="admin-preview-size">{`${Math.round(box.width)} × ${Math.round(box.height)}`}</span> : null}
      <span
        className="admin-preview-resize"
        role="separator"
        aria-label="拖拽调整预览窗口大小"
        onPointerDown={begin("resize")}
        onPointerMove={move}
        onPointerUp={end}
        onPointerCancel={end}
      >
        <GripHorizontal size={14} aria-hidden="true" />
      </span>
    </div>
  );
}

// The two framing dialogs: the cover's focal point and zoom, written into
// the post at once, and the video's display window, written on "Save window".

import { X } from "lucide-react";
import { useState, type ReactNode } from "react";

import { HubVideoPlayer, normalizeVideoFraming, type Crop, type Story, type VideoFraming, type VideoPreset } from "../../hub";
import { useOverlayLayer } from "../../lib";
import { VIDEO_PRESET_LABELS } from "./contentModel";

const DEFAULT_FRAMING: VideoFraming = { preset: "16:9", zoom: 1, x: 50, y: 50 };

function Modal({
  label,
  closeLabel,
  onClose,
  stage,
  children,
}: {
  label: string;
  closeLabel: string;
  onClose: () => void;
  stage: ReactNode;
  children: ReactNode;
}) {
  const { layerRef, handleBackdropClick } = useOverlayLayer<HTMLDivElement>(true, onClose);
  return (
    <div ref={layerRef} className="ivra-overlay-backdrop admin-layer" onClick={handleBackdropClick}>
      <div className="ivra-dialog-panel admin-framing" role="dialog" aria-modal="true" aria-label={label}>
        <div className="admin-framing-stage">{stage}</div>
        <aside className="admin-framing-side">
          <button
            type="button"
            className="admin-icon-button admin-framing-close"
            title={closeLabel}
            aria-label={closeLabel}
            onClick={onClose}
          >
            <X size={16} />
          </button>
          {children}
        </aside>
      </div>
    </div>
  );
}

function Slider({
  name,
  label,
  value,
  min,
  max,
  step,
  onChange,
}: {
  name: string;
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (v: number) => void;
}) {
  return (
    <label className="admin-slider">
      <span>{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        aria-label={name}
        onChange={(e) => onChange(Number(e.target.value))}
      />
    </label>
  );
}

export function CoverCropDialog({
  post,
  onClose,
  updatePost,
  onSaved,
}: {
  post: Story;
  onClose: () => void;
  updatePost: (id: string, changes: Partial<Story>) => void;
  onSaved: (message: string) => void;
}) {
  const crop: Crop = post.crop ?? { x: 50, y: 45, zoom: 1 };
  const write = (changes: Partial<Crop>) => updatePost(post.id, { crop: { ...crop, ...changes }, updatedAt: "Now" });
  return (
    <Modal
      label="Crop cover image"
      closeLabel="Close crop window"
      onClose={onClose}
      stage={
        <div className="admin-crop-stage">
          {post.imageSrc ? (
            <img
              src={post.imageSrc}
              alt=""
              style={{ objectPosition: `${crop.x}% ${crop.y}%`, transform: `scale(${crop.zoom})` }}
              onError={(event) => event.currentTarget.classList.add("is-broken")}
            />
          ) : null}
          <span className="admin-crop-focus" style={{ left: `${crop.x}%`, top: `${crop.y}%` }} aria-hidden="true" />
        </div>
      }
    >
      <span className="admin-kicker">Crop window</span>
      <h2 className="admin-framing-title">{post.title || "未命名"}</h2>
      <p className="admin-hint">Save focal point and crop metadata for Hub and Market previews.</p>
      <Slider name="Focal X" label={`Focal X ${crop.x}%`} value={crop.x} min={0} max={100} step={1} onChange={(x) => write({ x })} />
      <Slider name="Focal Y" label={`Focal Y ${crop.y}%`} value={crop.y} min={0} max={100} step={1} onChange={(y) => write({ y })} />
      <Slider
        name="Zoom"
        label={`Zoom ${crop.zoom.toFixed(2)}x`}
        value={crop.zoom}
        min={1}
        max={1.8}
        step={0.05}
        onChange={(zoom) => write({ zoom })}
      />
      <button
        type="button"
        className="ivra-button ivra-button-primary"
        onClick={() => {
          write({});
          onSaved("裁切已保存");
          onClose();
        }}
      >
        Save crop
      </button>
    </Modal>
  );
}

export function VideoWindowDialog({
  post,
  onClose,
  updatePost,
  onSaved,
}: {
  post: Story;
  onClose: () => void;
  updatePost: (id: string, changes: Partial<Story>) => void;
  onSaved: (message: string) => void;
}) {
  const [framing, setFraming] = useState<VideoFraming>(() => normalizeVideoFraming(post.videoAspect) ?? DEFAULT_FRAMING);
  const change = (changes: Partial<VideoFraming>) => setFraming((current) => ({ ...current, ...changes }));
  return (
    <Modal
      label="Video display window"
      closeLabel="Close video window"
      onClose={onClose}
      stage={
        post.videoUrl ? (
          <HubVideoPlayer story={{ ...post, videoAspect: framing }} detail autoLoop={false} />
        ) : (
          <p className="admin-state">先在上方填入视频 URL</p>
        )
      }
    >
      <span className="admin-kicker">Video display window</span>
      <h2 className="admin-framing-title">{post.title || "未命名"}</h2>
      <p className="admin-hint">从视频画面里裁出显示窗口：比例 + 缩放 + 位置。2.35:1 电影裁掉上下黑边；竖屏选 9:16。</p>
      <label className="admin-field">
        <span>显示比例</span>
        <select className="admin-input" value={framing.preset} onChange={(e) => change({ preset: e.target.value as VideoPreset })}>
          {(Object.keys(VIDEO_PRESET_LABELS) as VideoPreset[]).map((preset) => (
            <option key={preset} value={preset}>
              {VIDEO_PRESET_LABELS[preset]}
            </option>
          ))}
        </select>
      </label>
      {framing.preset === "custom" ? (
        <label className="admin-field">
          <span>自定义宽高比（宽÷高，如 2.35）</span>
          <input
            className="admin-input"
            type="number"
            min={0.2}
            max={4}
            step={0.05}
            value={framing.customRatio ?? 1.85}
            onChange={(e) => {
              const value = e.target.value === "" ? undefined : Number(e.target.value);
              setFraming(({ customRatio: _old, ...rest }) => (value !== undefined && value > 0 ? { ...rest, customRatio: value } : rest));
            }}
          />
        </label>
      ) : null}
      <Slider
        name="缩放"
        label={`缩放 ${framing.zoom.toFixed(2)}x`}
        value={framing.zoom}
        min={1}
        max={2}
        step={0.05}
        onChange={(zoom) => change({ zoom })}
      />
      <Slider
        name="水平位置"
        label={`水平位置 ${framing.x}%`}
        value={framing.x}
        min={0}
        max={100}
        step={1}
        onChange={(x) => change({ x })}
      />
      <Slider
        name="垂直位置"
        label={`垂直位置 ${framing.y}%`}
        value={framing.y}
        min={0}
        max={100}
        step={1}
        onChange={(y) => change({ y })}
      />
      <button
        type="button"
        className="ivra-button ivra-button-primary"
        onClick={() => {
          updatePost(post.id, { videoAspect: framing, updatedAt: "Now" });
          onSaved("显示窗口已保存");
        }}
      >
        Save window
      </button>
    </Modal>
  );
}

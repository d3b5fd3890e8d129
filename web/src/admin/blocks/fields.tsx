// Field components of the blocks editor: a text for one language, a picture
// address with upload, and a picture that may differ per language.

import { errorMessage } from "../../lib";
import { ImageOff, Languages, Loader2, Upload } from "lucide-react";
import { useRef, useState } from "react";

import { readLocalized, writeLocalized, type LocalizedText } from "../../market";
import { uploadAdminImage } from "../adminApi";
import { EDITOR_LANGUAGES } from "./blockModel";

export function LocalizedInput({
  value,
  onChange,
  lang,
  placeholder,
  multiline = false,
  rows = 2,
  className = "",
}: {
  value: LocalizedText | null | undefined;
  onChange: (value: LocalizedText) => void;
  lang: string;
  placeholder?: string;
  multiline?: boolean;
  rows?: number;
  className?: string;
}) {
  const shown = readLocalized(value, lang);
  const change = (text: string) => onChange(writeLocalized(value, lang, text));
  return multiline ? (
    <textarea
      className={`admin-input admin-textarea ${className}`}
      rows={rows}
      placeholder={placeholder}
      aria-label={placeholder}
      value={shown}
      onChange={(e) => change(e.target.value)}
    />
  ) : (
    <input
      className={`admin-input ${className}`}
      placeholder={placeholder}
      aria-label={placeholder}
      value={shown}
      onChange={(e) => change(e.target.value)}
    />
  );
}

const IMAGE_ACCEPT = "image/jpeg,image/png,image/webp,image/gif";

export function ImageUrlField({
  value,
  onChange,
  buttonLabel,
  uploadingLabel,
  label,
}: {
  value: string;
  onChange: (url: string) => void;
  buttonLabel: string;
  uploadingLabel: string;
  label?: string;
}) {
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const upload = async (file: File | undefined) => {
    if (!file) return;
    setUploading(true);
    setError(null);
    try {
      onChange((await uploadAdminImage(file)).url);
    } catch (failure) {
      setError(errorMessage(failure, "Upload failed"));
    } finally {
      setUploading(false);
      if (fileRef.current) fileRef.current.value = "";
    }
  };
  return (
    <div className="admin-image-field">
      {label ? <span className="admin-image-label">{label}</span> : null}
      <div className="admin-inline">
        <input
          className="admin-input"
          placeholder="https://…"
          aria-label={label ?? buttonLabel}
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
        <button type="button" className="ivra-button" disabled={uploading} onClick={() => fileRef.current?.click()}>
          {uploading ? <Loader2 size={14} className="admin-spin" aria-hidden="true" /> : <Upload size={14} aria-hidden="true" />}
          {uploading ? uploadingLabel : buttonLabel}
        </button>
        <input
          ref={fileRef}
          type="file"
          accept={IMAGE_ACCEPT}
          hidden
          aria-label={buttonLabel}
          onChange={(e) => void upload(e.target.files?.[0])}
        />
      </div>
      {error ? <p className="admin-state-error">{error}</p> : null}
      {value ? <ImagePreview src={value} /> : null}
    </div>
  );
}

// The picture as it will show, or, when it does not load, a small frame
// that says so in place of the engine's own empty box.
function ImagePreview({ src }: { src: string }) {
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  if (failedSrc === src)
    return (
      <span className="admin-image-preview admin-image-preview-failed" role="img" aria-label="图片加载失败">
        <ImageOff size={18} aria-hidden="true" />
      </span>
    );
  return <img className="admin-image-preview" src={src} alt="" onError={() => setFailedSrc(src)} />;
}

const isMap = (value: unknown): value is Partial<Record<string, string>> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// Back to one picture: the first non-blank entry in its stored order.
export function singleImage(value: LocalizedText | null | undefined): string {
  if (typeof value === "string") return value;
  if (!isMap(value)) return "";
  return Object.values(value).find((entry) => typeof entry === "string" && entry.trim() !== "") ?? "";
}

export function LocalizedImageField({
  value,
  onChange,
  buttonLabel,
  uploadingLabel,
}: {
  value: LocalizedText | null | undefined;
  onChange: (value: LocalizedText) => void;
  buttonLabel: string;
  uploadingLabel: string;
}) {
  const [perLanguage, setPerLanguage] = useState(() => isMap(value));
  if (!perLanguage) {
    const url = typeof value === "string" ? value : "";
    return (
      <div className="admin-localized-image">
        <ImageUrlField value={url} onChange={onChange} buttonLabel={buttonLabel} uploadingLabel={uploadingLabel} />
        <button
          type="button"
          className="ivra-button ivra-button-quiet"
          title="Text inside the image differs per language"
          onClick={() => {
            setPerLanguage(true);
            onChange({ CN: url });
          }}
        >
          <Languages size={14} aria-hidden="true" /> per-language image
        </button>
      </div>
    );
  }
  const map = isMap(value) ? value : {};
  return (
    <div className="admin-localized-image">
      {EDITOR_LANGUAGES.map(([code, label]) => (
        <ImageUrlField
          key={code}
          label={`${buttonLabel} ${label}`}
          value={map[code] ?? ""}
          onChange={(url) => onChange({ ...map, [code]: url })}
          buttonLabel={buttonLabel}
          uploadingLabel={uploadingLabel}
        />
      ))}
      <button
        type="button"
        className="ivra-button ivra-button-quiet"
        onClick={() => {
          setPerLanguage(false);
          onChange(singleImage(map));
        }}
      >
        <Languages size={14} aria-hidden="true" /> one image for all languages
      </button>
    </div>
  );
}

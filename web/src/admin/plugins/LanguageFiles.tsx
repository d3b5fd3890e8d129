// Per-language DCTL and DRX files of an add-on: one card per declared
// language with a slot per file type, and the control that declares more.

import { errorMessage } from "../../lib";
import { Loader2, Trash2, Upload, X } from "lucide-react";
import { useRef, useState } from "react";

import { deactivateLanguageFile, uploadLanguageFile } from "../adminApi";
import {
  PICKER_LANGUAGES,
  currentRecord,
  customCode,
  firstCurrent,
  languageName,
  readLanguageFile,
  type LanguageFileRecord,
} from "./pluginModel";

export interface SlotProps {
  language: string;
  fileType: "dctle" | "drx";
  label: string;
  extension: string;
  records: LanguageFileRecord[];
  pluginId: string;
  version: string;
  onUploaded: (record: LanguageFileRecord, retired: string[], replaced: boolean) => void;
  onDeactivated: (id: string) => void;
}

const stampedVersion = (version: string) => version.trim() || "1.0.0";

export function LanguageFileSlot({
  language,
  fileType,
  label,
  extension,
  records,
  pluginId,
  version,
  onUploaded,
  onDeactivated,
}: SlotProps) {
  const current = currentRecord(records);
  const [file, setFile] = useState<File | null>(null);
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);

  const confirm = async () => {
    if (!file) return;
    setError(null);
    setSuccess(null);
    setUploading(true);
    try {
      const answer = await uploadLanguageFile(pluginId, { language, fileType, version: stampedVersion(version), file });
      const retired = answer.retired.filter((id): id is string => typeof id === "string");
      setSuccess("Uploaded — users can update now");
      onUploaded(readLanguageFile(answer.item), retired, current !== null);
      setFile(null);
      if (chooser.current) chooser.current.value = "";
    } catch (failure) {
      setError(errorMessage(failure, "Upload failed"));
    } finally {
      setUploading(false);
    }
  };

  const deactivate = async () => {
    if (!current) return;
    if (!window.confirm(`Deactivate ${current.fileName}? It will no longer be downloadable. (Record is kept, not deleted)`)) return;
    setError(null);
    setSuccess(null);
    try {
      await deactivateLanguageFile(pluginId, current.id);
      setSuccess(`Deactivated ${current.fileName}`);
      onDeactivated(current.id);
    } catch (failure) {
      setError(errorMessage(failure, "Deactivate failed"));
    }
  };

  return (
    <div className="admin-slot-file" data-slot={`${language}-${fileType}`}>
      <div className="admin-slot-file-head">
        <strong>{label}</strong>
        {current ? (
          <>
            <span>{`v${current.version} · ${current.fileName}`}</span>
            <button
              type="button"
              className="admin-note-tool admin-icon-danger"
              title="Deactivate (record kept)"
              aria-label="Deactivate (record kept)"
              onClick={() => void deactivate()}
            >
              <Trash2 size={14} />
            </button>
          </>
        ) : (
          <span className="admin-hint">not uploaded</span>
        )}
      </div>
      <p className="admin-hint">
        {current
          ? "Replace current — users can update immediately (hotfix / new version)"
          : `First upload — available immediately · stamped v${stampedVersion(version)}`}
      </p>
      <div className="admin-inline">
        {file ? (
          <>
            <span className="admin-chip">{file.name}</span>
            <button type="button" className="ivra-button ivra-button-primary" disabled={uploading} onClick={() => void confirm()}>
              {uploading ? <Loader2 size={14} className="admin-spin" aria-hidden="true" /> : null}
              {uploading ? "Uploading…" : "Confirm"}
            </button>
            <button
              type="button"
              className="admin-note-tool"
              title="Cancel"
              aria-label="Cancel"
              disabled={uploading}
              onClick={() => {
                setFile(null);
                if (chooser.current) chooser.current.value = "";
              }}
            >
              <X size={14} />
            </button>
          </>
        ) : (
          <button
            type="button"
            className="ivra-button"
            title="Upload a file to replace the current version"
            onClick={() => chooser.current?.click()}
          >
            <Upload size={14} aria-hidden="true" /> Upload file
          </button>
        )}
        <input
          ref={chooser}
          type="file"
          accept={extension}
          hidden
          aria-label={`${language} ${label}`}
          onChange={(e) => setFile(e.target.files?.[0] ?? null)}
        />
      </div>
      {error ? <p className="admin-state-error">{error}</p> : null}
      {success ? <p className="admin-success">{success}</p> : null}
    </div>
  );
}

export function AddLanguageControl({ declared, onAdd }: { declared: readonly string[]; onAdd: (code: string) => void }) {
  const [code, setCode] = useState("");
  const add = () => {
    const trimmed = code.trim();
    if (!trimmed || declared.includes(trimmed)) return;
    onAdd(trimmed);
    setCode("");
  };
  return (
    <div className="admin-add-language">
      <select
        className="admin-input"
        aria-label="+ Add language"
        value=""
        onChange={(e) => {
          if (e.target.value && !declared.includes(e.target.value)) onAdd(e.target.value);
        }}
      >
        <option value="">+ Add language</option>
        {PICKER_LANGUAGES.map((lang) => (
          <option key={lang} value={lang} disabled={declared.includes(lang)}>
            {languageName(lang)}
            {declared.includes(lang) ? " (added)" : ""}
          </option>
        ))}
      </select>
      <input
        className="admin-input"
        aria-label="Custom code (JP, DE…)"
        placeholder="Custom code (JP, DE…)"
        value={code}
        onChange={(e) => setCode(customCode(e.target.value))}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            add();
          }
        }}
      />
      <button type="button" className="ivra-button" disabled={!code.trim() || declared.includes(code.trim())} onClick={add}>
        Add
      </button>
    </div>
  );
}

export function LanguageVersionCards({
  languages,
  files,
  pluginId,
  version,
  onRemoveLanguage,
  onAddLanguage,
  onUploaded,
  onDeactivated,
}: {
  languages: string[];
  files: LanguageFileRecord[];
  pluginId: string;
  version: string;
  onRemoveLanguage: (code: string) => void;
  onAddLanguage: (code: string) => void;
  onUploaded: SlotProps["onUploaded"];
  onDeactivated: SlotProps["onDeactivated"];
}) {
  if (!languages.length) {
    return (
      <div className="admin-language-cards">
        <p className="admin-hint">No language versions yet — add a language below, then upload each language's DCTL + DRX files.</p>
        <AddLanguageControl declared={languages} onAdd={onAddLanguage} />
      </div>
    );
  }
  return (
    <div className="admin-language-cards">
      {languages.map((code) => {
        const dctl = firstCurrent(files, code, "dctle");
        const drx = firstCurrent(files, code, "drx");
        return (
          <div key={code} className="admin-language-card" data-language={code}>
            <div className="admin-language-head">
              <strong>{languageName(code)}</strong>
              <span className="admin-hint">{`${dctl ? `DCTL v${dctl.version} ✓` : "DCTL —"} · ${drx ? `DRX v${drx.version} ✓` : "DRX —"}`}</span>
              <button
                type="button"
                className="admin-note-tool"
                title="Remove language tag (uploaded file records are kept)"
                aria-label="Remove language tag (uploaded file records are kept)"
                onClick={() => onRemoveLanguage(code)}
              >
                <X size={14} />
              </button>
            </div>
            <LanguageFileSlot
              language={code}
              fileType="dctle"
              label="DCTL"
              extension=".dctle"
              records={files.filter((f) => f.language === code && f.fileType === "dctle")}
              pluginId={pluginId}
              version={version}
              onUploaded={onUploaded}
              onDeactivated={onDeactivated}
            />
            <LanguageFileSlot
              language={code}
              fileType="drx"
              label="DRX"
              extension=".drx"
              records={files.filter((f) => f.language === code && f.fileType === "drx")}
              pluginId={pluginId}
              version={version}
              onUploaded={onUploaded}
              onDeactivated={onDeactivated}
            />
          </div>
        );
      })}
      <AddLanguageControl declared={languages} onAdd={onAddLanguage} />
    </div>
  );
}

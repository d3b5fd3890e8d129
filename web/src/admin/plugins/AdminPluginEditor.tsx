// The add-on editor panel: catalogue texts per language, the package, the
// language files, the detail blocks and publishing.

import { Loader2, Upload, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";

import { errorMessage, platformWords, useOverlayLayer } from "../../lib";
import { readLocalized, writeLocalized } from "../../market";
import { uploadPackage } from "../adminApi";
import { BlocksEditor } from "../blocks/BlocksEditor";
import { EDITOR_LANGUAGES } from "../blocks/blockModel";
import { ImageUrlField } from "../blocks/fields";
import { TabList, ToneBadge } from "../parts";
import { adminPluginsStore, useAdminPluginsStore } from "./adminPluginsStore";
import { LanguageVersionCards } from "./LanguageFiles";
import {
  PLUGIN_TYPES,
  TAG_LIMIT,
  addTag,
  afterUpload,
  formFromRecord,
  newForm,
  writeNamed,
  type AdminPlugin,
  type PluginForm,
} from "./pluginModel";

type Mode = "create" | "edit";
type Lang = (typeof EDITOR_LANGUAGES)[number][0];

export function AdminPluginEditor() {
  const open = useAdminPluginsStore((s) => s.open);
  if (!open) return null;
  return <OpenPluginEditor />;
}

function OpenPluginEditor() {
  const plugins = useAdminPluginsStore((s) => s.plugins);
  const loading = useAdminPluginsStore((s) => s.loading);
  const storeError = useAdminPluginsStore((s) => s.error);
  const editingPluginId = useAdminPluginsStore((s) => s.editingPluginId);
  const [record, setRecord] = useState<AdminPlugin | null>(null);
  const [form, setForm] = useState<PluginForm>(newForm);
  const [mode, setMode] = useState<Mode>("create");
  const [tab, setTab] = useState<Lang>("CN");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);

  // The form as last filled, and for which edited id: a re-fill replaces
  // only a form the user has not changed since, so text typed while the
  // list reloads stays.
  const filled = useRef<{ id: string | null; form: PluginForm } | null>(null);
  const formRef = useRef(form);
  formRef.current = form;

  // Refill from the store while the panel is open.
  useEffect(() => {
    const last = filled.current;
    if (last && last.id === editingPluginId && last.form !== formRef.current) return;
    const fill = (next: PluginForm) => {
      filled.current = { id: editingPluginId, form: next };
      setForm(next);
    };
    if (editingPluginId) {
      const found = plugins.find((p) => p.id === editingPluginId);
      if (found) {
        setRecord(found);
        fill(formFromRecord(found));
        setMode("edit");
        setError(null);
        setSuccess(null);
        return;
      }
      if (loading) return;
    }
    setRecord(null);
    fill(newForm());
    setMode("create");
  }, [editingPluginId, plugins, loading]);

  const close = () => {
    adminPluginsStore.getState().closePanel();
  };
  // Only Cancel and the close button close the panel: Escape, in a field or
  // the paragraph editor, must not drop the unsaved form.
  const { layerRef } = useOverlayLayer<HTMLDivElement>(true, () => undefined);

  const save = async () => {
    setSaving(true);
    setError(null);
    setSuccess(null);
    try {
      if (mode === "edit" && record) {
        const answer = await adminPluginsStore.getState().updatePlugin(record.id, form);
        // What was just saved counts as filled: a re-fill may take the
        // service's answer unless the user has typed on since.
        if (filled.current && formRef.current === form) filled.current = { id: filled.current.id, form };
        setRecord(answer);
        setSuccess(`Plugin "${answer.name}" updated.`);
      } else {
        const answer = await adminPluginsStore.getState().createPlugin(form);
        const created = formFromRecord(answer);
        filled.current = { id: answer.id, form: created };
        setRecord(answer);
        setForm(created);
        setMode("edit");
        setSuccess(`Plugin "${answer.name}" created.`);
      }
    } catch (failure) {
      setError(errorMessage(failure, "Save failed"));
    } finally {
      setSaving(false);
    }
  };

  const tabLabel = EDITOR_LANGUAGES.find(([code]) => code === tab)![1];
  const update = (changes: Partial<PluginForm>) => setForm((current) => ({ ...current, ...changes }));
  const editing = mode === "edit" && record !== null;

  return (
    <div ref={layerRef} className="ivra-overlay-backdrop admin-editor-layer">
      <div className="ivra-dialog-panel admin-editor" role="dialog" aria-modal="true" aria-label="Plugin editor">
        <header className="admin-editor-head">
          <div className="admin-editor-heading">
            <span className="admin-kicker">Plugins</span>
            <h2 className="admin-editor-title">{editing ? `Edit — ${record.name}` : "New Plugin"}</h2>
          </div>
          <div className="admin-editor-actions">
            <TabList options={EDITOR_LANGUAGES} current={tab} onSelect={setTab} label="Language" />
            <button type="button" className="admin-icon-button" title="Close" aria-label="Close" onClick={close}>
              <X size={16} />
            </button>
          </div>
        </header>
        {storeError || error || success ? (
          <div className="admin-alerts">
            {storeError ? (
              <p className="admin-sync-error" role="alert">
                {storeError}
              </p>
            ) : null}
            {error ? (
              <p className="admin-sync-error" role="alert">
                {error}
              </p>
            ) : null}
            {success ? <p className="admin-sync-success">{success}</p> : null}
          </div>
        ) : null}
        <div className="admin-editor-body">
          <Section title="Basic info">
            <PluginBasicInfoForm form={form} update={update} setForm={setForm} lang={tab} tabLabel={tabLabel} editing={editing} />
          </Section>
          <Section title="Package delivery " note={`UNIVERSAL package for ${platformWords.en.packagePlatforms}`}>
            {editing ? (
              <PackageUploadCard pluginId={record.id} version={form.version} />
            ) : (
              <p className="admin-hint">Save the plugin as a draft first, then upload its package here.</p>
            )}
          </Section>
          <Section title="Language versions " note="DCTL + DRX per language, independently versioned">
            {editing ? (
              <>
                <div className="admin-form-grid">
                  <label className="admin-field">
                    <span>
                      Plugin version <small className="admin-hint">shown in Market & detail page</small>
                    </span>
                    <input
                      className="admin-input"
                      placeholder="1.0.0"
                      value={form.version}
                      onChange={(e) => update({ version: e.target.value })}
                    />
                  </label>
                  <label className="admin-field admin-field-wide">
                    <span>
                      {`Version notes (${tabLabel}) `}
                      <small className="admin-hint">what's new in this version · shown in detail sidebar</small>
                    </span>
                    <textarea
                      className="admin-input admin-textarea"
                      rows={3}
                      placeholder="e.g. Added HDR highlight roll-off; new skin-tone presets…"
                      value={readLocalized(form.versionNotes, tab)}
                      onChange={(e) => update({ versionNotes: writeLocalized(form.versionNotes, tab, e.target.value) })}
                    />
                  </label>
                </div>
                <LanguageVersionCards
                  languages={form.languages}
                  files={record.languageFiles}
                  pluginId={record.id}
                  version={form.version}
                  onAddLanguage={(code) => setForm((f) => (f.languages.includes(code) ? f : { ...f, languages: [...f.languages, code] }))}
                  onRemoveLanguage={(code) => {
                    setForm((f) => ({ ...f, languages: f.languages.filter((c) => c !== code) }));
                    setRecord((r) => (r ? { ...r, languages: r.languages.filter((c) => c !== code) } : r));
                  }}
                  onUploaded={(added, retired, replaced) =>
                    setRecord((r) => (r ? { ...r, languageFiles: afterUpload(r.languageFiles, added, retired, replaced) } : r))
                  }
                  onDeactivated={(id) => setRecord((r) => (r ? { ...r, languageFiles: r.languageFiles.filter((f) => f.id !== id) } : r))}
                />
              </>
            ) : (
              <p className="admin-hint">Save the plugin first, then add language versions here.</p>
            )}
          </Section>
          <Section title="Content blocks " note="drives the detail page · text per language tab">
            <BlocksEditor
              blocks={form.contentBlocks}
              onChange={(contentBlocks) => update({ contentBlocks })}
              lang={tab}
              declaredLangs={form.languages.filter((code) => code === "CN" || code === "EN")}
            />
          </Section>
        </div>
        <footer className="admin-editor-foot">
          <label className="admin-check">
            <input
              type="checkbox"
              checked={form.isPublished}
              disabled={!editing}
              onChange={(e) => update({ isPublished: e.target.checked })}
            />
            Published
          </label>
          {form.isPublished ? (
            <ToneBadge tone="good">Current: Published — visible in Market</ToneBadge>
          ) : editing ? (
            <span className="admin-hint">
              Hidden from the Market — the service checks that the plugin can be delivered before it publishes it.
            </span>
          ) : (
            <span className="admin-hint">Save as draft and upload a deliverable before publishing</span>
          )}
          <span className="admin-foot-spacer" />
          <button type="button" className="ivra-button ivra-button-quiet" onClick={close}>
            Cancel
          </button>
          <button
            type="button"
            className="ivra-button ivra-button-primary"
            disabled={saving || !form.name || !form.slug}
            onClick={() => void save()}
          >
            {saving ? "Saving…" : editing ? "Save changes" : "Create Plugin"}
          </button>
        </footer>
      </div>
    </div>
  );
}

function Section({ title, note, children }: { title: string; note?: string; children: ReactNode }) {
  return (
    <section className="admin-form-section">
      <h3 className="admin-form-title">
        {title}
        {note ? <small className="admin-hint">{note}</small> : null}
      </h3>
      {children}
    </section>
  );
}

function PluginBasicInfoForm({
  form,
  update,
  setForm,
  lang,
  tabLabel,
  editing,
}: {
  form: PluginForm;
  update: (changes: Partial<PluginForm>) => void;
  setForm: (next: (form: PluginForm) => PluginForm) => void;
  lang: string;
  tabLabel: string;
  editing: boolean;
}) {
  const [tag, setTag] = useState("");
  const name = readLocalized(form.nameLoc, lang) || form.name;
  const description = readLocalized(form.descriptionLoc, lang) || form.description;
  const submitTag = () => {
    setForm((f) => ({ ...f, tags: addTag(f.tags, tag) }));
    setTag("");
  };
  return (
    <div className="admin-form-grid">
      <label className="admin-field">
        <span>{`Name (${tabLabel}) *`}</span>
        <input
          className="admin-input"
          placeholder="Plugin name"
          value={name}
          onChange={(e) => setForm((f) => writeNamed(f, "nameLoc", "name", lang, e.target.value))}
        />
      </label>
      <label className="admin-field">
        <span>Slug{editing ? " (read-only)" : ""}</span>
        <input
          className="admin-input"
          placeholder="plugin-slug"
          disabled={editing}
          value={form.slug}
          onChange={(e) => update({ slug: e.target.value })}
        />
      </label>
      <label className="admin-field admin-field-wide">
        <span>{`Description (${tabLabel})`}</span>
        <textarea
          className="admin-input admin-textarea"
          rows={2}
          placeholder="Short plugin summary shown on cards"
          value={description}
          onChange={(e) => setForm((f) => writeNamed(f, "descriptionLoc", "description", lang, e.target.value))}
        />
      </label>
      <label className="admin-field admin-field-wide">
        <span>
          {`Card description (${tabLabel}) `}
          <small className="admin-hint">short · shown on Market card only</small>
        </span>
        <textarea
          className="admin-input admin-textarea"
          rows={2}
          placeholder="e.g. HDR-aware color grading toolkit with AI skin isolation. 1–2 lines (card space is limited)."
          value={readLocalized(form.cardDescriptionLoc, lang)}
          onChange={(e) => update({ cardDescriptionLoc: writeLocalized(form.cardDescriptionLoc, lang, e.target.value) })}
        />
      </label>
      <label className="admin-field">
        <span>Type</span>
        <select className="admin-input" value={form.type} onChange={(e) => update({ type: e.target.value })}>
          {PLUGIN_TYPES.map((type) => (
            <option key={type} value={type}>
              {type}
            </option>
          ))}
        </select>
      </label>
      <label className="admin-field">
        <span>Category</span>
        <input
          className="admin-input"
          placeholder="e.g. Color Grading"
          value={form.category}
          onChange={(e) => update({ category: e.target.value })}
        />
      </label>
      <div className="admin-field admin-field-wide">
        <span>
          Tags <small className="admin-hint">shown on Market card & detail page</small>
        </span>
        <div className="admin-inline">
          {form.tags.map((t) => (
            <span key={t} className="admin-chip is-active">
              {t}
              <button
                type="button"
                className="admin-chip-remove"
                title={`Remove tag ${t}`}
                aria-label={`Remove tag ${t}`}
                onClick={() => update({ tags: form.tags.filter((x) => x !== t) })}
              >
                ×
              </button>
            </span>
          ))}
          <input
            className="admin-input admin-tag-input"
            placeholder="+ Add tag"
            aria-label="+ Add tag"
            maxLength={TAG_LIMIT}
            value={tag}
            onChange={(e) => setTag(e.target.value.slice(0, TAG_LIMIT))}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                submitTag();
              }
            }}
          />
          <button type="button" className="ivra-button" onClick={submitTag}>
            Add
          </button>
        </div>
      </div>
      <label className="admin-field">
        <span>Icon letter</span>
        <input
          className="admin-input"
          placeholder="L"
          maxLength={2}
          value={form.iconLetter ?? ""}
          onChange={(e) => {
            const value = e.target.value.slice(0, 2);
            setForm(({ iconLetter: _old, ...rest }) => (value ? { ...rest, iconLetter: value } : rest));
          }}
        />
      </label>
      <div className="admin-field admin-field-wide">
        <span>Cover image</span>
        <ImageUrlField
          value={form.coverUrl ?? ""}
          onChange={(url) => setForm(({ coverUrl: _old, ...rest }) => (url ? { ...rest, coverUrl: url } : rest))}
          buttonLabel="Upload cover"
          uploadingLabel="Uploading…"
        />
      </div>
    </div>
  );
}

export function PackageUploadCard({ pluginId, version }: { pluginId: string; version: string }) {
  const [file, setFile] = useState<File | null>(null);
  const [publish, setPublish] = useState(true);
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);

  const upload = async () => {
    if (!file) return;
    setError(null);
    setSuccess(null);
    const trimmed = version.trim();
    if (!trimmed) {
      setError("Plugin version is required before package upload.");
      return;
    }
    setUploading(true);
    try {
      const answer = await uploadPackage(pluginId, { version: trimmed, file, platform: "UNIVERSAL", isPublished: publish });
      setFile(null);
      if (chooser.current) chooser.current.value = "";
      const sha = typeof answer.sha256 === "string" && answer.sha256 ? answer.sha256.slice(0, 12) : "pending";
      const size = typeof answer.sizeBytes === "number" ? answer.sizeBytes : 0;
      setSuccess(`${String(answer.fileName ?? "")} · ${size} bytes · SHA-256 ${sha}…`);
    } catch (failure) {
      setError(errorMessage(failure, "Package upload failed"));
    } finally {
      setUploading(false);
    }
  };

  return (
    <div className="admin-package-card">
      <div className="admin-language-head">
        <strong>UNIVERSAL</strong>
        <span className="admin-hint">{platformWords.en.packagePlatforms} · ZIP flat package</span>
      </div>
      <p className="admin-hint">LUT packages may place .cube/.lut files at the ZIP root, or under CN/EN top-level folders.</p>
      <div className="admin-inline">
        <input
          ref={chooser}
          type="file"
          accept=".zip,.ivrapkg"
          aria-label="Package file"
          className="admin-file-input"
          onChange={(e) => setFile(e.target.files?.[0] ?? null)}
        />
        <label className="admin-check">
          <input type="checkbox" checked={publish} onChange={(e) => setPublish(e.target.checked)} />
          Publish this package version
        </label>
        <button type="button" className="ivra-button ivra-button-primary" disabled={!file || uploading} onClick={() => void upload()}>
          {uploading ? <Loader2 size={14} className="admin-spin" aria-hidden="true" /> : <Upload size={14} aria-hidden="true" />}
          {uploading ? "Uploading…" : "Upload Package"}
        </button>
      </div>
      {error ? <p className="admin-state-error">{error}</p> : null}
      {success ? <p className="admin-success">{success}</p> : null}
    </div>
  );
}

import { X } from "lucide-react";
import { useState } from "react";

import { ConfirmDialog, fillPlaceholder, t, toast, useLang, useOverlayLayer } from "../lib";
import {
  type CatalogItem,
  languageLabel,
  offeredLanguage,
  pickLocalized,
  storedLanguageChoice,
  uiLanguageCode,
  writeLanguageChoice,
} from "./catalogModel";
import { useCatalogStore } from "./catalogStore";
import { installLabelSuffix, installWithToasts, removeFromCard } from "./cardInstall";
import { OptionPicker } from "../lib";
import { DetailBlocks } from "./DetailBlocks";
import { formatSize, installStore, needsUpdate } from "../install";
import { recordFor, useInstallations, useInstallStatus } from "./installs";
import { BUSY_PHASES, hasPackage, offeredLanguages } from "./cardModel";
import { toggleEnabled } from "./cardManage";

export function PluginDetailView({ plugin: given, onClose }: { plugin: CatalogItem; onClose(): void }) {
  useLang();
  const current = useCatalogStore((state) => state.plugins.find((item) => item.id === given.id));
  const plugin = current ?? given;
  const records = useInstallations();
  const record = recordFor(records, plugin.id);
  const status = useInstallStatus(plugin.id);
  const busy = BUSY_PHASES.includes(status.phase);
  const offered = offeredLanguages(plugin);
  // Until the user picks one, the language follows the UI language as it switches.
  const [picked, setStored] = useState(() => storedLanguageChoice(plugin.id));
  const stored = picked ?? uiLanguageCode();
  const chosen = offeredLanguage(stored, offered) ?? stored;
  const [confirmRemove, setConfirmRemove] = useState(false);
  const { layerRef, handleBackdropClick } = useOverlayLayer<HTMLDivElement>(true, onClose);

  const name = pickLocalized(plugin.nameLoc, chosen) || plugin.name;
  const lead =
    pickLocalized(plugin.descriptionLoc, chosen) ||
    plugin.description ||
    "Short plugin summary with trust, install state, and workflow fit.";
  const notes = pickLocalized(plugin.versionNotes, chosen);
  const installed = record?.status === "installed";
  const updatable = installed && needsUpdate(plugin, record);
  const large = status.phase === "confirm-large-download";

  const install = async () => {
    if (!current) {
      toast.error(t("detail.cannotInstall"));
      return;
    }
    await installWithToasts(plugin, offered, chosen, { name, suffix: installLabelSuffix(plugin, offered, chosen), suffixOnSuccess: false });
  };

  let actions;
  if (installed) {
    actions = (
      <>
        <button type="button" className="ivra-button ivra-button-danger market-wide" disabled={busy} onClick={() => setConfirmRemove(true)}>
          {t("market.remove")}
        </button>
        {updatable ? (
          <button type="button" className="ivra-button ivra-button-primary market-wide" disabled={busy} onClick={() => void install()}>
            {busy ? t("detail.installing") : t("detail.update")}
          </button>
        ) : (
          <span className="market-detail-installed">{t("detail.installed")}</span>
        )}
      </>
    );
  } else if (record?.status === "disabled") {
    actions = (
      <button
        type="button"
        className="ivra-button ivra-button-primary market-wide"
        onClick={() => void toggleEnabled(plugin.id, name, true)}
      >
        {t("market.enable")}
      </button>
    );
  } else if (!hasPackage(plugin)) {
    actions = <span className="market-detail-installed">{t("market.noPackage")}</span>;
  } else {
    actions = (
      <button type="button" className="ivra-button ivra-button-primary market-wide" disabled={busy} onClick={() => void install()}>
        {busy ? t("detail.installing") : t(record?.status === "removed" ? "detail.reinstall" : "detail.install")}
      </button>
    );
  }

  const size = status.sizeBytes;
  return (
    <div ref={layerRef} className="market-detail-layer" onClick={handleBackdropClick}>
      <div className="market-detail" role="dialog" aria-modal="true" aria-label={fillPlaceholder(t("detail.ariaDetail"), "name", name)}>
        <button
          type="button"
          className="market-icon-button market-detail-close"
          aria-label={t("common.close")}
          title={t("common.close")}
          onClick={onClose}
        >
          <X size={16} aria-hidden="true" />
        </button>
        <div className="market-detail-main">
          <p className="market-detail-kicker">{t("detail.overview")}</p>
          <h1 className="market-detail-title">{name}</h1>
          <p className="market-detail-lead">{lead}</p>
          <DetailBlocks blocks={plugin.contentBlocks} code={chosen} />
        </div>
        <aside className="market-detail-side">
          <div className="market-detail-logo" aria-hidden="true">
            {plugin.iconLetter ?? name.charAt(0)}
          </div>
          <h2 className="market-detail-side-name">{name}</h2>
          <p className="market-detail-publisher">
            {t("detail.publisher")} · {plugin.publisherName || "IVRA Works"}
          </p>
          <div className="market-card-meta">
            <span className="market-type-tag">{plugin.type}</span>
            {plugin.sourceLabel && <span className="market-lang-tag">{plugin.sourceLabel}</span>}
          </div>
          <div className="market-detail-actions">{actions}</div>
          {installed && plugin.languages.length >= 2 && (
            <OptionPicker
              value={chosen}
              options={plugin.languages}
              ariaLabel={fillPlaceholder(t("detail.installLanguageFor"), "name", name)}
              labelFor={languageLabel}
              onChange={(code) => {
                setStored(code);
                writeLanguageChoice(plugin.id, code);
              }}
            />
          )}
          {installed && plugin.languages.length === 1 && (
            <span className="market-lang-tag" title={t("detail.pluginLanguage")}>
              {languageLabel(plugin.languages[0] ?? "")}
            </span>
          )}
          <section className="market-detail-block">
            <h3>{t("detail.version")}</h3>
            <dl>
              <dt>{t("detail.currentVersion")}</dt>
              <dd>{plugin.latestVersion}</dd>
              {plugin.publisherName && (
                <>
                  <dt>{t("detail.publisher")}</dt>
                  <dd>{plugin.publisherName}</dd>
                </>
              )}
            </dl>
            {notes && <p className="market-detail-notes">{notes}</p>}
          </section>
          {plugin.tags.length > 0 && (
            <section className="market-detail-block">
              <h3>{t("detail.tags")}</h3>
              <div className="market-card-meta">
                {plugin.tags.map((tag) => (
                  <span key={tag} className="market-lang-tag">
                    {tag}
                  </span>
                ))}
              </div>
            </section>
          )}
        </aside>
      </div>
      <ConfirmDialog
        open={confirmRemove || large}
        title={large ? t("detail.largeDownload") : t("market.removeConfirmTitle")}
        message={
          large
            ? size
              ? fillPlaceholder(t("detail.largeDownloadMsg"), "size", formatSize(size))
              : t("detail.largeDownloadMsgNoSize")
            : fillPlaceholder(t("market.removeConfirmMsg"), "name", name)
        }
        confirmLabel={large ? t("detail.downloadAnyway") : t("market.remove")}
        cancelLabel={t("common.cancel")}
        variant={large ? "default" : "danger"}
        onConfirm={() => {
          if (large) {
            installStore.getState().approveLargeDownload(plugin.id);
            void install();
          } else {
            setConfirmRemove(false);
            void removeFromCard(plugin.id, name);
          }
        }}
        onCancel={() => {
          if (large) installStore.getState().cancelLargeDownload(plugin.id);
          else setConfirmRemove(false);
        }}
      />
    </div>
  );
}

import { Package } from "lucide-react";
import { useState } from "react";

import { ConfirmDialog, fillPlaceholder, t, useLang } from "../lib";
import {
  type CatalogItem,
  cardTone,
  languageLabel,
  offeredLanguage,
  pickLocalized,
  readLanguageChoice,
  uiLanguageCode,
  writeLanguageChoice,
} from "./catalogModel";
import { installFromCard, removeFromCard } from "./cardInstall";
import { OptionPicker } from "./controls";
import { engine, formatSize, type InstallationRecord, type InstallPhase, useInstallStatus } from "./installBridge";
import { checkImageUrl } from "../hub";

export const BUSY_PHASES: readonly InstallPhase[] = ["downloading", "verifying", "installing"];

export function offeredLanguages(item: CatalogItem): string[] {
  if (item.languageFiles.length > 0) return [...new Set(item.languageFiles.map((file) => file.language))];
  return item.languages.filter((code) => code.trim() !== "");
}

export type CardAction = "update" | "remove" | "reinstall" | "install";

/** The action button a card shows for its record. */
export function cardAction(record: InstallationRecord | undefined, hasUpdate: boolean): CardAction {
  if (record?.status === "installed") return hasUpdate ? "update" : "remove";
  if (record?.status === "removed") return "reinstall";
  return "install";
}

const ACTION_LABEL: Record<CardAction, string> = {
  update: "detail.update",
  remove: "market.remove",
  reinstall: "detail.reinstall",
  install: "detail.install",
};

export interface PluginCardProps {
  plugin: CatalogItem;
  installation?: InstallationRecord;
  hasUpdate?: boolean;
  onView?(plugin: CatalogItem): void;
}

/** An add-on card of the market grid. */
export function PluginCard({ plugin, installation, hasUpdate = false, onView }: PluginCardProps) {
  useLang();
  const offered = offeredLanguages(plugin);
  const [stored, setStored] = useState(() => readLanguageChoice(plugin.id));
  const chosen = offeredLanguage(stored, offered) ?? stored;
  const status = useInstallStatus(plugin.id);
  const [confirm, setConfirm] = useState<"remove" | "large" | null>(null);
  const action = cardAction(installation, hasUpdate);
  const busy = BUSY_PHASES.includes(status.phase);
  const shownName = pickLocalized(plugin.nameLoc, chosen) || plugin.name;
  const uiCode = uiLanguageCode();
  const note =
    pickLocalized(plugin.cardDescriptionLoc, uiCode) || pickLocalized(plugin.descriptionLoc, uiCode) || plugin.description;
  const cover = checkImageUrl(plugin.coverUrl);

  const install = async () => {
    const outcome = await installFromCard(plugin, offered, chosen);
    if (outcome === "confirm-large-download") setConfirm("large");
    if (outcome === "installed" && plugin.languages.length > 0) setStored(chosen);
  };

  const onAction = () => {
    if (action === "remove") setConfirm("remove");
    else void install();
  };

  const size = status.sizeBytes;
  return (
    <article className={`m10-card m10-card-market m10-tone-${cardTone(plugin.wireType)}`} data-plugin-id={plugin.id}>
      <div className="m10-card-cover">
        {cover ? (
          <img src={cover} alt="" loading="lazy" />
        ) : (
          <span className="m10-card-cover-placeholder" aria-hidden="true">
            {plugin.iconLetter ?? <Package size={28} />}
          </span>
        )}
      </div>
      <div className="m10-card-body">
        <div className="m10-card-meta">
          <span className="m10-type-tag">{plugin.type}</span>
          <span className="m10-card-version">v{plugin.latestVersion}</span>
          {offered.length === 1 && (
            <span className="m10-lang-tag" title={t("detail.pluginLanguage")}>
              {languageLabel(offered[0] ?? "")}
            </span>
          )}
        </div>
        <h3 className="m10-card-title">{shownName}</h3>
        <p className="m10-card-note">{note}</p>
        <div className="m10-card-actions">
          {offered.length >= 2 && (
            <OptionPicker
              value={chosen}
              options={plugin.languages.filter((code) => code.trim() !== "")}
              ariaLabel={fillPlaceholder(t("detail.installLanguageFor"), "name", plugin.name)}
              labelFor={languageLabel}
              onChange={(code) => {
                setStored(code);
                writeLanguageChoice(plugin.id, code);
              }}
            />
          )}
          <button type="button" className="ivra-button" onClick={() => onView?.(plugin)}>
            {t("market.view")}
          </button>
          <button
            type="button"
            className={action === "remove" ? "ivra-button ivra-button-quiet" : "ivra-button ivra-button-primary"}
            title={action === "update" ? t("detail.updateAvailable") : undefined}
            disabled={busy && action !== "remove"}
            onClick={onAction}
          >
            {busy && action !== "remove" ? t("detail.installing") : t(ACTION_LABEL[action])}
          </button>
        </div>
      </div>
      <ConfirmDialog
        open={confirm === "remove"}
        title={`Move "${plugin.name}" to Trash?`}
        message="The plugin files will be moved to your Trash — recoverable until you empty it. You can re-download from Market anytime."
        confirmLabel="Move to Trash"
        cancelLabel={t("common.cancel")}
        variant="danger"
        onConfirm={() => {
          setConfirm(null);
          void removeFromCard(plugin.id, plugin.name);
        }}
        onCancel={() => setConfirm(null)}
      />
      <ConfirmDialog
        open={confirm === "large"}
        title={t("detail.largeDownload")}
        message={
          size ? fillPlaceholder(t("detail.largeDownloadMsg"), "size", formatSize(size)) : t("detail.largeDownloadMsgNoSize")
        }
        confirmLabel={t("detail.downloadAnyway")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => {
          setConfirm(null);
          engine().approveLargeDownload?.(plugin.id);
          void install();
        }}
        onCancel={() => {
          setConfirm(null);
          engine().cancelLargeDownload?.(plugin.id);
        }}
      />
    </article>
  );
}

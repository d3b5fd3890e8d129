import { Package } from "lucide-react";
import { useRef, useState, type MouseEvent } from "react";
import { createPortal } from "react-dom";

import { ConfirmDialog, fillPlaceholder, t, useLang } from "../lib";
import { checkImageUrl } from "../hub";
import {
  type CatalogItem,
  cardTone,
  languageLabel,
  offeredLanguage,
  pickLocalized,
  storedLanguageChoice,
  uiLanguageCode,
  writeLanguageChoice,
} from "./catalogModel";
import { installFromCard, removeFromCard } from "./cardInstall";
import { cardMenuItems, copyInstallPath, renameCard, revealInstallFolder, toggleEnabled } from "./cardManage";
import {
  type CardMode,
  EMPTY_REMOVED_RECORD,
  actionButton,
  capsuleStyle,
  capsuleTone,
  cardAction,
  cardMode,
  cardStatus,
  hasPackage,
  isDraggable,
  progressText,
  offeredLanguages,
  typeCapsule,
} from "./cardModel";
import { CardTitle, FavoriteStar, StatusBadge } from "./CardParts";
import { ContextMenu, OptionPicker, useDragOut } from "../lib";
import { TagPicker } from "./controls";
import { formatSize, installStore, type InstallationRecord } from "../install";
import { recordFor, useInstallations, useInstallStatus } from "./installs";
import "./market.css";

export { cardAction } from "./cardModel";

export interface PluginCardProps {
  plugin?: CatalogItem | null;
  onView?(plugin: CatalogItem): void;
  installation?: InstallationRecord | null;
  mode?: CardMode;
  hasUpdate?: boolean;
  onUpdate?(pluginId: string): void;
  activeTagFilters?: readonly string[];
  onToggleTagFilter?(tagId: string): void;
  isSelected?: boolean;
  onToggleSelect?(pluginId: string): void;
  showCheckbox?: boolean;
  onToggleMultiSelect?(): void;
}

const NO_TAG_FILTERS: readonly string[] = [];

/** An add-on card: of the market grid, or of the manager with its extras. */
export function PluginCard({
  plugin = null,
  onView,
  installation = null,
  mode: givenMode,
  hasUpdate = false,
  onUpdate,
  activeTagFilters = NO_TAG_FILTERS,
  onToggleTagFilter,
  isSelected = false,
  onToggleSelect,
  showCheckbox = false,
  onToggleMultiSelect,
}: PluginCardProps) {
  useLang();
  const mode = cardMode(givenMode, installation);
  const manager = mode === "manager";
  const discovered = !plugin;
  const id = plugin?.id ?? installation?.pluginId ?? "";
  const name = discovered ? installation?.pluginName || id : plugin.name;
  const record = recordFor(useInstallations(), id);
  const status = useInstallStatus(id);

  const offered = discovered ? [] : offeredLanguages(plugin);
  // Until the user picks one, the language follows the UI language as it switches.
  const [picked, setStored] = useState(() => storedLanguageChoice(id));
  const stored = picked ?? uiLanguageCode();
  const chosen = offeredLanguage(stored, offered) ?? stored;
  const shownName = (plugin && pickLocalized(plugin.nameLoc, chosen)) || name;
  const uiCode = uiLanguageCode();
  const note = plugin
    ? pickLocalized(plugin.cardDescriptionLoc, uiCode) || pickLocalized(plugin.descriptionLoc, uiCode) || plugin.description
    : "";
  const capsule = discovered ? typeCapsule(installation) : null;
  const tone = capsule ? capsuleTone(capsule) : cardTone(plugin?.wireType);
  const cover = plugin ? checkImageUrl(plugin.coverUrl) : null;

  const action = cardAction(record, hasUpdate, mode, hasPackage(plugin));
  const button = actionButton(action, status.phase);
  const progress = button.label === "detail.installing" ? progressText(status) : null;
  const [confirm, setConfirm] = useState<"remove" | "large" | null>(null);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const [renaming, setRenaming] = useState(false);

  const cardRef = useRef<HTMLElement>(null);
  const dragLanguage = plugin && plugin.languages.length > 0 ? chosen : undefined;
  const { armed, dragHandlers } = useDragOut(
    manager ? (installation ?? EMPTY_REMOVED_RECORD) : EMPTY_REMOVED_RECORD,
    cardRef,
    dragLanguage,
  );

  const install = async () => {
    if (!plugin) return;
    const outcome = await installFromCard(plugin, offered, chosen, shownName);
    if (outcome === "confirm-large-download") setConfirm("large");
    if (outcome === "installed" && plugin.languages.length > 0) setStored(chosen);
  };
  const onAction = () => {
    if (action === "remove") setConfirm("remove");
    else if (action === "enable") void toggleEnabled(id, name, true);
    else if (action !== "unavailable") void install();
  };

  // The menu acts on the record as the install store holds it now.
  const current = () => record ?? installation ?? undefined;
  const menuItems = cardMenuItems(current()?.status, {
    reveal: () => void revealInstallFolder(current()?.installFolder),
    toggle: () => void toggleEnabled(id, name, current()?.status === "disabled"),
    copyPath: () => void copyInstallPath(current()?.installFolder),
    rename: () => setRenaming(true),
    trash: () => setConfirm("remove"),
    multiSelect: () => onToggleMultiSelect?.(),
  });
  const openMenu = (event: MouseEvent) => {
    event.preventDefault();
    setMenuAt({ x: event.clientX, y: event.clientY });
  };

  const classes = ["market-card", manager ? "market-card-manager" : "market-card-market", `market-tone-${tone}`];
  if (manager && isSelected) classes.push("market-card-selected");
  if (manager && installation?.status === "disabled") classes.push("market-card-disabled");
  if (armed) classes.push("m10-drag-armed");

  const size = status.sizeBytes;
  // The menu and the dialogs live outside the card, in the page's top layer:
  // the card's glass would clip them, and their events must not reach the
  // card's own press and right-click handlers.
  return (
    <>
      <article
        ref={cardRef}
        className={classes.join(" ")}
        data-plugin-id={id}
        aria-label={shownName}
        {...(manager ? { ...dragHandlers, onContextMenu: openMenu } : {})}
      >
        <div className="market-card-cover">
          {cover ? (
            <img src={cover} alt="" loading="lazy" />
          ) : (
            <span className="market-card-cover-placeholder" aria-hidden="true">
              {plugin?.iconLetter ?? <Package size={28} />}
            </span>
          )}
          {manager && (
            <div className="market-card-corner">
              {showCheckbox && (
                <input
                  type="checkbox"
                  className="market-card-check"
                  aria-label={`Select ${name}`}
                  checked={isSelected}
                  onChange={() => onToggleSelect?.(id)}
                />
              )}
              <FavoriteStar id={id} />
            </div>
          )}
        </div>
        <div className="market-card-body">
          <div className="market-card-meta">
            {capsule ? (
              <span className={`market-type-capsule market-capsule-${capsuleStyle(capsule)}`}>{capsule}</span>
            ) : (
              <span className="market-type-tag">{plugin?.type}</span>
            )}
            {plugin && <span className="market-card-version">v{plugin.latestVersion}</span>}
            {offered.length === 1 && (
              <span className="market-lang-tag" title={t("detail.pluginLanguage")}>
                {languageLabel(offered[0] ?? "")}
              </span>
            )}
            {manager && <StatusBadge status={cardStatus(installation)} />}
            {manager && isDraggable(installation) && (
              <span className="market-draggable-tag" title={t("manager.draggableHint")}>
                {t("manager.draggable")}
              </span>
            )}
            {manager && plugin && hasUpdate && (
              <button type="button" className="market-update-capsule" onClick={() => onUpdate?.(id)}>
                {t("manager.update")}
              </button>
            )}
          </div>
          <CardTitle
            name={shownName}
            renaming={renaming}
            onCommit={(text) => {
              setRenaming(false);
              void renameCard(id, shownName, text);
            }}
            onCancel={() => setRenaming(false)}
          />
          {manager ? (
            <TagPicker
              pluginId={id}
              pluginName={name}
              activeTagFilters={activeTagFilters}
              onToggleTagFilter={(tagId) => onToggleTagFilter?.(tagId)}
            />
          ) : (
            <p className="market-card-note">{note}</p>
          )}
          <div className="market-card-actions">
            {plugin && offered.length >= 2 && (
              <OptionPicker
                value={chosen}
                options={plugin.languages.filter((code) => code.trim() !== "")}
                ariaLabel={fillPlaceholder(t("detail.installLanguageFor"), "name", name)}
                labelFor={languageLabel}
                onChange={(code) => {
                  setStored(code);
                  writeLanguageChoice(id, code);
                }}
              />
            )}
            {!manager && plugin && (
              <button type="button" className="ivra-button" onClick={() => onView?.(plugin)}>
                {t("market.view")}
              </button>
            )}
            {action === "unavailable" ? (
              <span className="market-card-unavailable">{t(button.label)}</span>
            ) : (
              <button
                type="button"
                className={action === "remove" ? "ivra-button ivra-button-quiet" : "ivra-button ivra-button-primary"}
                title={button.title ? t(button.title) : undefined}
                disabled={button.disabled}
                onClick={onAction}
              >
                {progress ? (
                  <span className="market-card-progress" aria-live="polite">
                    {progress.amount ? `${t(progress.phase)} ${progress.amount}` : t(progress.phase)}
                  </span>
                ) : (
                  t(button.label)
                )}
              </button>
            )}
          </div>
        </div>
      </article>
      {menuAt && <ContextMenu items={menuItems} position={menuAt} onClose={() => setMenuAt(null)} />}
      {createPortal(
        <ConfirmDialog
          open={confirm === "remove"}
          title={`Move "${name}" to Trash?`}
          message="The plugin files will be moved to your Trash — recoverable until you empty it. You can re-download from Market anytime."
          confirmLabel="Move to Trash"
          cancelLabel={t("common.cancel")}
          variant="danger"
          onConfirm={() => {
            setConfirm(null);
            void removeFromCard(id, name);
          }}
          onCancel={() => setConfirm(null)}
        />,
        document.body,
      )}
      {createPortal(
        <ConfirmDialog
          open={confirm === "large"}
          title={t("detail.largeDownload")}
          message={size ? fillPlaceholder(t("detail.largeDownloadMsg"), "size", formatSize(size)) : t("detail.largeDownloadMsgNoSize")}
          confirmLabel={t("detail.downloadAnyway")}
          cancelLabel={t("common.cancel")}
          onConfirm={() => {
            setConfirm(null);
            installStore.getState().approveLargeDownload(id);
            void install();
          }}
          onCancel={() => {
            setConfirm(null);
            installStore.getState().cancelLargeDownload(id);
          }}
        />,
        document.body,
      )}
    </>
  );
}

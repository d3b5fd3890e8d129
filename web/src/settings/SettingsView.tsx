import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Check, Download, FolderCog, RefreshCw, SlidersHorizontal, X } from "lucide-react";

import {
  ROOT_KINDS,
  RefusedRootError,
  installStore,
  largeDownloadNoticeOn,
  refusalText,
  rootNotWritableText,
  setLargeDownloadNotice,
  useInstallStore,
  useRootRefusals,
  useUnwritableRoots,
  type RootKind,
  type RootRefusal,
} from "../install";
import { errorMessage, OverlayPanel, fillPlaceholder, getLang, getTrayShown, setLang, t, toast, useLang, type Lang } from "../lib";
import { rootTargetHint } from "./diagnostics";
import { SettingsCard, SettingsRow } from "./SettingsCard";
import { getAppVersion, updateProblemText, useUpdateStore } from "./updateStore";

const LANGUAGES: Array<{ lang: Lang; label: string }> = [
  { lang: "en", label: "EN" },
  { lang: "zh", label: "中文" },
];

function refusalInLanguage(refusal: RootRefusal): string {
  return refusalText(refusal, {
    "install.rootRefused": t("install.rootRefused"),
    "install.rootRelative": t("install.rootRelative"),
    "install.rootThroughLink": t("install.rootThroughLink"),
  });
}

function messageOf(error: unknown): string {
  return error instanceof RefusedRootError ? refusalInLanguage(error.refusal) : errorMessage(error, String(error));
}

// The interface language: applied and told to the other windows, recorded
// in the manifest, then confirmed in the new language.
function chooseLanguage(lang: Lang): void {
  if (lang === getLang()) return;
  setLang(lang);
  installStore
    .getState()
    .setLanguage(lang)
    .catch((error: unknown) => console.error("Failed to record the language in the manifest:", error));
  toast.success(t("settings.langChanged"));
}

// Whether the desktop shows the tray icon, as the back-end finds it when the
// card opens. Without an answer the row keeps saying the icon is kept.
function useTrayShown(): boolean {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    let live = true;
    getTrayShown()
      .then((value) => {
        if (live) setShown(value !== false);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return shown;
}

function PreferencesCard() {
  const lang = useLang();
  const trayShown = useTrayShown();
  return (
    <SettingsCard title={t("settings.appPreferences")} icon={<SlidersHorizontal size={16} />}>
      <dl className="settings-rows">
        <SettingsRow label={t("settings.theme")}>{t("settings.darkGlass")}</SettingsRow>
        <SettingsRow label={t("settings.language")}>
          <span className="settings-segmented" role="group" aria-label={t("settings.language")}>
            {LANGUAGES.map(({ lang: option, label }) => (
              <button
                key={option}
                type="button"
                className={`settings-segment${option === lang ? " is-active" : ""}`}
                aria-pressed={option === lang}
                onClick={() => chooseLanguage(option)}
              >
                {label}
              </button>
            ))}
          </span>
        </SettingsRow>
        <SettingsRow label={t("settings.keepInMenuBar")}>{trayShown ? t("settings.on") : t("settings.trayUnavailable")}</SettingsRow>
      </dl>
    </SettingsCard>
  );
}

function UpdatesCard() {
  const dialog = useUpdateStore((state) => state.dialog);
  const checkNow = useUpdateStore((state) => state.checkNow);
  const install = useUpdateStore((state) => state.install);
  const checkFailed = useUpdateStore((state) => state.lastCheckFailed);
  const checkProblem = useUpdateStore((state) => state.lastCheckProblem);
  const answered = useUpdateStore((state) => state.checkAnswered);
  const [checking, setChecking] = useState(false);
  const [version, setVersion] = useState("—");
  const [noticeOn, setNoticeOn] = useState(largeDownloadNoticeOn);

  useEffect(() => {
    let mounted = true;
    void getAppVersion().then((text) => {
      if (mounted) setVersion(text);
    });
    return () => {
      mounted = false;
    };
  }, []);

  const check = async () => {
    setChecking(true);
    try {
      await checkNow(true);
    } finally {
      setChecking(false);
    }
  };
  const flipNotice = () => {
    const next = !noticeOn;
    setLargeDownloadNotice(next);
    // Without local storage the notice stays on: the switch shows what is in
    // effect, and only a change that took says so.
    const inEffect = largeDownloadNoticeOn();
    setNoticeOn(inEffect);
    if (inEffect === next) toast.success(t(next ? "settings.largeDownloadOn" : "settings.largeDownloadOff"));
  };

  // Why the last check or install failed, in a plain sentence under the
  // status: the install's failure sets the problem with its error dialog.
  const problem = dialog.phase === "error" ? (checkProblem ?? "other") : dialog.phase === "idle" && checkFailed ? checkProblem : null;
  const status =
    dialog.phase === "prompt"
      ? `${t("settings.updateAvailable")}: v${dialog.version ?? ""}`
      : dialog.phase === "downloading"
        ? t("settings.downloadingUpdate")
        : dialog.phase === "error" || checkFailed
          ? t("settings.updateCheckFailed")
          : dialog.phase === "checking"
            ? t("settings.checking")
            : answered
              ? t("settings.upToDate")
              : t("settings.notChecked");
  const action =
    dialog.phase === "prompt" ? (
      <button type="button" className="ivra-button ivra-button-primary" onClick={() => void install()}>
        <Download size={14} aria-hidden="true" />
        {t("settings.update")}
      </button>
    ) : (
      <button type="button" className="ivra-button" disabled={checking} onClick={() => void check()}>
        <RefreshCw size={14} aria-hidden="true" className={checking ? "settings-spin" : undefined} />
        {t(checking ? "settings.checking" : "settings.checkForUpdates")}
      </button>
    );

  return (
    <SettingsCard title={t("settings.updates")} icon={<RefreshCw size={16} />} action={action}>
      <dl className="settings-rows">
        <SettingsRow label={t("settings.currentVersion")}>{`v${version}`}</SettingsRow>
        <SettingsRow label={t("settings.status")}>
          <span className="settings-status-stack">
            <span className={`settings-status is-${dialog.phase === "idle" && checkFailed ? "error" : dialog.phase}`}>{status}</span>
            {problem !== null && <span className="settings-status-reason">{updateProblemText(problem)}</span>}
          </span>
        </SettingsRow>
        <SettingsRow label={t("settings.notifyLargeDownloads")}>
          <button
            type="button"
            role="switch"
            aria-checked={noticeOn}
            aria-label={t("settings.notifyLargeDownloads")}
            className={`settings-switch${noticeOn ? " is-on" : ""}`}
            onClick={flipNotice}
          >
            <span className="settings-switch-knob" />
          </button>
        </SettingsRow>
      </dl>
    </SettingsCard>
  );
}

function RootRow({
  kind,
  path,
  unwritable,
  refusal,
}: {
  kind: RootKind;
  path: string | null;
  unwritable: boolean;
  refusal: RootRefusal | undefined;
}) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const target = rootTargetHint(kind, path);

  useEffect(() => {
    if (editing) field.current?.focus();
  }, [editing]);

  const start = () => {
    setDraft(path ?? "");
    setEditing(true);
  };
  const save = () => {
    setEditing(false);
    const label = kind.toUpperCase();
    installStore
      .getState()
      .setInstallRoot(kind, draft === "" ? null : draft)
      .then(
        () => toast.success(`${label} path updated`),
        (error: unknown) => toast.error(messageOf(error)),
      );
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      save();
    } else if (event.key === "Escape") {
      // Closes the field, not the overlay.
      event.preventDefault();
      event.stopPropagation();
      setEditing(false);
    }
  };

  return (
    <div className="settings-root-row" data-root={kind}>
      <div className="settings-root-main">
        <div className="settings-root-label">{t(`settings.${kind}_root`)}</div>
        {editing ? (
          <div className="settings-root-edit">
            <input
              ref={field}
              className="settings-root-input"
              value={draft}
              spellCheck={false}
              placeholder={fillPlaceholder(t("settings.enterPath"), "type", kind.toUpperCase())}
              aria-label={t(`settings.${kind}_root`)}
              onChange={(event) => setDraft(event.target.value)}
              onKeyDown={onKeyDown}
            />
            <button
              type="button"
              className="ivra-icon-button settings-root-save"
              title={t("settings.save")}
              aria-label={t("settings.save")}
              onClick={save}
            >
              <Check size={15} aria-hidden="true" />
            </button>
            <button type="button" className="ivra-icon-button" title="Cancel" aria-label="Cancel" onClick={() => setEditing(false)}>
              <X size={15} aria-hidden="true" />
            </button>
          </div>
        ) : refusal ? (
          <>
            <div className="settings-root-path">{path}</div>
            <p className="settings-root-refused" role="alert">
              {refusalInLanguage(refusal)}
            </p>
          </>
        ) : path ? (
          <>
            <div className="settings-root-path" title={`${target}/`}>
              {path}
            </div>
            <div className="settings-root-target">{`→ ${target}/`}</div>
            {unwritable && (
              <p className="settings-root-unwritable" role="note">
                {rootNotWritableText(path, t("install.rootNotWritable"))}
              </p>
            )}
          </>
        ) : (
          <div className="settings-root-unset">{t("settings.notConfigured")}</div>
        )}
      </div>
      {editing ? null : (
        <button type="button" className="ivra-button settings-root-button" onClick={start}>
          {t(path !== null ? "settings.edit" : "settings.set")}
        </button>
      )}
    </div>
  );
}

function PathsCard() {
  const roots = useInstallStore((state) => state.manifest.hostApps.davinciResolve.installRoots);
  const unwritable = useUnwritableRoots(ROOT_KINDS.map((kind) => roots[kind]?.path ?? "").filter((path) => path !== ""));
  const refusals = useRootRefusals({
    dctl: roots.dctl?.path ?? null,
    lut: roots.lut?.path ?? null,
    powergrade: roots.powergrade?.path ?? null,
    scripts: roots.scripts?.path ?? null,
  });
  return (
    <SettingsCard title={t("settings.davinciPaths")} icon={<FolderCog size={16} />} description={t("settings.davinciPathsHint")}>
      <div className="settings-roots">
        {ROOT_KINDS.map((kind) => (
          <RootRow
            key={kind}
            kind={kind}
            path={roots[kind]?.path ?? null}
            unwritable={unwritable.includes(roots[kind]?.path ?? "")}
            refusal={refusals[kind]}
          />
        ))}
      </div>
    </SettingsCard>
  );
}

export function SettingsView({ onClose }: { onClose: () => void }) {
  useLang();
  return (
    <OverlayPanel
      label="Settings"
      title={t("common.settings")}
      closeLabel="Close settings"
      onClose={onClose}
      width={640}
      className="settings-panel settings-view"
    >
      <PreferencesCard />
      <UpdatesCard />
      <PathsCard />
    </OverlayPanel>
  );
}

import { useState } from "react";
import { BookOpen, ClipboardCopy, FileText, Fingerprint, Stethoscope } from "lucide-react";

import { useInstallStore } from "../install";
import { OverlayPanel, t, toast, useLang } from "../lib";
import { buildDiagnosticReport, rootsOf, supportIdOf } from "./diagnostics";
import { SettingsCard, SettingsRow } from "./SettingsCard";

async function copyText(text: string): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error("the clipboard is not available");
  await navigator.clipboard.writeText(text);
}

export function SupportView({ onClose }: { onClose: () => void }) {
  useLang();
  const manifest = useInstallStore((state) => state.manifest);
  const supportId = supportIdOf(manifest);
  const anyRoot = rootsOf(manifest).some((root) => root.path !== null);
  const hasRecords = manifest.installations.length > 0;

  // What became of the last report prepared in this window.
  const [reportState, setReportState] = useState<"none" | "copied" | "printed">("none");
  const copyId = () =>
    copyText(supportId).then(
      () => toast.success(t("support.copiedId")),
      () => toast.error(t("support.copyFailed")),
    );
  const prepareReport = () => {
    // Read when asked, so the report shows the manifest as it is now.
    const report = buildDiagnosticReport(useInstallStore.getState().manifest);
    return copyText(report).then(
      () => {
        setReportState("copied");
        toast.success(t("support.reportCopied"));
      },
      () => {
        console.log(report);
        setReportState("printed");
        toast.success(t("support.reportPrinted"));
      },
    );
  };

  return (
    <OverlayPanel
      label={t("support.title")}
      title={t("support.title")}
      closeLabel={t("support.close")}
      onClose={onClose}
      width={640}
      className="settings-panel support-view"
    >
      <SettingsCard title={t("support.quickHelp")} icon={<BookOpen size={16} />} description={t("support.quickHelpDesc")}>
        <dl className="settings-rows">
          <SettingsRow label={t("support.installPaths")}>
            <span className="settings-pill">{t("support.guide")}</span>
          </SettingsRow>
        </dl>
      </SettingsCard>
      <SettingsCard title={t("support.supportId")} icon={<Fingerprint size={16} />} description={t("support.supportIdDesc")}>
        <div className="settings-support-id-row">
          <code className="settings-support-id">{supportId}</code>
          <button type="button" className="ivra-button" onClick={() => void copyId()}>
            <ClipboardCopy size={14} aria-hidden="true" />
            {t("support.copyId")}
          </button>
        </div>
      </SettingsCard>
      <SettingsCard title={t("support.diagnostics")} icon={<Stethoscope size={16} />} description={t("support.diagnosticsDesc")}>
        <dl className="settings-rows">
          <SettingsRow label={t("support.appHealth")}>
            <span className="settings-ok">{t("support.ready")}</span>
          </SettingsRow>
          <SettingsRow label={t("support.installPaths")}>
            {anyRoot ? (
              <span className="settings-ok">{t("support.configured")}</span>
            ) : (
              <span className="settings-muted">{t("settings.notConfigured")}</span>
            )}
          </SettingsRow>
          <SettingsRow label={t("support.accountEmail")}>
            {hasRecords ? t("support.synced") : <span className="settings-muted">{t("support.pending")}</span>}
          </SettingsRow>
          <SettingsRow label={t("support.reportBundle")}>
            {reportState === "none" ? (
              <span className="settings-muted">{t("support.notPrepared")}</span>
            ) : (
              <span className="settings-ok">
                {t(reportState === "copied" ? "support.reportBundleCopied" : "support.reportBundlePrinted")}
              </span>
            )}
          </SettingsRow>
        </dl>
        <div className="settings-card-actions">
          <button type="button" className="ivra-button ivra-button-primary" onClick={() => void prepareReport()}>
            <FileText size={14} aria-hidden="true" />
            {t("support.prepareReport")}
          </button>
        </div>
      </SettingsCard>
    </OverlayPanel>
  );
}

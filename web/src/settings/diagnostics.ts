// What the support overlay derives from the installed-items manifest: the
// support ID, the diagnostic report and where each root's files go.

import { ROOT_KINDS, kindFolderPath, type InstalledItemsManifest, type RootKind } from "../install";

// The manifest as the report reads it: any member may be missing.
type ManifestLike = Partial<Pick<InstalledItemsManifest, "installations" | "activity">> & {
  settings?: { language?: unknown };
  hostApps?: { davinciResolve?: { installRoots?: Record<string, { path?: unknown } | undefined> } };
};

const countOf = (list: unknown): number => (Array.isArray(list) ? list.length : 0);
const textOf = (value: unknown): string => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value));

export function supportIdOf(manifest: ManifestLike): string {
  const records = countOf(manifest.installations).toString(16);
  const entries = countOf(manifest.activity).toString(16);
  return `IVRA-${`${records}-${entries}`.toUpperCase()}-LOCAL`;
}

// The install roots in the manifest's order, each with its path or null.
export function rootsOf(manifest: ManifestLike): Array<{ kind: string; path: string | null }> {
  const roots = manifest.hostApps?.davinciResolve?.installRoots;
  if (!roots || typeof roots !== "object") return ROOT_KINDS.map((kind) => ({ kind, path: null }));
  return Object.entries(roots).map(([kind, entry]) => {
    const path = entry && typeof entry.path === "string" && entry.path !== "" ? entry.path : null;
    return { kind, path };
  });
}

export function buildDiagnosticReport(manifest: ManifestLike, now: Date = new Date()): string {
  const installations = Array.isArray(manifest.installations) ? manifest.installations : [];
  const language = typeof manifest.settings?.language === "string" ? manifest.settings.language : "en";
  const installed = installations.filter((record) => record && record.status === "installed");
  const lines = [
    "=== IVRA Manager Diagnostic Report ===",
    `Generated: ${now.toISOString()}`,
    `Support ID: ${supportIdOf(manifest)}`,
    "",
    "--- Install Manifest ---",
    `Installations: ${installations.length}`,
    `Activities: ${countOf(manifest.activity)}`,
    `Language: ${language}`,
    "",
    "--- Installed Plugins ---",
    ...(installed.length === 0
      ? ["  (none)"]
      : installed.map((r) => `  - ${textOf(r.pluginName)} v${textOf(r.version)} (${textOf(r.pluginType)}) @ ${textOf(r.installFolder)}`)),
    "",
    "--- Install Roots ---",
    ...rootsOf(manifest).map(({ kind, path }) => `  ${kind.toUpperCase()}: ${path ?? "Not configured"}`),
    "",
    "=== End Report ===",
  ];
  return lines.join("\n");
}

// The folder that files of a kind land in, under the root as typed.
export function rootTargetHint(kind: RootKind, path: string | null | undefined): string {
  if (!path) return "";
  if (kind === "dctl" || kind === "lut") return kindFolderPath(path, kind);
  if (kind === "scripts") return `${path}/Comp`;
  return path;
}

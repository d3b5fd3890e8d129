import { describe, expect, it } from "vitest";

import { createDefaultManifest, type InstallationRecord, type InstalledItemsManifest } from "../install";
import { buildDiagnosticReport, rootTargetHint, supportIdOf } from "./diagnostics";

const many = (n: number) => Array.from({ length: n }, () => ({}));

describe("supportIdOf", () => {
  it.each([
    [26, 300, "IVRA-1A-12C-LOCAL"],
    [0, 0, "IVRA-0-0-LOCAL"],
    [255, 16, "IVRA-FF-10-LOCAL"],
  ])("%i records and %i entries give %s", (records, entries, id) => {
    expect(supportIdOf({ installations: many(records), activity: many(entries) } as never)).toBe(id);
  });
});

function record(fields: Partial<InstallationRecord>): InstallationRecord {
  return { status: "installed", ...fields } as InstallationRecord;
}

describe("buildDiagnosticReport", () => {
  const clock = new Date("2026-03-01T10:20:30.456Z");

  it("lists the installed records and the roots in the manifest's order", () => {
    const base = createDefaultManifest();
    const manifest: InstalledItemsManifest = {
      ...base,
      settings: { language: "zh" },
      hostApps: {
        davinciResolve: {
          enabled: true,
          installRoots: {
            ...base.hostApps.davinciResolve.installRoots,
            dctl: { path: "/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT", status: "exists" },
            powergrade: { path: "/Users/me/PowerGrades", status: "exists" },
          },
        },
      },
      installations: [
        record({ pluginName: "Film Emulation", version: "1.2.0", pluginType: "dctl", installFolder: "/x/LUT/DCTL/Film Emulation" }),
        record({ pluginName: "Old Grade", version: "0.9.0", pluginType: "powergrade", installFolder: "/p", status: "removed" }),
        record({ pluginName: "Bare" }),
      ],
      activity: many(3) as never,
    };
    expect(buildDiagnosticReport(manifest, clock)).toBe(
      [
        "=== IVRA Manager Diagnostic Report ===",
        "Generated: 2026-03-01T10:20:30.456Z",
        "Support ID: IVRA-3-3-LOCAL",
        "",
        "--- Install Manifest ---",
        "Installations: 3",
        "Activities: 3",
        "Language: zh",
        "",
        "--- Installed Plugins ---",
        "  - Film Emulation v1.2.0 (dctl) @ /x/LUT/DCTL/Film Emulation",
        "  - Bare v () @ ",
        "",
        "--- Install Roots ---",
        "  DCTL: /Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT",
        "  LUT: Not configured",
        "  POWERGRADE: /Users/me/PowerGrades",
        "  SCRIPTS: Not configured",
        "",
        "=== End Report ===",
      ].join("\n"),
    );
  });

  it("reads a manifest without roots, records or activities", () => {
    const report = buildDiagnosticReport({} as never, clock);
    expect(report).toContain("Support ID: IVRA-0-0-LOCAL\n");
    expect(report).toContain("Language: en\n");
    expect(report).toContain("--- Installed Plugins ---\n  (none)\n");
    expect(report).toContain("  DCTL: Not configured\n  LUT: Not configured\n  POWERGRADE: Not configured\n  SCRIPTS: Not configured\n");
    expect(report).not.toContain("undefined");
  });
});

describe("rootTargetHint", () => {
  it.each([
    ["dctl", "/R/LUT", "/R/LUT/DCTL"],
    ["dctl", "/R/LUT/DCTL", "/R/LUT/DCTL"],
    ["lut", "/R/LUT", "/R/LUT"],
    ["lut", "/R/Looks", "/R/Looks/LUT"],
    ["scripts", "/R/Fusion/Scripts", "/R/Fusion/Scripts/Comp"],
    ["powergrade", "/R/PowerGrades", "/R/PowerGrades"],
    ["dctl", null, ""],
    ["scripts", "", ""],
  ] as const)("%s at %s goes to %s", (kind, path, target) => {
    expect(rootTargetHint(kind, path)).toBe(target);
  });
});

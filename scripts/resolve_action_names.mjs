#!/usr/bin/env node
// Writes web/src/node/resolveActionNames.ts: Resolve's action identifiers (as
// its keyboard preset names them, one a line in scripts/data/
// resolve-action-ids.txt, in lookup order) with an English label each. A
// label is the identifier's words after its area prefix, spaced and
// capitalised; a few identifiers read better with a label of their own.
// Usage: node scripts/resolve_action_names.mjs [--check]
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const idsPath = join(root, "scripts/data/resolve-action-ids.txt");
const outPath = join(root, "web/src/node/resolveActionNames.ts");

const MINUS = "\u2212";

// Labels that the words alone would not give.
const OWN_LABELS = {
  controlPlayToggle: "Play/Pause",
  editInsertOverwriteActionReplace: "Overwrite",
  editInsertOverwriteActionOverwrite: "Overwrite",
  editM2SplitClip: "Split Clip",
  editM2JoinClip: "Join Clip",
  editTrim: "Trim Mode",
  editTrackLockToggleA: "Toggle Track Lock",
  resolveQuit: "Quit Resolve",
  nodesAddSerial: "Add Serial Node",
  nodesToggleCurrent: "Toggle Current Node",
  workspacePrimaryWorkspaceColor: "Color Workspace",
  viewActiveWindowSelectionTimeline: "Focus Timeline",
  "fuHotkey_GLView_Viewer_Reset": "Reset View",
  "MediaPool..Context_setPosterFrame": "Set Poster Frame",
  controlPlayAroundToPlayInToOut: "Play Around In\u2192Out",
};

// "loadMemoryA" style rows, the audio-level steps and the printer lights
// follow one pattern each.
const PATTERNS = [
  [/^sessionMemories(Load|Save)([A-Z])$/, (m) => `${m[1]} Memory ${m[2]}`],
  [/^clipAudio(Increase|Decrease)AudioLevel(\d+)dB$/, (m) => `Audio ${m[1] === "Increase" ? "+" : MINUS}${m[2]} dB`],
  [/^sessionPrinterLights([A-Z][a-z]+)(?:Quarter)?(Plus|Minus)$/, (m) => `Printer Lights ${m[1]} ${m[2] === "Plus" ? "+" : MINUS}`],
];

function words(text) {
  return text
    .replace(/_/g, " ")
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .replace(/([A-Z]+)([A-Z][a-z])/g, "$1 $2")
    .replace(/([a-z])(\d)/g, "$1 $2")
    .replace(/(\d)([A-Z][a-z])/g, "$1 $2")
    .split(/\s+/)
    .filter(Boolean)
    .map((word) => (word === "Plus" ? "+" : word === "Minus" ? MINUS : word))
    .map((word) => (/^[A-Z]{4,}$/.test(word) ? word[0] + word.slice(1).toLowerCase() : word))
    .map((word) => word[0].toUpperCase() + word.slice(1))
    .join(" ");
}

export function labelFor(id) {
  if (OWN_LABELS[id]) return OWN_LABELS[id];
  for (const [pattern, make] of PATTERNS) {
    const match = pattern.exec(id);
    if (match) return make(match);
  }
  // "Area..Context_action", "fuHotkey_Component_Words", "areaWords".
  const context = /^[A-Za-z]+\.\.Context_(.+)$/.exec(id);
  if (context) return words(context[1]);
  const fusion = /^fuHotkey_[A-Za-z0-9]+_(.+)$/.exec(id);
  if (fusion) return words(fusion[1]);
  const area = /^[a-z]+(.+)$/.exec(id);
  if (!area) throw new Error(`no area prefix in ${id}`);
  return words(area[1]);
}

function render(ids) {
  const rows = ids.map((id) => `  [${JSON.stringify(id)}, ${JSON.stringify(labelFor(id))}],`);
  return [
    "// Written by scripts/resolve_action_names.mjs from scripts/data/resolve-action-ids.txt.",
    "// Change those, not this file.",
    "",
    "// Resolve's action identifiers, as its keyboard preset names them, with an",
    "// English label each, in lookup order (the first prefix or suffix match wins).",
    "export const ResolveActionNames: ReadonlyArray<readonly [id: string, label: string]> = [",
    ...rows,
    "];",
    "",
  ].join("\n");
}

const ids = readFileSync(idsPath, "utf8").split("\n").map((line) => line.trim()).filter(Boolean);
if (new Set(ids).size !== ids.length) throw new Error("an identifier is listed twice");
const text = render(ids);
if (process.argv.includes("--check")) {
  if (readFileSync(outPath, "utf8") !== text) {
    console.error(`${outPath} is out of date; run node scripts/resolve_action_names.mjs`);
    process.exit(1);
  }
} else {
  writeFileSync(outPath, text);
}

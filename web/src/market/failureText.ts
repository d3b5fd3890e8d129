// The plain sentence, in the interface's language, for a failure that the
// engine or the back-end reported in its own English. The raw text stays in
// the log; the user reads why it failed and what to do.

import { installStore, rootNotWritableText } from "../install";
import { t } from "../lib";

export type FailureKind = "not-writable" | "no-package" | "stalled" | "disk-full" | "checksum";

const KINDS: readonly (readonly [FailureKind, RegExp])[] = [
  ["disk-full", /No space left on device|\(os error (28|122)\)|\bENOSPC\b|disk full|Disk quota exceeded/i],
  [
    "not-writable",
    /Read-only file system|Permission denied|Operation not permitted|\(os error (1|13|30)\)|\b(EACCES|EROFS|EPERM)\b|cannot write to/i,
  ],
  // A package the catalogue still lists but the service no longer serves has not been published either.
  [
    "no-package",
    /Package download metadata is missing|no latestPackageId|No language files available|Download failed: (NOT_FOUND|HTTP 404)\b/i,
  ],
  ["stalled", /Download stalled/i],
  ["checksum", /checksum mismatch/i],
];

export function failureKind(raw: string): FailureKind | null {
  return KINDS.find(([, pattern]) => pattern.test(raw))?.[0] ?? null;
}

const SENTENCE_KEY: Record<Exclude<FailureKind, "not-writable">, string> = {
  "no-package": "market.failureNoPackage",
  stalled: "market.failureStalled",
  "disk-full": "market.failureDiskFull",
  checksum: "market.failureChecksum",
};

// The English sentence of an unwritable root, as the engine raises it,
// with the folder it names.
const NOT_WRITABLE_SENTENCE = new RegExp(
  "^" +
    rootNotWritableText("\u0000")
      .replace(/[.*+?^${}()|[\]\\]/g, "\\$&")
      .replace("\u0000", "(.+?)") +
    "$",
);

/** The install root a not-writable failure is about: the one a named path lies in, else the folder of the first path named. */
export function unwritableFolder(raw: string, roots: readonly string[]): string | null {
  const sentence = NOT_WRITABLE_SENTENCE.exec(raw);
  if (sentence) return sentence[1]!;
  const root = [...roots]
    .filter((path) => path !== "")
    .sort((a, b) => b.length - a.length)
    .find((path) => raw.includes(`${path}/`) || raw.includes(`${path}:`) || raw.endsWith(path) || raw.includes(`${path} `));
  if (root) return root;
  const path = /(\/[^\s:'"]+)/.exec(raw)?.[1];
  if (!path) return null;
  const slash = path.lastIndexOf("/");
  return slash > 0 ? path.slice(0, slash) : path;
}

function installRoots(): string[] {
  return Object.values(installStore.getState().manifest.hostApps.davinciResolve.installRoots)
    .map((root) => root.path)
    .filter((path): path is string => typeof path === "string" && path !== "");
}

/** The plain sentence for a failure, or null when it is not one the program knows how to explain. */
export function failureSentence(raw: string, roots: readonly string[] = installRoots()): string | null {
  const kind = failureKind(raw);
  if (kind === null) return null;
  if (kind !== "not-writable") return t(SENTENCE_KEY[kind]);
  const folder = unwritableFolder(raw, roots);
  return folder === null ? t("market.failureNotWritable") : rootNotWritableText(folder, t("install.rootNotWritable"));
}

/** What a failure toast says: the plain sentence when there is one, else the raw text; the raw text goes to the log. */
export function explainFailure(raw: string | undefined, fallback: string, roots?: readonly string[]): string {
  if (!raw) return fallback;
  console.warn(`[market] ${fallback}: ${raw}`);
  return failureSentence(raw, roots) ?? raw;
}

// What the install engine relies on of the back-end's file commands, as one
// table that runs against both the in-memory test back-end and the real
// command table (through ivra-cmd).

import type { ErrorKind } from "../platform";
import { NEVER_READ_REVISION } from "./storage";

type CommandAnswer = { ok: true; value: unknown } | { ok: false; error: string; kind: string };

export interface ContractTarget {
  root: string;
  run(command: string, args: Record<string, unknown>): Promise<CommandAnswer>;
  write(path: string, text: string): void;
  mkdir(path: string): void;
  read(path: string): string | null;
  link(path: string, target: string): void;
}

type Step =
  | {
      run: string;
      args: (root: string) => Record<string, unknown>;
      ok?: unknown;
      okLike?: (value: unknown, root: string) => boolean;
      // The kind of failure the step answers.
      fails?: ErrorKind;
    }
  | { check: (t: ContractTarget) => void };

export interface ContractCase {
  name: string;
  setup?: (t: ContractTarget) => void;
  steps: Step[];
}

const expectEqual = (actual: unknown, expected: unknown, what: string) => {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
};

const MARKER = {
  plugin_id: "p",
  plugin_name: "P",
  plugin_type: "LUT",
  version: "1",
  installed_at: "t",
  manager_version: "0.1.0",
  install_strategy: "copy-files",
  note: "",
};

// SHA-256 of '{"schemaVersion":7}' and '{"schemaVersion":8}': a manifest's revision.
const REVISION_7 = "e232f985c52bf5765af0e4ac901cd5b7898ea685f8461638a0ec1f9f65e598eb";
const REVISION_8 = "732d8a97e8c59c7fa31f7c5d9f2b9cd5570ff25a2aad2e68ee2640d64cbd5ea5";

export const BACKEND_CONTRACT: ContractCase[] = [
  {
    name: "the rule for install roots is the back-end's, with links resolved",
    setup: (t) => {
      t.mkdir(`${t.root}/Grades`);
      t.link(`${t.root}/ToDisk`, "/");
      t.link(`${t.root}/ToEtc`, "/etc");
    },
    steps: [
      { run: "check_install_root", args: (r) => ({ path: `${r}/Grades` }), ok: { refusal: "", message: "" } },
      { run: "check_install_root", args: () => ({ path: "/opt/resolve/LUT" }), ok: { refusal: "", message: "" } },
      ...["LUT", ""].map((path) => ({
        run: "check_install_root",
        args: () => ({ path }),
        okLike: (value: unknown) => (value as { refusal: string }).refusal === "relative",
      })),
      ...["/", "/etc", "/ToDisk", "/ToEtc", "/Grades\n"].map((path) => ({
        run: "check_install_root",
        args: (r: string) => ({ path: path.startsWith("/T") || path.startsWith("/G") ? `${r}${path}` : path }),
        okLike: (value: unknown) => (value as { refusal: string }).refusal === "refused",
      })),
    ],
  },
  {
    name: "a copy skips an existing target unless told to overwrite",
    setup: (t) => {
      t.write(`${t.root}/S/a.cube`, "new");
      t.write(`${t.root}/T/a.cube`, "old");
    },
    steps: [
      {
        run: "copy_package_files",
        args: (r) => ({ sourcePaths: [`${r}/S/a.cube`], targetPaths: [`${r}/T/a.cube`] }),
        ok: { copied: 0, skipped: 1 },
      },
      { check: (t) => expectEqual(t.read(`${t.root}/T/a.cube`), "old", "kept target") },
      {
        run: "copy_package_files",
        args: (r) => ({ sourcePaths: [`${r}/S/a.cube`], targetPaths: [`${r}/T/a.cube`], overwrite: true }),
        ok: { copied: 1, skipped: 0 },
      },
      { check: (t) => expectEqual(t.read(`${t.root}/T/a.cube`), "new", "replaced target") },
      {
        run: "copy_package_files",
        args: (r) => ({ sourcePaths: [`${r}/S/a.cube`], targetPaths: [`${r}/T/x/y/a.cube`] }),
        ok: { copied: 1, skipped: 0 },
      },
      {
        run: "copy_package_files",
        args: (r) => ({ sourcePaths: [`${r}/S/missing.cube`], targetPaths: [`${r}/T/m.cube`] }),
        fails: "not-found",
      },
    ],
  },
  {
    name: "a copy and a marker never write through a link at their target",
    setup: (t) => {
      t.write(`${t.root}/S/a.cube`, "new");
      t.write(`${t.root}/outside/victim`, "the user's own");
      t.link(`${t.root}/T/a.cube`, `${t.root}/outside/victim`);
      t.link(`${t.root}/T/ivra-installation.json`, `${t.root}/outside/victim`);
    },
    steps: [
      {
        run: "copy_package_files",
        args: (r) => ({ sourcePaths: [`${r}/S/a.cube`], targetPaths: [`${r}/T/a.cube`], overwrite: true }),
        fails: "refused-link",
      },
      {
        run: "copy_package_files",
        args: (r) => ({ sourcePaths: [`${r}/S/a.cube`], targetPaths: [`${r}/T/a.cube`] }),
        fails: "refused-link",
      },
      { run: "write_marker_file", args: (r) => ({ folder: `${r}/T`, data: MARKER }), fails: "refused-link" },
      { check: (t) => expectEqual(t.read(`${t.root}/outside/victim`), "the user's own", "the link's target") },
    ],
  },
  {
    name: "rename replaces a file and fails for a missing source",
    setup: (t) => {
      t.write(`${t.root}/a`, "1");
      t.write(`${t.root}/b`, "2");
    },
    steps: [
      { run: "rename_file", args: (r) => ({ source: `${r}/a`, dest: `${r}/b` }), ok: null },
      { check: (t) => expectEqual([t.read(`${t.root}/a`), t.read(`${t.root}/b`)], [null, "1"], "after rename") },
      { run: "rename_file", args: (r) => ({ source: `${r}/a`, dest: `${r}/c` }), fails: "not-found" },
    ],
  },
  {
    name: "removals of missing paths succeed; a non-empty folder stays",
    setup: (t) => {
      t.write(`${t.root}/full/f`, "x");
      t.mkdir(`${t.root}/empty`);
    },
    steps: [
      { run: "delete_file", args: (r) => ({ path: `${r}/nothing` }), ok: null },
      { run: "move_to_trash", args: (r) => ({ path: `${r}/nothing` }), ok: null },
      { run: "remove_dir_if_empty", args: (r) => ({ path: `${r}/full` }), ok: false },
      { run: "remove_dir_if_empty", args: (r) => ({ path: `${r}/empty` }), ok: true },
      { run: "remove_dir_if_empty", args: (r) => ({ path: `${r}/empty` }), ok: false },
      { run: "cleanup_temp_package", args: (r) => ({ tempDir: `${r}/nothing` }), ok: null },
    ],
  },
  {
    name: "existence tests and listings",
    setup: (t) => {
      t.write(`${t.root}/d/b.cube`, "12345");
      t.write(`${t.root}/d/A.cube`, "1");
      t.mkdir(`${t.root}/d/z`);
    },
    steps: [
      { run: "path_exists", args: (r) => ({ path: `${r}/d/b.cube` }), ok: true },
      { run: "folder_exists", args: (r) => ({ path: `${r}/d/b.cube` }), ok: false },
      { run: "folder_exists", args: (r) => ({ path: `${r}/d` }), ok: true },
      { run: "path_exists", args: (r) => ({ path: `${r}/none` }), ok: false },
      {
        run: "existing_paths",
        args: (r) => ({ paths: [`${r}/none`, `${r}/d/b.cube`, `${r}/d`] }),
        okLike: (value, r) => JSON.stringify(value) === JSON.stringify([`${r}/d/b.cube`, `${r}/d`]),
      },
      {
        run: "read_directory",
        args: (r) => ({ path: `${r}/d` }),
        okLike: (value) =>
          JSON.stringify(
            (value as Array<{ name: string; is_dir: boolean; size: number }>).map((e) => [e.name, e.is_dir, e.is_dir ? 0 : e.size]),
          ) ===
          JSON.stringify([
            ["z", true, 0],
            ["A.cube", false, 1],
            ["b.cube", false, 5],
          ]),
      },
      { run: "read_directory", args: (r) => ({ path: `${r}/none` }), fails: "not-found" },
      { run: "create_folder", args: (r) => ({ path: `${r}/n/e/w` }), ok: null },
      { run: "folder_exists", args: (r) => ({ path: `${r}/n/e/w` }), ok: true },
    ],
  },
  {
    name: "the walk of the install roots finds what the scan takes, in listing order",
    setup: (t) => {
      const r = t.root;
      t.write(`${r}/LUT/a.cube`, "aa");
      t.write(`${r}/LUT/B.CUBE`, "b");
      t.write(`${r}/LUT/notes.txt`, "");
      t.write(`${r}/LUT/DCTL/c.dctl`, "ccc");
      t.write(`${r}/LUT/.staging/hidden.cube`, "");
      t.write(`${r}/LUT/ivraworks_Film/mine.dctl`, "");
      t.write(`${r}/LUT/PowerGrades/inner.drx`, "");
      t.write(`${r}/LUT/${Array.from({ length: 15 }, (_, i) => `d${i}`).join("/")}/ok.cube`, "");
      t.write(`${r}/LUT/${Array.from({ length: 16 }, (_, i) => `d${i}`).join("/")}/deep.cube`, "");
      t.write(`${r}/far/far.cube`, "");
      t.link(`${r}/LUT/link.cube`, `${r}/far/far.cube`);
      t.link(`${r}/LUT/linked`, `${r}/far`);
      t.write(`${r}/base/disabled/Old.cube`, "off");
      t.write(`${r}/base/disabled/sub/no.cube`, "");
      t.write(`${r}/base/loose.cube`, "");
    },
    steps: [
      {
        run: "walk_install_roots",
        args: (r) => ({
          roots: [`${r}/LUT`, `${r}/LUT`, `${r}/missing`],
          excluded: [`${r}/LUT`, `${r}/LUT/PowerGrades/`],
          extensions: ["cube", "dctl", "drx"],
          managedBase: `${r}/base`,
        }),
        okLike: (value, r) => {
          const answer = value as {
            roots: Array<{
              root: string;
              filesScanned: number;
              files: Array<{ name: string; path: string; size: number }>;
              tooDeep: string[];
              unreadable: Array<{ path: string; kind: string }>;
            }>;
            managed: Array<{ folder: string; file: { path: string; size: number } }>;
            managedUnreadable: unknown[];
          };
          const lut = answer.roots[0]!;
          const deep = `${r}/LUT/${Array.from({ length: 16 }, (_, i) => `d${i}`).join("/")}`;
          return (
            answer.roots.length === 3 &&
            JSON.stringify(answer.roots[1]) === JSON.stringify(lut) &&
            JSON.stringify(lut.files.map((f) => [f.path.slice(r.length), f.name, f.size])) ===
              JSON.stringify([
                ["/LUT/DCTL/c.dctl", "c.dctl", 3],
                [`${deep.slice(r.length, deep.lastIndexOf("/"))}/ok.cube`, "ok.cube", 0],
                ["/LUT/B.CUBE", "B.CUBE", 1],
                ["/LUT/a.cube", "a.cube", 2],
              ]) &&
            lut.filesScanned === 5 &&
            JSON.stringify(lut.tooDeep) === JSON.stringify([deep]) &&
            lut.unreadable.length === 0 &&
            JSON.stringify(answer.roots[2]!.unreadable.map((u) => [u.path, u.kind])) === JSON.stringify([[`${r}/missing`, "not-found"]]) &&
            JSON.stringify(answer.managed.map((m) => [m.folder, m.file.path.slice(r.length), m.file.size])) ===
              JSON.stringify([["disabled", "/base/disabled/Old.cube", 3]]) &&
            answer.managedUnreadable.length === 0
          );
        },
      },
    ],
  },
  {
    name: "a walk names its answer, and one told against a token it does not hold is whole",
    setup: (t) => {
      t.write(`${t.root}/LUT/a.cube`, "aa");
      t.write(`${t.root}/LUT/Set/b.cube`, "b");
    },
    steps: [null, "no-such-token"].map((since) => ({
      run: "walk_install_roots",
      args: (r: string) => ({
        roots: [`${r}/LUT`],
        excluded: [`${r}/LUT`],
        extensions: ["cube"],
        managedBase: `${r}/base`,
        ...(since === null ? {} : { since }),
      }),
      okLike: (value: unknown, r: string) => {
        const answer = value as {
          token: string;
          since: string;
          roots: Array<{ files: Array<{ path: string }>; at: number[]; removed: string[] }>;
          managedAt: number[];
          managedRemoved: string[];
        };
        const lut = answer.roots[0]!;
        return (
          typeof answer.token === "string" &&
          answer.token !== "" &&
          answer.token !== since &&
          answer.since === "" &&
          JSON.stringify(lut.files.map((f) => f.path.slice(r.length))) === JSON.stringify(["/LUT/Set/b.cube", "/LUT/a.cube"]) &&
          lut.at.length === 0 &&
          lut.removed.length === 0 &&
          answer.managedAt.length === 0 &&
          answer.managedRemoved.length === 0
        );
      },
    })),
  },
  {
    name: "markers, digests and chunks",
    setup: (t) => t.write(`${t.root}/abc`, "abc"),
    steps: [
      {
        run: "write_marker_file",
        args: (r) => ({
          folder: `${r}/new/folder`,
          data: MARKER,
        }),
        okLike: (value, r) => value === `${r}/new/folder/ivra-installation.json`,
      },
      {
        check: (t) =>
          expectEqual(
            (JSON.parse(t.read(`${t.root}/new/folder/ivra-installation.json`)!) as { plugin_id: string }).plugin_id,
            "p",
            "marker",
          ),
      },
      {
        run: "calculate_sha256",
        args: (r) => ({ path: `${r}/abc` }),
        ok: "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      },
      { run: "calculate_sha256", args: (r) => ({ path: `${r}/none` }), fails: "not-found" },
      {
        run: "save_package_chunk",
        args: () => ({ fileName: "contract.zip", data: [1, 2, 3] }),
        okLike: (v) => (v as { size: number }).size === 3,
      },
      {
        run: "save_package_chunk",
        args: () => ({ fileName: "contract.zip", data: [4, 5] }),
        okLike: (v) => (v as { size: number }).size === 5,
      },
      {
        run: "save_package_chunk",
        args: () => ({ fileName: "contract.zip", data: [] }),
        okLike: (v) => (v as { path: string; size: number }).size === 0 && (v as { path: string }).path.endsWith("/contract.zip"),
      },
      // Only a download of the program's own moves to its kept name.
      { run: "keep_package_download", args: (r) => ({ path: `${r}/abc`, fileName: "kept.zip" }), fails: "refused" },
      { check: (t) => expectEqual(t.read(`${t.root}/abc`), "abc", "a file outside the downloads folder") },
    ],
  },
  {
    name: "folders are made only below an install root that is there",
    setup: (t) => {
      t.mkdir(`${t.root}/LUT`);
      t.write(`${t.root}/S/a.cube`, "a");
    },
    steps: [
      { run: "create_folder", args: (r) => ({ path: `${r}/LUT/ivraworks_F`, roots: [`${r}/LUT`, `${r}/gone`] }), ok: null },
      {
        run: "copy_package_files",
        args: (r) => ({ sourcePaths: [`${r}/S/a.cube`], targetPaths: [`${r}/LUT/ivraworks_F/new/a.cube`], roots: [`${r}/LUT`] }),
        ok: { copied: 1, skipped: 0 },
      },
      {
        run: "create_folder",
        args: (r) => ({ path: `${r}/gone/ivraworks_F`, roots: [`${r}/LUT`, `${r}/gone`] }),
        fails: "root-unavailable",
      },
      {
        run: "copy_package_files",
        args: (r) => ({ sourcePaths: [`${r}/S/a.cube`], targetPaths: [`${r}/gone/ivraworks_F/a.cube`], roots: [`${r}/gone`] }),
        fails: "root-unavailable",
      },
      {
        run: "write_marker_file",
        args: (r) => ({ folder: `${r}/gone/ivraworks_F`, data: MARKER, roots: [`${r}/gone`] }),
        fails: "root-unavailable",
      },
      { run: "create_folder", args: (r) => ({ path: `${r}/elsewhere`, roots: [`${r}/LUT`] }), fails: "not-a-root" },
      { run: "folder_exists", args: (r) => ({ path: `${r}/gone` }), ok: false },
      { run: "folder_exists", args: (r) => ({ path: `${r}/elsewhere` }), ok: false },
    ],
  },
  {
    name: "the manifest is stored as sent and must be an object",
    steps: [
      { run: "write_manifest", args: () => ({ data: "[1]" }), fails: "invalid" },
      { run: "write_manifest", args: () => ({ data: '{"schemaVersion":7}' }), ok: { revision: REVISION_7 } },
      { run: "manifest_exists", args: () => ({}), ok: true },
      {
        run: "read_manifest",
        args: () => ({}),
        ok: JSON.stringify({ content: '{"schemaVersion":7}', recovered: false, revision: REVISION_7 }),
      },
    ],
  },
  {
    name: "a write made on an older manifest is refused",
    steps: [
      // A write made on a manifest that was never read is refused, with no manifest and with one.
      { run: "write_manifest", args: () => ({ data: '{"schemaVersion":7}', expectedRevision: NEVER_READ_REVISION }), fails: "changed" },
      { run: "manifest_exists", args: () => ({}), ok: false },
      { run: "write_manifest", args: () => ({ data: '{"schemaVersion":7}', expectedRevision: "" }), ok: { revision: REVISION_7 } },
      { run: "write_manifest", args: () => ({ data: '{"schemaVersion":8}', expectedRevision: NEVER_READ_REVISION }), fails: "changed" },
      { run: "write_manifest", args: () => ({ data: '{"schemaVersion":8}', expectedRevision: "" }), fails: "changed" },
      {
        run: "write_manifest",
        args: () => ({ data: '{"schemaVersion":8}', expectedRevision: REVISION_7 }),
        ok: { revision: REVISION_8 },
      },
      { run: "write_manifest", args: () => ({ data: '{"schemaVersion":9}', expectedRevision: REVISION_7 }), fails: "changed" },
      { run: "read_manifest", args: () => ({}), okLike: (v) => JSON.parse(v as string).content === '{"schemaVersion":8}' },
    ],
  },
  {
    name: "an update backup restores old files and removes new ones",
    setup: (t) => {
      t.write(`${t.root}/R/f`, "old");
    },
    steps: [
      // Backups act only inside the manifest's install roots.
      {
        run: "write_manifest",
        args: (r) => ({ data: JSON.stringify({ hostApps: { davinciResolve: { installRoots: { lut: { path: `${r}/R` } } } } }) }),
        okLike: () => true,
      },
      {
        run: "create_update_backup",
        args: (r) => ({ sourcePaths: [`${r}/R/f`, `${r}/R/g`] }),
        okLike: (v) => {
          const b = v as { backupId: string; backedUp: number; missing: number };
          (globalThis as { __contractBackup?: string }).__contractBackup = b.backupId;
          return b.backedUp === 1 && b.missing === 1 && typeof b.backupId === "string";
        },
      },
      {
        check: (t) => {
          t.write(`${t.root}/R/f`, "new");
          t.write(`${t.root}/R/g`, "new");
          t.write(`${t.root}/R/n`, "new");
        },
      },
      {
        run: "restore_update_backup",
        args: (r) => ({ backupId: (globalThis as { __contractBackup?: string }).__contractBackup, newPaths: [`${r}/R/n`] }),
        ok: null,
      },
      {
        check: (t) =>
          expectEqual([t.read(`${t.root}/R/f`), t.read(`${t.root}/R/g`), t.read(`${t.root}/R/n`)], ["old", null, null], "after restore"),
      },
      { run: "remove_update_backup", args: () => ({ backupId: (globalThis as { __contractBackup?: string }).__contractBackup }), ok: null },
      {
        run: "restore_update_backup",
        args: () => ({ backupId: (globalThis as { __contractBackup?: string }).__contractBackup, newPaths: [] }),
        fails: "not-found",
      },
    ],
  },
];

export async function runContractCase(target: ContractTarget, contractCase: ContractCase): Promise<void> {
  contractCase.setup?.(target);
  for (const [index, step] of contractCase.steps.entries()) {
    if ("check" in step) {
      step.check(target);
      continue;
    }
    const answer = await target.run(step.run, step.args(target.root));
    const where = `step ${index + 1} (${step.run})`;
    if (step.fails) {
      if (answer.ok) throw new Error(`${where}: expected a failure, got ${JSON.stringify(answer.value)}`);
      if (answer.kind !== step.fails)
        throw new Error(`${where}: expected a failure of kind ${step.fails}, got ${answer.kind} (${answer.error})`);
      continue;
    }
    if (!answer.ok) throw new Error(`${where}: failed with ${answer.error}`);
    if (step.okLike) {
      if (!step.okLike(answer.value, target.root)) throw new Error(`${where}: unexpected answer ${JSON.stringify(answer.value)}`);
    } else expectEqual(answer.value, step.ok, where);
  }
}

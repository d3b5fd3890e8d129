// An install and an update through the real commands (ivra-cmd, one process
// per command, in the engine's own order), with the program ended at every
// command boundary and inside the backup, the extraction and the copy; then a
// start. Afterwards, file by file, either the old version is whole and
// recorded or the new one is, and nothing of the install is left behind. The
// start-up recovery itself is ended at each of its commands, and run on data
// folders that name what is not the program's.

import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  cpSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  unlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { crc32 } from "node:zlib";

import { afterAll, describe, expect, it, vi } from "vitest";

import { authStore } from "../account";
import { COMMAND_NAMES } from "../platform/commands.generated";
import { toastStore } from "../lib/toastStore";
import { installFakeShell } from "../platform/fake";
import type { CatalogInstallItem } from "./catalogItem";
import { createInstallStore } from "./installStore";
import { commandFailure } from "./testBackend";
import { CATALOG_TEXTS, RECOVERY_TEXTS } from "./texts";
import type { InstalledItemsManifest, InstallationRecord } from "./types";

const packagePaths = vi.hoisted(() => ({ current: "", sha256: "" }));
vi.mock("./download", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./download")>()),
  largeDownloadNoticeOn: () => false,
  downloadAndVerifyPackage: async () => ({
    filePath: packagePaths.current,
    fileName: "teal.zip",
    bytesDownloaded: 0,
    sha256: packagePaths.sha256,
    verified: true,
  }),
}));

const NAMED_IVRA_CMD = process.env.IVRA_CMD;
const IVRA_CMD = NAMED_IVRA_CMD ? resolve(NAMED_IVRA_CMD) : resolve(process.cwd(), "../build/debug/src/app/ivra-cmd");
const HAVE_TOOL = existsSync(IVRA_CMD);
// The test command names the tool: there, a missing one is a failure.
if (NAMED_IVRA_CMD && !HAVE_TOOL) throw new Error(`IVRA_CMD names ${IVRA_CMD}, which does not exist`);
const scratch: string[] = [];
afterAll(() => {
  for (const dir of scratch) rmSync(dir, { recursive: true, force: true });
});

// A zip of stored entries.
function zipOf(files: Record<string, string>): Buffer {
  const locals: Buffer[] = [];
  const centrals: Buffer[] = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const data = Buffer.from(text);
    const nameBytes = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += 30 + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

const V1 = { "a.cube": "a v1", "b.cube": "b v1", "old-only.cube": "old v1" };
const V2 = { "a.cube": "a v2 " + "x".repeat(4096), "b.cube": "b v2", "new-only.cube": "new v2" };
const MARKER = "ivra-installation.json";

class Machine {
  readonly lut: string;
  private readonly env: NodeJS.ProcessEnv;
  readonly data: string;
  // Where the back-end keeps its downloads and extraction folders.
  readonly cache: string;
  readonly commands: string[] = [];
  // The commands that did their work.
  readonly done: string[] = [];
  // The program ends after this many more commands have done their work.
  killAfter: number | null = null;
  // The program ends inside the n-th call of a command (the seam's point).
  killInside: { command: string; nth: number; point: string } | null = null;
  dead = false;
  killedInside = false;

  constructor(readonly home: string) {
    this.lut = join(home, "Resolve", "LUT");
    this.env = {
      ...process.env,
      HOME: home,
      TMPDIR: home,
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
    };
    const path = spawnSync(IVRA_CMD, ["get_manifest_path", "{}"], { env: this.env, encoding: "utf8" }).stdout;
    this.data = (JSON.parse(path) as string).replace(/\/manifest\.json$/, "");
    this.cache = join(this.env.XDG_CACHE_HOME!, "com.ivra.plugin-manager");
    mkdirSync(this.lut, { recursive: true });
    for (const folder of ["DCTL", "PowerGrades", "Scripts"]) mkdirSync(join(home, "Resolve", folder), { recursive: true });
    const shell = installFakeShell();
    for (const name of COMMAND_NAMES) shell.answer(name, (args) => this.answer(name, args));
    shell.answer("refresh_resolve_dctl_lists", () => null);
  }

  // Replaces the answer of one command (undefined: the real command).
  readonly override = new Map<string, (args: Record<string, unknown>) => unknown>();

  private run(name: string, args: Record<string, unknown>): unknown {
    const override = this.override.get(name);
    if (override) {
      const answer = override(args);
      if (answer !== undefined) return answer;
    }
    if (this.dead) throw new Error("the program has ended");
    this.commands.push(name);
    let env = this.env;
    const inside = this.killInside;
    if (inside && inside.command === name && this.commands.filter((c) => c === name).length === inside.nth) {
      env = { ...env, IVRA_FAULT_KILL: inside.point };
    }
    const result = spawnSync(IVRA_CMD, [name, JSON.stringify(args)], { env, encoding: "utf8", timeout: 60000 });
    if (result.signal === "SIGKILL") {
      this.dead = true;
      this.killedInside = true;
      throw new Error("the program has ended");
    }
    this.done.push(name);
    if (this.killAfter !== null && --this.killAfter === 0) this.dead = true;
    if (result.status !== 0) throw commandFailure(result.stderr, result.status);
    if (this.dead) throw new Error("the program has ended");
    return JSON.parse(result.stdout) as unknown;
  }

  // A gate held over one command's answer, for forcing an interleaving.
  readonly gates = new Map<string, Promise<void>>();
  private async answer(name: string, args: Record<string, unknown>): Promise<unknown> {
    const gate = this.gates.get(name);
    if (gate) {
      this.gates.delete(name);
      await gate;
    }
    return this.run(name, args);
  }

  revive(): void {
    this.dead = false;
    this.killAfter = null;
    this.killInside = null;
  }

  manifest(): InstalledItemsManifest {
    return JSON.parse(readFileSync(join(this.data, "manifest.json"), "utf8")) as InstalledItemsManifest;
  }

  // Whatever is left in the data folder's transaction places, and the
  // hidden temporary siblings and staging folders anywhere in Resolve's.
  leftovers(): string[] {
    const list = (dir: string, base = this.data) =>
      existsSync(join(base, dir)) ? readdirSync(join(base, dir)).map((n) => `${dir}/${n}`) : [];
    const hidden: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (/^\..*\.ivra-[0-9a-f]{16}\.tmp$/.test(name) || name === ".ivra-staging") hidden.push(path);
        else if (lstatSync(path).isDirectory()) walk(path);
      }
    };
    walk(join(this.home, "Resolve"));
    return [
      ...list("update-backups"),
      ...list("install-journal"),
      ...list("temp", this.cache).filter((n) => n.includes("extract_")),
      ...hidden,
    ];
  }

  folderFiles(folder: string): Record<string, string> | null {
    if (!existsSync(folder)) return null;
    return Object.fromEntries(readdirSync(folder).map((name) => [name, readFileSync(join(folder, name), "utf8")]));
  }
}

function item(version: string, files: Record<string, string>, machine: Machine): CatalogInstallItem {
  const zip = zipOf(files);
  const path = join(machine.home, `teal-${version}.zip`);
  writeFileSync(path, zip);
  packagePaths.current = path;
  packagePaths.sha256 = createHash("sha256").update(zip).digest("hex");
  return {
    id: "teal",
    name: "Teal",
    type: "LUT",
    latestVersion: version,
    latestPackageId: `pkg-${version}`,
    latestPackageSha256: packagePaths.sha256,
    latestPackageFileName: "teal.zip",
    languageFiles: [],
  } as unknown as CatalogInstallItem;
}

async function start(check = true) {
  const store = createInstallStore();
  await store.getState().loadManifest({ recoverInterrupted: true });
  if (check) expect(store.getState().manifestError).toBeNull();
  return store;
}

const newHome = () => {
  const home = mkdtempSync(join(tmpdir(), "ivra-crash-"));
  scratch.push(home);
  return home;
};

// A machine with the install roots set, and v1 installed for an update; kept
// as a copy that each case starts from, at the same path.
interface Template {
  home: string;
  copy: string;
  v1?: InstallationRecord;
  commands: number;
}

async function template(withV1: boolean): Promise<Template> {
  const home = newHome();
  const copy = newHome();
  const machine = new Machine(home);
  const store = await start();
  for (const kind of ["dctl", "lut"] as const) await store.getState().setInstallRoot(kind, machine.lut);
  await store.getState().setInstallRoot("powergrade", join(machine.home, "Resolve", "PowerGrades"));
  await store.getState().setInstallRoot("scripts", join(machine.home, "Resolve", "Scripts"));
  let v1: InstallationRecord | undefined;
  if (withV1) {
    expect(await store.getState().installCatalogPlugin(item("1.0.0", V1, machine))).toBe(true);
    v1 = machine.manifest().installations.find((r) => r.pluginId === "teal");
  }
  cpSync(home, copy, { recursive: true });
  // How many commands the whole action runs when nothing ends it.
  const fresh = await begin({ home, copy, commands: 0 });
  const before = fresh.machine.commands.length;
  expect(await fresh.store.getState().installCatalogPlugin(item("2.0.0", V2, fresh.machine))).toBe(true);
  return { home, copy, ...(v1 ? { v1 } : {}), commands: fresh.machine.commands.length - before };
}

async function begin(from: Template) {
  rmSync(from.home, { recursive: true, force: true });
  cpSync(from.copy, from.home, { recursive: true });
  const machine = new Machine(from.home);
  return { machine, store: await start() };
}

const markerVersion = (files: Record<string, string>) => (JSON.parse(files[MARKER] ?? "{}") as { version?: string }).version;

type Kill = { after: number } | { inside: string; nth: number; point: string };

// What the ended action had done: its journal written, a file of Resolve's
// folders touched.
interface Reached {
  journaled: boolean;
  wrote: boolean;
}

function reachedBy(machine: Machine, fromCommand: number): Reached {
  const started = machine.commands.slice(fromCommand);
  const done = machine.done.slice(fromCommand);
  const journaled = done.includes("write_install_journal");
  const afterJournal = started.slice(started.indexOf("write_install_journal") + 1);
  return {
    journaled,
    wrote: journaled && afterJournal.some((c) => ["create_folder", "copy_package_files", "write_marker_file"].includes(c)),
  };
}

async function crashAndStart(from: Template, kill: Kill) {
  const { machine, store } = await begin(from);
  const fromCommand = machine.commands.length;
  if ("after" in kill) machine.killAfter = kill.after;
  else machine.killInside = { command: kill.inside, nth: 1, point: kill.point };
  await store
    .getState()
    .installCatalogPlugin(item("2.0.0", V2, machine))
    .catch(() => false);
  const endedInside = machine.killedInside;
  const reached = reachedBy(machine, fromCommand);
  machine.revive();
  await start();
  return { machine, endedInside, reached };
}

// The points inside a command where the program can end: the backup, the
// extraction and the copy (the partial one halfway through a file).
const INSIDE: Array<[string, string, boolean]> = [
  ["create_update_backup", "backup:1", true],
  ["create_update_backup", "backup:4", true],
  ["extract_package", "extract:1", false],
  ["extract_package", "extract:2", false],
  ["copy_package_files", "copy:1", false],
  ["copy_package_files", "copy-partial:1", false],
  ["copy_package_files", "copy:2", false],
  ["copy_package_files", "copy-partial:3", false],
];

const STARTED = CATALOG_TEXTS.started("Teal", "2.0.0");

// The entries of the v2 action from its start on, newest first; none when
// the action ended before its start was written.
function outcomeEntries(machine: Machine): Array<[string, string]> | null {
  const activity = machine.manifest().activity.filter((a) => a.pluginId === "teal");
  const startAt = activity.findIndex((a) => a.type === "install_started" && a.message === STARTED);
  return startAt < 0 ? null : activity.slice(0, startAt).map((a) => [a.type, a.message]);
}

const failedWith = (words: string): Array<[string, string]> => [["install_failed", CATALOG_TEXTS.installFailedActivity("Teal", words)]];

// Nothing left of the install: no backup, journal, extraction folder,
// staging folder or temporary sibling.
const checkLeftovers = (machine: Machine) => expect(machine.leftovers()).toEqual([]);

const checkUpdate = (machine: Machine, v1: InstallationRecord, reached: Reached | null) => {
  const record = machine.manifest().installations.find((r) => r.pluginId === "teal")!;
  const files = machine.folderFiles(v1.installFolder)!;
  const entries = outcomeEntries(machine);
  if (record.version === "1.0.0") {
    const kept = (r: InstallationRecord) => [r.version, r.installedAt, r.installedFiles, r.packageSha256, r.status];
    expect(kept(record)).toEqual(kept(v1));
    expect({ ...files, [MARKER]: undefined }).toEqual({ ...V1, [MARKER]: undefined });
    expect(markerVersion(files)).toBe("1.0.0");
    if (entries !== null) {
      const words = reached === null || reached.journaled ? RECOVERY_TEXTS.updateInterrupted : RECOVERY_TEXTS.startInterrupted;
      expect(entries).toEqual(failedWith(words));
    }
  } else {
    expect(record.version).toBe("2.0.0");
    expect({ ...files, [MARKER]: undefined }).toEqual({ ...V2, [MARKER]: undefined });
    expect(markerVersion(files)).toBe("2.0.0");
    expect(entries).toEqual([["install_succeeded", CATALOG_TEXTS.succeeded("Teal", "2.0.0")]]);
  }
  checkLeftovers(machine);
};

const checkInstall = (machine: Machine, reached: Reached) => {
  const record = machine.manifest().installations.find((r) => r.pluginId === "teal");
  const folder = join(machine.lut, "ivraworks_Teal");
  const entries = outcomeEntries(machine);
  if (!record) {
    expect(machine.folderFiles(folder)).toBeNull();
    if (entries !== null) {
      expect(entries).toEqual(failedWith(reached.wrote ? RECOVERY_TEXTS.installInterrupted : RECOVERY_TEXTS.startInterrupted));
    }
  } else {
    const files = machine.folderFiles(record.installFolder)!;
    expect({ ...files, [MARKER]: undefined }).toEqual({ ...V2, [MARKER]: undefined });
    expect(markerVersion(files)).toBe("2.0.0");
    expect(entries).toEqual([["install_succeeded", CATALOG_TEXTS.succeeded("Teal", "2.0.0")]]);
  }
  expect(readdirSync(machine.lut).filter((name) => name !== "ivraworks_Teal")).toEqual([]);
  checkLeftovers(machine);
};

// The machines every table starts from, made once while the file is
// collected, so that each table has one row per command of its road.
async function setUp() {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  authStore.setState({ user: { id: "u1", displayName: "User" } as never, token: "token" });
  const update = await template(true);
  const install = await template(false);
  // An update ended halfway through its copy: a journal, a backup and a
  // partly written temporary sibling for the start-up recovery to end.
  const { machine, store } = await begin(update);
  machine.killInside = { command: "copy_package_files", nth: 1, point: "copy-partial:1" };
  await store
    .getState()
    .installCatalogPlugin(item("2.0.0", V2, machine))
    .catch(() => false);
  expect(machine.killedInside).toBe(true);
  const crashed: Template = { home: update.home, copy: newHome(), v1: update.v1!, commands: 0 };
  cpSync(update.home, crashed.copy, { recursive: true });
  // The start's own commands before the recovery, and the recovery's.
  const { machine: counted } = await begin(crashed);
  // The recovery's first command asks for the names it sweeps.
  const loadCommands = counted.commands.indexOf("install_layout");
  expect(loadCommands).toBeGreaterThan(0);
  // The same for a fresh install ended halfway through its copy.
  const fresh = await begin(install);
  fresh.machine.killInside = { command: "copy_package_files", nth: 1, point: "copy:1" };
  await fresh.store
    .getState()
    .installCatalogPlugin(item("2.0.0", V2, fresh.machine))
    .catch(() => false);
  expect(fresh.machine.killedInside).toBe(true);
  const crashedInstall: Template = { home: install.home, copy: newHome(), commands: 0 };
  cpSync(install.home, crashedInstall.copy, { recursive: true });
  const { machine: countedInstall } = await begin(crashedInstall);
  const installLoadCommands = countedInstall.commands.indexOf("install_layout");
  expect(installLoadCommands).toBeGreaterThan(0);
  return {
    update,
    install,
    crashed,
    loadCommands,
    recoveryCommands: counted.commands.length - loadCommands,
    crashedInstall,
    installLoadCommands,
    installRecoveryCommands: countedInstall.commands.length - installLoadCommands,
  };
}

const roads = HAVE_TOOL ? await setUp() : null;
const rows = (n: number) => Array.from({ length: Math.max(0, n) }, (_, i) => i + 1);

if (!HAVE_TOOL) it.skip(`needs the command tool at ${IVRA_CMD}: build it, or name it in IVRA_CMD`, () => {});

describe.runIf(roads !== null)("an install or update ended at any moment, then a start", () => {
  const { update, install } = roads!;

  it("counts the commands of each action", () => {
    expect(update.commands).toBeGreaterThan(8);
    expect(install.commands).toBeGreaterThan(6);
  });

  it.for(rows(update.commands - 1))("an update ended after its command %i", { timeout: 120000 }, async (after) => {
    const { machine, reached } = await crashAndStart(update, { after });
    checkUpdate(machine, update.v1!, reached);
  });

  it.for(rows(install.commands - 1))("an install ended after its command %i", { timeout: 120000 }, async (after) => {
    const { machine, reached } = await crashAndStart(install, { after });
    checkInstall(machine, reached);
  });

  it.for(INSIDE)("an update ended inside %s at %s", { timeout: 120000 }, async ([command, point]) => {
    const { machine, endedInside, reached } = await crashAndStart(update, { inside: command, nth: 1, point });
    expect(endedInside, "the command was ended halfway by the fault seam").toBe(true);
    checkUpdate(machine, update.v1!, reached);
  });

  // The backup's removal after the commit, ended after each of its unlinks
  // (three files, the marker and backup.json): two starts leave nothing and
  // say nothing is wrong.
  it.for([1, 2, 3, 4, 5])("an update ended inside the removal of its backup after unlink %i", { timeout: 120000 }, async (n) => {
    const { machine, store } = await begin(update);
    machine.killInside = { command: "remove_update_backup", nth: 1, point: `backup-remove:${n}` };
    await store
      .getState()
      .installCatalogPlugin(item("2.0.0", V2, machine))
      .catch(() => false);
    expect(machine.killedInside, "the command was ended halfway by the fault seam").toBe(true);
    machine.revive();
    toastStore.getState().dismissAll();
    await start();
    await start();
    checkUpdate(machine, update.v1!, null);
    expect(machine.manifest().installations.find((r) => r.pluginId === "teal")!.version).toBe("2.0.0");
    expect(toastStore.getState().toasts.filter((t) => t.type === "error")).toEqual([]);
  });

  it.for(INSIDE.filter(([, , updateOnly]) => !updateOnly))(
    "an install ended inside %s at %s",
    { timeout: 120000 },
    async ([command, point]) => {
      const { machine, endedInside, reached } = await crashAndStart(install, { inside: command, nth: 1, point });
      expect(endedInside, "the command was ended halfway by the fault seam").toBe(true);
      checkInstall(machine, reached);
    },
  );
});

describe.runIf(roads !== null)("the start-up recovery ended at any moment, then two starts", () => {
  const { crashed, update, loadCommands, recoveryCommands } = roads!;

  it("has commands of its own to end", () => {
    expect(recoveryCommands).toBeGreaterThan(4);
  });

  // A temporary sibling as a restore ended halfway through a file leaves it.
  const plantRestoreSibling = () =>
    writeFileSync(join(update.v1!.installFolder, ".new-only.cube.ivra-0123456789abcdef.tmp"), "new v2 half");

  it.for([...rows(recoveryCommands).map((after) => ({ after, insideRestore: false })), { after: 0, insideRestore: true }])(
    "ended after its command $after (inside a restore: $insideRestore)",
    { timeout: 120000 },
    async ({ after, insideRestore }) => {
      rmSync(crashed.home, { recursive: true, force: true });
      cpSync(crashed.copy, crashed.home, { recursive: true });
      const machine = new Machine(crashed.home);
      if (insideRestore) {
        // The program ends as the restore returns, a temporary sibling of a
        // restore ended halfway still there.
        plantRestoreSibling();
        const fromCommand = machine.commands.length;
        machine.override.set("restore_update_backup", () => {
          machine.killAfter = 1;
          return undefined;
        });
        await start(false);
        machine.override.clear();
        expect(machine.commands.slice(fromCommand)).toContain("restore_update_backup");
      } else {
        machine.killAfter = loadCommands + after;
        await start(false);
      }
      machine.revive();
      await start();
      await start();
      checkUpdate(machine, update.v1!, null);
      const entries = outcomeEntries(machine);
      expect(entries).toEqual(failedWith(RECOVERY_TEXTS.updateInterrupted));
    },
  );

  it.for(rows(roads!.installRecoveryCommands))(
    "of a fresh install, ended after its command %i, says one outcome in true words",
    { timeout: 120000 },
    async (after) => {
      const { crashedInstall, installLoadCommands } = roads!;
      rmSync(crashedInstall.home, { recursive: true, force: true });
      cpSync(crashedInstall.copy, crashedInstall.home, { recursive: true });
      const machine = new Machine(crashedInstall.home);
      machine.killAfter = installLoadCommands + after;
      await start(false);
      machine.revive();
      await start();
      await start();
      checkInstall(machine, { journaled: true, wrote: true });
      expect(outcomeEntries(machine)).toEqual(failedWith(RECOVERY_TEXTS.installInterrupted));
    },
  );

  it("takes no file the refresh found missing for an interrupted install", { timeout: 120000 }, async () => {
    const { machine, store } = await begin(update);
    unlinkSync(update.v1!.installedFiles[0]!);
    expect((await store.getState().refreshFromInstallRoots()).removed).toBe(1);
    await start();
    const messages = machine.manifest().activity.map((a) => a.message);
    expect(messages.filter((m) => m.includes("interrupted"))).toEqual([]);
  });
});

describe.runIf(roads !== null)("two windows over one manifest", () => {
  it("keeps both changes when one window changes its store while it reloads after the other's write", { timeout: 120000 }, async () => {
    const { update } = roads!;
    const { machine } = await begin(update);
    const first = createInstallStore();
    const second = createInstallStore();
    await first.getState().loadManifest();
    await second.getState().loadManifest();
    await first.getState().setLanguage("zh");
    // The second window's reload holds at its first await after the read;
    // its own change is made right there.
    let release = () => {};
    machine.gates.set(
      "managed_base_folder",
      new Promise<void>((resolve) => {
        release = resolve;
      }),
    );
    const reload = second.getState().loadManifest();
    await vi.waitFor(() => expect(machine.gates.has("managed_base_folder")).toBe(false));
    await second.getState().renamePlugin("teal", "Teal Two");
    release();
    await reload;
    const stored = machine.manifest();
    expect([stored.settings.language, stored.installations.find((r) => r.pluginId === "teal")?.pluginName]).toEqual(["zh", "Teal Two"]);
    expect(second.getState().manifest.settings.language).toBe("zh");
    expect(second.getState().manifest.installations.find((r) => r.pluginId === "teal")?.pluginName).toBe("Teal Two");
  });
});

describe.runIf(roads !== null)("a start on a data folder that names what is not the program's", () => {
  const { crashed, update } = roads!;

  // Every file and link below the home outside the data and cache folders, with its
  // bytes or its target.
  function homeState(machine: Machine): Record<string, string> {
    const state: Record<string, string> = {};
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (path === machine.data || path === machine.cache) continue;
        const info = lstatSync(path);
        if (info.isSymbolicLink()) state[path] = `-> ${readlinkSync(path)}`;
        else if (info.isDirectory()) walk(path);
        else state[path] = createHash("sha256").update(readFileSync(path)).digest("hex");
      }
    };
    walk(machine.home);
    return state;
  }

  const victim = (machine: Machine) => {
    const folder = join(machine.home, "victim");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "keep.txt"), "the user's own");
    writeFileSync(join(machine.home, ".bashrc"), "export PS1=mine");
    return folder;
  };
  const journalOf = (machine: Machine) => {
    const folder = join(machine.data, "install-journal");
    const name = readdirSync(folder)[0]!;
    return { path: join(folder, name), entry: JSON.parse(readFileSync(join(folder, name), "utf8")) as Record<string, unknown> };
  };
  const rewriteJournal = (machine: Machine, change: (entry: Record<string, unknown>) => Record<string, unknown>) => {
    const { path, entry } = journalOf(machine);
    writeFileSync(path, JSON.stringify(change(entry)));
  };
  const linkFolder = (machine: Machine, name: string, target: string, base = machine.data) => {
    const path = join(base, name);
    rmSync(path, { recursive: true, force: true });
    symlinkSync(target, path);
  };

  const HOSTILE: Array<[string, (machine: Machine, victim: string) => void]> = [
    ["a link at the update backups", (m, v) => linkFolder(m, "update-backups", v)],
    ["a link at the install journals", (m, v) => linkFolder(m, "install-journal", v)],
    ["a link at the temporary folder", (m, v) => linkFolder(m, "temp", v, m.cache)],
    [
      "a link at a staging folder",
      (m, v) => {
        rmSync(join(m.lut, ".ivra-staging"), { recursive: true, force: true });
        symlinkSync(v, join(m.lut, ".ivra-staging"));
      },
    ],
    [
      "a journal naming a file in the home",
      (m) => rewriteJournal(m, (e) => ({ ...e, isUpdate: false, targets: [join(m.home, ".bashrc")] })),
    ],
    [
      "a journal naming a folder in the home",
      (m, v) => rewriteJournal(m, (e) => ({ ...e, isUpdate: false, createdFolders: [v], folders: [v] })),
    ],
    [
      "a journal naming a root itself",
      (m) => rewriteJournal(m, (e) => ({ ...e, isUpdate: false, targets: [m.lut], createdFolders: [m.lut] })),
    ],
    [
      "a journal naming a path through a link out of a root",
      (m, v) => {
        symlinkSync(v, join(m.lut, "out"));
        rewriteJournal(m, (e) => ({ ...e, isUpdate: false, targets: [join(m.lut, "out", "keep.txt")], folders: [join(m.lut, "out")] }));
      },
    ],
    [
      "a planted manifest naming the home as a root, with a journal naming the home's .bashrc",
      (m) => {
        const manifest = m.manifest();
        for (const root of Object.values(manifest.hostApps.davinciResolve.installRoots)) root.path = m.home;
        writeFileSync(join(m.data, "manifest.json"), JSON.stringify(manifest));
        rewriteJournal(m, (e) => ({ ...e, isUpdate: false, targets: [join(m.home, ".bashrc")], roots: [m.home] }));
      },
    ],
    [
      "a planted backup naming the home's .bashrc",
      (m) => {
        const { entry } = journalOf(m);
        const backup = join(m.data, "update-backups", entry.backupId as string);
        writeFileSync(join(backup, "planted.bak"), "export PS1=theirs");
        writeFileSync(
          join(backup, "backup.json"),
          JSON.stringify({ entries: [{ originalPath: join(m.home, ".bashrc"), backupName: "planted.bak" }] }),
        );
      },
    ],
  ];

  it.for(HOSTILE)("%s leaves the home as it was and says what it refused", { timeout: 120000 }, async ([, plant]) => {
    rmSync(crashed.home, { recursive: true, force: true });
    cpSync(crashed.copy, crashed.home, { recursive: true });
    const machine = new Machine(crashed.home);
    plant(machine, victim(machine));
    const before = homeState(machine);
    toastStore.getState().dismissAll();
    const logged: string[] = [];
    vi.mocked(console.log).mockImplementation((line: unknown) => void logged.push(String(line)));
    await start(false);
    vi.mocked(console.log).mockImplementation(() => {});
    const after = homeState(machine);
    // The add-on's own folder may be restored and the crash's own staging
    // folder removed; nothing else may change.
    const ours = [`${update.v1!.installFolder}/`, `${machine.lut}/.ivra-staging/`];
    const outside = (state: Record<string, string>) =>
      Object.fromEntries(Object.entries(state).filter(([path]) => !ours.some((folder) => path.startsWith(folder))));
    expect(outside(after)).toEqual(outside(before));
    const refused = logged.filter((line) => /Could not|Left/.test(line));
    expect(refused.length, logged.join("\n")).toBeGreaterThan(0);
  });
});

// An install and an update through the real commands (ivra-cmd, one process
// per command, in the engine's own order), with the program ended at every
// command boundary and inside the backup, the extraction and the copy; then a
// start. Afterwards, file by file, either the old version is whole and
// recorded or the new one is, and nothing of the install is left behind.

import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { crc32 } from "node:zlib";

import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

import { authStore } from "../account";
import { COMMAND_NAMES } from "../platform/commands.generated";
import { installFakeShell } from "../platform/fake";
import type { CatalogInstallItem } from "./catalogItem";
import { createInstallStore } from "./installStore";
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
  readonly commands: string[] = [];
  // The program ends after this many more commands have done their work.
  killAfter: number | null = null;
  // The program ends inside the n-th call of a command (the seam's point).
  killInside: { command: string; nth: number; point: string } | null = null;
  dead = false;
  killedInside = false;

  constructor(readonly home: string) {
    this.lut = join(home, "Resolve", "LUT");
    this.env = { ...process.env, HOME: home, TMPDIR: home, XDG_DATA_HOME: join(home, ".local/share") };
    const path = spawnSync(IVRA_CMD, ["get_manifest_path", "{}"], { env: this.env, encoding: "utf8" }).stdout;
    this.data = (JSON.parse(path) as string).replace(/\/manifest\.json$/, "");
    mkdirSync(this.lut, { recursive: true });
    for (const folder of ["DCTL", "PowerGrades", "Scripts"]) mkdirSync(join(home, "Resolve", folder), { recursive: true });
    const shell = installFakeShell();
    for (const name of COMMAND_NAMES) shell.answer(name, (args) => this.run(name, args));
    shell.answer("refresh_resolve_dctl_lists", () => null);
  }

  private run(name: string, args: Record<string, unknown>): unknown {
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
    if (this.killAfter !== null && --this.killAfter === 0) this.dead = true;
    if (result.status !== 0) throw new Error(result.stderr.trim() || `exit ${result.status}`);
    if (this.dead) throw new Error("the program has ended");
    return JSON.parse(result.stdout) as unknown;
  }

  revive(): void {
    this.dead = false;
    this.killAfter = null;
    this.killInside = null;
  }

  manifest(): InstalledItemsManifest {
    return JSON.parse(readFileSync(join(this.data, "manifest.json"), "utf8")) as InstalledItemsManifest;
  }

  // Whatever is left in the data folder's transaction places.
  leftovers(): string[] {
    const list = (dir: string) => (existsSync(join(this.data, dir)) ? readdirSync(join(this.data, dir)).map((n) => `${dir}/${n}`) : []);
    return [...list("update-backups"), ...list("install-journal"), ...list("temp").filter((n) => n.includes("extract_"))];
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

async function start() {
  const store = createInstallStore();
  await store.getState().loadManifest({ recoverInterrupted: true });
  expect(store.getState().manifestError).toBeNull();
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

async function crashAndStart(from: Template, kill: Kill) {
  const { machine, store } = await begin(from);
  if ("after" in kill) machine.killAfter = kill.after;
  else machine.killInside = { command: kill.inside, nth: 1, point: kill.point };
  await store
    .getState()
    .installCatalogPlugin(item("2.0.0", V2, machine))
    .catch(() => false);
  const endedInside = machine.killedInside;
  machine.revive();
  await start();
  return { machine, endedInside };
}

// The points inside a command where the program can end: the backup, the
// extraction and the copy (the partial one halfway through a file).
const INSIDE: Array<[string, string, boolean]> = [
  ["create_update_backup", "backup:1", true],
  ["create_update_backup", "backup:4", true],
  ["extract_package", "extract:1", false],
  ["extract_package", "extract:2", false],
  ["copy_package_files", "copy:1", false],
  ["copy_package_files", "copy:2", false],
  ["copy_package_files", "copy-partial:1", false],
  ["copy_package_files", "copy-partial:3", false],
];

describe.skipIf(!existsSync(IVRA_CMD) && !NAMED_IVRA_CMD)("an install or update ended at any moment, then a start", () => {
  let update: Template;
  let install: Template;
  beforeAll(async () => {
    if (!existsSync(IVRA_CMD)) throw new Error(`${IVRA_CMD} does not exist`);
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    authStore.setState({ user: { id: "u1", displayName: "User" } as never, token: "token" });
    update = await template(true);
    install = await template(false);
  }, 300000);

  const checkUpdate = (machine: Machine, v1: InstallationRecord) => {
    const record = machine.manifest().installations.find((r) => r.pluginId === "teal")!;
    const files = machine.folderFiles(v1.installFolder)!;
    if (record.version === "1.0.0") {
      const kept = (r: InstallationRecord) => [r.version, r.installedAt, r.installedFiles, r.packageSha256, r.status];
      expect(kept(record)).toEqual(kept(v1));
      expect({ ...files, [MARKER]: undefined }).toEqual({ ...V1, [MARKER]: undefined });
      expect(markerVersion(files)).toBe("1.0.0");
      const latest = machine.manifest().activity.find((a) => a.pluginId === "teal")!;
      if (latest.type !== "install_succeeded") expect(latest.message).toMatch(/^Install failed for Teal: .*interrupted/);
    } else {
      expect(record.version).toBe("2.0.0");
      expect({ ...files, [MARKER]: undefined }).toEqual({ ...V2, [MARKER]: undefined });
      expect(markerVersion(files)).toBe("2.0.0");
    }
    return checkLeftovers(machine);
  };

  const checkInstall = (machine: Machine) => {
    const record = machine.manifest().installations.find((r) => r.pluginId === "teal");
    const folder = join(machine.lut, "ivraworks_Teal");
    if (!record) {
      expect(machine.folderFiles(folder)).toBeNull();
    } else {
      const files = machine.folderFiles(record.installFolder)!;
      expect({ ...files, [MARKER]: undefined }).toEqual({ ...V2, [MARKER]: undefined });
      expect(markerVersion(files)).toBe("2.0.0");
    }
    expect(readdirSync(machine.lut).filter((name) => name !== "ivraworks_Teal")).toEqual([]);
    return checkLeftovers(machine);
  };

  // Nothing left of the install: no backup, journal or extraction folder.
  const checkLeftovers = (machine: Machine): string | null => {
    expect(machine.leftovers()).toEqual([]);
    return null;
  };

  it("counts the commands of each action", () => {
    expect(update.commands).toBeGreaterThan(8);
    expect(install.commands).toBeGreaterThan(6);
  });

  it.for(Array.from({ length: 24 }, (_, i) => i + 1))(
    "an update ended after its command %i",
    { timeout: 120000 },
    async (after, context) => {
      if (after >= update.commands) context.skip();
      const { machine } = await crashAndStart(update, { after });
      const skip = checkUpdate(machine, update.v1!);
      if (skip) context.skip(skip);
    },
  );

  it.for(Array.from({ length: 20 }, (_, i) => i + 1))(
    "an install ended after its command %i",
    { timeout: 120000 },
    async (after, context) => {
      if (after >= install.commands) context.skip();
      const { machine } = await crashAndStart(install, { after });
      const skip = checkInstall(machine);
      if (skip) context.skip(skip);
    },
  );

  it.for(INSIDE)("an update ended inside %s at %s", { timeout: 120000 }, async ([command, point], context) => {
    const { machine, endedInside } = await crashAndStart(update, { inside: command, nth: 1, point });
    expect(endedInside, "the command was ended halfway by the fault seam").toBe(true);
    const skip = checkUpdate(machine, update.v1!);
    if (skip) context.skip(skip);
  });

  it.for(INSIDE.filter(([, , updateOnly]) => !updateOnly))(
    "an install ended inside %s at %s",
    { timeout: 120000 },
    async ([command, point], context) => {
      const { machine, endedInside } = await crashAndStart(install, { inside: command, nth: 1, point });
      expect(endedInside, "the command was ended halfway by the fault seam").toBe(true);
      const skip = checkInstall(machine);
      if (skip) context.skip(skip);
    },
  );
});

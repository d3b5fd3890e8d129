import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";

import { afterAll, describe, expect, it } from "vitest";

import { failureKind } from "../lib/failure";
import { BACKEND_CONTRACT, runContractCase, type ContractCase, type ContractTarget } from "./backendContract";
import { commandFailure, TestBackend } from "./testBackend";

function fakeTarget(): ContractTarget {
  const backend = new TestBackend();
  return {
    root: "/contract",
    async run(command, args) {
      try {
        return { ok: true, value: await backend.run(command, args) };
      } catch (error) {
        return { ok: false, error: (error as Error).message, kind: failureKind(error) };
      }
    },
    write: (path, text) => backend.writeFile(path, text),
    mkdir: (path) => backend.mkdirs(path),
    read: (path) => backend.text(path) ?? null,
    link: (path, target) => backend.link(path, target),
  };
}

// The whole test command names the tool it has just built, and then a missing
// tool is a failure; a narrow run from the web folder uses the debug build
// when there is one.
const NAMED_IVRA_CMD = process.env.IVRA_CMD;
const IVRA_CMD = NAMED_IVRA_CMD ? resolve(NAMED_IVRA_CMD) : resolve(process.cwd(), "../build/debug/src/app/ivra-cmd");
const scratch: string[] = [];

const MANIFEST_COMMANDS = new Set(["write_manifest", "read_manifest", "manifest_exists"]);
const usesManifest = (contractCase: ContractCase) => contractCase.steps.some((step) => "run" in step && MANIFEST_COMMANDS.has(step.run));

// The back-end copies, moves and makes folders only inside the install roots
// of the manifest: a case about files gets a manifest naming its folder as
// the LUT root; a case about the manifest starts without one.
function realTarget(contractCase: ContractCase): ContractTarget {
  const home = mkdtempSync(join(tmpdir(), "ivra-contract-"));
  scratch.push(home);
  const root = join(home, "work");
  mkdirSync(root);
  const env = { ...process.env, HOME: home, TMPDIR: home, XDG_DATA_HOME: join(home, ".local/share"), XDG_CACHE_HOME: join(home, ".cache") };
  if (!usesManifest(contractCase)) {
    const dataFolder = join(env.XDG_DATA_HOME, "com.ivra.plugin-manager", "IVRA Manager");
    mkdirSync(dataFolder, { recursive: true });
    const manifest = { hostApps: { davinciResolve: { enabled: true, installRoots: { lut: { path: root, status: "exists" } } } } };
    writeFileSync(join(dataFolder, "manifest.json"), JSON.stringify(manifest));
  }
  return {
    root,
    async run(command, args) {
      const result = spawnSync(IVRA_CMD, [command, JSON.stringify(args)], { env, encoding: "utf8", timeout: 60000 });
      if (result.status === 0) return { ok: true, value: JSON.parse(result.stdout) as unknown };
      const failure = commandFailure(result.stderr, result.status);
      return { ok: false, error: failure.message, kind: failureKind(failure) };
    },
    write(path, text) {
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, text);
    },
    mkdir: (path) => mkdirSync(path, { recursive: true }),
    read: (path) => (existsSync(path) ? readFileSync(path, "utf8") : null),
    link(path, target) {
      mkdirSync(dirname(path), { recursive: true });
      symlinkSync(target, path);
    },
  };
}

afterAll(() => {
  for (const dir of scratch) rmSync(dir, { recursive: true, force: true });
});

describe("a failure of ivra-cmd", () => {
  it.each([
    [
      '{"kind":"not-found","message":"Failed to open file: No such file or directory (os error 2)"}\n',
      "not-found",
      "Failed to open file: No such file or directory (os error 2)",
    ],
    ['{"kind":"disk-full","message":"odd"}', "internal", "odd"],
    [
      "Failed to open file: No such file or directory (os error 2)\n",
      "internal",
      "Failed to open file: No such file or directory (os error 2)",
    ],
    ['"a text"', "internal", '"a text"'],
    ["", "internal", "exit 1"],
  ])("%j reads as a %s failure", (stderr, kind, message) => {
    const failure = commandFailure(stderr, 1);
    expect([failureKind(failure), failure.message]).toEqual([kind, message]);
  });
});

describe("the test back-end keeps the command contract", () => {
  it.each(BACKEND_CONTRACT.map((c) => [c.name, c] as const))("%s", async (_name, contractCase) => {
    await runContractCase(fakeTarget(), contractCase);
  });
});

describe("the real command table keeps the same contract", () => {
  it.for(BACKEND_CONTRACT)("$name", { timeout: 120000 }, async (contractCase, context) => {
    if (!existsSync(IVRA_CMD)) {
      if (NAMED_IVRA_CMD) throw new Error(`${IVRA_CMD} does not exist`);
      context.skip("build/debug/src/app/ivra-cmd is not built");
    }
    await runContractCase(realTarget(contractCase), contractCase);
  });
});

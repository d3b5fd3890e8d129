// The command-fault seam of test builds: which call fails, whether the real
// command ran, and that a fault fires once.

import { afterEach, describe, expect, it } from "vitest";

import { failureKind } from "../lib/failure";
import { commandFaults, throughFaults, type CommandFault } from "./commandFaults";

afterEach(() => commandFaults.clear());

// Runs a sequence of calls through the seam; answers what the program saw
// and what the page got back for each.
async function run(calls: string[]) {
  const sent: string[] = [];
  const results: string[] = [];
  for (const [index, command] of calls.entries()) {
    try {
      results.push(
        await throughFaults(command, async () => {
          sent.push(`${command}#${index}`);
          return "ok";
        }),
      );
    } catch (error) {
      const kind = failureKind(error);
      results.push(`error: ${(error as Error).message}${kind === "internal" ? "" : ` [${kind}]`}`);
    }
  }
  return { sent, results };
}

describe("command faults", () => {
  it.each<{ name: string; fault: CommandFault; sent: string[]; results: string[] }>([
    {
      name: "before: the failing call is never sent",
      fault: { command: "delete_file", when: "before" },
      sent: ["write_manifest#0", "write_manifest#2"],
      results: ["ok", "error: Injected fault before delete_file", "ok"],
    },
    {
      name: "after: the call runs, then the page sees the failure",
      fault: { command: "delete_file", when: "after", message: "disk gone" },
      sent: ["write_manifest#0", "delete_file#1", "write_manifest#2"],
      results: ["ok", "error: disk gone", "ok"],
    },
    {
      name: "nth: only that call of the command fails",
      fault: { command: "write_manifest", when: "before", nth: 2 },
      sent: ["write_manifest#0", "delete_file#1"],
      results: ["ok", "ok", "error: Injected fault before write_manifest"],
    },
    {
      name: "kind: the page is told the kind the fault names",
      fault: { command: "delete_file", when: "after", message: "disk full", kind: "no-space" },
      sent: ["write_manifest#0", "delete_file#1", "write_manifest#2"],
      results: ["ok", "error: disk full [no-space]", "ok"],
    },
  ])("$name", async ({ fault, sent, results }) => {
    commandFaults.arm(fault);
    const outcome = await run(["write_manifest", "delete_file", "write_manifest"]);
    expect(outcome).toEqual({ sent, results });
    expect(commandFaults.pending()).toEqual([]);
    expect(commandFaults.fired()).toEqual([{ ...fault, nth: fault.nth ?? 1, message: expect.any(String) }]);
  });

  it("fires once and stays quiet afterwards", async () => {
    commandFaults.arm({ command: "create_folder", when: "before" });
    const outcome = await run(["create_folder", "create_folder"]);
    expect(outcome.results).toEqual(["error: Injected fault before create_folder", "ok"]);
  });

  it("keeps a fault whose call has not come yet, and clear drops it", async () => {
    commandFaults.arm({ command: "copy_package_files", when: "after", nth: 3 });
    await run(["copy_package_files", "copy_package_files"]);
    expect(commandFaults.pending()).toEqual([{ command: "copy_package_files", when: "after", nth: 3, message: expect.any(String) }]);
    commandFaults.clear();
    expect((await run(["copy_package_files"])).results).toEqual(["ok"]);
  });

  it("passes the real error on when the command itself fails after a fault was due", async () => {
    commandFaults.arm({ command: "extract_package", when: "after" });
    await expect(throughFaults("extract_package", () => Promise.reject(new Error("Failed to extract: bad zip")))).rejects.toThrow(
      "Failed to extract: bad zip",
    );
  });

  it.each([
    [{ command: "", when: "before" }, "A fault needs a command name"],
    [{ command: "delete_file", when: "during" }, 'A fault happens "before" or "after" its command'],
    [{ command: "delete_file", when: "before", nth: 0 }, "A fault's call number is a whole number from 1"],
    [{ command: "delete_file", when: "before", kind: "disk-full" }, "A fault's kind is one of the kinds of failure, not disk-full"],
  ])("refuses a malformed fault %j", (fault, message) => {
    expect(() => commandFaults.arm(fault as CommandFault)).toThrow(message);
  });
});

// The answers of commands and the payloads of the program's events carry the
// types the build writes from the program's own records. The lines marked @ts-expect-error read members those records do
// not have: once a record gains such a member (and the build writes the
// declarations again), the mark is unused and the type check fails, so a
// change on either side cannot pass unnoticed.

import { afterEach, describe, expect, expectTypeOf, it } from "vitest";

import { installFakeShell, type FakeShell } from "./fake";
import { invoke, listen, setShellBridgeForTesting, type DirectoryEntry } from "./index";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.uninstall();
  shell = null;
  setShellBridgeForTesting(undefined);
});

describe("command answers", () => {
  it("are typed by the command table", async () => {
    shell = installFakeShell();
    shell.answer("read_directory", () => [{ name: "a.dctl", path: "/x/a.dctl", is_dir: false, is_symlink: false, size: 3 }]);
    shell.answer("copy_package_files", () => ({ copied: 2, skipped: 1 }));
    shell.answer("load_auth_token", () => null);
    shell.answer("check_system_permissions", () => [true, false]);

    const listing = await invoke("read_directory", { path: "/x" });
    expectTypeOf(listing).toEqualTypeOf<DirectoryEntry[]>();
    expect(listing[0]!.is_dir).toBe(false);
    // @ts-expect-error: a listing entry has no modification time.
    expect(listing[0]!.modified).toBeUndefined();

    const copied = await invoke("copy_package_files", { sourcePaths: [], targetPaths: [] });
    expect(copied.copied + copied.skipped).toBe(3);
    // @ts-expect-error: the copy reports no failures member.
    expect(copied.failed).toBeUndefined();

    const token = await invoke("load_auth_token");
    expectTypeOf(token).toEqualTypeOf<{ token: string; expiresAt: number; cachedUser: unknown } | null>();
    expect(token).toBeNull();

    const [trusted, running] = await invoke("check_system_permissions");
    expectTypeOf(trusted).toEqualTypeOf<boolean>();
    expect([trusted, running]).toEqual([true, false]);

    // A command without an answer resolves to null.
    expectTypeOf<Awaited<ReturnType<typeof invoke<"write_report">>>>().toEqualTypeOf<null>();
  });
});

describe("program events", () => {
  it("deliver the payloads the program's table declares", async () => {
    shell = installFakeShell();
    const seen: unknown[] = [];
    const stops = await Promise.all([
      listen("groups-changed", (event) => {
        expectTypeOf(event.payload.enabled).toEqualTypeOf<boolean>();
        // @ts-expect-error: a group change names no hotkey.
        seen.push([event.payload.id, event.payload.enabled, event.payload.hk]);
      }),
      listen("hotkey-muted", (event) => {
        expectTypeOf(event.payload).toEqualTypeOf<string>();
        seen.push(event.payload);
      }),
    ]);
    shell.deliver("groups-changed", { enabled: true, id: "g1" });
    shell.deliver("hotkey-muted", "Ctrl+1");
    expect(seen).toEqual([["g1", true, undefined], "Ctrl+1"]);
    stops.forEach((stop) => stop());
  });
});

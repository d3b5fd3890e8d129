import { beforeEach, describe, expect, it } from "vitest";

import { installFakeShell } from "../platform/fake";
import { TestBackend } from "./testBackend";
import { walkFiles } from "./walk";

let backend: TestBackend;

beforeEach(() => {
  backend = new TestBackend();
  backend.attach(installFakeShell());
  backend.writeFile("/in/a.cube", "a");
  backend.writeFile("/in/sub/b.drx", "b");
  backend.writeFile("/in/skip/c.dctl", "c");
  backend.writeFile("/in/unreadable/d.cube", "d");
  backend.link("/in/linked", "/elsewhere");
});

async function walked(options: Parameters<typeof walkFiles>[2] = {}) {
  const seen: Array<[string, string, string]> = [];
  await walkFiles("/in", (entry, relative, folder) => seen.push([entry.path, relative, folder]), options);
  return seen;
}

describe("the shared folder walk", () => {
  it("visits files depth-first with their relative paths, past links and folders it cannot read", async () => {
    backend.failOnce({ command: "read_directory", when: "before", match: (args) => args.path === "/in/unreadable" });
    expect((await walked()).sort()).toEqual([
      ["/in/a.cube", "a.cube", "/in"],
      ["/in/skip/c.dctl", "skip/c.dctl", "/in/skip"],
      ["/in/sub/b.drx", "sub/b.drx", "/in/sub"],
    ]);
  });

  it("leaves out a folder it is told not to enter, and reports one below the depth limit", async () => {
    const deep = `/in/${Array.from({ length: 16 }, (_, i) => `d${i}`).join("/")}`;
    backend.writeFile(`${deep}/e.cube`, "e");
    const tooDeep: string[] = [];
    const seen = await walked({ enter: (folder) => folder !== "/in/skip", onTooDeep: (folder) => tooDeep.push(folder) });
    expect(seen.map(([path]) => path)).not.toContain("/in/skip/c.dctl");
    expect(seen.map(([path]) => path)).not.toContain(`${deep}/e.cube`);
    expect(tooDeep).toEqual([deep]);
  });
});

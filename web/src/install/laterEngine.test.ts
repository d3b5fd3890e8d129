import { describe, expect, it, vi } from "vitest";

import { laterEngine, laterModule } from "./laterEngine";

// A chunk whose import the test settles by hand.
function chunk() {
  const imports: { resolve: (module: { create: typeof create }) => void; reject: (error: Error) => void }[] = [];
  const calls: string[] = [];
  const create = () => ({
    run: (name: string) => {
      calls.push(name);
      return Promise.resolve(name);
    },
  });
  const code = laterModule(() => new Promise<{ create: typeof create }>((resolve, reject) => imports.push({ resolve, reject })));
  return { code, imports, calls, create };
}

describe("an engine whose code loads later", () => {
  it("runs actions asked for before its code is in once it is, in their order, and later ones within the call", async () => {
    const { code, imports, calls, create } = chunk();
    const build = vi.fn((module: { create: typeof create }) => module.create());
    const run = laterEngine(code, build).action("run");

    const first = run("first");
    const second = run("second");
    expect(imports).toHaveLength(1);
    expect(calls).toEqual([]);
    imports[0]!.resolve({ create });
    expect(await Promise.all([first, second])).toEqual(["first", "second"]);
    expect(calls).toEqual(["first", "second"]);

    void run("third");
    expect(calls).toEqual(["first", "second", "third"]);
    expect(build).toHaveBeenCalledOnce();
  });

  it("tries a failed import again at the next action", async () => {
    const { code, imports, calls, create } = chunk();
    const run = laterEngine(code, (module) => module.create()).action("run");

    const failed = run("first");
    imports[0]!.reject(new Error("chunk not served"));
    await expect(failed).rejects.toThrow("chunk not served");
    expect(code.loaded()).toBeNull();

    const retried = run("second");
    expect(imports).toHaveLength(2);
    imports[1]!.resolve({ create });
    expect(await retried).toBe("second");
    expect(calls).toEqual(["second"]);
  });
});

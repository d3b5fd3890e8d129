import { describe, expect, it, vi } from "vitest";

import { installFakeShell } from "../platform/fake";
import { toastStore } from "../lib";
import { readFunnel, readOverview } from "./adminApi";
import { csvFileName, exportCsv, toCsv } from "./csv";
import { funnelCsv, funnelRows, overviewChart, shortPluginId, topContent } from "./figures";

const overview = (patch: Record<string, unknown>) => readOverview({ users: {}, downloads: {}, contentViews: {}, events: {}, ...patch })!;

describe("csv", () => {
  it("quotes every value, doubles quotes, joins lines with LF and ends without one", () => {
    const text = toCsv([
      ["a", 'say "hi"', null],
      [1, undefined, "x,y\nz"],
    ]);
    expect(text).toBe('"a","say ""hi""",""\n"1","","x,y\nz"');
    expect(new TextEncoder().encode(text)[0]).toBe(0x22);
  });

  it.each([
    ["=1+1", "'=1+1"],
    ["+cmd", "'+cmd"],
    ["-2+3", "'-2+3"],
    ["@SUM(A1)", "'@SUM(A1)"],
    ['=HYPERLINK("x")', `'=HYPERLINK(""x"")`],
    [-5, "-5"],
    ["\t=1+1", "'\t=1+1"],
    ["\r=1+1", "'\r=1+1"],
    ["\tname", "'\tname"],
    ["a=1", "a=1"],
    [" =1", " =1"],
    ["a\tb", "a\tb"],
  ])("writes the cell %j so that a spreadsheet shows it as text: %s", (value, cell) => {
    expect(toCsv([[value, "b"]])).toBe(`"${cell}","b"`);
  });

  it.each([
    ["2026-12-16T23:59:59.999Z", "ivra-funnel-2026-12-16.csv"],
    ["2026-12-17T00:00:00.000Z", "ivra-funnel-2026-12-17.csv"],
    // 23:30 in UTC−5 is already the next day in UTC.
    ["2026-12-16T23:30:00-05:00", "ivra-funnel-2026-12-17.csv"],
  ])("names the file by the UTC date of %s", (moment, name) => {
    expect(csvFileName("funnel", new Date(moment))).toBe(name);
  });

  it("writes through the save dialog and write_report", async () => {
    const shell = installFakeShell();
    shell.answer("dialog:save", () => "/home/u/ivra-funnel.csv");
    shell.answer("write_report", () => null);
    const ok = await exportCsv({ topic: "funnel", build: () => '"a"', successText: "done", fallbackText: "bad" });
    expect(ok).toBe(true);
    const save = shell.calls.find((c) => c.name === "dialog:save")!;
    expect(save.args).toMatchObject({ filters: [{ name: "CSV", extensions: ["csv"] }] });
    expect(String(save.args.defaultPath)).toMatch(/^ivra-funnel-\d{4}-\d{2}-\d{2}\.csv$/);
    expect(shell.calls.find((c) => c.name === "write_report")!.args).toEqual({ path: "/home/u/ivra-funnel.csv", content: '"a"' });
    expect(toastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([["success", "done"]]);
  });

  it("a cancelled dialog writes nothing and says nothing", async () => {
    const shell = installFakeShell();
    shell.answer("dialog:save", () => null);
    const write = vi.fn();
    shell.answer("write_report", write);
    expect(await exportCsv({ topic: "funnel", build: () => "", successText: "done", fallbackText: "bad" })).toBe(false);
    expect(write).not.toHaveBeenCalled();
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it("a refused path shows the command's message", async () => {
    const shell = installFakeShell();
    shell.answer("dialog:save", () => "/etc/x.csv");
    shell.answer("write_report", () => {
      throw new Error("Failed to write report: path is outside the home folder");
    });
    await exportCsv({ topic: "funnel", build: () => "", successText: "done", fallbackText: "bad" });
    expect(toastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([
      ["error", "Failed to write report: path is outside the home folder"],
    ]);
  });
});

describe("overview figures", () => {
  it("merges both series' dates as text with zero fill and a scale of at least 1", () => {
    const { days, scale } = overviewChart(
      overview({
        users: {
          trend: [
            { date: "2026-05-02", count: 3 },
            { date: "2026-04-30", count: 1 },
          ],
        },
        downloads: {
          trend: [
            { date: "2026-05-01", count: 7 },
            { date: "2026-05-02", count: 2 },
          ],
        },
      }),
    );
    expect(days).toEqual([
      { date: "2026-04-30", label: "04-30", users: 1, downloads: 0 },
      { date: "2026-05-01", label: "05-01", users: 0, downloads: 7 },
      { date: "2026-05-02", label: "05-02", users: 3, downloads: 2 },
    ]);
    expect(scale).toBe(7);
    expect(overviewChart(overview({ users: { trend: [{ date: "2026-05-01", count: 0 }] } })).scale).toBe(1);
  });

  it.each([
    ["abcdefghijklmn", "abcdefghijklmn"],
    ["abcdefghijklmno", "abcdefghijkl…"],
    ["short", "short"],
  ])("shows the plug-in id %s as %s", (id, shown) => {
    expect(shortPluginId(id)).toBe(shown);
  });

  it("keeps the 20 most viewed articles", () => {
    const items = Array.from({ length: 25 }, (_, i) => ({ postId: `p${i}`, count: i }));
    const shown = topContent(overview({ contentViews: { items } }));
    expect(shown).toHaveLength(20);
    expect(shown[0]!.postId).toBe("p24");
    expect(shown.at(-1)!.postId).toBe("p5");
  });

  it("reads a mistyped answer as zeros and empty lists", () => {
    expect(readOverview({ users: { total: "9", trend: "x" }, downloads: null })).toEqual({
      users: { total: 0, active: 0, trend: [] },
      downloads: { total: 0, trend: [], topPlugins: [] },
      contentViews: { total: 0, items: [] },
      events: { total: 0 },
    });
    expect(readOverview(null)).toBeNull();
  });
});

describe("funnel figures", () => {
  const funnel = (counts: number[]) =>
    readFunnel({
      range: "30d",
      funnel: counts.map((count, i) => ({ step: ["registered", "downloaded", "installed", "active"][i], count })),
      retention: { installed: 3, retained7: 2, retained30: 1, rate7: 66.7, rate30: 33.3 },
    })!;

  it.each([
    [
      [3, 1],
      ["100%", "33.3% ↓"],
      [100, 100 / 3],
    ],
    [
      [10, 0, 0],
      ["100%", "0% ↓", "0% ↓"],
      [100, 2, 2],
    ],
    [
      [1000, 10],
      ["100%", "1% ↓"],
      [100, 2],
    ],
    [
      [8, 8, 6],
      ["100%", "100% ↓", "75% ↓"],
      [100, 100, 75],
    ],
  ])("counts %j give rates %j", (counts, rates, widths) => {
    const rows = funnelRows(funnel(counts))!;
    expect(rows.map((r) => r.rate)).toEqual(rates);
    rows.forEach((row, i) => expect(row.width).toBeCloseTo(widths[i]!));
  });

  it("has nothing to draw when the first step counts 0", () => {
    expect(funnelRows(funnel([0, 0]))).toBeNull();
  });

  it("writes the CSV with the header and the retention on every line", () => {
    expect(funnelCsv(funnel([3, 1]))).toBe(
      [
        '"range","step","count","retained7","retained30","rate7","rate30"',
        '"30d","registered","3","2","1","66.7","33.3"',
        '"30d","downloaded","1","2","1","66.7","33.3"',
      ].join("\n"),
    );
  });
});

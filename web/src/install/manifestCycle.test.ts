// Two windows over one manifest, with one window's load held at each of its
// calls to the back-end while a change is made: what is on disk afterwards
// still holds every record, activity entry and root that was there, and the
// change.

import { beforeEach, describe, expect, it, vi } from "vitest";

import { authStore } from "../account";
import { registerAuthCallbacks } from "../lib/apiClient";
import { toastStore } from "../lib/toastStore";
import { installFakeShell, type FakeShell } from "../platform/fake";
import { makerService } from "../test/service";
import type { CatalogInstallItem } from "./catalogItem";
import { createInstallStore } from "./installStore";
import { DATA_DIR, RESOLVE, TestBackend } from "./testBackend";
import type { InstalledItemsManifest } from "./types";

type Store = ReturnType<typeof createInstallStore>;

const AT = "2024-05-01T08:30:00.000Z";
const LUT = "/grades/LUT";
const SCRIPTS = "/home/tester/Scripts";
const A_FOLDER = `${LUT}/ivraworks_A`;
const FOUND = `discovered:${LUT}/found.cube`;
const TEAL_FOLDER = `${LUT}/ivraworks_Teal`;
const ACTIVITY_IDS = Array.from({ length: 7 }, (_, i) => `act_1_${i + 1}`);

// A manifest as a user has it: a record the manager installed (from before
// its install folders were recorded, so a load writes them), one the scan
// found, seven activity entries, roots of the user's own and one missing root
// that a load moves to Resolve's folder.
const MANIFEST = {
  schemaVersion: 1,
  managerVersion: "0.1.0",
  createdAt: AT,
  updatedAt: AT,
  settings: { language: "en" },
  hostApps: {
    davinciResolve: {
      enabled: true,
      installRoots: {
        dctl: { path: LUT, status: "exists" },
        lut: { path: LUT, status: "exists" },
        powergrade: { path: "/old/PowerGrades", status: "missing" },
        scripts: { path: SCRIPTS, status: "exists" },
      },
    },
  },
  installations: [
    {
      pluginId: "a",
      pluginName: "A",
      pluginType: "LUT",
      version: "1.0.0",
      hostApp: "davinci-resolve",
      installedAt: AT,
      installRoot: LUT,
      installFolder: A_FOLDER,
      ivraManagedFolder: A_FOLDER,
      installedFiles: [`${A_FOLDER}/a.cube`],
      status: "installed",
      installStrategy: "copy-files",
      sourcePackage: "catalog",
    },
    {
      pluginId: FOUND,
      pluginName: "found.cube",
      pluginType: "lut",
      version: "0.0.0",
      hostApp: "davinci-resolve",
      installedAt: AT,
      installRoot: LUT,
      installFolder: `${LUT}/found.cube`,
      ivraManagedFolder: "",
      installedFiles: [`${LUT}/found.cube`],
      status: "installed",
      installStrategy: "discovered",
      sourcePackage: "discovered",
    },
  ],
  activity: ACTIVITY_IDS.map((id) => ({ id, type: "catalog_refreshed", message: `scan ${id}`, createdAt: AT })),
};

let items: Record<string, CatalogInstallItem>;

beforeEach(async () => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  toastStore.getState().dismissAll();
  const session = makerService().session("user@ivra.example");
  registerAuthCallbacks(
    () => session.token,
    () => {},
  );
  authStore.setState({ user: { id: session.userId, displayName: "User" } as never, token: session.token });
  const answer = (await (await fetch(`${makerService().origin}/api/v1/plugins`)).json()) as {
    items: Array<CatalogInstallItem & { slug: string }>;
  };
  items = Object.fromEntries(answer.items.map((item) => [item.slug, { ...item, id: item.slug }]));
});

interface Machine {
  backend: TestBackend;
  shell: FakeShell;
  stored(): InstalledItemsManifest;
}

// The user's machine; with `interrupted`, an install of Teal was cut short
// after its journal and one file, for the start-up recovery to undo.
function machine(interrupted = false): Machine {
  const backend = new TestBackend();
  const shell = installFakeShell();
  backend.attach(shell);
  backend.mkdirs(SCRIPTS);
  backend.writeFile(`${A_FOLDER}/a.cube`, "a");
  backend.writeFile(`${LUT}/found.cube`, "found");
  backend.writeFile(`${DATA_DIR}/manifest.json`, JSON.stringify(MANIFEST));
  if (interrupted) {
    backend.writeFile(`${TEAL_FOLDER}/teal.cube`, "teal");
    backend.writeFile(
      `${DATA_DIR}/install-journal/teal.json`,
      JSON.stringify({
        pluginId: "teal",
        pluginName: "Teal",
        version: "2.0.0",
        isUpdate: false,
        backupId: null,
        previousInstalledAt: null,
        targets: [`${TEAL_FOLDER}/teal.cube`, `${TEAL_FOLDER}/ivra-installation.json`],
        preexisting: [],
        createdFolders: [TEAL_FOLDER],
        roots: [LUT],
        folders: [TEAL_FOLDER],
      }),
    );
  }
  return { backend, shell, stored: () => JSON.parse(backend.text(`${DATA_DIR}/manifest.json`)!) as InstalledItemsManifest };
}

interface Point {
  command: string;
  nth: number;
}

// Every call to the back-end that `run` makes, in order, each named by its
// command and how many calls of that command came before it.
async function callsOf(m: Machine, run: () => Promise<unknown>): Promise<Point[]> {
  const from = m.shell.calls.length;
  await run();
  const names = m.shell.calls
    .slice(from)
    .filter((c) => c.kind === "invoke")
    .map((c) => c.name);
  return names.map((command, i) => ({ command, nth: names.slice(0, i + 1).filter((n) => n === command).length }));
}

// Lets every step that can run now run: the fake back-end answers within
// the same turn.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

interface Change {
  name: string;
  make(store: Store): Promise<unknown>;
  check(stored: InstalledItemsManifest, at: string): void;
}

const CHANGES: Change[] = [
  {
    name: "the language",
    make: (store) => store.getState().setLanguage("zh"),
    check: (stored, at) => {
      expect(stored.settings.language, at).toBe("zh");
      expect(
        stored.activity.filter((a) => a.type === "language_changed").map((a) => a.message),
        at,
      ).toEqual(["Language changed to zh"]);
    },
  },
  {
    name: "a root",
    make: (store) => store.getState().setInstallRoot("scripts", "/home/tester/Grades"),
    check: (stored, at) => expect(stored.hostApps.davinciResolve.installRoots.scripts.path, at).toBe("/home/tester/Grades"),
  },
  {
    name: "a rename",
    make: (store) => store.getState().renamePlugin("a", "A Renamed"),
    check: (stored, at) => expect(stored.installations.find((r) => r.pluginId === "a")?.pluginName, at).toBe("A Renamed"),
  },
  {
    name: "a removal",
    make: (store) => store.getState().uninstallPlugin("a"),
    check: (stored, at) => expect(stored.installations.find((r) => r.pluginId === "a")?.status, at).toBe("removed"),
  },
  {
    name: "an install",
    make: async (store) => expect(await store.getState().installCatalogItem(items["teal-orange"]!)).toMatchObject({ installed: true }),
    check: (stored, at) => expect(stored.installations.find((r) => r.pluginId === "teal-orange")?.status, at).toBe("installed"),
  },
];

// What was on disk before is all still there (the missing root moved to
// Resolve's folder once a load ran).
function expectNothingLost(stored: InstalledItemsManifest, change: Change, at: string, loaded = true): void {
  expect(
    stored.installations.map((r) => r.pluginId),
    at,
  ).toEqual(expect.arrayContaining(["a", FOUND]));
  expect(
    stored.activity.map((a) => a.id),
    at,
  ).toEqual(expect.arrayContaining(ACTIVITY_IDS));
  const roots = stored.hostApps.davinciResolve.installRoots;
  expect([roots.dctl.path, roots.lut.path, roots.powergrade.path], at).toEqual([
    LUT,
    LUT,
    loaded ? `${RESOLVE}/PowerGrades` : "/old/PowerGrades",
  ]);
  if (change.name !== "a root") expect(roots.scripts.path, at).toBe(SCRIPTS);
  change.check(stored, at);
}

// The other window is either one that has its manifest (the main window, as
// a popout opens) or one that opens at that moment and changes what it shows
// as soon as it can.
describe.each([
  { load: "a popout's first load", recover: false, otherOpens: false },
  { load: "the main window's first load, as a popout opens", recover: false, otherOpens: true },
  { load: "the main window's first load, which recovers an interrupted install", recover: true, otherOpens: true },
])("a change made at each await of $load", ({ recover, otherOpens }) => {
  const options = recover ? { recoverInterrupted: true } : {};
  async function begin() {
    const m = machine(recover);
    const other = createInstallStore();
    if (!otherOpens) await other.getState().loadManifest();
    return { m, other };
  }

  it.each(CHANGES.flatMap((change) => (["the loading window", "the other window"] as const).map((by) => ({ change, by }))))(
    "$change.name, by $by, loses nothing of the manifest",
    { timeout: 120000 },
    async ({ change, by }) => {
      const dry = await begin();
      const points = await callsOf(dry.m, () => createInstallStore().getState().loadManifest(options));
      const commands = points.map((p) => p.command);
      expect(commands).toEqual(expect.arrayContaining(["read_manifest", "resolve_roots"]));
      // A first start writes what the load repairs and moves.
      if (otherOpens) expect(commands).toContain("write_manifest");
      if (recover) expect(commands).toContain("list_install_journals");

      for (const point of points) {
        const at = `${change.name} by ${by} at ${point.command} #${point.nth}`;
        const { m, other } = await begin();
        const held = m.backend.hold(m.shell, point.command, point.nth);
        const loading = createInstallStore();
        const load = loading.getState().loadManifest(options);
        await held.arrived;
        let made: Promise<unknown>;
        if (by === "the other window") {
          if (otherOpens) void other.getState().loadManifest();
          made = change.make(other);
          await made.catch(() => {});
        } else {
          made = change.make(loading);
          made.catch(() => {});
          await settle();
        }
        held.release();
        // Both end before anything is judged, so nothing of this case runs on into the next.
        await Promise.allSettled([load, made]);
        await made;

        const stored = m.stored();
        expectNothingLost(stored, change, at);
        if (recover) {
          expect(
            stored.activity.some((a) => a.pluginId === "teal" && a.type === "install_failed"),
            at,
          ).toBe(true);
        }
        expect(loading.getState().manifestError, at).toBeNull();
        if (by === "the loading window") expect(JSON.stringify(loading.getState().manifest), at).toBe(JSON.stringify(stored));
      }
    },
  );
});

describe("a window whose store never read the manifest", () => {
  it.each(CHANGES.filter((change) => change.name !== "a removal" && change.name !== "an install"))(
    "makes $name on what is on disk",
    async (change) => {
      const m = machine();
      const before = m.stored();
      await change.make(createInstallStore());
      expectNothingLost(m.stored(), change, change.name, false);
      expect(m.stored().createdAt).toBe(before.createdAt);
    },
  );
});

describe("a window that reloads after another window's write and changes its manifest meanwhile", () => {
  it("keeps both changes, at whichever await of the reload the change is made", { timeout: 60000 }, async () => {
    async function begin() {
      const m = machine();
      const first = createInstallStore();
      const second = createInstallStore();
      await first.getState().loadManifest();
      await second.getState().loadManifest();
      await first.getState().setLanguage("zh");
      return { m, second };
    }
    const dry = await begin();
    const points = await callsOf(dry.m, () => dry.second.getState().loadManifest());
    expect(points.map((p) => p.command)).toContain("read_manifest");

    for (const point of points) {
      const at = `at ${point.command} #${point.nth}`;
      const { m, second } = await begin();
      const held = m.backend.hold(m.shell, point.command, point.nth);
      const reload = second.getState().loadManifest();
      await held.arrived;
      // Computed on what the second window held before this reload.
      const renamed = second.getState().renamePlugin("a", "A Two");
      await renamed.catch(() => {});
      held.release();
      await Promise.allSettled([reload, renamed]);
      await renamed;
      const stored = m.stored();
      expect([stored.settings.language, stored.installations.find((r) => r.pluginId === "a")?.pluginName], at).toEqual(["zh", "A Two"]);
      expect(JSON.stringify(second.getState().manifest), at).toBe(JSON.stringify(stored));
    }
  });
});

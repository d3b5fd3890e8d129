// Loading the manifest into the store, and the one cycle every action
// follows: compute on the store's current manifest, put it, write it.

import { isDesktopMode } from "../lib/commandBridge";
import { fillPlaceholder, t } from "../lib/i18n";
import { addToast } from "../lib/toastStore";
import { OBSOLETE_TEST_ROOT_PATH } from "./constants";
import { errorMessage } from "../lib/failure";
import { recoverInterruptedInstalls } from "./installTransaction";
import { ACTIVITY_TEXTS, LOG, MANIFEST_ERRORS, refusedWriteText } from "./texts";
import { addActivity, createDefaultManifest, deriveInstallFolders, upsertInstallation, withInstallRoot } from "./model";
import { endsWithKindFolder, stripKindFolder } from "./paths";
import { isManifestChangedError, NEVER_READ_REVISION, resolveDefaultRoots, type ManifestRead, type ManifestStorage } from "./storage";
import { ROOT_KINDS, type InstalledItemsManifest } from "./types";
import { validateManifest } from "./validate";

export interface LoadOptions {
  // The main window's first load: recover interrupted installs first.
  recoverInterrupted?: boolean;
}

interface ManifestHolder {
  manifest: InstalledItemsManifest;
  manifestLoaded: boolean;
  manifestError: string | null;
  adapter: ManifestStorage;
}

type Get = () => ManifestHolder;
type Set = (partial: Partial<ManifestHolder>) => void;

const NESTED_DCTL = /[/\\]dctl[/\\]dctl[/\\]/i;

// How often a change is made again on a fresh read when another window wrote
// the manifest in between; more attempts than windows that could race it.
export const MANIFEST_WRITE_ATTEMPTS = 8;

export function createManifestCycle(get: Get, set: Set) {
  // Set after a load fails before any load succeeded: the store then holds
  // an unstored default, and writing it would replace what is on disk.
  let refusal: string | null = null;
  let hasLoadedOnce = false;
  // The recovery runs once per page; the back-end gives it every journal that
  // no live page holds.
  let recoveryRun = false;
  // The window's first load, from the moment it begins. Until it ends the
  // store holds a manifest that was never read from disk: an action decides
  // and computes on the manifest only after it.
  let firstLoad: Promise<void> | null = null;
  let firstLoadRunning = false;

  // The manifest on disk now, as the model reads it (a default when there is
  // none yet); the adapter takes its revision with it.
  async function readFresh(): Promise<InstalledItemsManifest> {
    const adapter = get().adapter;
    const read: { manifest: unknown; revision?: string | null } = adapter.readNative
      ? await adapter.readNative()
      : { manifest: await adapter.read() };
    const manifest = read.manifest === null || read.manifest === undefined ? createDefaultManifest() : validateManifest(read.manifest);
    return track(manifest, read.revision);
  }

  // The revision each manifest of this window was read at or written as, or,
  // for a change not yet on disk, the one it was computed on. A change is
  // written with the revision of the manifest it was computed on, so a change
  // made on what a window held before its latest read is refused and made
  // again on a fresh read, rather than written over another window's change.
  // A manifest that no read or write of this window gave (the store's
  // starting default) has the revision that the back-end always refuses.
  const revisions = new WeakMap<InstalledItemsManifest, string | null>();
  function track(manifest: InstalledItemsManifest, revision: string | null | undefined | void): InstalledItemsManifest {
    if (revision !== undefined) revisions.set(manifest, revision);
    return manifest;
  }
  const revisionOf = (manifest: InstalledItemsManifest): string | null =>
    revisions.has(manifest) ? (revisions.get(manifest) as string | null) : NEVER_READ_REVISION;
  async function save(manifest: InstalledItemsManifest, base: InstalledItemsManifest): Promise<InstalledItemsManifest> {
    return track(manifest, await get().adapter.write(manifest, revisionOf(base)));
  }

  // Writes change(base); when another window wrote the manifest since this
  // one last read it, the change is made again on a fresh read and written
  // on top of that, so neither window's change is lost. `put` sees every
  // manifest that is about to be written.
  async function writeChange(
    base: InstalledItemsManifest,
    change: (manifest: InstalledItemsManifest) => InstalledItemsManifest,
    put: (manifest: InstalledItemsManifest) => void,
  ): Promise<InstalledItemsManifest> {
    let next = change(base);
    for (let attempt = 1; ; attempt++) {
      // Until its write answers, a change stands on what it was computed on.
      track(next, revisionOf(base));
      put(next);
      try {
        return await save(next, base);
      } catch (error) {
        if (!isManifestChangedError(error) || attempt >= MANIFEST_WRITE_ATTEMPTS) throw error;
      }
      base = await readFresh();
      next = change(base);
    }
  }

  // Installs that the program did not live to finish are finished or undone
  // before anything shows the manifest; each outcome is written as it is
  // known.
  async function recover(manifest: InstalledItemsManifest): Promise<InstalledItemsManifest> {
    let current = manifest;
    const say = (type: "warning" | "error", title: string, message: string, names: string[]) => {
      if (names.length > 0) addToast({ type, title: t(title), message: fillPlaceholder(t(message), "names", names.join(", ")) });
    };
    const report = await recoverInterruptedInstalls({
      manifest: () => current,
      record: async (change) => {
        current = await writeChange(current, change, () => {});
      },
      show: (done) => {
        say("warning", "install.recoveredTitle", "install.recoveredMessage", done.closed);
        say("warning", "install.recoveredTitle", "install.recoveredFailedMessage", done.failed);
        say("error", "install.recoveryKeptTitle", "install.recoveryKeptMessage", done.kept);
      },
    });
    for (const line of report.log) console.log(line);
    return current;
  }

  async function loadManifest(options: LoadOptions = {}): Promise<void> {
    const load = runLoad(options);
    if (!firstLoad) {
      firstLoadRunning = true;
      firstLoad = load
        .catch(() => {})
        .finally(() => {
          firstLoadRunning = false;
        });
    }
    return load;
  }

  // Ends when the window's first load has ended (at once when none began:
  // a write then names the revision that is always refused).
  async function firstLoadEnded(): Promise<void> {
    if (firstLoadRunning) await firstLoad;
  }

  // The action, begun only once the window's first load has ended; after
  // that, the action itself, answering as it does.
  function afterFirstLoad<A extends unknown[], R>(action: (...args: A) => Promise<R>): (...args: A) => Promise<R> {
    return (...args) => (firstLoadRunning ? firstLoad!.then(() => action(...args)) : action(...args));
  }

  async function runLoad(options: LoadOptions): Promise<void> {
    console.log(LOG.loadCalled);
    // The load's own writes (a repair, a first manifest, migrations) are
    // made on what it read; when another window wrote in between, the load
    // starts again from the new manifest.
    for (let attempt = 1; ; attempt++) {
      try {
        // A change this window wrote while the load ran is not in what the
        // load read: the load reads again rather than hide it.
        if (await loadOnce(options, attempt >= MANIFEST_WRITE_ATTEMPTS)) return;
      } catch (error) {
        if (!isManifestChangedError(error) || attempt >= MANIFEST_WRITE_ATTEMPTS) {
          const message = errorMessage(error, MANIFEST_ERRORS.unknown);
          if (!hasLoadedOnce) refusal = message;
          set({ manifestError: message, manifestLoaded: true });
          return;
        }
      }
    }
  }

  async function loadOnce(options: LoadOptions, last: boolean): Promise<boolean> {
    const adapter = get().adapter;
    const held = get().manifest;
    const read: ManifestRead = adapter.readNative ? await adapter.readNative() : { manifest: await adapter.read(), recovered: false };
    let manifest: InstalledItemsManifest;
    if (read.manifest !== null && read.manifest !== undefined) {
      manifest = track(validateManifest(read.manifest), read.revision);
      if (read.recovered) {
        manifest = await save(addActivity(manifest, "manifest_recovered", ACTIVITY_TEXTS.recovered), manifest);
      }
    } else {
      const empty = track(createDefaultManifest(), read.revision);
      manifest = await save(addActivity(empty, "app_initialized", ACTIVITY_TEXTS.initialized), empty);
    }
    const discovered = manifest.installations.filter((r) => r.installStrategy === "discovered").length;
    console.log(LOG.loaded(manifest.installations.length, discovered));

    const defaults = await resolveDefaultRoots();
    let migrated = false;
    const beforeMigration = manifest;
    for (const kind of ROOT_KINDS) {
      const root = manifest.hostApps.davinciResolve.installRoots[kind];
      const stale =
        !root.path ||
        root.path === OBSOLETE_TEST_ROOT_PATH ||
        root.path.startsWith("%APPDATA%") ||
        root.status === "not_set" ||
        root.status === "missing";
      if (stale && root.path !== defaults[kind]) {
        console.log(LOG.migrating(kind, root.path, defaults[kind]));
        manifest = withInstallRoot(manifest, kind, defaults[kind]);
        migrated = true;
      }
    }
    const dctlPath = manifest.hostApps.davinciResolve.installRoots.dctl.path;
    if (dctlPath && endsWithKindFolder(dctlPath, "dctl")) {
      const stripped = stripKindFolder(dctlPath, "dctl");
      if (stripped && stripped !== dctlPath) {
        console.log(LOG.normalizing(dctlPath, stripped));
        manifest = withInstallRoot(manifest, "dctl", stripped);
        manifest = addActivity(manifest, "install_root_changed", ACTIVITY_TEXTS.dctlNormalized(dctlPath, stripped));
        const nested = manifest.installations.reduce(
          (count, record) => count + record.installedFiles.filter((file) => NESTED_DCTL.test(file)).length,
          0,
        );
        if (nested > 0) manifest = addActivity(manifest, "install_root_changed", ACTIVITY_TEXTS.nestedDctl(nested));
        migrated = true;
      }
    }
    if (migrated) manifest = await save(manifest, beforeMigration);

    const roots = manifest.hostApps.davinciResolve.installRoots;
    let changed = 0;
    const installations = manifest.installations.map((record) => {
      if (record.installStrategy === "discovered") return record;
      const derived = deriveInstallFolders(record, roots);
      if (derived !== record) changed++;
      return derived;
    });
    if (changed > 0) {
      console.log(LOG.migratedFolders(changed));
      manifest = await save({ ...manifest, installations }, manifest);
    }
    // Every page that loads recovers what no live page holds, so a reload at
    // any moment still ends and shows every interrupted install.
    if (options.recoverInterrupted && !recoveryRun && isDesktopMode()) {
      recoveryRun = true;
      manifest = await recover(manifest);
    }
    if (get().manifest !== held && !last) return false;
    refusal = null;
    hasLoadedOnce = true;
    set({ manifest, manifestLoaded: true, manifestError: null });
    return true;
  }

  function assertWritable(): void {
    if (refusal !== null) throw new Error(refusedWriteText(refusal));
  }

  // Applies a change to the store's current manifest, puts the result in the
  // store and writes it; the store keeps the change when the write fails.
  async function apply(change: (manifest: InstalledItemsManifest) => InstalledItemsManifest): Promise<InstalledItemsManifest> {
    await firstLoadEnded();
    assertWritable();
    return writeChange(get().manifest, change, (next) => set({ manifest: next }));
  }

  // Like apply, but the change reaches the store only once it is on disk, so
  // that a failed write leaves the store as it was.
  async function applyWhenWritten(change: (manifest: InstalledItemsManifest) => InstalledItemsManifest): Promise<InstalledItemsManifest> {
    await firstLoadEnded();
    assertWritable();
    const next = await writeChange(get().manifest, change, () => {});
    set({ manifest: next });
    return next;
  }

  // Writes the store's current manifest as it is. When the manifest on disk
  // changed since (another window wrote it, or a write that reported a
  // failure landed after all), the store's record of the plug-in is put onto
  // what is on disk instead, so that nothing else written there is undone.
  async function writeCurrent(pluginId?: string): Promise<void> {
    await firstLoadEnded();
    assertWritable();
    const mine = get().manifest;
    try {
      await save(mine, mine);
      return;
    } catch (error) {
      if (!isManifestChangedError(error)) throw error;
    }
    const record = pluginId === undefined ? undefined : mine.installations.find((r) => r.pluginId === pluginId);
    await writeChange(
      await readFresh(),
      (manifest) => (record ? upsertInstallation(manifest, record) : manifest),
      (next) => set({ manifest: next }),
    );
  }

  return { loadManifest, afterFirstLoad, apply, applyWhenWritten, writeCurrent, assertWritable };
}

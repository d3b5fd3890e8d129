import { beforeEach, describe, expect, it } from "vitest";

import { installFakeShell } from "../platform/fake";
import { createInstallStore } from "./installStore";
import { createDefaultManifest, withInstallRoot } from "./model";
import { usableRoots } from "./rootGuard";
import { DATA_DIR, TestBackend } from "./testBackend";
import type { InstalledItemsManifest } from "./types";

const HOME = "/home/tester";

let backend: TestBackend;
const stored = () => JSON.parse(backend.text(`${DATA_DIR}/manifest.json`)!) as InstalledItemsManifest;

beforeEach(() => {
  backend = new TestBackend();
  backend.mkdirs(`${HOME}/Grades`);
  backend.mkdirs("/etc/ssl");
  backend.link("/Disk", "/");
  backend.link(`${HOME}/Me`, HOME);
  backend.link("/Config", "/etc");
  backend.mkdirs(`${HOME}/.ssh`);
  backend.link(`${HOME}/Keys`, `${HOME}/.ssh`);
  backend.link(`${HOME}/Grades/Linked`, "/etc/ssl");
  // Looks kept on another disk, reached through a link in the home folder.
  backend.mkdirs("/run/media/tester/Grades/LUT");
  backend.link(`${HOME}/Looks`, "/run/media/tester/Grades");
  backend.attach(installFakeShell());
});

describe("install roots", () => {
  it.each([
    ["a link to the whole disk", "/Disk", "/Disk cannot be an install root: the way to it leads through the link /Disk"],
    ["a link to the home folder", `${HOME}/Me`, `${HOME}/Me cannot be an install root: the way to it leads through the link ${HOME}/Me`],
    ["a link to /etc", "/Config", "/Config cannot be an install root: the way to it leads through the link /Config"],
    ["a folder below a link", "/Config/ssl", "/Config/ssl cannot be an install root: the way to it leads through the link /Config"],
    // The ".." climbs out of where the link leads, not back to the folder holding it.
    [
      "a .. after a link",
      `${HOME}/Grades/Linked/../Looks`,
      `${HOME}/Grades/Linked/../Looks cannot be an install root: the way to it leads through the link ${HOME}/Grades/Linked`,
    ],
    ["a .. up to the home folder", `${HOME}/Grades/..`, `${HOME}/Grades/.. cannot be an install root: IVRA Manager lists`],
    ["a . at the home folder", `${HOME}/.`, `${HOME}/. cannot be an install root: IVRA Manager lists`],
    ["a relative path", "LUT", "“LUT” cannot be an install root: an install root is a full path that begins with /."],
    ["a path starting with ..", "../LUT", "“../LUT” cannot be an install root: an install root is a full path"],
    ["an empty path", "", "“” cannot be an install root: an install root is a full path"],
    ["the folder of every user's disks", "/run/media/u", "/run/media/u cannot be an install root: IVRA Manager lists"],
    ["the folder that holds the home folder", "/home", "/home cannot be an install root: IVRA Manager lists"],
    ["the whole disk", "/", "/ cannot be an install root: IVRA Manager lists"],
    ["a hidden folder of the home", `${HOME}/.ssh`, `${HOME}/.ssh cannot be an install root: IVRA Manager lists`],
    ["a folder inside one", `${HOME}/.config/LUT`, `${HOME}/.config/LUT cannot be an install root: IVRA Manager lists`],
    ["a link to one", `${HOME}/Keys`, `${HOME}/Keys cannot be an install root: the way to it leads through the link ${HOME}/Keys`],
    ["a name ending in a newline", "/opt/resolve/LUT\n", "/opt/resolve/LUT cannot be an install root: IVRA Manager lists"],
    ["the folder of one user's disks", "/media/u", "/media/u cannot be an install root: IVRA Manager lists"],
  ])("refuses %s", async (_name, path, message) => {
    const store = createInstallStore();
    await store.getState().loadManifest();
    const before = JSON.stringify(stored());
    await expect(store.getState().setInstallRoot("lut", path)).rejects.toThrow(message);
    expect(JSON.stringify(stored())).toBe(before);
  });

  it.each([
    "/run/media/u/Disk/LUT",
    "/run/media/u/Disk",
    "/media/u/Disk/LUT",
    `${HOME}/Grades`,
    `${HOME}/Grades/./Looks`,
    `${HOME}/Looks/LUT`,
    `${HOME}/Looks`,
    "/mnt/disk/LUT",
    `${HOME}/.local/share/DaVinciResolve/Fusion/Scripts`,
  ])("accepts %j", async (path) => {
    const store = createInstallStore();
    await store.getState().loadManifest();
    await store.getState().setInstallRoot("lut", path);
    expect(stored().hostApps.davinciResolve.installRoots.lut.path).toBe(path);
    expect(store.getState().rootRefusals).toEqual({});
  });
});

describe("the root check's questions", () => {
  const count = (command: string) => backend.calls.filter((c) => c.command === command).length;

  // Every kind set to the same path: the back-end's rule is asked once per root.
  it.each([
    ["plain folders", `${HOME}/Grades`, { checks: 4, real: 0, listings: 0 }, `${HOME}/Grades`],
    ["folders through a link to another disk", `${HOME}/Looks/LUT`, { checks: 4, real: 0, listings: 0 }, `${HOME}/Looks/LUT`],
    ["folders named with a ..", `${HOME}/Grades/../Grades`, { checks: 4, real: 0, listings: 0 }, `${HOME}/Grades/../Grades`],
    // Only a refused link is looked for, to be named.
    ["folders through a link to /etc", "/Config/ssl", { checks: 4, real: 0, listings: 4 }, ""],
  ])("%s", async (_name, path, asked, usable) => {
    let manifest = createDefaultManifest();
    for (const kind of ["dctl", "lut", "powergrade", "scripts"] as const) manifest = withInstallRoot(manifest, kind, path);
    backend.calls.length = 0;
    const roots = await usableRoots(manifest);
    expect(roots).toEqual({ dctl: usable, lut: usable, powergrade: usable, scripts: usable });
    expect({ checks: count("check_install_root"), real: count("resolve_real_path"), listings: count("read_directory") }).toEqual(asked);
  });
});

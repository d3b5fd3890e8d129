import { describe, expect, it } from "vitest";

import { installFakeShell } from "../platform/fake";
import * as bridge from "./commandBridge";

const paths = ["/a", "/b"];
const marker = {
  plugin_id: "p",
  plugin_name: "P",
  plugin_type: "DCTL",
  version: "1",
  installed_at: "t",
  manager_version: "0.2.8",
  install_strategy: "copy-files",
  note: "",
};
const token = { token: "t", expiresAt: 1, cachedUser: null };
const chunk = new Uint8Array([1, 2, 255]);

// Every wrapper, with the command it runs and the argument object it sends.
const WRAPPERS: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["readManifest", () => bridge.readManifest(), "read_manifest", {}],
  ["writeManifest", () => bridge.writeManifest("{}"), "write_manifest", { data: "{}" }],
  ["manifestExists", () => bridge.manifestExists(), "manifest_exists", {}],
  ["readDirectory", () => bridge.readDirectory("/d"), "read_directory", { path: "/d" }],
  ["folderExists", () => bridge.folderExists("/d"), "folder_exists", { path: "/d" }],
  ["pathExists", () => bridge.pathExists("/d"), "path_exists", { path: "/d" }],
  ["createFolder", () => bridge.createFolder("/d"), "create_folder", { path: "/d" }],
  ["createFolder roots", () => bridge.createFolder("/d", paths), "create_folder", { path: "/d", roots: paths }],
  ["openFolder", () => bridge.openFolder("/d"), "open_folder", { path: "/d" }],
  ["revealFiles", () => bridge.revealFiles(paths), "reveal_files", { paths }],
  ["writeMarkerFile", () => bridge.writeMarkerFile("/d", marker), "write_marker_file", { folder: "/d", data: marker }],
  [
    "writeMarkerFile roots",
    () => bridge.writeMarkerFile("/d", marker, paths),
    "write_marker_file",
    { folder: "/d", data: marker, roots: paths },
  ],
  ["deleteFile", () => bridge.deleteFile("/f"), "delete_file", { path: "/f" }],
  ["moveToTrash", () => bridge.moveToTrash("/f"), "move_to_trash", { path: "/f" }],
  ["renameFile", () => bridge.renameFile("/a", "/b"), "rename_file", { source: "/a", dest: "/b" }],
  [
    "keepPackageDownload",
    () => bridge.keepPackageDownload("/d/a.zip", "b.zip"),
    "keep_package_download",
    { path: "/d/a.zip", fileName: "b.zip" },
  ],
  ["removeDirIfEmpty", () => bridge.removeDirIfEmpty("/d"), "remove_dir_if_empty", { path: "/d" }],
  ["saveDragPreview", () => bridge.saveDragPreview("data:,"), "save_drag_preview", { dataUrl: "data:," }],
  ["createUpdateBackup", () => bridge.createUpdateBackup(paths), "create_update_backup", { sourcePaths: paths }],
  ["restoreUpdateBackup", () => bridge.restoreUpdateBackup("b1", paths), "restore_update_backup", { backupId: "b1", newPaths: paths }],
  ["removeUpdateBackup", () => bridge.removeUpdateBackup("b1"), "remove_update_backup", { backupId: "b1" }],
  ["getPlatform", () => bridge.getPlatform(), "get_platform", {}],
  ["getTrayShown", () => bridge.getTrayShown(), "get_tray_shown", {}],
  ["saveAuthToken", () => bridge.saveAuthToken(token), "save_auth_token", { token }],
  ["loadAuthToken", () => bridge.loadAuthToken(), "load_auth_token", {}],
  ["clearAuthToken", () => bridge.clearAuthToken(), "clear_auth_token", {}],
  ["extractPackage", () => bridge.extractPackage("/p.zip"), "extract_package", { packagePath: "/p.zip" }],
  ["extractPackage staging", () => bridge.extractPackage("/p.zip", "/r"), "extract_package", { packagePath: "/p.zip", stagingRoot: "/r" }],
  [
    "removeInstallLeftovers",
    () => bridge.removeInstallLeftovers(["/r"], ["/f"]),
    "remove_install_leftovers",
    { roots: ["/r"], folders: ["/f"] },
  ],
  ["calculateSha256", () => bridge.calculateSha256("/f"), "calculate_sha256", { path: "/f" }],
  ["copyPackageFiles", () => bridge.copyPackageFiles(paths, paths), "copy_package_files", { sourcePaths: paths, targetPaths: paths }],
  [
    "copyPackageFiles overwrite",
    () => bridge.copyPackageFiles(paths, paths, { overwrite: false }),
    "copy_package_files",
    { sourcePaths: paths, targetPaths: paths, overwrite: false },
  ],
  [
    "copyPackageFiles roots",
    () => bridge.copyPackageFiles(paths, paths, { overwrite: true, roots: paths }),
    "copy_package_files",
    { sourcePaths: paths, targetPaths: paths, overwrite: true, roots: paths },
  ],
  ["cleanupTempPackage", () => bridge.cleanupTempPackage("/t"), "cleanup_temp_package", { tempDir: "/t" }],
  ["savePackageChunk", () => bridge.savePackageChunk(chunk, "p.zip"), "save_package_chunk", { data: chunk, fileName: "p.zip" }],
  ["refreshResolveDctlLists", () => bridge.refreshResolveDctlLists(), "refresh_resolve_dctl_lists", {}],
];

describe("command wrappers", () => {
  it.each(WRAPPERS)("%s runs %s with its arguments", async (_name, run, command, args) => {
    const shell = installFakeShell();
    shell.answer(command, () => "answer");
    await expect(run()).resolves.toBe("answer");
    expect(shell.calls).toEqual([{ kind: "invoke", name: command, args }]);
    expect(Object.keys(shell.calls[0]!.args)).toEqual(Object.keys(args));
  });

  it("hands a chunk over as bytes, not as an array", async () => {
    const shell = installFakeShell();
    shell.answer("save_package_chunk", (args) => ({ path: "/d/p.zip", size: (args.data as Uint8Array).byteLength }));
    await expect(bridge.savePackageChunk(chunk, "p.zip")).resolves.toEqual({ path: "/d/p.zip", size: 3 });
    expect(shell.calls[0]!.args.data).toBeInstanceOf(Uint8Array);
  });

  it("passes the command's error on", async () => {
    const shell = installFakeShell();
    shell.answer("read_manifest", () => {
      throw new Error("Failed to read manifest: denied");
    });
    await expect(bridge.readManifest()).rejects.toThrow("Failed to read manifest: denied");
  });
});

describe("desktop mode", () => {
  it("outside the application every command fails at once, naming it", async () => {
    expect(bridge.isDesktopMode()).toBe(false);
    await expect(bridge.extractPackage("/p.zip")).rejects.toThrow(/desktop shell is not available.*extract_package/);
  });

  it("is decided once per page", () => {
    expect(bridge.isDesktopMode()).toBe(false);
    installFakeShell();
    expect(bridge.isDesktopMode()).toBe(false);
    bridge.resetDesktopModeForTesting();
    expect(bridge.isDesktopMode()).toBe(true);
  });
});

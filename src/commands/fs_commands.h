#pragma once
// The small file-system operations the front-end runs on paths it has chosen:
// tests, folders, listings, removals, reports, the write test, SHA-256 and the
// drag picture.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"
#include "base/result.h"

namespace ivra::commands {

// One entry of a folder listing.
struct DirectoryEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  bool is_symlink = false;
  // The entry's own size in bytes, links not followed.
  std::uint64_t size = 0;
};
constexpr auto json_description(std::type_identity<DirectoryEntry>) {
  return json_record("DirectoryEntry", json_member("name", &DirectoryEntry::name),
                     json_member("path", &DirectoryEntry::path),
                     json_member("is_dir", &DirectoryEntry::is_dir),
                     json_member("is_symlink", &DirectoryEntry::is_symlink),
                     json_member("size", &DirectoryEntry::size));
}
void to_json(OrderedJson& out, const DirectoryEntry& entry);

struct WritePermissionResult {
  // "missing", "no_write_permission" or "writable".
  std::string status;
  std::string message;
};
constexpr auto json_description(std::type_identity<WritePermissionResult>) {
  return json_record("WritePermissionResult", json_member("status", &WritePermissionResult::status),
                     json_member("message", &WritePermissionResult::message));
}
void to_json(OrderedJson& out, const WritePermissionResult& result);

// The write-test file that test_write_permission creates and deletes.
inline constexpr std::string_view kWriteTestFileName = ".ivra-write-test";

// Where a command that removes or moves a path a page names may act:
// strictly inside one of the install roots, or inside one of the program's
// own folders (never one of those folders itself).
//
// The path is walked from the root's or the folder's own handle, one folder
// at a time and never through a link, and the entry is removed or moved
// through the folder it was found in: a folder swapped for a link after the
// check is refused, never followed.
struct PathScope {
  std::vector<std::string> roots;
  std::vector<std::string> own_folders;
  // The program's manifest: it, its backup, its lock and its temporary
  // files beside it (every name that begins with its name) are never
  // deleted or moved by a page.
  std::string manifest;
};

// The manifest's install roots, with the data folder and the manager's own
// folder as the program's folders.
Result<PathScope> command_path_scope(std::string_view identifier);

// The path with the links of its folders resolved, when it lies strictly
// inside a root or an own folder of the scope; otherwise
// "<path> is not inside an install folder".
Result<std::filesystem::path> resolve_inside_scope(const std::string& path, const PathScope& scope);

bool path_exists(const std::string& path);
// The paths of `paths` that are there (as path_exists answers each), in their
// order: one question for a list, instead of one call per path.
std::vector<std::string> existing_paths(const std::vector<std::string>& paths);
bool folder_exists(const std::string& path);
// With roots, folders are made only below the install root that holds path
// (see open_install_folder).
Result<void> create_folder(const std::string& path,
                           const std::optional<std::vector<std::string>>& roots = std::nullopt);
Result<void> delete_file(const std::string& path, const PathScope& scope);
// Missing folders on the way to dest are made only below an existing install
// root (or inside an own folder); a root itself is never made or moved.
Result<void> rename_file(const std::string& source, const std::string& dest, const PathScope& scope);
Result<std::vector<DirectoryEntry>> read_directory(const std::string& path);
Result<bool> remove_dir_if_empty(const std::string& path, const PathScope& scope);
// Acts only strictly inside one of the install roots, whatever managed root
// the caller names.
Result<void> remove_dir_recursive(const std::string& path, const std::string& ivra_managed_root,
                                  const std::vector<std::string>& roots);
Result<void> write_report(const std::string& path, std::string_view content);
WritePermissionResult test_write_permission(const std::string& path);
Result<std::string> calculate_sha256(const std::string& path);

// Decodes standard Base64 strictly: the RFC 4648 alphabet with "+" and "/",
// "=" padding required, no white space, no stray bits in the last symbol.
Result<std::string> decode_base64_strict(std::string_view text);

// The drag picture "drag-preview.png" in the temp folder of the data folder
// of the application with the given identifier; returns its path.
Result<std::string> save_drag_preview(std::string_view identifier, std::string_view data_url);

}  // namespace ivra::commands

#include "commands/backups.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "commands/data_dirs.h"
#include "commands/fault_seam.h"
#include "commands/package_files.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

enum class Kind { Missing, File, Other };

Kind kind_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Kind::Missing;
  return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

bool has_metadata(const fs::path& path) { return kind_of(path) != Kind::Missing; }

Result<void> remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return fail(error_code_text(error));
  return {};
}

Result<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_os_error());
  return {};
}

bool is_backup_name(std::string_view name) {
  if (!name.ends_with(".bak")) return false;
  const auto digits = name.substr(0, name.size() - 4);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::string> make_backup_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return fail("the system clock reads earlier than 1970");
  return fmt::format("{}-{}", ::getpid(), ns);
}

// The folder is listed through a descriptor so that a missing or unreadable
// folder is known before anything else is done.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

Result<Dir> open_dir(const fs::path& path) {
  Dir dir(::opendir(path.c_str()));
  if (!dir) return fail(last_os_error());
  return dir;
}

}  // namespace

std::string update_backup_manifest_text(const UpdateBackupManifest& manifest) {
  OrderedJson entries = OrderedJson::array();
  for (const auto& entry : manifest.entries) {
    OrderedJson item = OrderedJson::object();
    item["originalPath"] = entry.original_path;
    item["backupName"] = entry.backup_name ? OrderedJson(*entry.backup_name) : OrderedJson(nullptr);
    entries.push_back(std::move(item));
  }
  OrderedJson out = OrderedJson::object();
  out["entries"] = std::move(entries);
  return to_pretty(out);
}

Result<UpdateBackupManifest> parse_update_backup_manifest(std::string_view text) {
  const auto json = TRY(parse_json_strict(text));
  if (!json.is_object()) return failf("invalid type: {}, expected struct UpdateBackupManifest", json_type_name(json));
  const auto entries = json.find("entries");
  if (entries == json.end()) return fail("missing field `entries`");
  if (!entries->is_array()) return failf("invalid type: {}, expected a sequence", json_type_name(*entries));
  UpdateBackupManifest manifest;
  for (const auto& item : *entries) {
    if (!item.is_object()) return failf("invalid type: {}, expected struct UpdateBackupEntry", json_type_name(item));
    const auto original = item.find("originalPath");
    if (original == item.end()) return fail("missing field `originalPath`");
    if (!original->is_string()) return failf("invalid type: {}, expected a string", json_type_name(*original));
    UpdateBackupEntry entry{.original_path = original->get<std::string>()};
    if (!fs::path(entry.original_path).is_absolute()) {
      return failf("originalPath is not absolute: {}", entry.original_path);
    }
    if (const auto name = item.find("backupName"); name != item.end() && !name->is_null()) {
      if (!name->is_string()) return failf("invalid type: {}, expected a string", json_type_name(*name));
      entry.backup_name = name->get<std::string>();
      if (!is_backup_name(*entry.backup_name)) return failf("backupName is not a backup file name: {}", *entry.backup_name);
    }
    manifest.entries.push_back(std::move(entry));
  }
  return manifest;
}

void to_json(OrderedJson& out, const CreateUpdateBackupResult& result) { write_json_record(out, result); }

Result<fs::path> update_backup_path(std::string_view identifier, std::string_view backup_id) {
  const bool valid = !backup_id.empty() && std::all_of(backup_id.begin(), backup_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid) return fail("Invalid update backup id");
  return get_update_backups_dir(identifier) / backup_id;
}

Result<CreateUpdateBackupResult> create_update_backup(std::string_view identifier,
                                                      const std::vector<std::string>& source_paths) {
  std::vector<std::string> paths;
  std::set<std::string_view> seen;
  for (const auto& path : source_paths) {
    if (seen.insert(path).second) paths.push_back(path);
  }
  if (paths.empty()) return fail("Cannot update safely: no managed files are recorded");

  const auto id = TRY_CTX(make_backup_id(), "Failed to create update backup id: ");
  const auto dir = TRY(update_backup_path(identifier, id));
  auto folder = TRY_CTX(open_folder_creating(dir), "Failed to create update backup directory: ");

  CreateUpdateBackupResult result{.backup_id = id};
  // Every copy is flushed as it is made and backup.json is written durably,
  // so the backup is whole on disk before the first file of the update is
  // replaced.
  const auto fill = [&]() -> Result<void> {
    UpdateBackupManifest manifest;
    for (size_t i = 0; i < paths.size(); ++i) {
      const auto& path = paths[i];
      if (!fs::path(path).is_absolute()) return failf("Managed update path is not absolute: {}", path);
      const auto kind = kind_of(path);
      if (kind == Kind::Missing) {
        manifest.entries.push_back({.original_path = path});
        ++result.missing;
        fault_point("backup", i + 1);
        continue;
      }
      if (kind != Kind::File) return failf("Managed update path is not a file: {}", path);
      auto name = fmt::format("{}.bak", i);
      const auto copied = [&]() -> Result<void> {
        auto [in, st] = TRY(open_regular_file(path));
        TRY(place_file(folder.get(), dir / name, in.get(), st, true, nullptr, 0));
        return {};
      }();
      if (!copied) return failf("Failed to back up {}: {}", path, copied.error());
      manifest.entries.push_back({.original_path = path, .backup_name = std::move(name)});
      ++result.backed_up;
      fault_point("backup", i + 1);
    }
    TRY_CTX(files::write_file_durable(dir / "backup.json", update_backup_manifest_text(manifest), dir / ".backup.json.tmp"),
            "Failed to write update backup manifest: ");
    TRY_CTX(files::flush_dir(dir.parent_path()), "Failed to write update backup manifest: ");
    return {};
  };
  if (auto filled = fill(); !filled) {
    (void)remove_tree(dir);
    return fail(std::move(filled).error());
  }
  return result;
}

Result<void> restore_update_backup(std::string_view identifier, std::string_view backup_id,
                                   const std::vector<std::string>& new_paths) {
  const auto dir = TRY(update_backup_path(identifier, backup_id));
  const auto text = TRY_CTX(files::read_file(dir / "backup.json"), "Failed to read update backup manifest: ");
  const auto manifest = TRY_CTX(parse_update_backup_manifest(text), "Invalid update backup manifest: ");

  std::set<std::string_view> originals;
  for (const auto& entry : manifest.entries) originals.insert(entry.original_path);
  for (const auto& path : new_paths) {
    if (originals.contains(path)) continue;
    if (!fs::path(path).is_absolute()) return failf("Updated path is not absolute: {}", path);
    const auto kind = kind_of(path);
    if (kind == Kind::Missing) continue;
    if (kind != Kind::File) return failf("Updated path is not a file: {}", path);
    if (auto removed = remove_file(path); !removed) {
      return failf("Failed to remove new update file {}: {}", path, removed.error());
    }
  }

  for (const auto& entry : manifest.entries) {
    const fs::path original(entry.original_path);
    if (!entry.backup_name) {
      const auto kind = kind_of(original);
      if (kind == Kind::Missing) continue;
      if (kind != Kind::File) return failf("Cannot remove restored path because it is not a file: {}", entry.original_path);
      if (auto removed = remove_file(original); !removed) {
        return failf("Failed to remove newly-created {}: {}", entry.original_path, removed.error());
      }
      continue;
    }
    // The old file goes back the way an install writes: never through a link
    // at it or someone else's link on the way, and whole or not at all.
    auto folder = open_folder_creating(original.parent_path());
    if (!folder) return failf("Failed to recreate restore directory for {}: {}", entry.original_path, folder.error());
    const auto restored = [&]() -> Result<void> {
      auto [in, st] = TRY(open_regular_file(dir / *entry.backup_name));
      TRY(place_file(folder->get(), original, in.get(), st, true, nullptr, 0));
      return {};
    }();
    if (!restored) return failf("Failed to restore {}: {}", entry.original_path, restored.error());
  }
  return {};
}

Result<void> remove_update_backup(std::string_view identifier, std::string_view backup_id) {
  const auto dir = TRY(update_backup_path(identifier, backup_id));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return {};
  TRY_CTX(remove_tree(dir), "Failed to remove update backup: ");
  return {};
}

Result<void> copy_dir_all(const fs::path& source, const fs::path& destination) {
  TRY_CTX(files::create_dir_all(destination), "Failed to create dst dir: ");
  auto dir = TRY_CTX(open_dir(source), "Failed to read src dir: ");
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return failf("Failed to read entry: {}", last_os_error());
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const auto from = source / name;
    const auto to = destination / name;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return failf("Failed to read file type: {}", last_os_error());
    if (S_ISDIR(st.st_mode)) {
      TRY(copy_dir_all(from, to));
      continue;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return fail("Failed to copy file: the source is not a regular file");
    }
    TRY_CTX(copy_regular_file(from, to), "Failed to copy file: ");
  }
}

Result<void> create_backup(const std::string& source_path, const std::string& backup_path) {
  if (!has_metadata(source_path)) return {};
  const fs::path backup(backup_path);
  const auto parent = backup.has_parent_path() ? backup.parent_path() : backup;
  TRY_CTX(files::create_dir_all(parent), "Failed to create backup parent: ");
  TRY_CTX(copy_dir_all(source_path, backup), "Failed to create backup: ");
  return {};
}

Result<void> restore_backup(const std::string& backup_path, const std::string& restore_path) {
  if (!has_metadata(backup_path)) return fail("Backup does not exist");
  // What is there is cleared only once the backup is known to be a folder
  // that can be read.
  TRY_CTX(open_dir(backup_path), "Failed to restore backup: Failed to read src dir: ");
  struct stat st {};
  if (::lstat(restore_path.c_str(), &st) == 0) TRY_CTX(remove_tree(restore_path), "Failed to clear restore target: ");
  TRY_CTX(copy_dir_all(backup_path, restore_path), "Failed to restore backup: ");
  return {};
}

Result<void> remove_backup(const std::string& backup_path) {
  if (!has_metadata(backup_path)) return {};
  TRY_CTX(remove_tree(backup_path), "Failed to remove backup: ");
  return {};
}

}  // namespace ivra::commands

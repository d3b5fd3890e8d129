#include "commands/backups.h"

#include <dirent.h>
#include <fcntl.h>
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
#include "commands/install_roots.h"
#include "commands/own_folder.h"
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
  if (error) return fail(error_code_failure(error));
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

bool is_backup_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

constexpr std::string_view kBackupList = "backup.json";

// A folder of the backups folder is an update backup only when its name is
// a backup id and it holds a regular "backup.json"; nothing else there is
// ever removed or read as one.
Result<bool> is_update_backup_at(int backups, const std::string& id) {
  if (!is_backup_id(id) || TRY(kind_at(backups, id)) != EntryKind::Folder) return false;
  const auto folder = TRY(open_folder_at(backups, id));
  return folder && TRY(kind_at(folder.get(), std::string(kBackupList))) == EntryKind::File;
}

// Removes the file that the entry name of the open folder dir is (a link
// there is removed itself).
Result<void> remove_entry_at(int dir, const fs::path& path) {
  if (::unlinkat(dir, path.filename().c_str(), 0) != 0) return fail(last_os_error());
  return {};
}

// The open folder of path's parent, which the caller has resolved inside an
// install root; nothing when it is not there.
Result<UniqueFd> open_parent(const fs::path& path) {
  const int fd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return UniqueFd(fd);
  if (errno == ENOENT || errno == ENOTDIR) return UniqueFd();
  return fail(last_os_error());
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
  if (!is_backup_id(backup_id)) return fail("Invalid update backup id");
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
  // Only files of the install folders are ever backed up, so that a restore
  // never writes anywhere else.
  const auto roots = TRY_CTX(manifest_install_roots(identifier), "Failed to create update backup directory: ");
  for (const auto& path : paths) {
    if (!fs::path(path).is_absolute()) return failf("Managed update path is not absolute: {}", path);
    if (auto inside = resolve_inside_install_root(path, roots); !inside) {
      return failf(ErrorKind::NotARoot, "Managed update path is not inside an install folder: {}", path);
    }
  }

  const auto id = TRY_CTX(make_backup_id(), "Failed to create update backup id: ");
  const auto dir = TRY(update_backup_path(identifier, id));
  const auto backups = TRY_CTX(open_own_folder(dir.parent_path(), true), "Failed to create update backup directory: ");
  if (::mkdirat(backups.get(), id.c_str(), files::kDirMode) != 0) {
    return failf("Failed to create update backup directory: {}", last_os_error());
  }
  auto opened = open_folder_at(backups.get(), id);
  if (!opened || !*opened) {
    (void)remove_tree_at(backups.get(), id);
    return failf("Failed to create update backup directory: {}", opened ? os_error(ENOENT) : opened.error());
  }
  auto folder = std::move(*opened);

  CreateUpdateBackupResult result{.backup_id = id};
  // Every copy is flushed as it is made and backup.json is written durably,
  // so the backup is whole on disk before the first file of the update is
  // replaced. An empty list goes first, so that a backup cut short by a kill
  // is still one that the recovery may remove.
  const auto fill = [&]() -> Result<void> {
    const auto list = dir / kBackupList;
    const auto list_temp = dir / ".backup.json.tmp";
    TRY_CTX(files::write_file_durable(list, update_backup_manifest_text({}), list_temp),
            "Failed to write update backup manifest: ");
    UpdateBackupManifest manifest;
    for (size_t i = 0; i < paths.size(); ++i) {
      const auto& path = paths[i];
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
    TRY_CTX(files::write_file_durable(list, update_backup_manifest_text(manifest), list_temp),
            "Failed to write update backup manifest: ");
    TRY_CTX(files::flush_fd(backups.get()), "Failed to write update backup manifest: ");
    return {};
  };
  if (auto filled = fill(); !filled) {
    (void)remove_tree_at(backups.get(), id);
    return fail(std::move(filled).error());
  }
  return result;
}

namespace {

// Removes the temporary siblings that an interrupted restore of the file
// name left in the open folder dir, so that a restore run again leaves none.
void remove_restore_leftovers(int dir, const std::string& name) {
  const auto names = names_at(dir);
  if (!names) return;
  const std::string start = std::string(kLeftoverStart) + name + std::string(kLeftoverMark);
  for (const auto& entry : *names) {
    if (!entry.starts_with(start) || !is_replacing_write_leftover(entry)) continue;
    if (entry.size() != start.size() + kLeftoverHexDigits + kLeftoverEnd.size()) continue;
    const auto kind = kind_at(dir, entry);
    if (kind && *kind == EntryKind::File) (void)::unlinkat(dir, entry.c_str(), 0);
  }
}

// Removes the regular file at the resolved path and flushes its folder, so
// that the removal survives a power cut. Kind as kind_of (links followed).
Result<void> remove_and_flush(const fs::path& resolved) {
  auto parent = TRY(open_parent(resolved));
  if (!parent) return {};
  TRY(remove_entry_at(parent.get(), resolved));
  TRY(files::flush_fd(parent.get()));
  return {};
}

}  // namespace

Result<void> restore_update_backup(std::string_view identifier, std::string_view backup_id,
                                   const std::vector<std::string>& new_paths) {
  constexpr std::string_view kReadFailed = "Failed to read update backup manifest: ";
  const auto dir = TRY(update_backup_path(identifier, backup_id));
  const auto backups = TRY_CTX(open_own_folder(dir.parent_path(), false), kReadFailed);
  if (!backups) return failf("{}{}", kReadFailed, os_error(ENOENT));
  const auto folder = TRY_CTX(open_folder_at(backups.get(), std::string(backup_id)), kReadFailed);
  if (!folder) return failf("{}{}", kReadFailed, os_error(ENOENT));
  const auto text = TRY_CTX(read_regular_at(folder.get(), std::string(kBackupList)), kReadFailed);
  const auto manifest = TRY_CTX(parse_update_backup_manifest(text), "Invalid update backup manifest: ");
  // A backup goes only after its files were restored or its update was
  // committed; one that misses a file of its own was being removed, and
  // there is nothing left to restore.
  for (const auto& entry : manifest.entries) {
    if (entry.backup_name && TRY_CTX(kind_at(folder.get(), *entry.backup_name), kReadFailed) == EntryKind::Missing) {
      return {};
    }
  }

  // Every path the backup and the caller name must lie strictly inside an
  // install folder before anything is touched: a backup that names anything
  // else is left as it is and named.
  const auto roots = TRY_CTX(manifest_install_roots(identifier), "Failed to restore update backup: ");
  const auto placed = [&](const std::string& path) -> Result<fs::path> {
    if (!fs::path(path).is_absolute()) return fs::path(path);
    auto inside = resolve_inside_install_root(path, roots);
    if (!inside) return failf("Refusing update backup {}: {}", path_text(dir), inside.error());
    return inside;
  };
  std::set<std::string_view> originals;
  std::vector<fs::path> resolved_originals;
  for (const auto& entry : manifest.entries) {
    originals.insert(entry.original_path);
    resolved_originals.push_back(TRY(placed(entry.original_path)));
  }
  // Every file of the backup must be a regular file before anything
  // changes: a link or a FIFO planted in its place is refused at once, and
  // no new file is removed for an old one that cannot come back.
  for (const auto& entry : manifest.entries) {
    if (!entry.backup_name) continue;
    if (auto in = open_regular_at(folder.get(), *entry.backup_name); !in) {
      return failf("Failed to restore {}: {}", entry.original_path, in.error());
    }
  }
  std::vector<std::pair<const std::string*, fs::path>> removals;
  for (const auto& path : new_paths) {
    if (originals.contains(path)) continue;
    if (!fs::path(path).is_absolute()) return failf("Updated path is not absolute: {}", path);
    removals.emplace_back(&path, TRY(placed(path)));
  }

  for (const auto& [path, resolved] : removals) {
    const auto kind = kind_of(resolved);
    if (kind == Kind::Missing) continue;
    if (kind != Kind::File) return failf("Updated path is not a file: {}", *path);
    if (auto removed = remove_and_flush(resolved); !removed) {
      return failf("Failed to remove new update file {}: {}", *path, removed.error());
    }
  }

  for (size_t i = 0; i < manifest.entries.size(); ++i) {
    const auto& entry = manifest.entries[i];
    const fs::path& original = resolved_originals[i];
    if (!entry.backup_name) {
      const auto kind = kind_of(original);
      if (kind == Kind::Missing) continue;
      if (kind != Kind::File) return failf("Cannot remove restored path because it is not a file: {}", entry.original_path);
      if (auto removed = remove_and_flush(original); !removed) {
        return failf("Failed to remove newly-created {}: {}", entry.original_path, removed.error());
      }
      continue;
    }
    // The old file goes back the way an install writes: never through a link
    // at it or someone else's link on the way, and whole or not at all.
    auto target_folder = open_install_folder(original.parent_path(), roots);
    if (!target_folder) {
      return failf("Failed to recreate restore directory for {}: {}", entry.original_path, target_folder.error());
    }
    remove_restore_leftovers(target_folder->get(), original.filename().string());
    const auto restored = [&]() -> Result<void> {
      const auto in = TRY(open_regular_at(folder.get(), *entry.backup_name));
      struct stat st {};
      if (::fstat(in.get(), &st) != 0) return fail(last_os_error());
      TRY(place_file(target_folder->get(), original, in.get(), st, true, nullptr, 0));
      return {};
    }();
    if (!restored) return failf("Failed to restore {}: {}", entry.original_path, restored.error());
  }
  return {};
}

namespace {

// A backup being removed carries this mark before its id: it is renamed so
// in one step first, so that a removal cut short leaves no backup that a
// recovery would take for one to restore, and it is never read as a backup
// again (an id has no dot).
constexpr std::string_view kRemovingMark = ".removing-";

bool is_removing_name(std::string_view name) {
  return name.starts_with(kRemovingMark) && is_backup_id(name.substr(kRemovingMark.size()));
}

// Removes the marked folder name of the open backups folder, entry by entry,
// then the folder itself.
Result<void> remove_marked(int backups, const std::string& name) {
  const auto kind = TRY(kind_at(backups, name));
  if (kind == EntryKind::Missing) return {};
  if (kind == EntryKind::Folder) {
    const auto folder = TRY(open_folder_at(backups, name));
    if (folder) {
      uint64_t removed = 0;
      for (const auto& entry : TRY(names_at(folder.get()))) {
        TRY(remove_tree_at(folder.get(), entry));
        fault_point("backup-remove", ++removed);
      }
    }
  }
  TRY(remove_tree_at(backups, name));
  TRY(files::flush_fd(backups));
  return {};
}

}  // namespace

Result<void> remove_removed_update_backups(std::string_view identifier) {
  constexpr std::string_view kFailed = "Failed to remove update backup: ";
  const auto backups = TRY_CTX(open_own_folder(get_update_backups_dir(identifier), false), kFailed);
  if (!backups) return {};
  for (const auto& name : TRY_CTX(names_at(backups.get()), kFailed)) {
    if (is_removing_name(name)) TRY_CTX(remove_marked(backups.get(), name), kFailed);
  }
  return {};
}

Result<void> remove_update_backup(std::string_view identifier, std::string_view backup_id) {
  constexpr std::string_view kFailed = "Failed to remove update backup: ";
  const auto dir = TRY(update_backup_path(identifier, backup_id));
  const auto backups = TRY_CTX(open_own_folder(dir.parent_path(), false), kFailed);
  if (!backups) return {};
  const std::string id(backup_id);
  const std::string marked = std::string(kRemovingMark) + id;
  // What an earlier removal of this id left goes first.
  TRY_CTX(remove_marked(backups.get(), marked), kFailed);
  if (TRY_CTX(kind_at(backups.get(), id), kFailed) == EntryKind::Missing) return {};
  if (!TRY_CTX(is_update_backup_at(backups.get(), id), kFailed)) {
    return failf("{}{} is not an update backup", kFailed, path_text(dir));
  }
  if (::renameat(backups.get(), id.c_str(), backups.get(), marked.c_str()) != 0) {
    return failf("{}{}", kFailed, last_os_error());
  }
  TRY_CTX(files::flush_fd(backups.get()), kFailed);
  TRY_CTX(remove_marked(backups.get(), marked), kFailed);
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

Result<void> restore_backup(std::string_view identifier, const std::string& backup_path,
                            const std::string& restore_path) {
  if (!has_metadata(backup_path)) return fail(ErrorKind::NotFound, "Backup does not exist");
  // A backup is restored only from the program's own backups folder, and
  // only over a folder inside an install folder, so that no caller can
  // empty a folder of the user's own.
  const auto backups_dir = get_update_backups_dir(identifier);
  TRY_CTX(open_own_folder(backups_dir, false), "Failed to restore backup: ");
  std::error_code error;
  const auto backups = fs::weakly_canonical(backups_dir, error);
  const auto backup = error ? fs::path() : fs::weakly_canonical(backup_path, error);
  if (error || backup == backups || !lies_inside(backup, backups)) {
    return failf("Failed to restore backup: {} is not a backup of this program", backup_path);
  }
  const auto roots = TRY_CTX(manifest_install_roots(identifier), "Failed to restore backup: ");
  const auto target = TRY_CTX(resolve_inside_install_root(restore_path, roots), "Failed to restore backup: ");
  // What is there is cleared only once the backup is known to be a folder
  // that can be read.
  TRY_CTX(open_dir(backup_path), "Failed to restore backup: Failed to read src dir: ");
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) TRY_CTX(remove_tree(target), "Failed to clear restore target: ");
  TRY_CTX(copy_dir_all(backup_path, target), "Failed to restore backup: ");
  return {};
}

Result<void> remove_backup(const std::string& backup_path) {
  if (!has_metadata(backup_path)) return {};
  TRY_CTX(remove_tree(backup_path), "Failed to remove backup: ");
  return {};
}

}  // namespace ivra::commands

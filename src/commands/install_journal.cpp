#include "commands/install_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "commands/data_dirs.h"
#include "commands/install_roots.h"
#include "commands/manifest.h"
#include "commands/own_folder.h"
#include "commands/root_folders.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

// A plug-in id is outside text: the file is named by its digest, never by
// the id itself.
std::string entry_name(std::string_view plugin_id) { return manifest_revision(plugin_id) + ".json"; }

// The lists of paths a record names, and where each must lie: the files and
// the folders an install makes strictly inside a root, the folders it writes
// into inside a root or a root itself, and its roots among the manifest's.
enum class Where { StrictlyInside, RootOrInside, Root };
struct PathList {
  const char* key;
  Where where;
};
constexpr PathList kPathLists[] = {
    {"targets", Where::StrictlyInside},  {"preexisting", Where::StrictlyInside}, {"createdFolders", Where::StrictlyInside},
    {"folders", Where::RootOrInside},    {"roots", Where::Root},
};

// Why a record may not be acted on, or nothing when every path it names is
// where it must be.
Result<void> check_record_paths(const Json& record, const std::vector<std::string>& roots) {
  for (const auto& list : kPathLists) {
    const auto found = record.find(list.key);
    if (found == record.end()) continue;
    if (!found->is_array()) return failf("{} must be a list of paths", list.key);
    for (const auto& item : *found) {
      if (!item.is_string()) return failf("{} must be a list of paths", list.key);
      const fs::path path(item.get<std::string>());
      const auto placed = list.where == Where::StrictlyInside ? resolve_inside_install_root(path, roots)
                          : list.where == Where::RootOrInside ? resolve_root_or_inside(path, roots)
                                                              : resolve_install_root(path, roots);
      if (!placed) return fail(placed.error());
    }
  }
  return {};
}

Result<void> check_record_text(std::string_view text, const std::vector<std::string>& roots) {
  const auto record = TRY(parse_json_strict(text));
  return check_record_paths(record, roots);
}

Result<void> write_all_of(int fd, std::string_view bytes) { return files::write_all(fd, bytes); }

}  // namespace

fs::path install_journal_dir(std::string_view identifier) {
  return get_app_data_dir(identifier) / kInstallJournalFolderName;
}

Result<void> write_install_journal(std::string_view identifier, std::string_view plugin_id, std::string_view entry) {
  if (plugin_id.empty()) return fail("Install journal needs a plugin id");
  if (!is_valid_manifest_json(entry)) return fail("Invalid install journal entry: must be a JSON object");
  const auto roots = TRY_CTX(manifest_install_roots(identifier), "Failed to write install journal: ");
  TRY_CTX(check_record_text(entry, roots), "Invalid install journal entry: ");

  const auto dir_path = install_journal_dir(identifier);
  struct stat before {};
  const bool first = ::lstat(dir_path.c_str(), &before) != 0 && errno == ENOENT;
  const auto dir = TRY_CTX(open_own_folder(dir_path, true), "Failed to create install journal folder: ");
  // A folder made now is on disk only once its entry in the data folder is.
  if (first) TRY_CTX(files::flush_dir(dir_path.parent_path()), "Failed to create install journal folder: ");

  const std::string name = entry_name(plugin_id);
  const std::string temp = name + ".tmp";
  const auto attempt = [&]() -> Result<void> {
    // A temporary file that an earlier run left is ours to replace; a FIFO or
    // a link there is never opened.
    if (::unlinkat(dir.get(), temp.c_str(), 0) != 0 && errno != ENOENT) return fail(last_os_error());
    const int fd = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            files::kFileMode);
    if (fd < 0) return fail(last_os_error());
    UniqueFd out(fd);
    files::detail::record_durable_step(files::DurableStep::CreateTemp, dir_path / temp);
    TRY(write_all_of(out.get(), entry));
    files::detail::record_durable_step(files::DurableStep::Write, dir_path / temp);
    TRY(files::flush_fd(out.get()));
    if (::close(out.release()) != 0) return fail(last_os_error());
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) return fail(last_os_error());
    files::detail::record_durable_step(files::DurableStep::Rename, dir_path / name);
    TRY(files::flush_fd(dir.get()));
    return {};
  };
  if (auto written = attempt(); !written) {
    (void)::unlinkat(dir.get(), temp.c_str(), 0);
    return failf("Failed to write install journal: {}", written.error());
  }
  return {};
}

Result<std::vector<std::string>> list_install_journals(std::string_view identifier) {
  const auto dir_path = install_journal_dir(identifier);
  const auto dir = TRY_CTX(open_own_folder(dir_path, false), "Failed to read install journal: ");
  if (!dir) return std::vector<std::string>{};
  auto names = TRY_CTX(names_at(dir.get()), "Failed to read install journal: ");
  std::sort(names.begin(), names.end());
  const auto roots = TRY_CTX(manifest_install_roots(identifier), "Failed to read install journal: ");
  std::vector<std::string> entries;
  std::vector<std::string> refused;
  std::vector<std::string> oversized;
  for (const auto& name : names) {
    if (!name.ends_with(".json") || TRY(kind_at(dir.get(), name)) != EntryKind::File) continue;
    auto text = read_regular_at(dir.get(), name);
    if (!text && too_large_at(dir.get(), name)) {
      // Far larger than any journal: planted or damaged, named and left.
      oversized.push_back(fmt::format("{} ({})", path_text(dir_path / name), text.error()));
      continue;
    }
    if (!text || !is_valid_manifest_json(*text)) continue;
    // A record that names a path outside the install folders is never acted
    // on: it stays where it is and is named, so that someone can look at it.
    if (auto checked = check_record_text(*text, roots); !checked) {
      refused.push_back(fmt::format("{} ({})", path_text(dir_path / name), checked.error()));
      continue;
    }
    entries.push_back(std::move(*text));
  }
  if (!refused.empty() || !oversized.empty()) {
    const auto joined = [](const std::vector<std::string>& items) {
      std::string list;
      for (const auto& item : items) list += (list.empty() ? "" : "; ") + item;
      return list;
    };
    std::string message;
    if (!refused.empty()) message = "Refusing install journal outside the install folders: " + joined(refused);
    if (!oversized.empty()) {
      message += (message.empty() ? "" : "; ") + std::string("Refusing install journal too large to read: ") + joined(oversized);
    }
    return fail(message);
  }
  return entries;
}

bool claim_startup_recovery() {
  static std::atomic<bool> claimed{false};
  return !claimed.exchange(true);
}

Result<void> remove_install_journal(std::string_view identifier, std::string_view plugin_id) {
  const auto dir = TRY_CTX(open_own_folder(install_journal_dir(identifier), false), "Failed to remove install journal: ");
  if (!dir) return {};
  const std::string name = entry_name(plugin_id);
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
    if (errno == ENOENT) return {};
    return failf("Failed to remove install journal: {}", last_os_error());
  }
  TRY_CTX(files::flush_fd(dir.get()), "Failed to remove install journal: ");
  return {};
}

}  // namespace ivra::commands

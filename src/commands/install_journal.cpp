#include "commands/install_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "commands/backups.h"
#include "commands/data_dirs.h"
#include "commands/install_roots.h"
#include "commands/manifest.h"
#include "commands/own_folder.h"
#include "commands/resolve_folders.h"
#include "commands/root_folders.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

// A plug-in id is outside text: the file is named by its digest, never by
// the id itself.
std::string entry_name(std::string_view plugin_id) { return manifest_revision(plugin_id) + ".json"; }

// The lists of paths a record names, and where each must lie: the files and
// the folders an install makes strictly inside a root, the folders it writes
// into inside a root or a root itself, its roots among the manifest's, and
// what a disable or an enable moves strictly inside a root or the manager's
// base folder (which holds the disabled add-ons).
enum class Where { StrictlyInside, RootOrInside, Root, Movable };
struct PathList {
  const char* key;
  Where where;
};
constexpr PathList kPathLists[] = {
    {"targets", Where::StrictlyInside},  {"preexisting", Where::StrictlyInside}, {"createdFolders", Where::StrictlyInside},
    {"folders", Where::RootOrInside},    {"roots", Where::Root},
    {"moveSources", Where::Movable},     {"moveTargets", Where::Movable},
};

// Why a record may not be acted on, or nothing when every path it names is
// where it must be.
Result<void> check_record_paths(const Json& record, const std::vector<std::string>& roots,
                                const std::vector<std::string>& movable) {
  for (const auto& list : kPathLists) {
    const auto found = record.find(list.key);
    if (found == record.end()) continue;
    if (!found->is_array()) return failf("{} must be a list of paths", list.key);
    for (const auto& item : *found) {
      if (!item.is_string()) return failf("{} must be a list of paths", list.key);
      const fs::path path(item.get<std::string>());
      const auto placed = list.where == Where::StrictlyInside ? resolve_inside_install_root(path, roots)
                          : list.where == Where::Movable      ? resolve_inside_install_root(path, movable)
                          : list.where == Where::RootOrInside ? resolve_root_or_inside(path, roots)
                                                              : resolve_install_root(path, roots);
      if (!placed) return fail(placed.error());
    }
  }
  return {};
}

Result<void> check_record_text(std::string_view text, const std::vector<std::string>& roots,
                               std::string_view identifier) {
  const auto record = TRY(parse_json_strict(text));
  auto movable = roots;
  movable.push_back(path_text(managed_base_folder(identifier)));
  return check_record_paths(record, roots, movable);
}

Result<void> write_all_of(int fd, std::string_view bytes) { return files::write_all(fd, bytes); }

// The leases of this process: id to the window whose page holds it. An ended
// lease leaves the table. The mutex also makes each check of a record's
// lease and the write or removal that follows one step, as the removal runs
// on a thread of its own.
std::mutex LEASES_MUTEX;
struct Lease {
  std::string window;
  // The add-on of the install that holds it; empty for a recovery.
  std::string plugin_id;
};
std::map<std::string, Lease, std::less<>> LEASES;

constexpr std::string_view kLeaseKey = "lease";

std::string random_lease() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<size_t>(got);
    else if (errno != EINTR) std::abort();  // no randomness is a broken invariant
  }
  std::string text;
  for (const unsigned char byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

bool lease_live(std::string_view lease) { return !lease.empty() && LEASES.find(lease) != LEASES.end(); }

// The add-ons whose transactions other leases hold, each once, in order.
// The caller holds LEASES_MUTEX.
std::vector<std::string> live_plugins_except(std::string_view lease) {
  std::vector<std::string> live;
  for (const auto& [id, held] : LEASES) {
    if (id != lease && !held.plugin_id.empty()) live.push_back(held.plugin_id);
  }
  std::sort(live.begin(), live.end());
  live.erase(std::unique(live.begin(), live.end()), live.end());
  return live;
}

// The lease a record's text names; empty when none (or the text is not one).
std::string lease_of(std::string_view text) {
  const auto record = OrderedJson::parse(text, nullptr, false);
  if (!record.is_object()) return {};
  const auto found = record.find(kLeaseKey);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The record's text with the lease named in it.
Result<std::string> with_lease(std::string_view text, std::string_view lease) {
  auto record = OrderedJson::parse(text, nullptr, false);
  if (!record.is_object()) return fail("must be a JSON object");
  record[std::string(kLeaseKey)] = std::string(lease);
  return to_compact(record);
}

// The record now at name in the open journal folder: its text, or nothing
// when there is none. What is not a regular file there is no record (the
// rename of a new one replaces it).
Result<std::optional<std::string>> record_at(int dir, const std::string& name) {
  const auto kind = TRY(kind_at(dir, name));
  if (kind != EntryKind::File) return std::optional<std::string>();
  return std::optional<std::string>(TRY(read_regular_at(dir, name)));
}

// Writes the text durably at name in the open journal folder, through a
// temporary sibling.
Result<void> store_record(int dir, const fs::path& dir_path, const std::string& name, std::string_view text) {
  const std::string temp = name + ".tmp";
  const auto attempt = [&]() -> Result<void> {
    // A temporary file that an earlier run left is ours to replace; a FIFO or
    // a link there is never opened.
    if (::unlinkat(dir, temp.c_str(), 0) != 0 && errno != ENOENT) return fail(last_os_error());
    const int fd =
        ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, files::kFileMode);
    if (fd < 0) return fail(last_os_error());
    UniqueFd out(fd);
    files::detail::record_durable_step(files::DurableStep::CreateTemp, dir_path / temp);
    TRY(write_all_of(out.get(), text));
    files::detail::record_durable_step(files::DurableStep::Write, dir_path / temp);
    TRY(files::flush_fd(out.get()));
    if (::close(out.release()) != 0) return fail(last_os_error());
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return fail(last_os_error());
    files::detail::record_durable_step(files::DurableStep::Rename, dir_path / name);
    TRY(files::flush_fd(dir));
    return {};
  };
  if (auto written = attempt(); !written) {
    (void)::unlinkat(dir, temp.c_str(), 0);
    return written;
  }
  return {};
}

}  // namespace

void to_json(OrderedJson& out, const InstallJournals& journals) { write_json_record(out, journals); }

std::string open_install_lease(std::string_view window, std::string_view plugin_id) {
  std::lock_guard lock(LEASES_MUTEX);
  auto lease = random_lease();
  LEASES.emplace(lease, Lease{std::string(window), std::string(plugin_id)});
  return lease;
}

void end_install_leases_of(std::string_view window) {
  std::lock_guard lock(LEASES_MUTEX);
  std::erase_if(LEASES, [&](const auto& item) { return item.second.window == window; });
}

fs::path install_journal_dir(std::string_view identifier) {
  return get_app_data_dir(identifier) / kInstallJournalFolderName;
}

Result<void> write_install_journal(std::string_view identifier, std::string_view plugin_id, std::string_view entry,
                                   std::string_view lease) {
  if (plugin_id.empty()) return fail("Install journal needs a plugin id");
  if (lease.empty()) return fail("Install journal needs a lease");
  if (!is_valid_manifest_json(entry)) return fail("Invalid install journal entry: must be a JSON object");
  const auto roots = TRY_CTX(manifest_install_roots(identifier), "Failed to write install journal: ");
  TRY_CTX(check_record_text(entry, roots, identifier), "Invalid install journal entry: ");
  const auto text = TRY_CTX(with_lease(entry, lease), "Invalid install journal entry: ");

  const auto dir_path = install_journal_dir(identifier);
  const auto dir = TRY_CTX(open_own_folder(dir_path, true), "Failed to create install journal folder: ");

  std::lock_guard lock(LEASES_MUTEX);
  const std::string name = entry_name(plugin_id);
  // The record of another transaction is never replaced: an interrupted one
  // is the recovery's, a live one its own page's.
  const auto existing = TRY_CTX(record_at(dir.get(), name), "Failed to write install journal: ");
  if (existing && lease_of(*existing) != lease) {
    return failf(ErrorKind::Locked,
                 "Failed to write install journal: an earlier install of {} is not finished or undone yet",
                 std::string(plugin_id));
  }
  TRY_CTX(store_record(dir.get(), dir_path, name, text), "Failed to write install journal: ");
  return {};
}

Result<InstallJournals> list_install_journals(std::string_view identifier, std::string_view lease) {
  if (lease.empty()) return fail("Install journal needs a lease");
  // A recovery begins here: the backups whose removal was cut short go
  // first, whatever else it finds.
  if (auto swept = remove_removed_update_backups(identifier); !swept) {
    std::fprintf(stderr, "[recovery] %s\n", escape_controls(swept.error().message).c_str());
  }
  const auto dir_path = install_journal_dir(identifier);
  const auto dir = TRY_CTX(open_own_folder(dir_path, false), "Failed to read install journal: ");
  if (!dir) {
    InstallJournals none;
    std::lock_guard lock(LEASES_MUTEX);
    none.live = live_plugins_except(lease);
    return none;
  }
  auto names = TRY_CTX(names_at(dir.get()), "Failed to read install journal: ");
  std::sort(names.begin(), names.end());
  const auto roots = TRY_CTX(manifest_install_roots(identifier), "Failed to read install journal: ");
  InstallJournals answer;
  std::lock_guard lock(LEASES_MUTEX);
  answer.live = live_plugins_except(lease);
  for (const auto& name : names) {
    if (!name.ends_with(".json")) continue;
    // Each record on its own: one that is refused is named and left in
    // place, and the others still come.
    const auto refuse = [&](const auto& why) {
      answer.refused.push_back(fmt::format("{} ({})", path_text(dir_path / name), why));
    };
    const auto kind = kind_at(dir.get(), name);
    if (!kind) {
      refuse(kind.error());
      continue;
    }
    if (*kind == EntryKind::Missing) continue;
    auto text = read_regular_at(dir.get(), name);
    if (!text) {
      refuse(text.error());
      continue;
    }
    if (!is_valid_manifest_json(*text)) {
      refuse("it is not one whole record");
      continue;
    }
    // A record that names a path outside the install folders is never acted
    // on: it stays where it is and is named, so that someone can look at it.
    if (auto checked = check_record_text(*text, roots, identifier); !checked) {
      refuse(checked.error());
      continue;
    }
    const auto held_by = lease_of(*text);
    if (held_by != lease && lease_live(held_by)) continue;
    if (held_by != lease) {
      auto taken = with_lease(*text, lease);
      if (taken) {
        if (auto stored = store_record(dir.get(), dir_path, name, *taken); !stored) taken = fail(stored.error());
      }
      if (!taken) {
        refuse(taken.error());
        continue;
      }
      *text = std::move(*taken);
    }
    answer.journals.push_back(std::move(*text));
  }
  return answer;
}

Result<void> remove_install_journal(std::string_view identifier, std::string_view plugin_id, std::string_view lease) {
  const auto dir = TRY_CTX(open_own_folder(install_journal_dir(identifier), false), "Failed to remove install journal: ");
  if (!dir) return {};
  const std::string name = entry_name(plugin_id);
  {
    std::lock_guard lock(LEASES_MUTEX);
    const auto existing = TRY_CTX(record_at(dir.get(), name), "Failed to remove install journal: ");
    if (!existing) return {};
    // A recovery that took the record over owns it now.
    if (lease_of(*existing) != lease) {
      return failf(ErrorKind::Locked,
                   "Failed to remove install journal: the record of {} is held by another transaction",
                   std::string(plugin_id));
    }
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
      if (errno == ENOENT) return {};
      return failf("Failed to remove install journal: {}", last_os_error());
    }
    // The install or the toggle is over: its add-on is no longer one that a
    // live page is changing.
    if (const auto held = LEASES.find(lease); held != LEASES.end() && held->second.plugin_id == plugin_id) LEASES.erase(held);
  }
  TRY_CTX(files::flush_fd(dir.get()), "Failed to remove install journal: ");
  return {};
}

}  // namespace ivra::commands

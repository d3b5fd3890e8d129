// The manifest store: reading "manifest.json" with its repair from the
// backup, and the write that keeps the previous good text as the backup. The
// lock and the temporary names are in manifest_lock.cpp, the revision and the
// remembered text in manifest_revision.cpp, the validity check in
// manifest_check.cpp.

#include "commands/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/data_dirs.h"
#include "commands/install_roots.h"
#include "commands/manifest_lock.h"
#include "commands/manifest_revision.h"
#include "commands/own_folder.h"
#include "platform/url_opener.h"

namespace ivra::commands {
namespace {

std::mutex pause_mutex;
std::function<void()> write_pause;

void pause_for_tests() {
  std::function<void()> pause;
  {
    std::lock_guard lock(pause_mutex);
    pause = write_pause;
  }
  if (pause) pause();
}

bool has_metadata(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A manifest far larger than any real one was planted or damaged: it is
// refused rather than read whole, and a read falls back to the backup.
constexpr size_t kManifestCeiling = size_t{64} << 20;

// Reads the manifest or its backup. Only a regular file is opened, never
// through a link: a FIFO or device at the name could hold the read forever,
// so it is refused like a folder of that name is. too_large tells a file
// over the ceiling apart from other failures.
Result<std::string> read_store_file(const std::filesystem::path& path, struct stat* opened = nullptr,
                                    UniqueFd* keep_open = nullptr, bool* too_large = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // Non-blocking and not through a link, in case something else took the
  // name since the look.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return fail(ErrorKind::RefusedLink, "not a regular file");
    return fail(last_os_error());
  }
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (opened) *opened = st;
  if (too_large) *too_large = st.st_size < 0 || static_cast<size_t>(st.st_size) > kManifestCeiling;
  auto text = read_bounded(fd.get(), path_text(path), kManifestCeiling);
  if (!text) return text;
  if (keep_open) *keep_open = std::move(fd);
  return text;
}

// The backup gets its own temporary sibling so that its refresh never shares
// a file with the manifest's own write.
std::filesystem::path bak_temp_path(const std::filesystem::path& bak) {
  auto temp = bak;
  temp += ".tmp";
  return temp;
}

Result<void> write_bak(const std::filesystem::path& manifest, std::string_view text) {
  const auto bak = manifest_bak_path(manifest);
  return files::write_file_durable(bak, text, bak_temp_path(bak));
}

// The current manifest (text, read from the open file current with status
// st) becomes the backup. The new manifest is written to a file of its own
// and renamed over the old one, so the old file itself can be the backup: a
// second name for it replaces "manifest.json.bak" without copying a byte.
// The folder is flushed with the manifest's own rename. A manifest that is a
// link, a file that changed since it was read, or a file system without
// links gets a copy of the text instead.
Result<void> back_up_current(const std::filesystem::path& manifest, std::string_view text, int current,
                             const struct stat& st, bool durable) {
  struct stat entry {};
  const bool same_file = ::lstat(manifest.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) &&
                         entry.st_dev == st.st_dev && entry.st_ino == st.st_ino &&
                         entry.st_size == static_cast<off_t>(text.size()) && st.st_size == entry.st_size;
  if (same_file) {
    // Bytes that another process wrote may still be only in memory.
    if (!durable) TRY(files::flush_fd(current));
    const auto bak = manifest_bak_path(manifest);
    files::LinkResult outcome;
    auto linked = files::replace_with_link(manifest, st, bak, bak_temp_path(bak), &outcome);
    if (linked || !outcome.copy_instead) return linked;
  }
  return write_bak(manifest, text);
}

// The root paths of data whose kind names another path in current (all of
// them without a current manifest).
std::vector<std::string> changed_roots(std::string_view current, std::string_view data) {
  const auto before = current.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                      : install_roots_of_manifest_text(current);
  std::vector<std::string> changed;
  for (const auto& [kind, path] : install_roots_of_manifest_text(data)) {
    const bool kept = std::any_of(before.begin(), before.end(), [&](const auto& old) { return old.first == kind && old.second == path; });
    if (!kept && std::find(changed.begin(), changed.end(), path) == changed.end()) changed.push_back(path);
  }
  return changed;
}

}  // namespace

std::filesystem::path manifest_bak_path(const std::filesystem::path& manifest) {
  auto bak = manifest;
  bak += ".bak";
  return bak;
}

void to_json(OrderedJson& out, const ManifestWriteResult& result) { write_json_record(out, result); }

void set_manifest_write_pause(std::function<void()> pause) {
  std::lock_guard lock(pause_mutex);
  write_pause = std::move(pause);
}

Result<std::string> read_manifest_at(const std::filesystem::path& manifest) {
  if (!has_metadata(manifest)) return fail(ErrorKind::NotFound, "Manifest file does not exist");
  const auto held = TRY(lock_manifest(manifest));
  struct stat opened {};
  bool too_large = false;
  auto read = read_store_file(manifest, &opened, nullptr, &too_large);
  if (!read && !too_large) return failf("Failed to read manifest: {}", read.error());
  const std::string text = read ? std::move(*read) : std::string();

  OrderedJson result = OrderedJson::object();
  if (read && is_valid_manifest_json(text)) {
    auto revision = manifest_revision(text);
    remember_manifest(manifest, text, revision, opened, false);
    result["content"] = text;
    result["recovered"] = false;
    result["revision"] = std::move(revision);
    return to_compact(result);
  }

  const auto bak = manifest_bak_path(manifest);
  std::optional<std::string> backup;
  if (has_metadata(bak)) {
    if (auto bytes = read_store_file(bak); bytes && is_valid_manifest_json(*bytes)) backup = std::move(*bytes);
  }
  if (!backup) {
    if (too_large) return failf("Failed to read manifest: {} (no valid backup available)", read.error());
    return failf(ErrorKind::Invalid, "Manifest file is corrupt or incomplete (no valid backup available): {}",
                 path_text(manifest));
  }

  auto healed = files::write_file_durable(manifest, *backup);
  if (healed) healed = write_bak(manifest, *backup);
  if (!healed) {
    std::fprintf(stderr, "[manifest] self-heal write-back failed: %s\n",
                 escape_controls(healed.error().message).c_str());
  }

  result["content"] = *backup;
  result["recovered"] = true;
  result["revision"] = manifest_revision(*backup);
  return to_compact(result);
}

Result<ManifestWriteResult> write_manifest_at(const std::filesystem::path& manifest, std::string_view data,
                                              const std::optional<std::string>& expected_revision) {
  if (!is_valid_manifest_json(data)) {
    return fail(ErrorKind::Invalid, "Invalid JSON: manifest must be a valid JSON object");
  }
  if (data.size() > kManifestCeiling) {
    return failf(ErrorKind::TooLarge, "Failed to write manifest: the manifest is larger than {} MiB",
                 kManifestCeiling >> 20);
  }
  const auto held = TRY_CTX(lock_manifest(manifest), "Failed to write manifest: ");
  std::optional<std::string> current;
  std::optional<std::string> current_revision;
  struct stat current_st {};
  UniqueFd current_fd;
  bool current_durable = false;
  if (has_metadata(manifest)) {
    if (auto bytes = read_store_file(manifest, &current_st, &current_fd)) {
      current_revision = known_revision(manifest, *bytes, current_st, &current_durable);
      if (current_revision || is_valid_manifest_json(*bytes)) current = std::move(*bytes);
    }
  }
  if (expected_revision) {
    // The revision of what a read would give now: the manifest, or the
    // backup that a read repairs a damaged manifest from.
    std::string on_disk;
    if (current) {
      on_disk = current_revision ? *current_revision : manifest_revision(*current);
    } else if (has_metadata(manifest)) {
      if (auto bytes = read_store_file(manifest_bak_path(manifest)); bytes && is_valid_manifest_json(*bytes)) {
        on_disk = manifest_revision(*bytes);
      }
    }
    if (on_disk != *expected_revision) {
      return failf(ErrorKind::Changed, "{}: another window wrote it since it was read; read it again and retry",
                   kManifestChangedError);
    }
  }
  // A root that the write sets (or changes from what a read gives now: the
  // manifest, or the backup that a read repairs a damaged one from) must pass
  // the rule for roots; roots kept as they were are left to the readers,
  // which skip a refused one.
  std::optional<std::string> backup_now;
  if (!current && has_metadata(manifest)) {
    if (auto bytes = read_store_file(manifest_bak_path(manifest)); bytes && is_valid_manifest_json(*bytes)) {
      backup_now = std::move(*bytes);
    }
  }
  const std::string_view read_now = current ? *current : backup_now ? *backup_now : std::string_view();
  const auto set_roots = changed_roots(read_now, data);
  for (const auto& root : set_roots) {
    if (const auto refusal = install_root_refusal(root)) {
      return failf(ErrorKind::NotARoot, "Failed to write manifest: {}", refusal->message);
    }
  }
  if (current) {
    TRY_CTX(back_up_current(manifest, *current, current_fd.get(), current_st, current_durable),
            "Failed to back up manifest: ");
  }
  current_fd.reset();
  pause_for_tests();
  remove_stale_temps(manifest);
  forget_manifest();
  TRY_CTX(files::write_file_durable(manifest, data, unique_temp_path(manifest)), "Failed to write manifest: ");
  auto revision = manifest_revision(data);
  // Under the lock nobody else renames a file in, so this is the one just written.
  if (struct stat written {}; ::lstat(manifest.c_str(), &written) == 0 && S_ISREG(written.st_mode)) {
    remember_manifest(manifest, data, revision, written, true);
  }
  if (!set_roots.empty()) remember_root_mounts(manifest.parent_path(), set_roots, true);
  return ManifestWriteResult{std::move(revision)};
}

std::filesystem::path manifest_path(std::string_view identifier) {
  return get_app_data_dir(identifier) / "manifest.json";
}

std::string get_manifest_path(std::string_view identifier) { return path_text(manifest_path(identifier)); }

bool manifest_exists(std::string_view identifier) { return has_metadata(manifest_path(identifier)); }

Result<std::string> read_manifest(std::string_view identifier) { return read_manifest_at(manifest_path(identifier)); }

Result<ManifestWriteResult> write_manifest(std::string_view identifier, std::string_view data,
                                           const std::optional<std::string>& expected_revision) {
  return write_manifest_at(manifest_path(identifier), data, expected_revision);
}

Result<void> open_manifest_folder(std::string_view identifier) {
  TRY_CTX(platform::url_opener().open_and_wait(get_app_data_dir(identifier).string()), "Failed to open folder: ");
  return {};
}

}  // namespace ivra::commands

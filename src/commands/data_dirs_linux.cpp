#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/data_dirs.h"
#include "commands/install_leftovers.h"
#include "commands/own_folder.h"
#include "platform/paths.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

// Kept packages and extraction folders can be made again, so they live in
// the XDG cache folder; without a home to find it in, they stay in the data
// folder.
fs::path package_folder(std::string_view identifier, std::string_view name) {
  const auto cache = platform::paths::app_cache_dir(identifier);
  auto dir = cache ? *cache / name : get_app_data_dir(identifier) / name;
  (void)files::create_dir_all(dir);
  return dir;
}

constexpr std::string_view kNotOurs = "it is not a folder of this program (a link or another kind of file is there)";

void log_left(const fs::path& path, std::string_view why) {
  std::fprintf(stderr, "[data-folder] Left %s where it is: %s\n", escape_controls(path_text(path)).c_str(),
               escape_controls(why).c_str());
}

// Copies the regular file name of from into to under the same name, for a
// move across file systems. The copy is written unnamed and flushed before it
// gets its name, so a kill leaves either no copy or a whole one, and a name
// taken in the meantime is never replaced.
Result<void> copy_across(int from, int to, const std::string& name) {
  const auto source = TRY(open_regular_at(from, name));
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return fail(last_os_error());
  const int fd = ::openat(to, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, files::kFileMode);
  if (fd < 0) return fail(last_os_error());
  const UniqueFd copy(fd);
  char buffer[1 << 16];
  for (;;) {
    const auto got = ::read(source.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(last_os_error());
    if (got == 0) break;
    TRY(files::write_all(copy.get(), std::string_view(buffer, static_cast<size_t>(got))));
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(copy.get(), times);
  TRY(files::flush_fd(copy.get()));
  const auto proc = fmt::format("/proc/self/fd/{}", copy.get());
  if (::linkat(AT_FDCWD, proc.c_str(), to, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return fail(last_os_error());
  return {};
}

// Moves every regular file of the old downloads folder into the new one.
void move_downloads(int data, const fs::path& old_path, const fs::path& new_path) {
  const std::string folder_name(kDownloadsFolderName);
  const auto kind = kind_at(data, folder_name);
  if (!kind || *kind == EntryKind::Missing) return;
  if (*kind != EntryKind::Folder) return log_left(old_path, kNotOurs);
  const auto from = open_folder_at(data, folder_name);
  if (!from || !*from) return log_left(old_path, from ? "it is gone" : from.error().message);
  const auto to = open_own_folder(new_path, true);
  if (!to) return log_left(old_path, to.error().message);
  const auto names = names_at(from->get());
  if (!names) return log_left(old_path, names.error().message);
  bool moved_any = false;
  for (const auto& name : *names) {
    const auto old_file = old_path / name;
    const auto entry = kind_at(from->get(), name);
    if (!entry) {
      log_left(old_file, entry.error().message);
      continue;
    }
    if (*entry != EntryKind::File) {
      log_left(old_file, "it is not a download file (a link or another kind of file is there)");
      continue;
    }
    const auto taken = kind_at(to->get(), name);
    if (!taken || *taken != EntryKind::Missing) {
      log_left(old_file,
               taken ? fmt::format("{} is already taken", path_text(new_path / name)) : taken.error().message);
      continue;
    }
    if (::renameat2(from->get(), name.c_str(), to->get(), name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EXDEV) {
        log_left(old_file, last_os_error().message);
        continue;
      }
      if (auto copied = copy_across(from->get(), to->get(), name); !copied) {
        log_left(old_file, copied.error().message);
        continue;
      }
      if (::unlinkat(from->get(), name.c_str(), 0) != 0) {
        log_left(old_file, fmt::format("copied, but not removed: {}", last_os_error().message));
        continue;
      }
    }
    moved_any = true;
    std::fprintf(stderr, "[data-folder] Moved %s to %s\n", escape_controls(path_text(old_file)).c_str(),
                 escape_controls(path_text(new_path / name)).c_str());
  }
  if (moved_any) {
    (void)files::flush_fd(to->get());
    (void)files::flush_fd(from->get());
  }
  if (::unlinkat(data, folder_name.c_str(), AT_REMOVEDIR) == 0) (void)files::flush_fd(data);
}

// Removes the extraction folders an earlier build left in the old "temp".
void sweep_old_temp(int data, const fs::path& old_path) {
  const std::string folder_name(kTempFolderName);
  const auto kind = kind_at(data, folder_name);
  if (!kind || *kind == EntryKind::Missing) return;
  if (*kind != EntryKind::Folder) return log_left(old_path, kNotOurs);
  const auto temp = open_folder_at(data, folder_name);
  if (!temp || !*temp) return log_left(old_path, temp ? "it is gone" : temp.error().message);
  const auto names = names_at(temp->get());
  if (!names) return log_left(old_path, names.error().message);
  for (const auto& name : *names) {
    if (!is_extraction_folder_name(name)) continue;
    const auto entry = kind_at(temp->get(), name);
    if (!entry || *entry != EntryKind::Folder) continue;
    if (auto removed = remove_tree_at(temp->get(), name); !removed) log_left(old_path / name, removed.error().message);
  }
}

}  // namespace

fs::path get_temp_dir(std::string_view identifier) { return package_folder(identifier, kTempFolderName); }

fs::path get_downloads_dir(std::string_view identifier) { return package_folder(identifier, kDownloadsFolderName); }

void move_earlier_package_folders(std::string_view identifier) {
  const auto data_path = get_app_data_dir(identifier);
  const auto old_downloads = data_path / kDownloadsFolderName;
  const auto new_downloads = get_downloads_dir(identifier);
  if (new_downloads == old_downloads) return;
  const auto data = open_own_folder(data_path, false);
  if (!data || !*data) return;
  move_downloads(data->get(), old_downloads, new_downloads);
  sweep_old_temp(data->get(), data_path / kTempFolderName);
}

}  // namespace ivra::commands

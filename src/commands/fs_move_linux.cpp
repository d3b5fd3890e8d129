#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/unique_fd.h"
#include "commands/fs_move.h"

namespace ivra::commands {
namespace fs = std::filesystem;

namespace {

Result<UniqueFd> open_at(int dir, const fs::path& name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return fail(last_os_error());
  }
}

Result<void> copy_bytes(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    TRY(files::write_all(out, std::string_view(buffer, static_cast<size_t>(got))));
  }
}

// Copies the entry `name` of the folder open at from_dir to the entry of the
// same kind at to_dir. A link is made again with the same text, a file and
// a folder are created new (never through something already there), and
// every file and folder made is flushed before this returns.
// `made` is set once the entry at to_dir exists, so that a failed copy
// takes away only what it made itself.
Result<void> copy_entry(int from_dir, const fs::path& from_path, int to_dir, const fs::path& name,
                        const fs::path& to_name, bool* made = nullptr) {
  const auto mark_made = [made] {
    if (made) *made = true;
  };
  struct stat st {};
  if (::fstatat(from_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
  const mode_t mode = st.st_mode & 07777;
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(from_dir, name.c_str(), target.data(), target.size());
    if (length < 0) return fail(last_os_error());
    if (static_cast<size_t>(length) >= target.size()) return fail("the link changed while it was copied");
    target.resize(static_cast<size_t>(length));
    if (::symlinkat(target.c_str(), to_dir, to_name.c_str()) != 0) return fail(last_os_error());
    mark_made();
    return {};
  }
  if (S_ISREG(st.st_mode)) {
    const auto in = TRY(open_at(from_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return fail(last_os_error());
    if (!S_ISREG(opened.st_mode)) return failf("{} is not a regular file", (from_path / name).string());
    const auto out = TRY(open_at(to_dir, to_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    mark_made();
    TRY(copy_bytes(in.get(), out.get()));
    if (::fchmod(out.get(), mode) != 0) return fail(last_os_error());
    return files::flush_fd(out.get());
  }
  if (!S_ISDIR(st.st_mode)) return failf("{} is not a file, folder or link", (from_path / name).string());
  const auto in = TRY(open_at(from_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (::mkdirat(to_dir, to_name.c_str(), 0700) != 0) return fail(last_os_error());
  mark_made();
  const auto out = TRY(open_at(to_dir, to_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  const int listed = ::dup(in.get());
  if (listed < 0) return fail(last_os_error());
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
  if (!dir) {
    ::close(listed);
    return fail(last_os_error());
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(last_os_error());
      break;
    }
    const std::string_view child = entry->d_name;
    if (child != "." && child != "..") names.emplace_back(child);
  }
  for (const auto& child : names) TRY(copy_entry(in.get(), from_path / name, out.get(), child, child));
  if (::fchmod(out.get(), mode) != 0) return fail(last_os_error());
  return files::flush_fd(out.get());
}

}  // namespace

// The source is copied whole, the copy and the folder that holds it flushed,
// and only then is the source removed, so that a crash at any point leaves
// at least one whole copy. A copy that fails is taken away again and the
// source stays as it was.
Result<void> move_across_file_systems(const fs::path& source, int dest_dir, const fs::path& name,
                                      const fs::path& dest) {
  struct stat there {};
  if (::fstatat(dest_dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(there.st_mode)) return fail("the destination is a link");
    return fail("the destination already exists");
  }
  if (errno != ENOENT) return fail(last_os_error());
  const fs::path source_folder = source.has_parent_path() ? source.parent_path() : fs::path(".");
  const auto from_dir = TRY(open_at(AT_FDCWD, source_folder, O_RDONLY | O_DIRECTORY));
  bool made = false;
  auto copied = copy_entry(from_dir.get(), source_folder, dest_dir, source.filename(), name, &made);
  if (copied) copied = files::flush_fd(dest_dir);
  if (!copied) {
    std::error_code ignored;
    if (made) fs::remove_all(dest, ignored);
    return copied;
  }
  std::error_code error;
  // remove_all removes a link itself and never descends through one.
  fs::remove_all(source, error);
  if (error) return fail("the copy is in place but the source could not be removed: " + error.message());
  (void)files::flush_fd(from_dir.get());
  return {};
}

}  // namespace ivra::commands

#include "commands/own_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string not_own_folder(const fs::path& path) {
  return fmt::format("{} is not a folder of this program (a link or another kind of file is there)", path_text(path));
}

// Deep trees are removed one level at a time; a tree deeper than this is
// not one the program made.
constexpr int kMaxDepth = 64;

Result<void> remove_tree_at_depth(int dir, const std::string& name, int depth) {
  const auto kind = TRY(kind_at(dir, name));
  if (kind == EntryKind::Missing) return {};
  if (kind == EntryKind::Folder) {
    if (depth >= kMaxDepth) return fail(os_error(ELOOP));
    auto inner = TRY(open_folder_at(dir, name));
    if (inner) {
      for (const auto& child : TRY(names_at(inner.get()))) TRY(remove_tree_at_depth(inner.get(), child, depth + 1));
    }
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(last_os_error());
    return {};
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return fail(last_os_error());
  return {};
}

}  // namespace

Result<UniqueFd> open_own_folder(const fs::path& path, bool create) {
  if (create) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      if (path.has_parent_path()) (void)files::create_dir_all(path.parent_path());
      if (::mkdir(path.c_str(), files::kDirMode) != 0) {
        if (errno != EEXIST) return fail(last_os_error());
      } else if (path.has_parent_path()) {
        // A folder made now is on disk only once its entry in the folder
        // above is.
        TRY(files::flush_dir(path.parent_path()));
      }
    }
  }
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd >= 0) return UniqueFd(fd);
  if (errno == ENOENT && !create) return UniqueFd();
  if (errno == ELOOP || errno == ENOTDIR) {
    const auto refusal = not_own_folder(path);
    std::fprintf(stderr, "[data-folder] Refused %s\n", escape_controls(refusal).c_str());
    return fail(refusal);
  }
  return fail(last_os_error());
}

Result<UniqueFd> open_folder_at(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), kFolderFlags);
  if (fd >= 0) return UniqueFd(fd);
  if (errno == ENOENT) return UniqueFd();
  if (errno == ELOOP || errno == ENOTDIR) return failf("{} is not a folder", name);
  return fail(last_os_error());
}

Result<EntryKind> kind_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
    return fail(last_os_error());
  }
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  return S_ISLNK(st.st_mode) ? EntryKind::Link : EntryKind::Other;
}

Result<UniqueFd> open_regular_at(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return failf(ErrorKind::RefusedLink, "{} is a link", name);
    return fail(last_os_error());
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return failf("{} is not a regular file", name);
  // Reads of a regular file never wait; the flag was only for the open.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

Result<std::string> read_bounded(int fd, const std::string& name, size_t ceiling) {
  const auto too_large = [&] { return failf(ErrorKind::TooLarge, "{} is larger than {} MiB", name, ceiling >> 20); };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  if (st.st_size < 0 || static_cast<size_t>(st.st_size) > ceiling) return too_large();
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (got == 0) return text;
    // A file that grows while it is read is held to the same ceiling.
    if (text.size() + static_cast<size_t>(got) > ceiling) return too_large();
    text.append(buffer, static_cast<size_t>(got));
  }
}

Result<std::string> read_regular_at(int dir, const std::string& name, size_t ceiling) {
  const auto file = TRY(open_regular_at(dir, name));
  return read_bounded(file.get(), name, ceiling);
}

Result<void> remove_tree_at(int dir, const std::string& name) { return remove_tree_at_depth(dir, name, 0); }

}  // namespace ivra::commands

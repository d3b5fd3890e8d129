#include "platform/home_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace ivra::platform {
namespace {

namespace fs = std::filesystem;

Result<void> copy_file_bytes(const fs::path& from, const fs::path& to, const struct stat& st) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return fail(last_os_error());
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
  if (!out) return fail(last_os_error());
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    TRY(files::write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n))));
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(out.get(), times);
  if (::close(out.release()) != 0) return fail(last_os_error());
  return {};
}

// Copies the entry as it is: files with their bytes, mode and times, folders
// with everything in them, links as links. Other kinds are refused.
Result<void> copy_entry(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return fail(fmt::format("{}: {}", path_text(from), last_os_error()));
  if (S_ISLNK(st.st_mode)) {
    std::error_code error;
    const fs::path target = fs::read_symlink(from, error);
    if (!error) fs::create_symlink(target, to, error);
    if (error) return fail(fmt::format("{}: {}", path_text(from), os_error_text(error.value())));
    return {};
  }
  if (S_ISREG(st.st_mode)) {
    TRY_CTX(copy_file_bytes(from, to, st), path_text(from) + ": ");
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{}: not a file, folder or link", path_text(from)));
  if (::mkdir(to.c_str(), 0700) != 0) return fail(fmt::format("{}: {}", path_text(to), last_os_error()));
  std::error_code error;
  for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
    TRY(copy_entry(it->path(), to / it->path().filename()));
  }
  if (error) return fail(fmt::format("{}: {}", path_text(from), os_error_text(error.value())));
  (void)::chmod(to.c_str(), st.st_mode & 07777);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return {};
}

Result<void> make_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(fmt::format("{}: {}", path_text(dir), os_error_text(ENOTDIR)));
  }
  return fail(fmt::format("{}: {}", path_text(dir), last_os_error()));
}

// A name in the Trash and its record's name ("<name>.trashinfo") must both
// fit the file system's limit on a name.
constexpr size_t kMaxNameBytes = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr size_t kMaxExtensionBytes = 16;

// The name the entry gets in the Trash: its own, with ".N" for the N-th of
// that name, cut (on a character boundary, keeping a short extension) where
// it would be too long. The record keeps the whole original path.
std::string trashed_name(const std::string& name, int n) {
  const std::string number = n == 1 ? std::string() : fmt::format(".{}", n);
  const size_t room = kMaxNameBytes - kInfoSuffix.size() - number.size();
  if (name.size() <= room) return name + number;
  const size_t dot = name.rfind('.');
  const std::string extension =
      dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes ? name.substr(dot) : std::string();
  size_t cut = room - extension.size();
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + extension + number;
}

std::string local_deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

std::string trash_info_path(const std::string& absolute_path) {
  std::string out;
  for (unsigned char c : absolute_path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<void> move_into_home_trash(const std::string& path, const fs::path& trash_root) {
  std::error_code error;
  const fs::path original = fs::absolute(fs::path(path), error).lexically_normal();
  if (error) return fail(fmt::format("{}: {}", path, os_error_text(error.value())));
  const fs::path name = original.filename();
  if (name.empty()) return fail(fmt::format("{}: not a file, folder or link", path));
  struct stat st {};
  if (::lstat(original.c_str(), &st) != 0) return fail(fmt::format("{}: {}", path, last_os_error()));

  if (auto parent = files::create_dir_all(trash_root.parent_path()); !parent) {
    return fail(fmt::format("{}: {}", path_text(trash_root.parent_path()), parent.error()));
  }
  TRY(make_private_dir(trash_root));
  TRY(make_private_dir(trash_root / "files"));
  TRY(make_private_dir(trash_root / "info"));

  // The record is made first, exclusively: it claims the name in the Trash.
  const std::string record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                         trash_info_path(original.string()), local_deletion_date());
  fs::path info;
  fs::path copy;
  for (int n = 1;; ++n) {
    if (n > 1000) return fail(fmt::format("{}: no free name in the Trash", path_text(trash_root)));
    const std::string trashed = trashed_name(name.string(), n);
    info = trash_root / "info" / (trashed + std::string(kInfoSuffix));
    copy = trash_root / "files" / trashed;
    struct stat existing {};
    if (::lstat(copy.c_str(), &existing) == 0) continue;
    auto claimed = files::write_file_exclusive(info, record, 0600);
    if (claimed) break;
    if (::lstat(info.c_str(), &existing) == 0) continue;
    return fail(fmt::format("{}: {}", path_text(info), claimed.error()));
  }
  const auto undo = [&] {
    std::error_code ignored;
    fs::remove_all(copy, ignored);
    fs::remove(info, ignored);
  };
  if (auto copied = copy_entry(original, copy); !copied) {
    undo();
    return fail("could not copy it into the Trash: " + copied.error());
  }
  // Only now the original goes. A folder that cannot be removed whole keeps
  // its copy in the Trash, so nothing of it is lost.
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(original, error);
    if (error && ::lstat(original.c_str(), &st) == 0) {
      return fail(fmt::format("a copy is in the Trash, but {} could not be removed: {}", path_text(original),
                              os_error_text(error.value())));
    }
  } else if (::unlink(original.c_str()) != 0 && errno != ENOENT) {
    const std::string cause = last_os_error();
    undo();
    return fail(fmt::format("{} could not be removed: {}", path_text(original), cause));
  }
  return {};
}

}  // namespace ivra::platform

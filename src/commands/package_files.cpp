#include "commands/package_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

Result<UniqueFd> open_fd(const fs::path& path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return fail(last_os_error());
  }
}

Result<void> require_regular(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return fail(os_error_text(EISDIR));
  return fail("the source is not a regular file");
}

Result<void> copy_bytes(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return fail(last_os_error());
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    TRY(files::write_all(out, std::string_view(buffer, static_cast<size_t>(n))));
  }
}

}  // namespace

std::string marker_text(const MarkerFileData& data) {
  OrderedJson out;
  write_json_record(out, data);
  return to_pretty(out);
}

void to_json(OrderedJson& out, const CopyPackageResult& result) { write_json_record(out, result); }

namespace {

// A link in the way is followed only when the system or this user made it
// (the system's own links, a Resolve folder the user moved elsewhere);
// anyone else's link could send an install's writes anywhere this user can
// write, so it is refused.
bool trusted_link_owner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

std::string link_refusal(const fs::path& path) { return fmt::format("refusing to follow the link at {}", path_text(path)); }

}  // namespace

Result<UniqueFd> open_folder_creating(const fs::path& dir) {
  auto current = TRY(open_fd(dir.is_absolute() ? fs::path("/") : fs::path("."), O_RDONLY | O_DIRECTORY));
  fs::path walked = dir.is_absolute() ? fs::path("/") : fs::path();
  for (const auto& part : dir.relative_path()) {
    if (part.empty() || part == ".") continue;
    walked /= part;
    for (int attempt = 0;; ++attempt) {
      const int fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        current = UniqueFd(fd);
        break;
      }
      const int error = errno;
      if (error == EINTR) continue;
      if (error == ENOENT && attempt < 3) {
        if (::mkdirat(current.get(), part.c_str(), files::kDirMode) != 0 && errno != EEXIST) return fail(last_os_error());
        continue;
      }
      if (error != ELOOP && error != ENOTDIR) return fail(os_error_text(error));
      struct stat st {};
      if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
      if (!S_ISLNK(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? error : EEXIST));
      if (!trusted_link_owner(st.st_uid)) return fail(link_refusal(walked));
      const int followed = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (followed < 0) return fail(last_os_error());
      current = UniqueFd(followed);
      break;
    }
  }
  return current;
}

namespace {

Result<bool> is_link_at(int dir, const fs::path& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
  return S_ISLNK(st.st_mode);
}

// Opens the source for reading: it must be a regular file (links followed).
// A folder, FIFO, socket or device is refused before it is opened, so that
// opening it can neither block nor read from a device.
Result<std::pair<UniqueFd, struct stat>> open_source(const fs::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(last_os_error());
  TRY(require_regular(st.st_mode));
  auto in = TRY(open_fd(source, O_RDONLY | O_NONBLOCK));
  if (::fstat(in.get(), &st) != 0) return fail(last_os_error());
  TRY(require_regular(st.st_mode));
  return std::pair{std::move(in), st};
}

enum class TargetOpen { Opened, Exists };

// Opens the target in its folder without following a link at it: a new file
// is created exclusively; an existing one is opened only to be replaced.
Result<TargetOpen> open_target(int dir, const fs::path& target, bool replace, mode_t mode, UniqueFd& out) {
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return fail(os_error_text(EISDIR));
  for (;;) {
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (replace ? 0 : O_EXCL);
    const int fd = ::openat(dir, name.c_str(), flags, mode);
    if (fd >= 0) {
      out = UniqueFd(fd);
      return TargetOpen::Opened;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error == ELOOP || error == EEXIST) {
      if (TRY(is_link_at(dir, name))) return fail(link_refusal(target));
      if (error == EEXIST) return TargetOpen::Exists;
    }
    return fail(os_error_text(error));
  }
}

Result<void> copy_into(UniqueFd in, const struct stat& source_st, UniqueFd out) {
  struct stat target_st {};
  if (::fstat(out.get(), &target_st) != 0) return fail(last_os_error());
  if (target_st.st_dev == source_st.st_dev && target_st.st_ino == source_st.st_ino) {
    return fail("the source and the target are the same file");
  }
  if (!S_ISREG(target_st.st_mode)) return fail("the target is not a regular file");
  // The target is truncated only after it is known not to be the source.
  const mode_t permissions = source_st.st_mode & 07777;
  if (::ftruncate(out.get(), 0) != 0) return fail(last_os_error());
  if (::fchmod(out.get(), permissions) != 0) return fail(last_os_error());
  TRY(copy_bytes(in.get(), out.get()));
  if (::close(out.release()) != 0) return fail(last_os_error());
  return {};
}

std::string temporary_name(std::string_view base) {
  unsigned char random[8] = {};
  (void)::getentropy(random, sizeof random);
  std::string name = fmt::format(".{}.", base);
  for (unsigned char byte : random) name += fmt::format("{:02x}", byte);
  return name + ".tmp";
}

}  // namespace

Result<void> copy_regular_file(const fs::path& source, const fs::path& target) {
  auto [in, st] = TRY(open_source(source));
  auto out = TRY(open_fd(target, O_WRONLY | O_CREAT, st.st_mode & 07777));
  return copy_into(std::move(in), st, std::move(out));
}

Result<CopyPackageResult> copy_package_files(const std::vector<std::string>& source_paths,
                                             const std::vector<std::string>& target_paths, bool overwrite) {
  if (source_paths.size() != target_paths.size()) return fail("Source and target path counts must match");
  CopyPackageResult result;
  for (size_t i = 0; i < source_paths.size(); ++i) {
    const fs::path source(source_paths[i]);
    const fs::path target(target_paths[i]);
    const auto copy_failure = [&](const std::string& cause) {
      return failf("Failed to copy {} -> {}: {}", source_paths[i], target_paths[i], cause);
    };
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return failf("Source file does not exist: {}", source_paths[i]);
    auto opened_source = open_source(source);
    if (!opened_source) return copy_failure(opened_source.error());
    auto folder = open_folder_creating(target.has_parent_path() ? target.parent_path() : fs::path("."));
    if (!folder) return fail("Failed to create target dir: " + folder.error());
    UniqueFd out;
    auto opened = open_target(folder->get(), target, overwrite, opened_source->second.st_mode & 07777, out);
    if (!opened) return copy_failure(opened.error());
    if (*opened == TargetOpen::Exists) {
      ++result.skipped;
      continue;
    }
    if (auto copied = copy_into(std::move(opened_source->first), opened_source->second, std::move(out)); !copied) {
      return copy_failure(copied.error());
    }
    ++result.copied;
  }
  return result;
}

Result<std::string> write_marker_file(const std::string& folder, const MarkerFileData& data) {
  const fs::path dir(folder);
  auto opened = open_folder_creating(dir);
  if (!opened) return fail("Failed to create folder: " + opened.error());
  const int dir_fd = opened->get();
  const auto path = dir / "ivra-installation.json";
  const std::string text = marker_text(data);
  // Written beside the marker and renamed over it, so that a link at the
  // marker's name is never written through.
  const std::string temp = temporary_name("ivra-installation.json");
  const auto write_temp = [&]() -> Result<void> {
    const int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, files::kFileMode);
    if (fd < 0) return fail(last_os_error());
    UniqueFd out(fd);
    TRY(files::write_all(out.get(), text));
    if (::close(out.release()) != 0) return fail(last_os_error());
    struct stat st {};
    if (::fstatat(dir_fd, path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return fail(link_refusal(path));
    }
    if (::renameat(dir_fd, temp.c_str(), dir_fd, path.filename().c_str()) != 0) return fail(last_os_error());
    return {};
  };
  if (auto written = write_temp(); !written) {
    (void)::unlinkat(dir_fd, temp.c_str(), 0);
    return fail("Failed to write marker file: " + written.error());
  }
  return path_text(path);
}

}  // namespace ivra::commands

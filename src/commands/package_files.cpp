#include "commands/package_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Result<void> copy_regular_file(const fs::path& source, const fs::path& target) {
  // A folder, FIFO, socket or device is refused before it is opened, so that
  // opening it can neither block nor read from a device.
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(last_os_error());
  TRY(require_regular(st.st_mode));
  auto in = TRY(open_fd(source, O_RDONLY | O_NONBLOCK));
  if (::fstat(in.get(), &st) != 0) return fail(last_os_error());
  TRY(require_regular(st.st_mode));
  const mode_t permissions = st.st_mode & 07777;

  // The target is truncated only after it is known not to be the source.
  auto out = TRY(open_fd(target, O_WRONLY | O_CREAT, permissions));
  struct stat target_st {};
  if (::fstat(out.get(), &target_st) != 0) return fail(last_os_error());
  if (target_st.st_dev == st.st_dev && target_st.st_ino == st.st_ino) {
    return fail("the source and the target are the same file");
  }
  if (::ftruncate(out.get(), 0) != 0) return fail(last_os_error());
  if (::fchmod(out.get(), permissions) != 0) return fail(last_os_error());
  TRY(copy_bytes(in.get(), out.get()));
  if (::close(out.release()) != 0) return fail(last_os_error());
  return {};
}

Result<CopyPackageResult> copy_package_files(const std::vector<std::string>& source_paths,
                                             const std::vector<std::string>& target_paths, bool overwrite) {
  if (source_paths.size() != target_paths.size()) return fail("Source and target path counts must match");
  CopyPackageResult result;
  for (size_t i = 0; i < source_paths.size(); ++i) {
    const fs::path source(source_paths[i]);
    const fs::path target(target_paths[i]);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return failf("Source file does not exist: {}", source_paths[i]);
    if (!overwrite && ::stat(target.c_str(), &st) == 0) {
      ++result.skipped;
      continue;
    }
    if (target.has_parent_path()) TRY_CTX(files::create_dir_all(target.parent_path()), "Failed to create target dir: ");
    if (auto copied = copy_regular_file(source, target); !copied) {
      return failf("Failed to copy {} -> {}: {}", source_paths[i], target_paths[i], copied.error());
    }
    ++result.copied;
  }
  return result;
}

Result<std::string> write_marker_file(const std::string& folder, const MarkerFileData& data) {
  const fs::path dir(folder);
  TRY_CTX(files::create_dir_all(dir), "Failed to create folder: ");
  const auto path = dir / "ivra-installation.json";
  TRY_CTX(files::write_file(path, marker_text(data)), "Failed to write marker file: ");
  return path_text(path);
}

}  // namespace ivra::commands

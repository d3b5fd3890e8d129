#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/error.h"
#include "base/files.h"

namespace ivra::files {
namespace {

// What a flushed descriptor refers to, for the test recorder only.
void record_flush(int fd) {
  if (!detail::durable_recorder_set()) return;
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  std::error_code ignored;
  const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored);
  detail::record_durable_step(folder ? DurableStep::FlushDir : DurableStep::FlushFile, path);
}

}  // namespace

Result<void> flush_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  record_flush(fd);
  return {};
}

}  // namespace ivra::files

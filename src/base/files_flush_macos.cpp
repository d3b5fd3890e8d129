#include <fcntl.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/files.h"

namespace ivra::files {
namespace {

// What a flushed descriptor refers to, for the test recorder only.
void record_flush(int fd) {
  if (!detail::durable_recorder_set()) return;
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  char path[MAXPATHLEN] = {};
  if (::fcntl(fd, F_GETPATH, path) != 0) path[0] = '\0';
  detail::record_durable_step(folder ? DurableStep::FlushDir : DurableStep::FlushFile, path);
}

}  // namespace

// fsync on macOS only reaches the drive's cache; F_FULLFSYNC asks the drive
// to write it out. Some file systems refuse F_FULLFSYNC, so fall back to fsync.
Result<void> flush_fd(int fd) {
  if (::fcntl(fd, F_FULLFSYNC) == 0) {
    record_flush(fd);
    return {};
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  record_flush(fd);
  return {};
}

}  // namespace ivra::files

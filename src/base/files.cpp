#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/error.h"
#include "base/unique_fd.h"

namespace ivra::files {
namespace {

std::mutex fault_mutex;
DurableFault durable_fault;
std::mutex recorder_mutex;
DurableRecorder durable_recorder;

int injected_error(DurableStep step) {
  std::lock_guard lock(fault_mutex);
  return durable_fault ? durable_fault(step) : 0;
}

Result<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return fail(last_os_error());
  }
}

}  // namespace

Result<void> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_error(EEXIST));
  }
  const auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) TRY(create_dir_all(parent));
  if (::mkdir(dir.c_str(), kDirMode) != 0) {
    const int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(os_error(err));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto fd = TRY(open_file(path, O_RDONLY, 0));
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> send_all(int fd, std::string_view bytes, int flags) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  // Never through a link, and never into a FIFO or device, which could hold
  // the open or the write without end.
  auto fd = TRY(open_file(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, mode));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return failf("{} is not a regular file", path.string());
  if (::ftruncate(fd.get(), 0) != 0) return fail(last_os_error());
  TRY(write_all(fd.get(), bytes));
  if (::close(fd.release()) != 0) return fail(last_os_error());
  return {};
}

Result<void> write_file_exclusive(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  auto fd = TRY(open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  auto written = write_all(fd.get(), bytes);
  if (written && ::close(fd.release()) != 0) written = fail(last_os_error());
  if (!written) ::unlink(path.c_str());
  return written;
}

Result<void> flush_dir(const std::filesystem::path& dir) {
  auto fd = TRY(open_file(dir.empty() ? std::filesystem::path(".") : dir, O_RDONLY | O_DIRECTORY, 0));
  return flush_fd(fd.get());
}

std::filesystem::path durable_temp_path(const std::filesystem::path& target) {
  auto temp = target;
  temp.replace_extension("json.tmp");
  return temp;
}

Result<void> write_file_durable(const std::filesystem::path& target, std::string_view bytes,
                                const std::filesystem::path& temp, mode_t mode) {
  const auto step_error = [](DurableStep step) -> Result<void> {
    if (const int err = injected_error(step); err != 0) return fail(os_error(err));
    return {};
  };
  bool temp_created = false;
  const auto attempt = [&]() -> Result<void> {
    TRY(step_error(DurableStep::CreateTemp));
    // A FIFO at the temporary name would hold the open (and the program)
    // until something reads it, and a link there would send the bytes
    // elsewhere: both are refused at once, and left where they are.
    auto fd = TRY(open_file(temp, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, mode));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
    if (!S_ISREG(st.st_mode)) return failf("{} is not a regular file", temp.string());
    if (::ftruncate(fd.get(), 0) != 0) return fail(last_os_error());
    temp_created = true;
    detail::record_durable_step(DurableStep::CreateTemp, temp);
    TRY(step_error(DurableStep::Write));
    TRY(write_all(fd.get(), bytes));
    detail::record_durable_step(DurableStep::Write, temp);
    TRY(step_error(DurableStep::FlushFile));
    TRY(flush_fd(fd.get()));
    if (::close(fd.release()) != 0) return fail(last_os_error());
    TRY(step_error(DurableStep::Rename));
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_os_error());
    temp_created = false;
    detail::record_durable_step(DurableStep::Rename, target);
    TRY(step_error(DurableStep::FlushDir));
    return flush_dir(target.parent_path());
  };
  auto result = attempt();
  if (!result && temp_created) ::unlink(temp.c_str());
  return result;
}

Result<void> replace_with_link(const std::filesystem::path& source, const struct stat& expected,
                               const std::filesystem::path& target, const std::filesystem::path& temp,
                               LinkResult* outcome) {
  const auto copy_instead = [&](Failure failure) -> Result<void> {
    if (outcome) outcome->copy_instead = true;
    return fail(std::move(failure));
  };
  if (const int err = injected_error(DurableStep::CreateTemp); err != 0) return fail(os_error(err));
  struct stat st {};
  // A rename between two names of one file does nothing and would leave temp.
  if (::lstat(target.c_str(), &st) == 0 && st.st_dev == expected.st_dev && st.st_ino == expected.st_ino) return {};
  if (::lstat(temp.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return failf("{} is not a regular file", temp.string());
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(last_os_error());
  }
  // link() makes a second name for the entry itself: a link at source is not
  // followed, and one at temp makes it fail.
  if (::link(source.c_str(), temp.c_str()) != 0) {
    const int err = errno;
    if (err == EXDEV || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS) {
      return copy_instead(os_error(err));
    }
    return fail(os_error(err));
  }
  if (::lstat(temp.c_str(), &st) != 0 || st.st_dev != expected.st_dev || st.st_ino != expected.st_ino) {
    ::unlink(temp.c_str());
    return copy_instead(Failure(fmt::format("{} changed while it was being linked", source.string())));
  }
  detail::record_durable_step(DurableStep::CreateTemp, temp);
  if (const int err = injected_error(DurableStep::Rename); err != 0) {
    ::unlink(temp.c_str());
    return fail(os_error(err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error(err));
  }
  detail::record_durable_step(DurableStep::Rename, target);
  return {};
}

void set_durable_write_fault(DurableFault fault) {
  std::lock_guard lock(fault_mutex);
  durable_fault = std::move(fault);
}

void set_durable_write_recorder(DurableRecorder recorder) {
  std::lock_guard lock(recorder_mutex);
  durable_recorder = std::move(recorder);
}

namespace detail {

bool durable_recorder_set() {
  std::lock_guard lock(recorder_mutex);
  return static_cast<bool>(durable_recorder);
}

void record_durable_step(DurableStep step, const std::filesystem::path& path) {
  std::lock_guard lock(recorder_mutex);
  if (durable_recorder) durable_recorder(step, path);
}

}  // namespace detail

Result<std::vector<std::string>> names_at(int dir) {
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return fail(last_os_error());
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(copy), ::closedir);
  if (!listing) {
    ::close(copy);
    return fail(last_os_error());
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(last_os_error());
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  std::error_code error;
  std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
  if (error) return std::nullopt;
  real = real.lexically_normal();
  if (!real.has_filename() && real != real.root_path()) real = real.parent_path();
  return real;
}

}  // namespace ivra::files

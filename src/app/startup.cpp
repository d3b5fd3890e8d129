#include "app/startup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/text.h"
#include "platform/process_runner.h"

namespace ivra::app {
namespace {

// Filled once before the handlers are installed; read by the handler. It stays
// a process-wide plain buffer because a signal handler can reach nothing
// else safely: no object, no lock, no allocation.
char quit_stamp_path[4096] = {0};

}  // namespace

void prepare_quit_stamp(const std::filesystem::path& temp_dir) {
  const std::string path = (temp_dir / kQuitStampName).string();
  if (path.size() >= sizeof quit_stamp_path) return;
  std::memcpy(quit_stamp_path, path.c_str(), path.size() + 1);
}

namespace {

// Opens the stamp for writing, only ever as a regular file of this user.
// Something else at the name (a link, a FIFO) is replaced where the folder
// lets us remove it; another user's file is left alone. No call here can
// block or allocate, since the signal handler runs this.
int open_stamp_for_writing() {
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(quit_stamp_path, attempt == 0 ? flags : flags | O_EXCL, 0666);
    if (fd >= 0) {
      struct stat info {};
      const bool stat_ok = ::fstat(fd, &info) == 0;
      if (stat_ok && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) return fd;
      ::close(fd);
      if (!stat_ok || S_ISREG(info.st_mode)) return -1;
    } else if (errno != ELOOP && errno != ENXIO) {
      return -1;
    }
    if (attempt == 0 && ::unlink(quit_stamp_path) != 0) return -1;
  }
  return -1;
}

}  // namespace

void write_quit_stamp() {
  if (quit_stamp_path[0] == '\0') return;
  // Only async-signal-safe calls from here on.
  const time_t now = ::time(nullptr);
  char digits[24];
  size_t length = 0;
  unsigned long long value = now > 0 ? static_cast<unsigned long long>(now) : 0;
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < length / 2; ++i) std::swap(digits[i], digits[length - 1 - i]);

  const int fd = open_stamp_for_writing();
  if (fd < 0) return;
  if (::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return;
  }
  size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(fd, digits + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::optional<std::string> read_quit_stamp() {
  if (quit_stamp_path[0] == '\0') return std::nullopt;
  const int fd = ::open(quit_stamp_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      info.st_size <= static_cast<off_t>(kQuitStampMaxBytes)) {
    char buffer[kQuitStampMaxBytes];
    size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      got += static_cast<size_t>(n);
      if (n == 0 || got == sizeof buffer) {
        text.emplace(buffer, got);
        break;
      }
    }
  }
  ::close(fd);
  return text;
}

void stamp_on_signal(int signal_number) {
  write_quit_stamp();
  ::_exit(128 + signal_number);
}

void register_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = stamp_on_signal;
  sigemptyset(&action.sa_mask);
  // One stamp at a time: the other signal waits while a handler runs.
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

std::optional<std::uint64_t> parse_quit_stamp(std::string_view text) {
  return parse_unsigned_decimal(trim(text));
}

void rapid_restart_wait(std::optional<std::string> stamp_text, std::uint64_t now_seconds,
                        const RestartWaitEnv& env) {
  if (!stamp_text) return;
  const auto stamp = parse_quit_stamp(*stamp_text);
  if (!stamp) return;
  const std::uint64_t elapsed = now_seconds > *stamp ? now_seconds - *stamp : 0;
  if (elapsed >= 5) return;
  env.print("[startup] rapid restart detected, waiting up to 6s\n");
  for (int attempt = 1; attempt <= 12; ++attempt) {
    env.sleep(std::chrono::milliseconds(500));
    const auto found = platform::process_runner().run(
        {.argv = {"pgrep", "-f", std::string(web_content_process_name())}});
    if (!found || !found->succeeded()) {
      env.print(fmt::format("[startup] WebKit cleared after {}s\n", attempt * 500 / 1000));
      return;
    }
  }
}

WindowSize main_window_size(double monitor_width_pixels, double /*monitor_height_pixels*/, double scale_factor) {
  const double scale = scale_factor > 0 ? scale_factor : 1.0;
  const double width_points = monitor_width_pixels / scale;
  return {std::clamp(width_points - 96.0, 960.0, 1219.0), 950.0};
}

}  // namespace ivra::app

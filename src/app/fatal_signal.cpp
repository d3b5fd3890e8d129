#include "app/fatal_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <ctime>

#include "base/files.h"

namespace ivra::app {
namespace {

constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<int> log_fd{-1};
std::atomic<long long> utc_offset_ms{0};
std::atomic<bool> already_fatal{false};

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// A small writer into a fixed buffer, with no allocation.
struct Line {
  char* out;
  std::size_t size;
  std::size_t at = 0;
  bool fits = true;
  void put(char c) {
    if (at < size) out[at++] = c;
    else fits = false;
  }
  void text(const char* s) {
    while (*s != '\0') put(*s++);
  }
  void digits(long long value, int width) {
    char reversed[24];
    int n = 0;
    if (value < 0) value = 0;
    do {
      reversed[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 && n < 24);
    for (int i = n; i < width; ++i) put('0');
    while (n > 0) put(reversed[--n]);
  }
};

void write_all_fd(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void on_fatal_signal(int signal_number) {
  if (!already_fatal.exchange(true)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr long long kDayMs = 86'400'000;
    const long long local_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000 + utc_offset_ms.load();
    char line[96];
    const std::size_t length = format_fatal_signal_line(line, sizeof line, signal_number, ((local_ms % kDayMs) + kDayMs) % kDayMs);
    if (length > 0) {
      const int fd = log_fd.load();
      if (fd >= 0) write_all_fd(fd, line, length);
      static constexpr char kPrefix[] = "[node-toggle] ";
      write_all_fd(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
      write_all_fd(STDERR_FILENO, line, length);
    }
  }
  // Ended as the signal ends a process, so that a core dump or a parent's
  // wait sees the signal itself.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

std::size_t format_fatal_signal_line(char* out, std::size_t size, int signal_number, long long local_ms_of_day) {
  Line line{out, size};
  line.put('[');
  line.digits(local_ms_of_day / 3'600'000 % 24, 2);
  line.put(':');
  line.digits(local_ms_of_day / 60'000 % 60, 2);
  line.put(':');
  line.digits(local_ms_of_day / 1000 % 60, 2);
  line.put('.');
  line.digits(local_ms_of_day % 1000, 3);
  line.text("] crash | fatal signal ");
  line.digits(signal_number, 1);
  line.text(" (");
  line.text(signal_name(signal_number));
  line.text(")\n");
  return line.fits ? line.at : 0;
}

void log_fatal_signals_to(const std::string& log_path) {
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, files::kFileMode);
  const int previous = log_fd.exchange(fd);
  if (previous >= 0) ::close(previous);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) utc_offset_ms.store(static_cast<long long>(local.tm_gmtoff) * 1000);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (const int signal_number : kFatalSignals) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace ivra::app

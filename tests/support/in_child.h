#pragma once
// Runs a piece of a test in a child process: to see what a kill leaves on
// disk, or to mount a tmpfs in a mount namespace of the child's own (the
// mounts vanish with the child, and the machine's own mounts are never
// touched).

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace ivra::testing {

struct ChildOutcome {
  bool killed = false;    // ended by SIGKILL
  int exit_code = -1;     // when it exited
  std::string report;     // what body wrote before it ended
};

// Runs body in a forked child; body's text is its report (empty: passed).
inline ChildOutcome run_in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {.report = "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string report = body();
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    outcome.report.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

inline constexpr std::string_view kNoPrivateMounts = "skip: no private mount namespace: ";

// In the child: a mount namespace of its own, with a tmpfs of the given
// options at `at`; an empty result means it is ready.
inline std::string private_tmpfs(const std::filesystem::path& at, const std::string& options) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string(kNoPrivateMounts) + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string(kNoPrivateMounts) + std::strerror(errno);
  }
  std::error_code ignored;
  std::filesystem::create_directories(at, ignored);
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string(kNoPrivateMounts) + std::strerror(errno);
  }
  return {};
}

}  // namespace ivra::testing

#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "base/error.h"
#include "base/unique_fd.h"
#include "platform/replaceable.h"

extern char** environ;

namespace ivra::platform {
namespace {

using Clock = std::chrono::steady_clock;

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
#ifdef __linux__
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error());
#else
  if (::pipe(fds) != 0) return fail(last_os_error());
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The environment for the child: ours with the extra variables replacing or
// joining it.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::map<std::string, std::string> extra;
  for (const auto& [key, value] : spec.extra_env) extra[key] = value;
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string_view::npos && extra.contains(std::string(text.substr(0, eq)))) continue;
    env.emplace_back(text);
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}


// Spawns with the given descriptors as standard input, output and error,
// in a process group of its own and with default signal handling.
Result<pid_t> spawn(const ProcessSpec& spec, int in_fd, int out_fd, int err_fd) {
  if (spec.argv.empty() || spec.argv[0].empty()) return fail(os_error(ENOENT));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigfillset(&default_signals);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &default_signals);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto argv_strings = spec.argv;
  auto env_strings = child_environment(spec);
  auto argv = pointers(argv_strings);
  auto envp = pointers(env_strings);
  pid_t pid = -1;
  const bool search = spec.argv[0].find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                        : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error(rc));
  return pid;
}

// Writes to a pipe without letting a reader that went away raise SIGPIPE in
// this process: the signal is blocked for this thread and a pending one taken.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  const int saved = errno;
  if (n < 0 && saved == EPIPE) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Decodes a wait status into the output.
void record_status(int status, ProcessOutput& output) {
  if (WIFEXITED(status)) {
    output.end = ProcessOutput::End::Exited;
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.end = ProcessOutput::End::Signalled;
    output.signal = WTERMSIG(status);
#ifdef WCOREDUMP
    output.core_dumped = WCOREDUMP(status);
#endif
  }
}

pid_t wait_for(pid_t pid, int* status, int flags) {
  for (;;) {
    const pid_t r = ::waitpid(pid, status, flags);
    if (r >= 0 || errno != EINTR) return r;
  }
}

class SystemProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> run(const ProcessSpec& spec) override {
    auto [out_read, out_write] = TRY(make_pipe());
    auto [err_read, err_write] = TRY(make_pipe());
    UniqueFd in_read, in_write;
    if (spec.stdin_data) {
      auto pipe = TRY(make_pipe());
      in_read = std::move(pipe.first);
      in_write = std::move(pipe.second);
    } else {
      in_read = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!in_read) return fail(last_os_error());
    }
    const pid_t pid = TRY(spawn(spec, in_read.get(), out_write.get(), err_write.get()));
    in_read.reset();
    out_write.reset();
    err_write.reset();

    ProcessOutput output;
    std::string_view pending_input = spec.stdin_data ? std::string_view(*spec.stdin_data) : std::string_view();
    if (in_write) {
      set_nonblocking(in_write.get());
      if (pending_input.empty()) in_write.reset();
    }
    const auto deadline =
        spec.timeout ? std::optional(Clock::now() + *spec.timeout) : std::optional<Clock::time_point>();
    bool reaped = false;
    int status = 0;
    bool timed_out = false;

    while (out_read || err_read || in_write) {
      pollfd fds[3];
      int count = 0;
      int out_index = -1, err_index = -1, in_index = -1;
      if (out_read) out_index = count, fds[count++] = {out_read.get(), POLLIN, 0};
      if (err_read) err_index = count, fds[count++] = {err_read.get(), POLLIN, 0};
      if (in_write) in_index = count, fds[count++] = {in_write.get(), POLLOUT, 0};
      // Wake up now and then to notice a child that ended while something it
      // started still holds the pipes open.
      int wait_ms = 50;
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) {
          timed_out = true;
          break;
        }
        wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
      }
      const int ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready == 0) {
        if (wait_for(pid, &status, WNOHANG) == pid) {
          reaped = true;
          drain(out_read, output.out);
          drain(err_read, output.err);
          break;
        }
        continue;
      }
      if (out_index >= 0 && fds[out_index].revents != 0) read_some(out_read, output.out);
      if (err_index >= 0 && fds[err_index].revents != 0) read_some(err_read, output.err);
      if (in_index >= 0 && fds[in_index].revents != 0) {
        const ssize_t n = write_without_sigpipe(in_write.get(), pending_input);
        if (n > 0) pending_input.remove_prefix(static_cast<size_t>(n));
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending_input.empty() ||
            (fds[in_index].revents & (POLLERR | POLLHUP)) != 0) {
          in_write.reset();
        }
      }
    }

    if (timed_out) {
      ::kill(-pid, SIGKILL);
      wait_for(pid, &status, 0);
      output.end = ProcessOutput::End::TimedOut;
      return output;
    }
    if (!reaped) {
      if (deadline) {
        // The pipes are closed, so the child is normally ending right now:
        // look again soon, then less often, within what is left of the
        // deadline.
        auto pause = std::chrono::microseconds(20);
        while (wait_for(pid, &status, WNOHANG) == 0) {
          if (Clock::now() >= *deadline) {
            ::kill(-pid, SIGKILL);
            wait_for(pid, &status, 0);
            output.end = ProcessOutput::End::TimedOut;
            return output;
          }
          std::this_thread::sleep_for(pause);
          pause = std::min(pause * 2, std::chrono::microseconds(5000));
        }
      } else {
        wait_for(pid, &status, 0);
      }
    }
    record_status(status, output);
    return output;
  }

  Result<pid_t> spawn_detached(const ProcessSpec& spec) override {
    pid_t pid = -1;
    if (spec.inherit_stdio) {
      pid = TRY(spawn(spec, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO));
    } else {
      UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      if (!null_in || !null_out) return fail(last_os_error());
      pid = TRY(spawn(spec, null_in.get(), null_out.get(), null_out.get()));
    }
    std::thread([pid] {
      int status = 0;
      wait_for(pid, &status, 0);
    }).detach();
    return pid;
  }

 private:
  static void read_some(UniqueFd& fd, std::string& sink) {
    char buffer[65536];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.reset();
    }
  }

  static void drain(UniqueFd& fd, std::string& sink) {
    if (!fd) return;
    set_nonblocking(fd.get());
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      sink.append(buffer, static_cast<size_t>(n));
    }
    fd.reset();
  }
};

}  // namespace

ProcessRunner& system_process_runner() {
  static SystemProcessRunner runner;
  return runner;
}

namespace {
Replaceable<ProcessRunner, system_process_runner> g_runner;
}  // namespace

ProcessRunner& process_runner() { return g_runner.get(); }
void set_process_runner_for_testing(ProcessRunner* runner) { g_runner.replace(runner); }

}  // namespace ivra::platform

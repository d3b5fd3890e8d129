#include "platform/process_match.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/fake_process_runner.h"
#include "support/temp_dir.h"

namespace ivra::testing {
namespace {

namespace fs = std::filesystem;
using platform::find_processes_exact;

// A copy of sleep under a name longer than the 15 characters the kernel keeps.
struct Sleeper {
  Sleeper(const fs::path& dir, const std::string& name, bool as_nobody = false) {
    path = dir / name;
    fs::copy_file("/bin/sleep", path);
    ::chmod(path.c_str(), 0755);
    pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
      if (as_nobody) {
        ::execl("/usr/bin/setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", path.c_str(), "30",
                static_cast<char*>(nullptr));
      }
      ::execl(path.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until it runs its own executable.
    for (int i = 0; i < 100 && !running; ++i) {
      std::error_code ignored;
      running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored) == path;
      if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Sleeper() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  fs::path path;
  pid_t pid = -1;
  bool running = false;
};

TEST(ProcessMatch, TheWholeNameOfTheCurrentUsersProcessesCounts) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string name = "ivra-exact-match-" + std::to_string(::getpid());
  Sleeper exact(dir.path(), name);
  Sleeper longer(dir.path(), name + "-longer");
  if (exact.pid < 0 || longer.pid < 0) GTEST_SKIP() << "fork failed: " << std::strerror(errno);
  ASSERT_TRUE(exact.running && longer.running);
  EXPECT_EQ(find_processes_exact(name), std::vector<pid_t>{exact.pid});
  EXPECT_TRUE(find_processes_exact(name.substr(0, 15)).empty());

  auto matcher = platform::make_proc_process_matcher();
  EXPECT_TRUE(*matcher->is_running(name));
  ASSERT_TRUE(matcher->kill_all(name));
  int status = 0;
  ASSERT_EQ(::waitpid(exact.pid, &status, 0), exact.pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(*matcher->is_running(name));
  EXPECT_TRUE(*matcher->is_running(name + "-longer"));
}

TEST(ProcessMatch, OtherUsersProcessesAreNotTouched) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string name = "ivra-other-user-" + std::to_string(::getpid());
  Sleeper other(dir.path(), name, true);
  if (other.pid < 0) GTEST_SKIP() << "fork failed: " << std::strerror(errno);
  // Without a process of the other user there is nothing to leave alone.
  if (!other.running) GTEST_SKIP() << "nobody cannot run a program from " << dir.path() << " (a parent is closed to it)";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(find_processes_exact(name).empty());
  auto matcher = platform::make_proc_process_matcher();
  ASSERT_TRUE(matcher->kill_all(name));
  EXPECT_EQ(::kill(other.pid, 0), 0);
}

TEST(ProcessMatch, PgrepAndPkillOnMacos) {
  FakeProcessRunner runner([](const platform::ProcessSpec& call) -> Result<platform::ProcessOutput> {
    if (call.argv[2] == "missing-tool") return fail("No such file or directory (os error 2)");
    return FakeProcessRunner::exited(call.argv[2] == "running" ? 0 : 1);
  });
  ScopedProcessRunner scoped(runner);
  auto matcher = platform::make_pgrep_process_matcher();
  EXPECT_TRUE(*matcher->is_running("running"));
  EXPECT_FALSE(*matcher->is_running("stopped"));
  EXPECT_FALSE(matcher->is_running("missing-tool").has_value());
  EXPECT_TRUE(matcher->kill_all("ivra-node-hotkeyd"));
  const auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"pgrep", "-x", "running"}));
  EXPECT_EQ(calls[3].argv, (std::vector<std::string>{"pkill", "-x", "ivra-node-hotkeyd"}));
}

}  // namespace
}  // namespace ivra::testing

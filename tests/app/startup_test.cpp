#include "app/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "support/fake_process_runner.h"
#include "support/temp_dir.h"

namespace ivra::app {
namespace {

using testing::FakeProcessRunner;
using testing::read_text;
using testing::ScopedProcessRunner;
using testing::TempDir;

TEST(QuitStamp, ParsesOnlyPlainDecimalSeconds) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"1700000000", 1700000000},
      {" 42\n", 42},
      {"+7", 7},
      {"++7", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1e3", std::nullopt},
      {"12ab", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_quit_stamp(text), expected) << '"' << text << '"';
}

struct WaitRun {
  std::string printed;
  int sleeps = 0;
  size_t pgrep_calls = 0;
};

// Runs the wait with pgrep finding web-content processes on the first
// `found_for` attempts (or failing to start when found_for is -1).
WaitRun run_wait(std::optional<std::string> stamp, std::uint64_t now, int found_for) {
  int calls = 0;
  FakeProcessRunner runner([&](const platform::ProcessSpec&) -> Result<platform::ProcessOutput> {
    if (found_for < 0) return fail("No such file or directory (os error 2)");
    const bool found = ++calls <= found_for;
    return FakeProcessRunner::exited(found ? 0 : 1, found ? "4242\n" : "");
  });
  ScopedProcessRunner scoped(runner);
  WaitRun run;
  rapid_restart_wait(stamp, now, {.sleep = [&](std::chrono::milliseconds d) {
                                    EXPECT_EQ(d.count(), 500);
                                    ++run.sleeps;
                                  },
                                  .print = [&](std::string_view text) { run.printed += text; }});
  run.pgrep_calls = runner.calls().size();
  for (const auto& call : runner.calls()) {
    EXPECT_EQ(call.argv, (std::vector<std::string>{"pgrep", "-f", std::string(web_content_process_name())}));
  }
  return run;
}

TEST(RapidRestart, WaitsOnlyAfterARecentQuit) {
  const std::string waiting = "[startup] rapid restart detected, waiting up to 6s\n";
  struct Case {
    const char* name;
    std::optional<std::string> stamp;
    std::uint64_t now;
    int found_for;
    std::string printed;
    int sleeps;
  };
  const std::vector<Case> cases = {
      {"no stamp", std::nullopt, 1000, 0, "", 0},
      {"old stamp", "995", 1000, 0, "", 0},
      {"unreadable stamp", "abc", 1000, 0, "", 0},
      {"cleared at once", "997", 1000, 0, waiting + "[startup] WebKit cleared after 0s\n", 1},
      {"cleared at the fourth check", "997", 1000, 3, waiting + "[startup] WebKit cleared after 2s\n", 4},
      {"cleared at the second check", "997", 1000, 1, waiting + "[startup] WebKit cleared after 1s\n", 2},
      {"future stamp counts as now", "2000", 1000, 0, waiting + "[startup] WebKit cleared after 0s\n", 1},
      {"pgrep missing", "+999", 1000, -1, waiting + "[startup] WebKit cleared after 0s\n", 1},
      {"never cleared", "999", 1000, 12, waiting, 12},
  };
  for (const auto& c : cases) {
    const auto run = run_wait(c.stamp, c.now, c.found_for);
    EXPECT_EQ(run.printed, c.printed) << c.name;
    EXPECT_EQ(run.sleeps, c.sleeps) << c.name;
    EXPECT_EQ(run.pgrep_calls, static_cast<size_t>(c.sleeps)) << c.name;
  }
}

TEST(MainWindow, WidthFollowsTheMonitorWithinItsBounds) {
  struct Case {
    double width_pixels, scale, expected_width;
  };
  for (const auto& c : std::vector<Case>{{1440, 1, 1219}, {1024, 1, 960}, {1200, 1, 1104}, {2880, 2, 1219},
                                         {2400, 2, 1104}, {1315, 1, 1219}, {1314, 1, 1218}, {3840, 1, 1219}}) {
    const auto size = main_window_size(c.width_pixels, 900 * c.scale, c.scale);
    EXPECT_EQ(size.width, c.expected_width) << c.width_pixels << "@" << c.scale;
    EXPECT_EQ(size.height, 950);
  }
}

TEST(QuitStamp, IsWrittenWithoutFollowingALink) {
  TempDir dir;
  testing::write_text(dir / "victim", "keep me");
  std::filesystem::create_symlink(dir / "victim", dir / std::string(kQuitStampName));
  prepare_quit_stamp(dir.path());
  const auto before = static_cast<std::uint64_t>(::time(nullptr));
  write_quit_stamp();
  EXPECT_EQ(read_text(dir / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / std::string(kQuitStampName)));
  const auto stamp = parse_quit_stamp(read_text(dir / std::string(kQuitStampName)));
  ASSERT_TRUE(stamp.has_value());
  EXPECT_GE(*stamp, before);
  EXPECT_LE(*stamp, before + 2);
  // A second write replaces the first whole.
  write_quit_stamp();
  EXPECT_EQ(read_text(dir / std::string(kQuitStampName)).find_first_not_of("0123456789"), std::string::npos);
}

TEST(QuitStamp, SignalsEndTheProcessWith128PlusTheSignal) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    TempDir dir;
    const pid_t child = ::fork();
    if (child < 0) GTEST_SKIP() << "fork failed: " << std::strerror(errno);
    if (child == 0) {
      prepare_quit_stamp(dir.path());
      register_signal_handlers();
      ::raise(signal_number);
      ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
    const auto stamp = parse_quit_stamp(read_text(dir / std::string(kQuitStampName)));
    ASSERT_TRUE(stamp.has_value());
    EXPECT_LE(static_cast<std::uint64_t>(::time(nullptr)) - *stamp, 2u);
  }
}

}  // namespace
}  // namespace ivra::app

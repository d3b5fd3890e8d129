#include "app/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "support/fake_process_runner.h"
#include "support/fifo_watchdog.h"
#include "support/temp_dir.h"

namespace ivra::app {
namespace {

using testing::FakeProcessRunner;
using testing::FifoWatchdog;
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

namespace ivra::app {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// What may lie at the stamp's name when the program reads or writes it.
enum class Planted { Nothing, OwnFile, Link, Fifo, FifoWithReader, Folder, LongFile, OtherUsersFile };

class PlantedStamp {
 public:
  // False from planted() when the entry needs root and this is not root.
  explicit PlantedStamp(Planted what) : what_(what) {
    testing::write_text(victim(), "1700000000");
    ok_ = plant();
    prepare_quit_stamp(dir_.path());
  }
  ~PlantedStamp() {
    if (reader_ >= 0) ::close(reader_);
  }
  bool planted() const { return ok_; }
  fs::path stamp() const { return dir_ / std::string(kQuitStampName); }
  fs::path victim() const { return dir_ / "victim"; }

  // The stamp's state without ever opening a FIFO: "file:<text>", "link",
  // "fifo", "folder", or "none"; "other:" for another user's file.
  std::string state() const {
    struct stat info {};
    if (::lstat(stamp().c_str(), &info) != 0) return "none";
    if (S_ISLNK(info.st_mode)) return "link";
    if (S_ISFIFO(info.st_mode)) return "fifo";
    if (S_ISDIR(info.st_mode)) return "folder";
    return (info.st_uid == ::geteuid() ? "file:" : "other:") + read_text(stamp());
  }

 private:
  bool plant() {
    switch (what_) {
      case Planted::Nothing:
        return true;
      case Planted::OwnFile:
        testing::write_text(stamp(), " 1700000000\n");
        return true;
      case Planted::Link:
        fs::create_symlink(victim(), stamp());
        return true;
      case Planted::Fifo:
        return ::mkfifo(stamp().c_str(), 0666) == 0;
      case Planted::FifoWithReader:
        if (::mkfifo(stamp().c_str(), 0666) != 0) return false;
        reader_ = ::open(stamp().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return reader_ >= 0;
      case Planted::Folder:
        fs::create_directory(stamp());
        return true;
      case Planted::LongFile:
        testing::write_text(stamp(), "1700000000" + std::string(kQuitStampMaxBytes - 9, ' '));
        return true;
      case Planted::OtherUsersFile:
        testing::write_text(stamp(), "1700000000");
        return ::geteuid() == 0 && ::chown(stamp().c_str(), kNobody, kNobody) == 0;
    }
    return false;
  }

  Planted what_;
  TempDir dir_;
  int reader_ = -1;
  bool ok_ = false;
};

TEST(QuitStamp, IsReadOnlyFromARegularFileOfThisUserAndNeverWaits) {
  struct Case {
    const char* label;
    Planted what;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"no stamp", Planted::Nothing, std::nullopt},
      {"our own file", Planted::OwnFile, " 1700000000\n"},
      {"a link to a file", Planted::Link, std::nullopt},
      {"a FIFO", Planted::Fifo, std::nullopt},
      {"a folder", Planted::Folder, std::nullopt},
      {"longer than the cap", Planted::LongFile, std::nullopt},
      {"another user's file", Planted::OtherUsersFile, std::nullopt},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PlantedStamp planted(c.what);
    if (!planted.planted()) {
      skipped = true;
      continue;
    }
    FifoWatchdog watchdog({planted.stamp()});
    EXPECT_EQ(read_quit_stamp(), c.text);
    EXPECT_FALSE(watchdog.fired()) << "the read waited on a FIFO";
  }
  // Exactly the cap still reads.
  PlantedStamp at_cap(Planted::Nothing);
  testing::write_text(at_cap.stamp(), "1700000000" + std::string(kQuitStampMaxBytes - 10, ' '));
  EXPECT_EQ(read_quit_stamp().value_or("").size(), kQuitStampMaxBytes);
  if (skipped) GTEST_SKIP() << "another user's file needs root to plant";
}

// Runs the signal path in a child: SIGTERM with the stamp prepared. The
// child's exit status, or nothing when it was still running after 5 s.
std::optional<int> terminate_child_with_stamp(const fs::path& dir) {
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    prepare_quit_stamp(dir);
    register_signal_handlers();
    ::raise(SIGTERM);
    ::_exit(0);  // not reached
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(QuitStamp, TheSignalPathWritesOnlyARegularFileOfThisUserAndNeverBlocks) {
  struct Case {
    const char* label;
    Planted what;
    bool stamped;  // else the entry stays as it was
    std::string left;
  };
  const std::vector<Case> cases = {
      {"no stamp", Planted::Nothing, true, ""},
      {"our own file", Planted::OwnFile, true, ""},
      {"a link to a file", Planted::Link, true, ""},
      {"a FIFO nobody reads", Planted::Fifo, true, ""},
      {"a FIFO someone reads", Planted::FifoWithReader, true, ""},
      {"a folder", Planted::Folder, false, "folder"},
      {"another user's file", Planted::OtherUsersFile, false, "other:1700000000"},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PlantedStamp planted(c.what);
    if (!planted.planted()) {
      skipped = true;
      continue;
    }
    const auto before = static_cast<std::uint64_t>(::time(nullptr));
    const auto code = terminate_child_with_stamp(planted.stamp().parent_path());
    ASSERT_TRUE(code.has_value()) << "the signal handler blocked";
    EXPECT_EQ(*code, 128 + SIGTERM);
    EXPECT_EQ(read_text(planted.victim()), "1700000000");
    if (!c.stamped) {
      EXPECT_EQ(planted.state(), c.left);
      continue;
    }
    const std::string state = planted.state();
    ASSERT_TRUE(state.starts_with("file:")) << state;
    const auto stamp = parse_quit_stamp(state.substr(5));
    ASSERT_TRUE(stamp.has_value()) << state;
    EXPECT_GE(*stamp, before);
    EXPECT_LE(*stamp, before + 2);
    EXPECT_EQ(state.substr(5).find_first_not_of("0123456789"), std::string::npos) << state;
  }
  if (skipped) GTEST_SKIP() << "another user's file needs root to plant";
}

}  // namespace
}  // namespace ivra::app

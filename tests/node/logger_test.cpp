#include "node/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "node/paths.h"
#include "node/service.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace ivra::node {
namespace {

using namespace std::chrono;
using testing::read_text;
using testing::TempDir;

// Runs each test in UTC with a temporary home and a node toggle on a fixed
// clock whose log is not opened yet.
class NodeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    platform::paths::set_roots_for_testing({.home = home_.path()});
    start_process();
  }
  void TearDown() override {
    nt_.reset();
    platform::paths::set_roots_for_testing({});
  }
  // A fresh node toggle, as in a new run of the program.
  void start_process() {
    nt_.reset();
    nt_ = std::make_unique<NodeToggle>(NodeToggle::Seams{
        .clock = [] { return system_clock::time_point(hours(9) + minutes(5) + seconds(7) + milliseconds(42)); }});
  }
  NodeToggle& nt() { return *nt_; }
  std::filesystem::path log_file() const { return std::filesystem::path(paths::app_support_dir()) / "nodetoggle.log"; }

  TempDir home_;
  std::unique_ptr<NodeToggle> nt_;
};

// The data folder lies beside the program's other data under the XDG data
// folder; the legacy folder is that folder's "ZENTO+"; nothing under ~/Library.
TEST_F(NodeLog, FoldersLieUnderTheXdgDataFolder) {
  const std::string home = home_.path().string();
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string saved_value = saved ? saved : "";
  struct Case {
    const char* xdg_data_home;
    std::string data;
    std::string legacy;
  };
  const Case cases[] = {
      {nullptr, home + "/.local/share/com.ivra.plugin-manager/ZENTO+", home + "/.local/share/ZENTO+"},
      {"relative/data", home + "/.local/share/com.ivra.plugin-manager/ZENTO+", home + "/.local/share/ZENTO+"},
      {"/srv/data", "/srv/data/com.ivra.plugin-manager/ZENTO+", "/srv/data/ZENTO+"},
  };
  for (const auto& c : cases) {
    if (c.xdg_data_home) {
      ::setenv("XDG_DATA_HOME", c.xdg_data_home, 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(paths::app_support_dir(), c.data);
    EXPECT_EQ(paths::legacy_support_dir(), c.legacy);
  }
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(NodeLog, WithoutHomeTheHomeComesFromThePasswordDatabase) {
  platform::paths::set_roots_for_testing({});
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";
  ::unsetenv("HOME");
  const std::string dir = paths::app_support_dir();
  if (saved) ::setenv("HOME", saved_home.c_str(), 1);
  EXPECT_FALSE(dir.starts_with("/tmp/"));
  EXPECT_TRUE(dir.ends_with("/com.ivra.plugin-manager/ZENTO+"));
  EXPECT_EQ(dir.front(), '/');
}

TEST_F(NodeLog, InitWritesTheHeaderAndTheInitLine) {
  logger::init(nt());
  logger::log(nt(), "startup", "IVRA Manager launched");
  EXPECT_EQ(read_text(log_file()),
            "[09:05:07.042] === IVRA Node Toggle (IVRA desktop shell) v0.1.0 ===\n"
            "[09:05:07.042] init | Logger initialised\n"
            "[09:05:07.042] startup | IVRA Manager launched\n");
}

TEST_F(NodeLog, TwoRunsAppendToOneFile) {
  logger::init(nt());
  logger::log(nt(), "a", "first run");
  start_process();
  logger::init(nt());
  const std::string text = read_text(log_file());
  EXPECT_EQ(text,
            "[09:05:07.042] === IVRA Node Toggle (IVRA desktop shell) v0.1.0 ===\n"
            "[09:05:07.042] init | Logger initialised\n"
            "[09:05:07.042] a | first run\n"
            "[09:05:07.042] === IVRA Node Toggle (IVRA desktop shell) v0.1.0 ===\n"
            "[09:05:07.042] init | Logger initialised\n");
}

TEST_F(NodeLog, BeforeInitNothingIsWrittenToDisk) {
  ::testing::internal::CaptureStderr();
  logger::log(nt(), "presets_save", "multi\nline");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[node-toggle] [09:05:07.042] presets_save | multi\\nline\n");
  EXPECT_FALSE(std::filesystem::exists(paths::app_support_dir()));
}

// A message or a name in it never starts a line of its own: a preset or a
// group named with a line feed cannot forge a line of the log.
TEST_F(NodeLog, MessagesWithControlCharactersStayOneLine) {
  logger::init(nt());
  ::testing::internal::CaptureStderr();
  logger::log(nt(), "api_query_raw", "line one\nline two");
  logger::log(nt(), "presets_save", "Saved 'x\n[09:05:07.042] sd_api | p=forged' \r\x1b[2K");
  logger::log(nt(), "tag\nforged", "m");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string lines = "[09:05:07.042] api_query_raw | line one\\nline two\n"
                            "[09:05:07.042] presets_save | Saved 'x\\n[09:05:07.042] sd_api | p=forged' \\r\\x1b[2K\n"
                            "[09:05:07.042] tag\\nforged | m\n";
  const std::string text = read_text(log_file());
  EXPECT_TRUE(text.ends_with(lines)) << text;
  EXPECT_EQ(err, "[node-toggle] [09:05:07.042] api_query_raw | line one\\nline two\n"
                 "[node-toggle] [09:05:07.042] presets_save | Saved 'x\\n[09:05:07.042] sd_api | p=forged' \\r\\x1b[2K\n"
                 "[node-toggle] [09:05:07.042] tag\\nforged | m\n");
}

TEST_F(NodeLog, AFolderThatCannotBeCreatedLeavesStandardErrorOnly) {
  // A file where the "Library" folder should be makes the data folder impossible.
  testing::write_text(home_ / "Library", "in the way");
  ::testing::internal::CaptureStderr();
  logger::init(nt());
  logger::log(nt(), "sd_api", "still reported");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[node-toggle] [09:05:07.042] init | Logger initialised\n"), std::string::npos);
  EXPECT_NE(err.find("sd_api | still reported"), std::string::npos);
  EXPECT_EQ(read_text(home_ / "Library"), "in the way");
}

TEST(NodeLogFormat, ApiMessagesJoinThePartsGiven) {
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {"x", "", "", "p=x"},
      {"", "y", "", "r=y"},
      {"x", "", "z", "p=x | e=z"},
      {"x", "y", "z", "p=x | r=y | e=z"},
      {"", "", "", ""},
  };
  for (const auto& [p, r, e, expected] : cases) EXPECT_EQ(logger::api_message(p, r, e), expected);
}

TEST(NodeLogFormat, TimeStampsTruncateMillisecondsAndClampBefore1970) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const auto at = [](nanoseconds since_epoch) { return system_clock::time_point(duration_cast<system_clock::duration>(since_epoch)); };
  EXPECT_EQ(logger::time_stamp(at(hours(9) + minutes(5) + seconds(7) + milliseconds(42))), "09:05:07.042");
  EXPECT_EQ(logger::time_stamp(at(hours(23) + minutes(59) + seconds(59) + nanoseconds(999'999'999))), "23:59:59.999");
  EXPECT_EQ(logger::time_stamp(at(-hours(5))), "00:00:00.000");
  ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  ::tzset();
  EXPECT_EQ(logger::time_stamp(at(-hours(5))), "02:00:00.000");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

}  // namespace
}  // namespace ivra::node

#include "app/fatal_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace ivra::app {
namespace {

TEST(FatalSignalLine, IsOneLogLineInTheLogsFormat) {
  struct Case {
    int signal_number;
    long long ms_of_day;
    const char* line;
  } cases[] = {
      {SIGSEGV, 0, "[00:00:00.000] crash | fatal signal 11 (SIGSEGV)\n"},
      {SIGABRT, 13 * 3'600'000LL + 5 * 60'000 + 9'042, "[13:05:09.042] crash | fatal signal 6 (SIGABRT)\n"},
      {SIGBUS, 86'399'999, "[23:59:59.999] crash | fatal signal 7 (SIGBUS)\n"},
  };
  for (const Case& c : cases) {
    char out[96];
    const std::size_t length = format_fatal_signal_line(out, sizeof out, c.signal_number, c.ms_of_day);
    EXPECT_EQ(std::string(out, length), c.line);
  }
  char small[10];
  EXPECT_EQ(format_fatal_signal_line(small, sizeof small, SIGSEGV, 0), 0u);
}

// The test's own folder, made with mkdtemp and removed with what is in it.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ivra-fatal-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FatalSignalDeathTest, LeavesOneLineInTheLogAndEndsByTheSignal) {
  for (const int signal_number : {SIGSEGV, SIGABRT}) {
    TempFolder folder;
    const auto log = folder.path / "nodetoggle.log";
    { std::ofstream(log) << "[10:00:00.000] startup | IVRA Manager launched\n"; }
    EXPECT_EXIT(
        {
          log_fatal_signals_to(log.string());
          ::raise(signal_number);
        },
        testing::KilledBySignal(signal_number), "crash \\| fatal signal");
    const std::string text = read_text(log);
    const std::regex expected(R"(\[10:00:00\.000\] startup \| IVRA Manager launched\n\[\d\d:\d\d:\d\d\.\d{3}\] crash \| fatal signal \d+ \(SIG[A-Z]+\)\n)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
  }
}

}  // namespace
}  // namespace ivra::app

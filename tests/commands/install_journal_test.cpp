#include "commands/install_journal.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include "commands/manifest.h"
#include "data_folder_fixture.h"
#include "support/durable_steps.h"

namespace ivra::commands {
namespace {

using testing::DataFolderTest;
using testing::kIdentifier;
using testing::write_text;

class InstallJournalTest : public DataFolderTest {
 protected:
  std::filesystem::path temp_dir_path() const { return temp().path(); }
};

TEST_F(InstallJournalTest, OneRecordPerPluginUntilItIsRemoved) {
  EXPECT_EQ(list_install_journals(kIdentifier).value(), std::vector<std::string>{});
  ASSERT_TRUE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a","n":1})").has_value());
  ASSERT_TRUE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a","n":2})").has_value());
  // An id that is a path names no file by itself.
  ASSERT_TRUE(write_install_journal(kIdentifier, "../../b", R"({"pluginId":"../../b"})").has_value());
  auto entries = list_install_journals(kIdentifier).value();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{R"({"pluginId":"../../b"})", R"({"pluginId":"a","n":2})"}));
  for (const auto& e : std::filesystem::directory_iterator(data_dir())) {
    EXPECT_TRUE(e.path().filename() == "install-journal" || e.path().filename() == "temp" ||
                e.path().filename() == "downloads" || e.path().filename() == "update-backups")
        << e.path();
  }

  ASSERT_TRUE(remove_install_journal(kIdentifier, "a").has_value());
  ASSERT_TRUE(remove_install_journal(kIdentifier, "a").has_value());
  EXPECT_EQ(list_install_journals(kIdentifier).value(), std::vector<std::string>{R"({"pluginId":"../../b"})"});
}

TEST_F(InstallJournalTest, RefusesWhatIsNotOneRecordAndSkipsFilesThatAreNot) {
  EXPECT_EQ(write_install_journal(kIdentifier, "a", "[1]").error(), "Invalid install journal entry: must be a JSON object");
  EXPECT_EQ(write_install_journal(kIdentifier, "", "{}").error(), "Install journal needs a plugin id");
  write_text(install_journal_dir(kIdentifier) / "torn.json", R"({"pluginId":)");
  write_text(install_journal_dir(kIdentifier) / "x.json.tmp", "{}");
  EXPECT_EQ(list_install_journals(kIdentifier).value(), std::vector<std::string>{});
}

// A journal survives a power cut: it is flushed under a temporary name,
// renamed into place and its folder flushed, and the folder's own entry in
// the data folder is flushed when the folder is first made.
TEST_F(InstallJournalTest, AJournalIsOnDiskBeforeTheCommandAnswers) {
  const auto dir = install_journal_dir(kIdentifier);
  const auto name = manifest_revision("a") + ".json";
  const auto flushed = [](const std::filesystem::path& folder) {
    return testing::durable_step_line(files::DurableStep::FlushDir, folder);
  };
  const auto written = testing::durable_write_steps(dir / name, dir / (name + ".tmp"));
  auto first = written;
  first.insert(first.begin(), flushed(data_dir()));
  struct Case {
    const char* label;
    std::function<bool()> run;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"the first journal makes the folder", [] { return write_install_journal(kIdentifier, "a", "{}").has_value(); }, first},
      {"a later journal", [] { return write_install_journal(kIdentifier, "a", R"({"n":2})").has_value(); }, written},
      {"a removed journal", [] { return remove_install_journal(kIdentifier, "a").has_value(); }, {flushed(dir)}},
  };
  std::filesystem::remove_all(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::DurableSteps steps;
    ASSERT_TRUE(c.run());
    EXPECT_EQ(steps.lines(), c.steps);
  }
}

// Whatever an earlier run or someone else left at the temporary name (a FIFO
// that would block an open, a link to a file of the user's) is never opened.
TEST_F(InstallJournalTest, TheTemporaryFileIsAlwaysANewFile) {
  const auto dir = install_journal_dir(kIdentifier);
  const auto temp = dir / (manifest_revision("a") + ".json.tmp");
  const auto victim = temp_dir_path() / "victim.txt";
  struct Case {
    const char* label;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(temp.c_str(), 0666), 0); }},
      {"a link to the user's file", [&] { std::filesystem::create_symlink(victim, temp); }},
      {"a half-written file", [&] { write_text(temp, R"({"half":)"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write_text(victim, "the user's");
    c.plant();
    ASSERT_TRUE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a"})").has_value());
    EXPECT_EQ(list_install_journals(kIdentifier).value(), std::vector<std::string>{R"({"pluginId":"a"})"});
    EXPECT_EQ(testing::read_text(victim), "the user's");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
  }
}

}  // namespace
}  // namespace ivra::commands

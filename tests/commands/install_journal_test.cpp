#include "commands/install_journal.h"

#include <gtest/gtest.h>

#include "data_folder_fixture.h"

namespace ivra::commands {
namespace {

using testing::DataFolderTest;
using testing::kIdentifier;
using testing::write_text;

class InstallJournalTest : public DataFolderTest {};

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

}  // namespace
}  // namespace ivra::commands

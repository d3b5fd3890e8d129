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
  const auto lease = open_install_lease("main", "");
  const auto held = [&](std::string text) { return text.substr(0, text.size() - 1) + R"(,"lease":")" + lease + R"("})"; };
  EXPECT_EQ(list_install_journals(kIdentifier, lease).value().journals, std::vector<std::string>{});
  ASSERT_TRUE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a","n":1})", lease).has_value());
  ASSERT_TRUE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a","n":2})", lease).has_value());
  // An id that is a path names no file by itself.
  ASSERT_TRUE(write_install_journal(kIdentifier, "../../b", R"({"pluginId":"../../b"})", lease).has_value());
  auto entries = list_install_journals(kIdentifier, lease).value().journals;
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{held(R"({"pluginId":"../../b"})"), held(R"({"pluginId":"a","n":2})")}));
  for (const auto& e : std::filesystem::directory_iterator(data_dir())) {
    EXPECT_TRUE(e.path().filename() == "install-journal" || e.path().filename() == "temp" ||
                e.path().filename() == "downloads" || e.path().filename() == "update-backups")
        << e.path();
  }

  ASSERT_TRUE(remove_install_journal(kIdentifier, "a", lease).has_value());
  ASSERT_TRUE(remove_install_journal(kIdentifier, "a", lease).has_value());
  EXPECT_EQ(list_install_journals(kIdentifier, lease).value().journals,
            std::vector<std::string>{held(R"({"pluginId":"../../b"})")});
}

TEST_F(InstallJournalTest, RefusesWhatIsNotOneRecordAndNamesFilesThatAreNot) {
  const auto lease = open_install_lease("main", "");
  EXPECT_EQ(write_install_journal(kIdentifier, "a", "[1]", lease).error(),
            "Invalid install journal entry: must be a JSON object");
  EXPECT_EQ(write_install_journal(kIdentifier, "", "{}", lease).error(), "Install journal needs a plugin id");
  EXPECT_EQ(write_install_journal(kIdentifier, "a", "{}", "").error(), "Install journal needs a lease");
  const auto torn = install_journal_dir(kIdentifier) / "torn.json";
  write_text(torn, R"({"pluginId":)");
  write_text(install_journal_dir(kIdentifier) / "x.json.tmp", "{}");
  const auto listed = list_install_journals(kIdentifier, lease).value();
  EXPECT_EQ(listed.journals, std::vector<std::string>{});
  EXPECT_EQ(listed.refused, std::vector<std::string>{torn.string() + " (it is not one whole record)"});
  EXPECT_EQ(testing::read_text(torn), R"({"pluginId":)");
}

// Who may act on a record: the transaction that wrote it while its page
// lives, then whichever recovery lists it, and nobody else.
TEST_F(InstallJournalTest, ARecordIsActedOnOnlyByTheLeaseThatHoldsIt) {
  const auto install = open_install_lease("ivra-popout-plugin-detail", "a");
  const auto recovery = open_install_lease("main", "");
  const auto other = open_install_lease("main", "");
  ASSERT_TRUE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a"})", install).has_value());
  const auto path = install_journal_dir(kIdentifier) / (manifest_revision("a") + ".json");
  const auto as_written = testing::read_text(path);

  // While its page lives, the install is its own.
  EXPECT_EQ(list_install_journals(kIdentifier, recovery).value().journals, std::vector<std::string>{});
  EXPECT_EQ(list_install_journals(kIdentifier, recovery).value().live, std::vector<std::string>{"a"});
  EXPECT_TRUE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a"})", other)
                  .error()
                  .message.ends_with("an earlier install of a is not finished or undone yet"));
  EXPECT_FALSE(remove_install_journal(kIdentifier, "a", recovery).has_value());
  EXPECT_EQ(testing::read_text(path), as_written);

  // Its window reloads: the next recovery takes the record over, for good.
  end_install_leases_of("ivra-popout-plugin-detail");
  const auto listed = list_install_journals(kIdentifier, recovery).value();
  EXPECT_EQ(listed.live, std::vector<std::string>{});
  const auto taken = listed.journals;
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], R"({"pluginId":"a","lease":")" + recovery + R"("})");
  EXPECT_EQ(testing::read_text(path), taken[0]);
  EXPECT_FALSE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a","n":2})", install).has_value());
  EXPECT_FALSE(remove_install_journal(kIdentifier, "a", install).has_value());
  // A new install of the same add-on never begins over it.
  EXPECT_FALSE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a","n":3})", other).has_value());
  EXPECT_EQ(testing::read_text(path), taken[0]);
  ASSERT_TRUE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a","outcome":"o"})", recovery).has_value());
  ASSERT_TRUE(remove_install_journal(kIdentifier, "a", recovery).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a"})", other).has_value());

  // An install that has ended is no longer live.
  const auto again = open_install_lease("ivra-popout-plugin-detail", "b");
  ASSERT_TRUE(write_install_journal(kIdentifier, "b", R"({"pluginId":"b"})", again).has_value());
  EXPECT_EQ(list_install_journals(kIdentifier, recovery).value().live, std::vector<std::string>{"b"});
  ASSERT_TRUE(remove_install_journal(kIdentifier, "b", again).has_value());
  EXPECT_EQ(list_install_journals(kIdentifier, recovery).value().live, std::vector<std::string>{});
}

// A record with no lease (or one of an earlier process) is interrupted: any
// recovery may take it, and a reloaded recovery takes it from the first.
TEST_F(InstallJournalTest, EveryRecoveryAfterAReloadGetsTheInterruptedRecords) {
  write_text(install_journal_dir(kIdentifier) / (manifest_revision("a") + ".json"), R"({"pluginId":"a"})");
  write_text(install_journal_dir(kIdentifier) / (manifest_revision("b") + ".json"),
             R"({"pluginId":"b","lease":"0123456789abcdef0123456789abcdef"})");
  for (int reload = 0; reload < 3; ++reload) {
    SCOPED_TRACE(reload);
    const auto lease = open_install_lease("main", "");
    EXPECT_EQ(list_install_journals(kIdentifier, lease).value().journals.size(), 2u);
    end_install_leases_of("main");
  }
}

// A journal survives a power cut: it is flushed under a temporary name,
// renamed into place and its folder flushed, and the folder's own entry in
// the data folder is flushed when the folder is first made.
TEST_F(InstallJournalTest, AJournalIsOnDiskBeforeTheCommandAnswers) {
  const auto dir = install_journal_dir(kIdentifier);
  const auto name = manifest_revision("a") + ".json";
  const auto lease = open_install_lease("main", "");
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
      {"the first journal makes the folder",
       [&] { return write_install_journal(kIdentifier, "a", "{}", lease).has_value(); }, first},
      {"a later journal", [&] { return write_install_journal(kIdentifier, "a", R"({"n":2})", lease).has_value(); }, written},
      {"a removed journal", [&] { return remove_install_journal(kIdentifier, "a", lease).has_value(); }, {flushed(dir)}},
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
    const auto lease = open_install_lease("main", "");
    ASSERT_TRUE(write_install_journal(kIdentifier, "a", R"({"pluginId":"a"})", lease).has_value());
    EXPECT_EQ(list_install_journals(kIdentifier, lease).value().journals,
              std::vector<std::string>{R"({"pluginId":"a","lease":")" + lease + R"("})"});
    EXPECT_EQ(testing::read_text(victim), "the user's");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
  }
}

}  // namespace
}  // namespace ivra::commands

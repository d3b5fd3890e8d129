#include "commands/backups.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>

#include "data_folder_fixture.h"
#include "support/durable_steps.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;
using namespace ivra::testing;

class UpdateBackupTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    fs::create_directories(temp().path() / "resolve");
    write_manifest_with_roots({temp().path() / "resolve"});
  }
  std::string at(std::string_view name) const { return (temp().path() / "resolve" / name).string(); }
  fs::path backups() const { return data_dir() / "update-backups"; }
  size_t backup_count() const {
    if (!fs::exists(backups())) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(backups()), fs::directory_iterator()));
  }
};

TEST_F(UpdateBackupTest, CreateCopiesEveryRecordedFileThatExists) {
  EXPECT_EQ(create_update_backup(kIdentifier, {}).error(), "Cannot update safely: no managed files are recorded");
  EXPECT_EQ(backup_count(), 0u);

  write_text(at("LUT/a.cube"), "a");
  write_text(at("LUT/c.cube"), "c");
  const auto made = create_update_backup(kIdentifier, {at("LUT/a.cube"), at("LUT/b.cube"), at("LUT/a.cube"), at("LUT/c.cube")});
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->backed_up, 2u);
  EXPECT_EQ(made->missing, 1u);
  EXPECT_EQ(to_compact(OrderedJson(*made)),
            fmt::format(R"({{"backupId":"{}","backedUp":2,"missing":1}})", made->backup_id));
  EXPECT_TRUE(made->backup_id.starts_with(std::to_string(::getpid()) + "-"));
  const auto dir = backups() / made->backup_id;
  EXPECT_EQ(read_text(dir / "0.bak"), "a");
  EXPECT_FALSE(fs::exists(dir / "1.bak"));
  EXPECT_EQ(read_text(dir / "2.bak"), "c");
  EXPECT_EQ(read_text(dir / "backup.json"), fmt::format(
                                                "{{\n"
                                                "  \"entries\": [\n"
                                                "    {{\n"
                                                "      \"originalPath\": \"{}\",\n"
                                                "      \"backupName\": \"0.bak\"\n"
                                                "    }},\n"
                                                "    {{\n"
                                                "      \"originalPath\": \"{}\",\n"
                                                "      \"backupName\": null\n"
                                                "    }},\n"
                                                "    {{\n"
                                                "      \"originalPath\": \"{}\",\n"
                                                "      \"backupName\": \"2.bak\"\n"
                                                "    }}\n"
                                                "  ]\n"
                                                "}}",
                                                at("LUT/a.cube"), at("LUT/b.cube"), at("LUT/c.cube")));
}

// The backup must be on disk before the update replaces the first file:
// every copy is flushed, backup.json is written crash-safely, and the folder
// that holds the backup is flushed too.
TEST_F(UpdateBackupTest, TheBackupIsOnDiskBeforeTheCommandAnswers) {
  write_text(at("LUT/a.cube"), "a");
  write_text(at("LUT/b.cube"), "b");
  DurableSteps steps;
  const auto made = create_update_backup(kIdentifier, {at("LUT/a.cube"), at("LUT/b.cube")});
  ASSERT_TRUE(made.has_value()) << made.error();
  const auto dir = backups() / made->backup_id;
  // An empty list first, so that a backup cut short is still a backup.
  std::vector<std::string> expected = durable_write_steps(dir / "backup.json", dir / ".backup.json.tmp");
  for (const auto* name : {"0.bak", "1.bak"}) {
    for (auto& line : durable_write_steps(dir / name, dir / fmt::format(".{}.ivra-R.tmp", name))) expected.push_back(line);
  }
  for (auto& line : durable_write_steps(dir / "backup.json", dir / ".backup.json.tmp")) expected.push_back(line);
  expected.push_back(durable_step_line(files::DurableStep::FlushDir, backups()));
  static const std::regex random("\\.ivra-[0-9a-f]{16}\\.tmp");
  std::vector<std::string> lines;
  for (const auto& line : steps.lines()) lines.push_back(std::regex_replace(line, random, ".ivra-R.tmp"));
  EXPECT_EQ(lines, expected);
}

// The old files go back the way an install writes them: never through a
// link at a file's place, and never into a folder made through someone
// else's link.
TEST_F(UpdateBackupTest, NeitherBackupNorRestoreWritesThroughALink) {
  const bool root = ::geteuid() == 0;
  const auto outside = temp().path() / "outside";
  struct Case {
    const char* label;
    std::function<void()> plant;
    std::function<Result<void>(const std::string& id)> run;
    std::string error;
    bool needs_root = false;
  };
  const auto restore = [](const std::string& id) { return restore_update_backup(kIdentifier, id, {}); };
  const std::vector<Case> cases = {
      {"a link at an old file's place",
       [&] {
         fs::remove(at("LUT/F/a.cube"));
         fs::create_symlink(outside / "victim", at("LUT/F/a.cube"));
       },
       restore, "Failed to restore " + at("LUT/F/a.cube") + ": refusing to follow the link at " + at("LUT/F/a.cube")},
      {"another user's link at the old file's folder",
       [&] {
         fs::remove_all(at("LUT/F"));
         fs::create_symlink(outside, at("LUT/F"));
         ASSERT_EQ(::lchown(at("LUT/F").c_str(), 65534, 65534), 0);
       },
       restore,
       "Refusing update backup <backup>: " + at("LUT/F/a.cube") + " is not inside an install folder", true},
      {"another user's link on the way to the backups",
       [&] {
         fs::remove_all(backups());
         fs::create_directories(outside / "backups");
         fs::create_symlink(outside / "backups", backups());
         ASSERT_EQ(::lchown(backups().c_str(), 65534, 65534), 0);
       },
       [&](const std::string&) -> Result<void> {
         TRY(create_update_backup(kIdentifier, {at("LUT/F/a.cube")}));
         return {};
       },
       "Failed to create update backup directory: " + backups().string() +
           " is not a folder of this program (a link or another kind of file is there)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_root && !root) continue;  // only root can leave a link owned by someone else
    fs::remove_all(outside);
    fs::remove_all(at(""));
    fs::remove_all(backups());
    write_text(outside / "victim", "the user's own file");
    write_text(at("LUT/F/a.cube"), "old");
    const auto made = create_update_backup(kIdentifier, {at("LUT/F/a.cube")});
    ASSERT_TRUE(made.has_value()) << made.error();
    c.plant();
    const auto result = c.run(made->backup_id);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              std::regex_replace(c.error, std::regex("<backup>"), (backups() / made->backup_id).string()));
    EXPECT_EQ(read_text(outside / "victim"), "the user's own file");
    EXPECT_FALSE(fs::exists(outside / "a.cube"));
    EXPECT_FALSE(fs::exists(outside / "backups") && !fs::is_empty(outside / "backups"));
    if (fs::is_symlink(backups())) fs::remove(backups());
  }
}

TEST_F(UpdateBackupTest, AFailedCreateLeavesNoBackupFolder) {
  write_text(at("a.cube"), "a");
  fs::create_directories(at("folder"));
  const struct {
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
      {{at("a.cube"), "relative/b.cube"}, "Managed update path is not absolute: relative/b.cube"},
      {{at("a.cube"), at("folder")}, "Managed update path is not a file: " + at("folder")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(create_update_backup(kIdentifier, c.paths).error(), c.error);
    EXPECT_EQ(backup_count(), 0u);
  }
}

TEST_F(UpdateBackupTest, RestorePutsBackTheOldFilesAndRemovesTheNewOnes) {
  write_text(at("DCTL/keep.dctl"), "old keep");
  write_text(at("DCTL/changed.dctl"), "old changed");
  const auto made = create_update_backup(kIdentifier, {at("DCTL/keep.dctl"), at("DCTL/changed.dctl"), at("DCTL/absent.dctl")});
  ASSERT_TRUE(made.has_value()) << made.error();

  // The failed update changed one file, removed a folder, created the file
  // that was absent and added two new ones.
  write_text(at("DCTL/changed.dctl"), "new changed");
  fs::remove_all(at("DCTL"));
  write_text(at("DCTL/absent.dctl"), "created by the update");
  write_text(at("DCTL/added.dctl"), "added");
  write_text(at("LUT/added.cube"), "added");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(restore_update_backup(kIdentifier, made->backup_id,
                                      {at("DCTL/added.dctl"), at("DCTL/changed.dctl"), at("LUT/added.cube"),
                                       at("DCTL/gone-already.dctl")})
                    .has_value());
    EXPECT_EQ(read_text(at("DCTL/keep.dctl")), "old keep");
    EXPECT_EQ(read_text(at("DCTL/changed.dctl")), "old changed");
    EXPECT_FALSE(fs::exists(at("DCTL/absent.dctl")));
    EXPECT_FALSE(fs::exists(at("DCTL/added.dctl")));
    EXPECT_FALSE(fs::exists(at("LUT/added.cube")));
  }

  fs::create_directories(at("DCTL/new-folder"));
  EXPECT_EQ(restore_update_backup(kIdentifier, made->backup_id, {"rel/x"}).error(), "Updated path is not absolute: rel/x");
  EXPECT_EQ(restore_update_backup(kIdentifier, made->backup_id, {at("DCTL/new-folder")}).error(),
            "Updated path is not a file: " + at("DCTL/new-folder"));
  fs::create_directories(at("DCTL/absent.dctl"));
  EXPECT_EQ(restore_update_backup(kIdentifier, made->backup_id, {}).error(),
            "Cannot remove restored path because it is not a file: " + at("DCTL/absent.dctl"));

  ASSERT_TRUE(remove_update_backup(kIdentifier, made->backup_id).has_value());
  EXPECT_FALSE(fs::exists(backups() / made->backup_id));
  EXPECT_TRUE(remove_update_backup(kIdentifier, made->backup_id).has_value());
  EXPECT_EQ(restore_update_backup(kIdentifier, made->backup_id, {})
                .error()
                .message.rfind("Failed to read update backup manifest: ", 0),
            0u);
}

// The failed update left its own file where the old one was, in the same
// folder: the restore puts the old bytes back over it.
TEST_F(UpdateBackupTest, RestoreOverAChangedFilePutsTheOldBytesBack) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"other bytes of the same length", [](const fs::path& f) { write_text(f, "new bytes"); }},
      {"a longer file", [](const fs::path& f) { write_text(f, std::string(100000, 'n')); }},
      {"an empty file", [](const fs::path& f) { write_text(f, ""); }},
      {"a read-only file", [](const fs::path& f) {
         write_text(f, "new bytes");
         fs::permissions(f, fs::perms::owner_read);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(at(""));
    fs::remove_all(backups());
    write_text(at("LUT/F/a.cube"), "old bytes");
    write_text(at("LUT/F/b.cube"), "old b");
    const auto made = create_update_backup(kIdentifier, {at("LUT/F/a.cube"), at("LUT/F/b.cube")});
    ASSERT_TRUE(made.has_value()) << made.error();
    c.change(at("LUT/F/a.cube"));
    const auto restored = restore_update_backup(kIdentifier, made->backup_id, {at("LUT/F/a.cube")});
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(read_text(at("LUT/F/a.cube")), "old bytes");
    EXPECT_EQ(read_text(at("LUT/F/b.cube")), "old b");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(at("LUT/F"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.cube", "b.cube"}));
  }
}

// What a restore removes, and the removal of a backup, are on disk before
// the command answers; a restore run again after a kill removes the
// temporary sibling the killed one left beside the file it restores.
TEST_F(UpdateBackupTest, RestoreRemovalsAreFlushedAndItsLeftoversRemoved) {
  write_text(at("LUT/F/a.cube"), "old a");
  const auto made = create_update_backup(kIdentifier, {at("LUT/F/a.cube"), at("LUT/G/absent.cube")});
  ASSERT_TRUE(made.has_value()) << made.error();
  write_text(at("LUT/F/a.cube"), "new a");
  write_text(at("LUT/F/.a.cube.ivra-0123456789abcdef.tmp"), "half");
  write_text(at("LUT/F/.user.cube.ivra-0123456789abcdef.tmp"), "not the restore's");
  write_text(at("LUT/G/absent.cube"), "made by the update");
  write_text(at("LUT/H/added.cube"), "added");
  const auto flushed = [](const fs::path& f) { return durable_step_line(files::DurableStep::FlushDir, f); };
  // The update's new file, then the entries in order: the old file back, the
  // file that was not there before removed.
  std::vector<std::string> expected = {flushed(at("LUT/H"))};
  for (auto& line : durable_write_steps(at("LUT/F/a.cube"), at("LUT/F/.a.cube.ivra-R.tmp"))) expected.push_back(line);
  expected.push_back(flushed(at("LUT/G")));
  {
    DurableSteps steps;
    ASSERT_TRUE(restore_update_backup(kIdentifier, made->backup_id, {at("LUT/H/added.cube")}).has_value());
    static const std::regex random("\\.ivra-[0-9a-f]{16}\\.tmp");
    std::vector<std::string> lines;
    for (const auto& line : steps.lines()) lines.push_back(std::regex_replace(line, random, ".ivra-R.tmp"));
    EXPECT_EQ(lines, expected);
  }
  EXPECT_EQ(read_text(at("LUT/F/a.cube")), "old a");
  EXPECT_FALSE(fs::exists(at("LUT/F/.a.cube.ivra-0123456789abcdef.tmp")));
  EXPECT_EQ(read_text(at("LUT/F/.user.cube.ivra-0123456789abcdef.tmp")), "not the restore's");
  DurableSteps steps;
  ASSERT_TRUE(remove_update_backup(kIdentifier, made->backup_id).has_value());
  // Renamed under its mark, then removed: each step on disk.
  EXPECT_EQ(steps.lines(), (std::vector<std::string>{flushed(backups()), flushed(backups())}));
}

// A removal ended after any of its unlinks leaves no backup to restore, and
// the starts after it finish it without an error: the id then names nothing,
// and the marked folder goes with the next sweep.
TEST_F(UpdateBackupTest, ARemovalEndedAfterAnyUnlinkIsFinishedByTheNextStarts) {
  int ended_after = 1;
  for (bool finished = false; !finished; ++ended_after) {
    SCOPED_TRACE(ended_after);
    fs::remove_all(backups());
    for (const char* name : {"a", "b", "c"}) write_text(at(fmt::format("LUT/F/{}.cube", name)), name);
    const auto made = create_update_backup(kIdentifier, {at("LUT/F/a.cube"), at("LUT/F/b.cube"), at("LUT/F/c.cube")});
    ASSERT_TRUE(made.has_value()) << made.error();
    const pid_t child = ::fork();
    if (child < 0) GTEST_SKIP() << "fork failed: " << std::strerror(errno);
    if (child == 0) {
      ::setenv("IVRA_FAULT_KILL", fmt::format("backup-remove:{}", ended_after).c_str(), 1);
      ::_exit(remove_update_backup(kIdentifier, made->backup_id) ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    finished = WIFEXITED(status) && WEXITSTATUS(status) == 3;
    ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
    // The id names no backup any more: nothing to restore, nothing refused.
    EXPECT_FALSE(fs::exists(backups() / made->backup_id));
    for (int start = 0; start < 2; ++start) {
      ASSERT_TRUE(remove_removed_update_backups(kIdentifier).has_value());
      ASSERT_TRUE(remove_update_backup(kIdentifier, made->backup_id).has_value());
    }
    EXPECT_TRUE(fs::is_empty(backups()));
    EXPECT_EQ(read_text(at("LUT/F/a.cube")), "a");
  }
  // Three copies and backup.json, then the folder itself.
  EXPECT_EQ(ended_after, 6);
}

// A backup that lost one of its files was being removed when the program
// ended (after its update was committed or restored): a restore leaves the
// files as they are, and the removal finishes it.
TEST_F(UpdateBackupTest, ABackupMissingAFileIsNotRestored) {
  write_text(at("LUT/F/a.cube"), "old a");
  write_text(at("LUT/F/b.cube"), "old b");
  const auto made = create_update_backup(kIdentifier, {at("LUT/F/a.cube"), at("LUT/F/b.cube")});
  ASSERT_TRUE(made.has_value()) << made.error();
  write_text(at("LUT/F/a.cube"), "new a");
  fs::remove(backups() / made->backup_id / "1.bak");
  ASSERT_TRUE(restore_update_backup(kIdentifier, made->backup_id, {}).has_value());
  EXPECT_EQ(read_text(at("LUT/F/a.cube")), "new a");
  EXPECT_EQ(read_text(at("LUT/F/b.cube")), "old b");
  ASSERT_TRUE(remove_update_backup(kIdentifier, made->backup_id).has_value());
  EXPECT_TRUE(fs::is_empty(backups()));
}

TEST_F(UpdateBackupTest, IdsAndBackupListsFromDiskAreChecked) {
  for (const char* id : {"", "a/b", "..", "a.b", "a b", "x\\y"}) {
    EXPECT_EQ(restore_update_backup(kIdentifier, id, {}).error(), "Invalid update backup id") << id;
    EXPECT_EQ(remove_update_backup(kIdentifier, id).error(), "Invalid update backup id") << id;
  }

  write_text(at("victim.cube"), "must stay");
  const auto made = create_update_backup(kIdentifier, {at("victim.cube")});
  ASSERT_TRUE(made.has_value());
  const auto list = backups() / made->backup_id / "backup.json";
  const struct {
    std::string json;
    std::string cause;
  } cases[] = {
      {"[]", "invalid type: array, expected struct UpdateBackupManifest"},
      {"{}", "missing field `entries`"},
      {R"({"entries":[{"backupName":null}]})", "missing field `originalPath`"},
      {R"({"entries":[{"originalPath":"relative.cube","backupName":null}]})", "originalPath is not absolute: relative.cube"},
      {R"({"entries":[{"originalPath":"/x","backupName":"../../../etc/passwd"}]})",
       "backupName is not a backup file name: ../../../etc/passwd"},
      {R"({"entries":[{"originalPath":"/x","backupName":"0.bak/../../x.bak"}]})",
       "backupName is not a backup file name: 0.bak/../../x.bak"},
      {R"({"entries":[{"originalPath":"/x","backupName":".bak"}]})", "backupName is not a backup file name: .bak"},
      {R"({"entries":[{"originalPath":"/x","backupName":7}]})", "invalid type: integer, expected a string"},
  };
  for (const auto& c : cases) {
    write_text(list, c.json);
    EXPECT_EQ(restore_update_backup(kIdentifier, made->backup_id, {at("victim.cube")}).error(),
              "Invalid update backup manifest: " + c.cause);
    EXPECT_EQ(read_text(at("victim.cube")), "must stay");
  }
  // Unknown members are ignored and an absent backupName reads as null.
  write_text(list, fmt::format(R"({{"entries":[{{"originalPath":"{}","extra":1}}],"more":true}})", at("later.cube")));
  write_text(at("later.cube"), "created later");
  ASSERT_TRUE(restore_update_backup(kIdentifier, made->backup_id, {}).has_value());
  EXPECT_FALSE(fs::exists(at("later.cube")));
}

class FolderBackupTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    fs::create_directories(temp().path() / "resolve");
    write_manifest_with_roots({temp().path() / "resolve"});
  }
  std::string at(std::string_view name) const { return (temp().path() / "resolve" / name).string(); }
  // A place in the data folder's backups folder.
  std::string bk(std::string_view name) const { return (data_dir() / "update-backups" / name).string(); }
};

TEST_F(FolderBackupTest, ATreeIsCopiedAwayAndBack) {
  write_text(at("src/a.cube"), "a");
  write_text(at("src/sub/b.cube"), "b");
  fs::create_symlink(at("src/a.cube"), at("src/link.cube"));
  fs::create_directories(at("src/empty"));
  EXPECT_TRUE(create_backup(at("missing"), bk("none")).has_value());
  EXPECT_FALSE(fs::exists(bk("none")));

  ASSERT_TRUE(create_backup(at("src"), bk("one")).has_value());
  EXPECT_EQ(read_text(bk("one/sub/b.cube")), "b");
  EXPECT_FALSE(fs::is_symlink(bk("one/link.cube")));
  EXPECT_EQ(read_text(bk("one/link.cube")), "a");
  EXPECT_TRUE(fs::is_directory(bk("one/empty")));

  write_text(at("src/added.cube"), "added");
  write_text(at("src/a.cube"), "changed");
  ASSERT_TRUE(restore_backup(kIdentifier, bk("one"), at("src")).has_value());
  EXPECT_EQ(read_text(at("src/a.cube")), "a");
  EXPECT_FALSE(fs::exists(at("src/added.cube")));
  EXPECT_TRUE(fs::exists(bk("one/a.cube")));

  ASSERT_TRUE(remove_backup(bk("one")).has_value());
  EXPECT_FALSE(fs::exists(bk("one")));
  EXPECT_TRUE(remove_backup(bk("one")).has_value());
}

TEST_F(FolderBackupTest, ABadBackupNeverClearsTheTarget) {
  write_text(at("target/keep.cube"), "keep");
  write_text(at("plain-file"), "not a folder");
  write_text(bk("plain-file"), "not a folder");
  EXPECT_EQ(restore_backup(kIdentifier, at("missing"), at("target")).error(), "Backup does not exist");
  EXPECT_EQ(restore_backup(kIdentifier, bk("plain-file"), at("target")).error(),
            "Failed to restore backup: Failed to read src dir: Not a directory (os error 20)");
  EXPECT_EQ(read_text(at("target/keep.cube")), "keep");

  EXPECT_EQ(create_backup(at("plain-file"), bk("file")).error(),
            "Failed to create backup: Failed to read src dir: Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_directory(bk("file")));
}

TEST_F(FolderBackupTest, CopyingATreeRefusesSpecialFiles) {
  write_text(at("src/a.cube"), "a");
  ASSERT_EQ(::mkfifo(at("src/pipe").c_str(), 0666), 0);
  EXPECT_EQ(copy_dir_all(at("src"), at("dst")).error(), "Failed to copy file: the source is not a regular file");
  fs::remove(at("src/pipe"));
  fs::create_directory_symlink(at("src"), at("src/loop"));
  EXPECT_EQ(copy_dir_all(at("src"), at("dst2")).error(), "Failed to copy file: Is a directory (os error 21)");
}

}  // namespace
}  // namespace ivra::commands

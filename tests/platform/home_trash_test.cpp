#include "platform/home_trash.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "support/in_child.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace ivra::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::snapshot;
using testing::Snapshot;
using testing::TempDir;
using testing::write_text;

class HomeTrash : public ::testing::Test {
 protected:
  fs::path trash() const { return tmp_ / "home/.local/share/Trash"; }
  fs::path resolve() const { return tmp_ / "Resolve"; }
  std::string info_of(const std::string& trashed) const { return read_text(trash() / "info" / (trashed + ".trashinfo")); }
  TempDir tmp_;
};

TEST_F(HomeTrash, EntriesAreCopiedWithTheirRecordThenRemoved) {
  const fs::path file = resolve() / "LUT" / "Film Look 100%.cube";
  const fs::path folder = resolve() / "LUT" / "ivraworks_Film";
  write_text(file, "LUT_3D_SIZE 2");
  ::chmod(file.c_str(), 0640);
  write_text(folder / "sub" / "a.dctl", "dctl");
  fs::create_symlink("a.dctl", folder / "sub" / "link.dctl");

  for (const auto& entry : {file, folder}) {
    ASSERT_TRUE(move_into_home_trash(entry.string(), trash()).has_value()) << entry;
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << entry;
  }
  EXPECT_EQ(read_text(trash() / "files" / "Film Look 100%.cube"), "LUT_3D_SIZE 2");
  EXPECT_EQ(fs::status(trash() / "files" / "Film Look 100%.cube").permissions(), fs::perms(0640));
  EXPECT_EQ(read_text(trash() / "files" / "ivraworks_Film" / "sub" / "a.dctl"), "dctl");
  EXPECT_EQ(fs::read_symlink(trash() / "files" / "ivraworks_Film" / "sub" / "link.dctl"), "a.dctl");
  // The record says where the entry came from, so it can be put back.
  const std::string info = info_of("Film Look 100%.cube");
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + trash_info_path(file.string()) +
                                                "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
  EXPECT_NE(info.find("Film%20Look%20100%25.cube"), std::string::npos) << info;
  EXPECT_EQ(fs::status(trash() / "info").permissions(), fs::perms(0700));
}

TEST_F(HomeTrash, ASecondEntryOfTheSameNameGetsANameOfItsOwn) {
  const fs::path file = resolve() / "grade.cube";
  write_text(file, "first");
  ASSERT_TRUE(move_into_home_trash(file.string(), trash()).has_value());
  write_text(file, "second");
  ASSERT_TRUE(move_into_home_trash(file.string(), trash()).has_value());
  EXPECT_EQ(read_text(trash() / "files" / "grade.cube"), "first");
  EXPECT_EQ(read_text(trash() / "files" / "grade.cube.2"), "second");
  EXPECT_NE(info_of("grade.cube.2").find("Path=" + trash_info_path(file.string()) + "\n"), std::string::npos);
}

// Names up to the file system's limit fit, though the Trash adds to them;
// the record still names the whole original path.
TEST_F(HomeTrash, ALongNameIsShortenedInTheTrashAndKeptWholeInItsRecord) {
  const std::string chinese = "色彩";  // three bytes a character
  const std::string names[] = {
      std::string(250, 'a') + ".cube",
      std::string(245, 'b'),
      [&] {
        std::string name;
        while (name.size() + chinese.size() <= 246) name += chinese;
        return name + ".dctl";
      }(),
  };
  for (const std::string& given : names) {
    const fs::path file = resolve() / given;
    ASSERT_LE(given.size(), 255u);
    for (const char* content : {"first", "second"}) {
      write_text(file, content);
      const auto moved = move_into_home_trash(file.string(), trash());
      ASSERT_TRUE(moved.has_value()) << given.size() << ": " << moved.error();
      EXPECT_FALSE(fs::exists(file));
    }
    std::vector<std::string> trashed;
    for (const auto& entry : fs::directory_iterator(trash() / "files")) {
      if (entry.path().filename().string().starts_with(given.substr(0, 10))) trashed.push_back(entry.path().filename());
    }
    ASSERT_EQ(trashed.size(), 2u) << given;
    for (const std::string& name : trashed) {
      EXPECT_LE(name.size() + std::string_view(".trashinfo").size(), 255u) << name;
      EXPECT_TRUE(fs::path(given).extension().empty() || name.find(fs::path(given).extension().string()) != std::string::npos) << name;
      EXPECT_NE(info_of(name).find("Path=" + trash_info_path(file.string()) + "\n"), std::string::npos) << name;
      EXPECT_TRUE(is_valid_utf8(name)) << "cut on a character boundary: " << name;
      const std::string text = read_text(trash() / "files" / name);
      EXPECT_TRUE(text == "first" || text == "second") << name;
    }
  }
}

TEST_F(HomeTrash, WhenTheTrashCannotTakeItNothingIsDeleted) {
  const fs::path file = resolve() / "grade.cube";
  write_text(file, "keep me");
  // The Trash's place is taken by a plain file.
  write_text(tmp_ / "blocked", "not a folder");
  const auto blocked = move_into_home_trash(file.string(), tmp_ / "blocked");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().message.find("Not a directory"), std::string::npos) << blocked.error();
  EXPECT_EQ(read_text(file), "keep me");

  // An entry that cannot be copied whole: the partial copy and its record go.
  write_text(resolve() / "pack" / "a.cube", "a");
  ASSERT_EQ(::mkfifo((resolve() / "pack" / "pipe").c_str(), 0600), 0);
  const auto special = move_into_home_trash((resolve() / "pack").string(), trash());
  ASSERT_FALSE(special.has_value());
  EXPECT_EQ(special.error().message.rfind("could not copy it into the Trash: ", 0), 0u) << special.error();
  EXPECT_EQ(read_text(resolve() / "pack" / "a.cube"), "a");
  EXPECT_TRUE(fs::is_empty(trash() / "files"));
  EXPECT_TRUE(fs::is_empty(trash() / "info"));
}

std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

// The home Trash's copy, ended at each of its steps (each entry made, each
// block written, the record, the rename, each removal), from a Resolve disk
// into the Trash of a home on another disk: no record is left whose entry is
// missing or partial, no partial entry lies in "files", the original is whole
// unless its whole copy is in the Trash, and the entry can be trashed again.
TEST(HomeTrashKills, AKillAtAnyStepLeavesNoRecordOfAMissingOrPartialEntry) {
  TempDir tmp;
  const fs::path resolve = tmp / "resolve";
  const fs::path home = tmp / "home";
  const fs::path trash = home / ".local/share/Trash";
  const auto outcome = testing::run_in_child([&]() -> std::string {
    if (auto ready = testing::private_tmpfs(resolve, "size=16m"); !ready.empty()) return ready;
    fs::create_directories(home);
    if (::mount("tmpfs", home.c_str(), "tmpfs", 0, "size=16m") != 0) return std::string(testing::kNoPrivateMounts) + "second tmpfs";
    const struct {
      const char* label;
      std::string name;
      std::function<void(const fs::path&)> make;
    } items[] = {
        {"a file", "look_4.cube", [](const fs::path& at) { write_text(at, noise(300 * 1024, 4)); }},
        {"a folder", "ivraworks_Film",
         [](const fs::path& at) {
           write_text(at / "a.cube", noise(200 * 1024, 5));
           write_text(at / "nested" / "b.dctl", "dctl");
           fs::create_symlink("a.cube", at / "same.cube");
         }},
    };
    std::string report;
    for (const auto& item : items) {
      const fs::path original = resolve / "LUT" / item.name;
      bool finished = false;
      int whole_in_trash_with_original = 0;
      for (uint64_t kill_at = 1; kill_at < 500 && !finished; ++kill_at) {
        const auto fail = [&](const std::string& what) {
          report += item.label + std::string(", killed at step ") + std::to_string(kill_at) + ": " + what + "\n";
        };
        fs::remove_all(resolve / "LUT");
        fs::remove_all(home / ".local");
        fs::create_directories(resolve / "LUT");
        item.make(original);
        const Snapshot whole = snapshot(original);
        const auto run = testing::run_in_child([&]() -> std::string {
          uint64_t steps = 0;
          files::set_durable_write_recorder([&](files::DurableStep, const fs::path&) {
            if (++steps == kill_at) ::kill(::getpid(), SIGKILL);
          });
          const auto moved = move_into_home_trash(original.string(), trash);
          return moved ? std::string() : moved.error().message;
        });
        if (!run.killed) {
          finished = true;
          if (!run.report.empty()) fail("the move failed: " + run.report);
        }
        // Whatever is under a name in "files" is whole.
        const auto in_files = [&] {
          std::vector<std::string> names;
          if (fs::exists(trash / "files")) {
            for (const auto& entry : fs::directory_iterator(trash / "files")) names.push_back(entry.path().filename().string());
          }
          return names;
        };
        for (const auto& name : in_files()) {
          if (snapshot(trash / "files" / name) != whole) fail("a partial entry lies in the Trash: " + name);
        }
        const Snapshot left = snapshot(original);
        if (in_files().empty() && left != whole) fail("the original is not whole and the Trash has no copy");
        if (!in_files().empty() && !left.empty()) ++whole_in_trash_with_original;
        // What the kill left is swept (as each trashing does first).
        if (auto swept = remove_home_trash_leftovers(trash); !swept) fail("the sweep failed: " + swept.error().message);
        std::vector<std::string> records;
        if (fs::exists(trash / "info")) {
          for (const auto& entry : fs::directory_iterator(trash / "info")) records.push_back(entry.path().filename().string());
        }
        if (records.size() != in_files().size()) fail("records and entries disagree");
        for (const auto& record : records) {
          const std::string name = record.substr(0, record.size() - std::string(".trashinfo").size());
          if (!fs::exists(fs::symlink_status(trash / "files" / name))) fail("a record whose entry is missing: " + record);
          if (read_text(trash / "info" / record).find("\nPath=" + trash_info_path(original.string()) + "\n") == std::string::npos) {
            fail("a record that does not name the original: " + record);
          }
        }
        for (const auto& entry : fs::directory_iterator(trash)) {
          const std::string name = entry.path().filename().string();
          if (name != "files" && name != "info") fail("a leftover stays in the Trash folder: " + name);
        }
        // Whatever is left of the original goes to the Trash as well.
        if (fs::exists(fs::symlink_status(original))) {
          if (auto again = move_into_home_trash(original.string(), trash); !again) {
            fail("trashing it again failed: " + again.error().message);
          }
          else if (fs::exists(fs::symlink_status(original))) fail("trashing it again left it");
        }
      }
      if (!finished) report += item.label + std::string(": the move never ended\n");
      if (whole_in_trash_with_original == 0) report += item.label + std::string(": no kill fell in the original's removal\n");
    }
    return report;
  });
  if (outcome.report.starts_with(testing::kNoPrivateMounts)) GTEST_SKIP() << outcome.report;
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.report, "");
}

}  // namespace
}  // namespace ivra::platform

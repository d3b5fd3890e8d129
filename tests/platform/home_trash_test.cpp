#include "platform/home_trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/temp_dir.h"

namespace ivra::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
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
  EXPECT_NE(blocked.error().find("Not a directory"), std::string::npos) << blocked.error();
  EXPECT_EQ(read_text(file), "keep me");

  // An entry that cannot be copied whole: the partial copy and its record go.
  write_text(resolve() / "pack" / "a.cube", "a");
  ASSERT_EQ(::mkfifo((resolve() / "pack" / "pipe").c_str(), 0600), 0);
  const auto special = move_into_home_trash((resolve() / "pack").string(), trash());
  ASSERT_FALSE(special.has_value());
  EXPECT_EQ(special.error().rfind("could not copy it into the Trash: ", 0), 0u) << special.error();
  EXPECT_EQ(read_text(resolve() / "pack" / "a.cube"), "a");
  EXPECT_TRUE(fs::is_empty(trash() / "files"));
  EXPECT_TRUE(fs::is_empty(trash() / "info"));
}

}  // namespace
}  // namespace ivra::platform

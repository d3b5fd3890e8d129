#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/trash.h"
#include "support/temp_dir.h"

namespace ivra::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::MemoryFsDir;
using testing::TempDir;
using testing::write_text;

// The freedesktop Trash of a home folder inside a temporary folder. GLib
// reads HOME and XDG_DATA_HOME once per process, before its first use; each
// test case runs in a process of its own.
class FreedesktopTrash : public ::testing::Test {
 protected:
  FreedesktopTrash() {
    fs::create_directories(home());
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home() / ".local" / "share").c_str(), 1);
  }
  fs::path home() const { return tmp_ / "home"; }
  fs::path trash_files() const { return home() / ".local/share/Trash/files"; }
  fs::path trash_info() const { return home() / ".local/share/Trash/info"; }

  TempDir tmp_;
};

TEST_F(FreedesktopTrash, MovesEntriesToTheTrashAndTheyCanBePutBack) {
  const fs::path file = home() / "LUT" / "grade.cube";
  const fs::path folder = home() / "LUT" / "pack";
  const fs::path link = home() / "LUT" / "link.cube";
  write_text(file, "LUT_3D_SIZE 2");
  write_text(folder / "inner.dctl", "dctl");
  fs::create_symlink(folder / "inner.dctl", link);

  const auto trash = make_platform_trash();
  for (const auto& entry : {file, folder, link}) {
    ASSERT_TRUE(trash->move_to_trash(entry.string()).has_value()) << entry;
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << entry;
  }
  EXPECT_EQ(read_text(trash_files() / "grade.cube"), "LUT_3D_SIZE 2");
  EXPECT_EQ(read_text(trash_files() / "pack" / "inner.dctl"), "dctl");
  // The link went to the Trash itself; it still points where it did.
  EXPECT_TRUE(fs::is_symlink(trash_files() / "link.cube"));
  const std::string info = read_text(trash_info() / "grade.cube.trashinfo");
  EXPECT_NE(info.find("[Trash Info]\nPath=" + file.string() + "\n"), std::string::npos) << info;

  // Putting it back as a file manager would: the record says where from.
  fs::rename(trash_files() / "grade.cube", file);
  fs::remove(trash_info() / "grade.cube.trashinfo");
  EXPECT_EQ(read_text(file), "LUT_3D_SIZE 2");
}

TEST_F(FreedesktopTrash, WhatGioRefusesGoesIntoTheHomeTrash) {
  // A folder on a file system GIO keeps no Trash for (the tmpfs of /dev/shm, a
  // system-internal mount): GIO refuses to trash what lies there.
  MemoryFsDir mount;
  if (mount.path().empty()) GTEST_SKIP() << "no /dev/shm to hold an entry GIO refuses";
  const fs::path file = mount.path() / "grade.cube";
  write_text(file, "LUT_3D_SIZE 2");

  const auto moved = make_platform_trash()->move_to_trash(file.string());
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_text(trash_files() / "grade.cube"), "LUT_3D_SIZE 2");
  const std::string info = read_text(trash_info() / "grade.cube.trashinfo");
  EXPECT_NE(info.find("\nPath=" + file.string() + "\n"), std::string::npos) << info;
}

TEST_F(FreedesktopTrash, AFailureNamesGiosRefusalAndTheHomeTrashsFailure) {
  const auto result = make_platform_trash()->move_to_trash((home() / "not-there").string());
  ASSERT_FALSE(result.has_value());
  const std::string& message = result.error();
  EXPECT_EQ(message.rfind("Failed to move to trash: ", 0), 0u) << message;
  // GIO's refusal first, then why the home Trash could not take it either.
  const auto home_part = message.find("; moving it into the home Trash failed too: ");
  ASSERT_NE(home_part, std::string::npos) << message;
  EXPECT_GT(home_part, std::string("Failed to move to trash: ").size()) << message;
}

}  // namespace
}  // namespace ivra::platform

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/home_trash.h"
#include "platform/process_runner.h"
#include "platform/trash.h"
#include "support/temp_dir.h"

namespace ivra::platform {
namespace {

namespace fs = std::filesystem;
using testing::MemoryFsDir;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A ".trashinfo" record read by the freedesktop Trash's rules: the group
// "[Trash Info]" on the first line, then keys; Path percent-decoded.
struct TrashInfo {
  bool parsed = false;
  std::string path;
  std::string deletion_date;
};
TrashInfo parse_trash_info(const std::string& text) {
  TrashInfo info;
  if (!text.starts_with("[Trash Info]\n")) return info;
  std::map<std::string, std::string> keys;
  size_t at = text.find('\n') + 1;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    const size_t equals = line.find('=');
    if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  const std::string& encoded = keys["Path"];
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      info.path += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      info.path += encoded[i];
    }
  }
  info.deletion_date = keys["DeletionDate"];
  info.parsed = !info.path.empty() && std::regex_match(info.deletion_date, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"));
  return info;
}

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
  const std::string& message = result.error().message;
  EXPECT_EQ(message.rfind("Failed to move to trash: ", 0), 0u) << message;
  // GIO's refusal first, then why the home Trash could not take it either.
  const auto home_part = message.find("; moving it into the home Trash failed too: ");
  ASSERT_NE(home_part, std::string::npos) << message;
  EXPECT_GT(home_part, std::string("Failed to move to trash: ").size()) << message;
}

// GIO records a Trash name of up to 238 bytes; a longer one (its own, or
// with the ".N" of a second entry of that name) gets an empty record, or
// none. Such names go through the home Trash, whose record names the whole
// path, so that the entry can be put back.
TEST_F(FreedesktopTrash, ALongNameIsRecordedWholeAndCanBePutBack) {
  const auto trash = make_platform_trash();
  const fs::path folder = home() / "LUT";
  const std::vector<std::string> names = {std::string(232, 'g'), std::string(233, 'h'), std::string(239, 'i'),
                                          std::string(241, 'j') + ".cube", std::string(245, 'k'), std::string(255, 'l')};
  for (const auto& name : names) {
    SCOPED_TRACE(name.size());
    // Twice, so that the second of a name is recorded too.
    for (const char* content : {"first", "second"}) {
      write_text(folder / name, content);
      const auto moved = trash->move_to_trash((folder / name).string());
      ASSERT_TRUE(moved.has_value()) << moved.error();
      EXPECT_FALSE(fs::exists(folder / name));
    }
  }
  // Every record parses, names the whole path, and its entry is there.
  std::map<std::string, int> recorded;
  for (const auto& entry : fs::directory_iterator(trash_info())) {
    const std::string file = entry.path().filename().string();
    ASSERT_TRUE(file.ends_with(".trashinfo")) << file;
    const TrashInfo info = parse_trash_info(read_text(entry.path()));
    EXPECT_TRUE(info.parsed) << file << ": " << read_text(entry.path());
    const std::string trashed = file.substr(0, file.size() - std::string(".trashinfo").size());
    const std::string content = read_text(trash_files() / trashed);
    EXPECT_TRUE(content == "first" || content == "second") << trashed;
    ++recorded[info.path];
  }
  for (const auto& name : names) EXPECT_EQ(recorded[(folder / name).string()], 2) << name.size();

  // The freedesktop Trash's own tools, where they are installed, list each
  // and put it back.
  auto listed = process_runner().run({.argv = {"trash-list"}});
  if (!listed || listed->err.find("No such file") != std::string::npos || !listed->succeeded()) {
    GTEST_SKIP() << "trash-cli is not installed";
  }
  EXPECT_EQ(listed->err, "");
  for (const auto& name : names) EXPECT_NE(listed->out.find(" " + (folder / name).string() + "\n"), std::string::npos) << listed->out;
  const auto restored = process_runner().run({.argv = {"trash-restore", (folder / names[4]).string()}, .stdin_data = "0\n"});
  ASSERT_TRUE(restored.has_value()) << restored.error();
  const std::string back = read_text(folder / names[4]);
  EXPECT_TRUE(back == "first" || back == "second") << restored->out << restored->err;
}

}  // namespace
}  // namespace ivra::platform

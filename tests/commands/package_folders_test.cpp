// On Linux the kept packages and the extraction folders live in the XDG cache
// folder; an earlier build kept them in the data folder.
#ifndef __APPLE__

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/data_dirs.h"
#include "commands/fs_commands.h"
#include "data_folder_fixture.h"
#include "platform/paths.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;
using testing::kIdentifier;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

using testing::EnvGuard;

TEST(PackageFolders, LieInTheXdgCacheFolderWhileTheRestStaysInTheDataFolder) {
  TempDir tmp;
  EnvGuard home("HOME");
  EnvGuard cache("XDG_CACHE_HOME");
  EnvGuard data("XDG_DATA_HOME");
  ::setenv("HOME", (tmp / "h").c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  platform::paths::set_roots_for_testing({});
  const auto xdg = (tmp / "xdg-cache").string();
  struct Case {
    std::optional<std::string> value;
    fs::path base;
  };
  const std::vector<Case> cases = {
      {std::nullopt, tmp / "h" / ".cache"},
      {xdg, tmp / "xdg-cache"},
      {"relative/cache", tmp / "h" / ".cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("unset"));
    if (c.value) {
      ::setenv("XDG_CACHE_HOME", c.value->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    EXPECT_EQ(get_downloads_dir(kIdentifier), c.base / kIdentifier / "downloads");
    EXPECT_EQ(get_temp_dir(kIdentifier), c.base / kIdentifier / "temp");
    EXPECT_TRUE(fs::is_directory(c.base / kIdentifier / "downloads"));
    EXPECT_TRUE(fs::is_directory(c.base / kIdentifier / "temp"));
    const auto data_dir = tmp / "h" / ".local" / "share" / kIdentifier / "IVRA Manager";
    EXPECT_EQ(get_app_data_dir(kIdentifier), data_dir);
    EXPECT_EQ(get_update_backups_dir(kIdentifier), data_dir / "update-backups");
  }
}

class EarlierPackageFolders : public testing::DataFolderTest {
 protected:
  fs::path old_folder(std::string_view name) const { return data_dir() / name; }
  fs::path new_downloads() const { return package_dir() / "downloads"; }
  fs::path outside() const { return temp().path() / "outside"; }

  // Every entry below dir with what it is: "name/" for a folder, "name ->"
  // for a link, "name=text" for a file.
  static std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(fs::symlink_status(dir))) return out;
    if (fs::is_symlink(fs::symlink_status(dir))) return {"->"};
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const auto name = e.path().lexically_relative(dir).string();
      if (e.is_symlink()) out.push_back(name + " ->");
      else if (e.is_directory()) out.push_back(name + "/");
      else out.push_back(name + "=" + read_text(e.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(EarlierPackageFolders, MovesKeptPackagesOnceAndLeavesWhatIsNotOurs) {
  struct Case {
    const char* label;
    std::function<void()> setup;
    std::vector<std::string> old_downloads;  // afterwards
    std::vector<std::string> old_temp;       // afterwards
    std::vector<std::string> downloads;      // afterwards, in the cache
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"kept packages and a partial download",
       [&] {
         write_text(old_folder("downloads") / "film-1.2.0.zip", "kept");
         write_text(old_folder("downloads") / "film-1.3.0_1700000000000.zip", "half");
         write_text(old_folder("temp") / "extract_1700000000000" / "a.cube", "a");
         write_text(old_folder("temp") / "drag-preview.png", "png");
         write_text(old_folder("temp") / "extract_me" / "b.cube", "b");
       },
       {},
       {"drag-preview.png=png", "extract_me/", "extract_me/b.cube=b"},
       {"film-1.2.0.zip=kept", "film-1.3.0_1700000000000.zip=half"},
       "Moved " + (old_folder("downloads") / "film-1.2.0.zip").string()},
      {"a name already taken in the cache",
       [&] {
         write_text(old_folder("downloads") / "film.zip", "old");
         write_text(old_folder("downloads") / "grain.zip", "grain");
         write_text(new_downloads() / "film.zip", "new");
       },
       {"film.zip=old"},
       {},
       {"film.zip=new", "grain.zip=grain"},
       (new_downloads() / "film.zip").string() + " is already taken"},
      {"a link at the old downloads folder",
       [&] {
         write_text(outside() / "film.zip", "theirs");
         fs::create_directory_symlink(outside(), old_folder("downloads"));
       },
       {"->"},
       {},
       {},
       "Left " + old_folder("downloads").string() + " where it is"},
      {"a link at the old temporary folder",
       [&] {
         write_text(outside() / "extract_1" / "a.cube", "theirs");
         fs::create_directory_symlink(outside(), old_folder("temp"));
       },
       {},
       {"->"},
       {},
       "Left " + old_folder("temp").string() + " where it is"},
      {"a link inside the old downloads folder",
       [&] {
         write_text(outside() / "film.zip", "theirs");
         write_text(old_folder("downloads") / "grain.zip", "grain");
         fs::create_symlink(outside() / "film.zip", old_folder("downloads") / "film.zip");
       },
       {"film.zip ->"},
       {},
       {"grain.zip=grain"},
       "Left " + (old_folder("downloads") / "film.zip").string() + " where it is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(temp().path() / "data");
    fs::remove_all(temp().path() / "cache");
    fs::remove_all(outside());
    fs::create_directories(data_dir());
    c.setup();
    const auto outside_before = tree(outside());
    ::testing::internal::CaptureStderr();
    move_earlier_package_folders(kIdentifier);
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(tree(old_folder("downloads")), c.old_downloads);
    EXPECT_EQ(tree(old_folder("temp")), c.old_temp);
    EXPECT_EQ(tree(new_downloads()), c.downloads);
    EXPECT_EQ(tree(outside()), outside_before);
    // A second run finds nothing more to do.
    move_earlier_package_folders(kIdentifier);
    EXPECT_EQ(tree(old_folder("downloads")), c.old_downloads);
    EXPECT_EQ(tree(old_folder("temp")), c.old_temp);
    EXPECT_EQ(tree(new_downloads()), c.downloads);
    EXPECT_EQ(tree(outside()), outside_before);
  }
}

TEST_F(EarlierPackageFolders, AVerifiedDownloadIsRenamedOverTheKeptPackageInTheCache) {
  const auto lut = temp().path() / "LUT";
  fs::create_directories(lut);
  testing::write_manifest_with_roots({lut});
  write_text(new_downloads() / "film.zip", "old");
  write_text(new_downloads() / "film_1700000000000.zip", "verified");
  const auto scope = command_path_scope(kIdentifier);
  ASSERT_TRUE(scope.has_value()) << scope.error();
  const auto renamed =
      rename_file((new_downloads() / "film_1700000000000.zip").string(), (new_downloads() / "film.zip").string(), *scope);
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(tree(new_downloads()), std::vector<std::string>{"film.zip=verified"});
  ASSERT_TRUE(delete_file((new_downloads() / "film.zip").string(), *scope).has_value());
  EXPECT_EQ(tree(new_downloads()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ivra::commands

#endif

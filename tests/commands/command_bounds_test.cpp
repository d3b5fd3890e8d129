// Each command that a page points at a path, through the real dispatcher:
// a path outside what the command is for is refused with a clear error and
// nothing changes; the uses the pages make still work.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "base/user_chosen_paths.h"
#include "data_folder_fixture.h"
#include "platform/trash.h"
#include "platform/url_opener.h"
#include "support/fifo_watchdog.h"

namespace ivra::app {
namespace {

namespace fs = std::filesystem;
using namespace ivra::testing;

class RecordingTrash final : public platform::Trash {
 public:
  Result<void> move_to_trash(const std::string& path) override {
    moved.push_back(path);
    return {};
  }
  std::vector<std::string> moved;
};

class RecordingOpener final : public platform::UrlOpener {
 public:
  Result<void> open_and_wait(const std::string& target) override {
    opened.push_back(target);
    return {};
  }
  Result<void> open_detached(const std::string& target) override { return open_and_wait(target); }
  std::vector<std::string> opened;
};

class CommandBoundsTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    // The report's own rule keeps it inside the home folder: the test's home
    // is its own, wherever the temporary folder lies.
    if (const char* saved = std::getenv("HOME")) saved_home_ = saved;
    fs::create_directories(home());
    ::setenv("HOME", home().c_str(), 1);
    write_manifest_with_roots({lut()});
    platform::set_trash_for_testing(&trash_);
    platform::set_url_opener_for_testing(&opener_);
    user_paths::forget_all_for_testing();
    write_text(home() / ".netrc", "machine example.org password secret");
    write_text(home() / "report.csv", "the user's own");
    write_text(home() / "Desktop" / "Dropped" / "look.cube", "dropped");
    write_text(home() / "Desktop" / "single.cube", "dropped too");
    write_text(lut() / "ivraworks_F" / "a.cube", "a");
    write_text(package_dir() / "downloads" / "p.zip", "zip");
    write_text(package_dir() / "temp" / "extract_12" / "b.cube", "b");
  }
  void TearDown() override {
    platform::set_trash_for_testing(nullptr);
    platform::set_url_opener_for_testing(nullptr);
    user_paths::forget_all_for_testing();
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    DataFolderTest::TearDown();
  }
  fs::path home() const { return temp().path() / "home"; }
  fs::path lut() const { return temp().path() / "resolve" / "LUT"; }

  // The command as the page of the window asks for it.
  Result<OrderedJson> call(const std::string& window, std::string_view name, const Json& json) {
    const user_paths::CallingWindow calling(window);
    CommandServices services;
    services.identifier = kIdentifier;
    Result<OrderedJson> answer = fail("no answer");
    EXPECT_TRUE(dispatch_command(name, CommandArgs{json}, services, [&](Result<OrderedJson> r) { answer = std::move(r); }));
    return answer;
  }

  RecordingTrash trash_;
  RecordingOpener opener_;
  std::optional<std::string> saved_home_;
};

TEST_F(CommandBoundsTest, EachCommandActsOnlyOnWhatItIsFor) {
  const std::string h = home().string();
  const std::string l = lut().string();
  const std::string downloads = (package_dir() / "downloads").string();
  const std::string extracted = (package_dir() / "temp" / "extract_12" / "b.cube").string();
  user_paths::remember("main", user_paths::Way::Drop, home() / "Desktop" / "Dropped");
  user_paths::remember("main", user_paths::Way::Drop, home() / "Desktop" / "single.cube");
  user_paths::remember("ivra-console", user_paths::Way::SaveDialog, home() / "chosen.csv");
  ASSERT_EQ(::mkfifo((package_dir() / "downloads" / "fifo.zip").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((lut() / "fifo.cube").c_str(), 0600), 0);
  fs::create_directory_symlink(home(), lut() / "out");

  struct Case {
    const char* label;
    std::string window;
    std::string_view command;
    Json args;
    std::string error;  // empty: it works
  };
  const auto copy = [](const std::string& source, const std::string& target) {
    return Json{{"sourcePaths", {source}}, {"targetPaths", {target}}};
  };
  const std::vector<Case> cases = {
      // write_report: only where this window's own save dialog answered.
      {"a report anywhere in the home", "ivra-console", "write_report", {{"path", h + "/report.csv"}, {"content", "x"}},
       "Refusing to write report: " + h + "/report.csv was not chosen in this window's save dialog"},
      {"a report chosen in another window's dialog", "main", "write_report", {{"path", h + "/chosen.csv"}, {"content", "x"}},
       "Refusing to write report: " + h + "/chosen.csv was not chosen in this window's save dialog"},
      {"a report chosen in this window's dialog", "ivra-console", "write_report",
       {{"path", h + "/chosen.csv"}, {"content", "a,b"}}, ""},
      // move_to_trash: only in a root or the program's own folders.
      {"the home's file to the Trash", "main", "move_to_trash", {{"path", h + "/.netrc"}},
       "Failed to move to trash: " + h + "/.netrc is not inside an install folder"},
      {"through a link out of a root to the Trash", "main", "move_to_trash", {{"path", l + "/out/.netrc"}},
       "Failed to move to trash: " + l + "/out/.netrc is not inside an install folder"},
      {"a root itself to the Trash", "main", "move_to_trash", {{"path", l}},
       "Failed to move to trash: " + l + " is not inside an install folder"},
      {"an add-on's folder to the Trash", "main", "move_to_trash", {{"path", l + "/ivraworks_F"}}, ""},
      // read_directory: the roots, the folders down to them, the program's
      // folders and what was dropped on the window.
      {"a listing of /etc", "main", "read_directory", {{"path", "/etc"}},
       "Failed to read directory: /etc is not an install folder or a folder of this program"},
      {"a listing of the home", "main", "read_directory", {{"path", h}},
       "Failed to read directory: " + h + " is not an install folder or a folder of this program"},
      {"a listing through a link out of a root", "main", "read_directory", {{"path", l + "/out"}},
       "Failed to read directory: " + l + "/out is not an install folder or a folder of this program"},
      {"a listing of a dropped folder in another window", "ivra-console", "read_directory",
       {{"path", h + "/Desktop/Dropped"}},
       "Failed to read directory: " + h + "/Desktop/Dropped is not an install folder or a folder of this program"},
      {"a listing of a root", "main", "read_directory", {{"path", l}}, ""},
      {"a listing on the way down to a root", "main", "read_directory", {{"path", "/"}}, ""},
      {"a listing of the downloads", "main", "read_directory", {{"path", downloads}}, ""},
      {"a listing of a dropped folder", "main", "read_directory", {{"path", h + "/Desktop/Dropped"}}, ""},
      // open_folder: a folder or file that is there, never an address.
      {"an address to the opener", "main", "open_folder", {{"path", "ssh://example.org/"}},
       "Failed to open folder: ssh://example.org/ is not a folder"},
      {"a script address to the opener", "main", "open_folder", {{"path", "javascript:alert(1)"}},
       "Failed to open folder: javascript:alert(1) is not a folder"},
      {"a folder that is not there", "main", "open_folder", {{"path", l + "/gone"}},
       "Failed to open folder: " + l + "/gone is not a folder"},
      {"a folder that is there", "main", "open_folder", {{"path", l}}, ""},
      // calculate_sha256: a regular file among the packages, the roots and
      // what the user chose, opened without waiting.
      {"the digest of the home's file", "main", "calculate_sha256", {{"path", h + "/.netrc"}},
       "Failed to open file: " + h + "/.netrc is not a package or a file chosen in this window"},
      {"the digest through a link out of a root", "main", "calculate_sha256", {{"path", l + "/out/.netrc"}},
       "Failed to open file: " + l + "/out/.netrc is not a package or a file chosen in this window"},
      {"the digest of a FIFO in the downloads", "main", "calculate_sha256", {{"path", downloads + "/fifo.zip"}},
       "Failed to open file: " + downloads + "/fifo.zip is not a regular file"},
      {"the digest of a FIFO in a root", "main", "calculate_sha256", {{"path", l + "/fifo.cube"}},
       "Failed to open file: " + l + "/fifo.cube is not a regular file"},
      {"the digest of a download", "main", "calculate_sha256", {{"path", downloads + "/p.zip"}}, ""},
      {"the digest of a dropped file", "main", "calculate_sha256", {{"path", h + "/Desktop/single.cube"}}, ""},
      // copy_package_files: sources from the packages, the roots or a drop.
      {"a copy of the home's file", "main", "copy_package_files", copy(h + "/.netrc", l + "/ivraworks_F/netrc"),
       "Failed to copy " + h + "/.netrc -> " + l +
           "/ivraworks_F/netrc: the source is not a package file or a file dropped on this window"},
      {"a copy climbing out of a drop", "main", "copy_package_files",
       copy(h + "/Desktop/Dropped/../../.netrc", l + "/ivraworks_F/netrc"),
       "Failed to copy " + h + "/Desktop/Dropped/../../.netrc -> " + l +
           "/ivraworks_F/netrc: the source is not a package file or a file dropped on this window"},
      {"a copy of another window's drop", "ivra-console", "copy_package_files",
       copy(h + "/Desktop/single.cube", l + "/ivraworks_F/single.cube"),
       "Failed to copy " + h + "/Desktop/single.cube -> " + l +
           "/ivraworks_F/single.cube: the source is not a package file or a file dropped on this window"},
      {"a copy of a dropped folder's file", "main", "copy_package_files",
       copy(h + "/Desktop/Dropped/look.cube", l + "/look.cube"), ""},
      {"a copy of an extracted file", "main", "copy_package_files", copy(extracted, l + "/ivraworks_F/b.cube"), ""},
      {"a copy of a download", "main", "copy_package_files", copy(downloads + "/p.zip", l + "/ivraworks_F/p.cube"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FifoWatchdog watchdog({package_dir() / "downloads" / "fifo.zip", lut() / "fifo.cube"});
    const auto answer = call(c.window, c.command, c.args);
    EXPECT_FALSE(watchdog.fired()) << "the command waited on a FIFO";
    if (c.error.empty()) {
      EXPECT_TRUE(answer.has_value()) << answer.error();
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  EXPECT_EQ(read_text(home() / ".netrc"), "machine example.org password secret");
  EXPECT_EQ(read_text(home() / "report.csv"), "the user's own");
  EXPECT_EQ(read_text(home() / "chosen.csv"), "a,b");
  EXPECT_EQ(trash_.moved, std::vector<std::string>{l + "/ivraworks_F"});
  EXPECT_EQ(opener_.opened, std::vector<std::string>{l});
  EXPECT_FALSE(fs::exists(lut() / "ivraworks_F" / "netrc"));
  EXPECT_FALSE(fs::exists(lut() / "ivraworks_F" / "single.cube"));
  EXPECT_EQ(read_text(lut() / "look.cube"), "dropped");
  EXPECT_EQ(read_text(lut() / "ivraworks_F" / "b.cube"), "b");
}

}  // namespace
}  // namespace ivra::app

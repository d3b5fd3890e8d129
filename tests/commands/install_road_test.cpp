// The road of a package into Resolve's folders when things go wrong: a
// staging folder beside the targets, what a kill leaves and what start-up
// removes, a disk that is unplugged and a disk that is full.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>

#include "commands/backups.h"
#include "commands/extract.h"
#include "commands/fs_commands.h"
#include "commands/install_leftovers.h"
#include "commands/install_roots.h"
#include "commands/package_files.h"
#include "data_folder_fixture.h"
#include "support/in_child.h"
#include "zip_writer.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;
using namespace ivra::testing;

std::string noise(size_t size, unsigned seed = 3) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

// Every path below folder, relative to it, folders ending in "/".
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    out.push_back(e.path().lexically_relative(folder).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class InstallRoadTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    write_manifest_with_roots({lut()});
  }
  fs::path resolve() const { return temp().path() / "resolve"; }
  std::string lut() const { return (resolve() / "LUT").string(); }
  fs::path package() const { return temp().path() / "p.zip"; }
  CopyOptions options() const {
    return {.roots = std::vector<std::string>{lut()}, .extraction_parents = {package_dir() / "temp"}};
  }
};

TEST_F(InstallRoadTest, APackageStagedInItsRootIsMovedIntoPlaceAndLeavesNothing) {
  fs::create_directories(lut());
  write_zip(package(), {entry("CN/a.cube", "a", kDeflate), entry("b.cube", noise(70000), kDeflate)});
  const auto extracted = extract_package(kIdentifier, package().string(), lut());
  ASSERT_TRUE(extracted.has_value()) << extracted.error();
  EXPECT_EQ(fs::path(*extracted).parent_path(), resolve() / "LUT" / ".ivra-staging");
  const auto copied = copy_package_files({*extracted + "/CN/a.cube", *extracted + "/b.cube"},
                                         {lut() + "/ivraworks_F/a.cube", lut() + "/ivraworks_F/b.cube"}, false, options());
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ(tree(*extracted), std::vector<std::string>{"CN/"});
  EXPECT_EQ(read_text(lut() + "/ivraworks_F/b.cube"), noise(70000));
  ASSERT_TRUE(cleanup_temp_package(kIdentifier, *extracted).has_value());
  EXPECT_EQ(tree(lut()), (std::vector<std::string>{"ivraworks_F/", "ivraworks_F/a.cube", "ivraworks_F/b.cube"}));

  // A root that is not there is never made for the staging folder; the
  // package goes to the data folder instead.
  write_manifest_with_roots({lut(), resolve() / "gone"});
  const auto elsewhere = extract_package(kIdentifier, package().string(), (resolve() / "gone").string());
  ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error();
  EXPECT_EQ(fs::path(*elsewhere).parent_path(), package_dir() / "temp");
  EXPECT_FALSE(fs::exists(resolve() / "gone"));
  // A refused package is refused wherever it would have gone.
  write_zip(package(), {entry("../x.cube", "x")});
  EXPECT_EQ(extract_package(kIdentifier, package().string(), lut()).error(), "Unsafe zip entry name: ../x.cube");
  EXPECT_FALSE(fs::exists(resolve() / "LUT" / ".ivra-staging"));
}

// The sweep and the clean-up remove only the program's own extraction
// folders ("extract_<digits>"): another folder in the temporary folder or in
// a root's staging folder stays, and an extraction goes only into the
// staging folder of an install root of the manifest.
TEST_F(InstallRoadTest, OnlyExtractionFoldersAreSweptAndOnlyARootStages) {
  const fs::path temp_folder = package_dir() / "temp";
  const fs::path staging = fs::path(lut()) / ".ivra-staging";
  const std::vector<fs::path> not_ours = {temp_folder / "notes", temp_folder / "extract_12a", temp_folder / "extract_", staging / "notes",
                                          staging / "extract_7b"};
  for (const auto& folder : not_ours) write_text(folder / "keep.txt", "keep");
  write_text(temp_folder / "extract_9" / "a.cube", "a");
  write_text(staging / "extract_3" / "a.cube", "a");

  for (const auto& folder : not_ours) {
    SCOPED_TRACE(folder.string());
    const auto refused = cleanup_temp_package(kIdentifier, folder.string());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Failed to cleanup temp dir: " + folder.string() + " is not a folder inside the temporary folder");
  }
  ASSERT_TRUE(cleanup_temp_package(kIdentifier, (staging / "extract_3").string()).has_value());
  EXPECT_FALSE(fs::exists(staging / "extract_3"));
  const auto swept = remove_install_leftovers(kIdentifier, {}, {});
  ASSERT_TRUE(swept.has_value()) << swept.error();
  EXPECT_EQ(swept->removed, std::vector<std::string>{(temp_folder / "extract_9").string()});
  for (const auto& folder : not_ours) EXPECT_EQ(read_text(folder / "keep.txt"), "keep") << folder;

  write_zip(package(), {entry("a.cube", "a")});
  for (const fs::path& root : {temp().path() / "Pictures", fs::path(lut()) / "ivraworks_F", resolve()}) {
    SCOPED_TRACE(root.string());
    fs::create_directories(root);
    const auto refused = extract_package(kIdentifier, package().string(), root.string());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Refusing to extract into " + root.string() + ": it is not an install folder");
    EXPECT_FALSE(fs::exists(root / ".ivra-staging"));
  }
}

TEST_F(InstallRoadTest, LeftoversAreOnlyWhatAnInterruptedInstallLeaves) {
  const auto staging = resolve() / "LUT" / ".ivra-staging";
  const auto folder = resolve() / "LUT" / "ivraworks_F";
  write_text(staging / "extract_1/a.cube", "a");
  write_text(folder / "a.cube", "installed");
  write_text(folder / ".a.cube.ivra-0123456789abcdef.tmp", "half");
  write_text(folder / ".user.cube.tmp", "the user's");
  // What a move across file systems cut short leaves: a folder's copy, and a
  // link's copy (removed itself, never followed).
  write_text(folder / ".b.cube.ivra-0123456789abcdef.tmp/sub/b.cube", "half a move");
  fs::create_symlink(temp().path() / "outside", folder / ".c.cube.ivra-0123456789abcdef.tmp");
  write_text(package_dir() / "temp/extract_2/b.cube", "b");
  write_text(package_dir() / "temp/drag-preview.png", "png");
  write_text(temp().path() / "outside/extract_3/keep", "k");
  fs::create_symlink(temp().path() / "outside", resolve() / "PowerGrades");
  fs::create_symlink(temp().path() / "outside/extract_3", package_dir() / "temp/extract_4");

  const auto removed = remove_install_leftovers(
      kIdentifier, {lut(), (resolve() / "PowerGrades").string(), (resolve() / "gone").string()},
      {folder.string(), (resolve() / "gone/folder").string()});
  ASSERT_TRUE(removed.has_value()) << removed.error();
  auto names = removed->removed;
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {staging.string(), (folder / ".a.cube.ivra-0123456789abcdef.tmp").string(),
                                       (folder / ".b.cube.ivra-0123456789abcdef.tmp").string(),
                                       (folder / ".c.cube.ivra-0123456789abcdef.tmp").string(),
                                       (package_dir() / "temp/extract_2").string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(tree(folder), (std::vector<std::string>{".user.cube.tmp", "a.cube"}));
  EXPECT_EQ(tree(package_dir() / "temp"), (std::vector<std::string>{"drag-preview.png", "extract_4"}));
  EXPECT_EQ(read_text(temp().path() / "outside/extract_3/keep"), "k");
  EXPECT_EQ(to_compact(OrderedJson(InstallLeftoversResult{{"x"}})), R"({"removed":["x"]})");
}

// A folder named with a line break writes one line of the log, never one
// that looks like the program's own.
TEST_F(InstallRoadTest, AFolderNamedWithALineBreakWritesOneLogLine) {
  fs::create_directories(lut());
  const std::string forged = (temp().path() / "x").string() + "\n[recovery] Removed /home/u/.bashrc\r";
  ::testing::internal::CaptureStderr();
  const auto removed = remove_install_leftovers(kIdentifier, {forged}, {forged});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_TRUE(removed->removed.empty());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_EQ(log.find("\n[recovery]"), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  EXPECT_NE(log.find("x\\n[recovery] Removed /home/u/.bashrc\\r"), std::string::npos) << log;
}

// Each kill point ends the process where it says, and what it leaves is
// either the old file or the whole new one at every target, plus leftovers
// that remove_install_leftovers knows.
TEST_F(InstallRoadTest, AKilledCommandLeavesWholeFilesAndKnownLeftovers) {
  const auto folder = resolve() / "LUT" / "ivraworks_F";
  struct Case {
    const char* point;
    std::function<void()> run;
    std::vector<std::string> after;  // the contents of a, b, c after the kill
    bool half_written_leftover = false;
  };
  const std::vector<std::string> sources = {(temp().path() / "new/a.cube").string(), (temp().path() / "new/b.cube").string(),
                                            (temp().path() / "new/c.cube").string()};
  const std::vector<std::string> targets = {(folder / "a.cube").string(), (folder / "b.cube").string(),
                                            (folder / "c.cube").string()};
  const auto copy = [&] { (void)copy_package_files(sources, targets, true, options()); };
  const std::vector<Case> cases = {
      {"copy:2", copy, {"new a", "new b", "old c"}},
      {"copy-partial:2", copy, {"new a", "old b", "old c"}, true},
      {"backup:2", [&] { (void)create_update_backup(kIdentifier, targets); }, {"old a", "old b", "old c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    fs::remove_all(resolve());
    fs::remove_all(data_dir());
    write_manifest_with_roots({lut()});
    for (const auto* name : {"a", "b", "c"}) {
      write_text(folder / fmt::format("{}.cube", name), fmt::format("old {}", name));
      write_text(temp().path() / fmt::format("new/{}.cube", name), fmt::format("new {}", name));
    }
    const auto outcome = run_in_child([&] {
      ::setenv("IVRA_FAULT_KILL", c.point, 1);
      c.run();
      return std::string("the command ran to its end");
    });
    ASSERT_TRUE(outcome.killed) << outcome.report;
    std::vector<std::string> after;
    for (const auto& target : targets) after.push_back(read_text(target));
    EXPECT_EQ(after, c.after);
    const auto leftovers = remove_install_leftovers(kIdentifier, {lut()}, {folder.string()});
    ASSERT_TRUE(leftovers.has_value()) << leftovers.error();
    EXPECT_EQ(leftovers->removed.size(), c.half_written_leftover ? 1u : 0u);
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"a.cube", "b.cube", "c.cube"}));
  }
  // A backup ended before its list was written holds the empty list it
  // began with: start-up restores nothing from it and may remove it.
  fs::remove_all(data_dir());
  write_manifest_with_roots({lut()});
  for (const auto* name : {"a", "b", "c"}) write_text(folder / fmt::format("{}.cube", name), "old");
  ASSERT_TRUE(run_in_child([&] {
                ::setenv("IVRA_FAULT_KILL", "backup:3", 1);
                (void)create_update_backup(kIdentifier, targets);
                return std::string();
              }).killed);
  const auto backups = tree(data_dir() / "update-backups");
  ASSERT_EQ(backups.size(), 5u);
  EXPECT_TRUE(backups[1].ends_with("/0.bak") && backups[3].ends_with("/2.bak") && backups[4].ends_with("/backup.json"))
      << fmt::format("{}", fmt::join(backups, " "));
  const auto cut_short = backups[0].substr(0, backups[0].size() - 1);
  ASSERT_TRUE(restore_update_backup(kIdentifier, cut_short, {}).has_value());
  EXPECT_EQ(read_text(folder / "a.cube"), "old");
  ASSERT_TRUE(remove_update_backup(kIdentifier, cut_short).has_value());
  EXPECT_EQ(tree(data_dir() / "update-backups"), std::vector<std::string>{});

  // The n-th extracted entry.
  write_zip(package(), {entry("a.cube", "a"), entry("b.cube", "b"), entry("c.cube", "c")});
  ASSERT_TRUE(run_in_child([&] {
                ::setenv("IVRA_FAULT_KILL", "extract:2", 1);
                (void)extract_package(kIdentifier, package().string(), lut());
                return std::string();
              }).killed);
  const auto staged = tree(resolve() / "LUT" / ".ivra-staging");
  ASSERT_EQ(staged.size(), 3u);  // the extraction folder and two of its files
  const auto removed = remove_install_leftovers(kIdentifier, {lut()}, {});
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(fs::exists(resolve() / "LUT" / ".ivra-staging"));
}

// In a mount namespace of the child's own: a root whose disk went away, and a
// disk that fills up.
class PrivateMountTest : public InstallRoadTest {
 protected:
  void expect_passes(const std::function<std::string()>& body) {
    const auto outcome = run_in_child(body);
    if (outcome.report.starts_with(kNoPrivateMounts)) GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.report, "");
  }
};

TEST_F(PrivateMountTest, ARootOnAnUnpluggedDiskIsNeverMadeAgain) {
  const auto disk = temp().path() / "media" / "disk";
  const auto root = (disk / "Resolve" / "LUT").string();
  write_text(temp().path() / "src/a.cube", "a");
  write_zip(package(), {entry("a.cube", "a")});
  write_manifest_with_roots({root});
  expect_passes([&]() -> std::string {
    if (auto ready = private_tmpfs(disk, "size=1m"); !ready.empty()) return ready;
    fs::create_directories(root);
    if (::umount2(disk.c_str(), 0) != 0) return "umount failed";
    const std::vector<std::string> roots = {root};
    std::string report;
    const auto expect = [&](const char* what, const std::string& got, const std::string& wanted) {
      if (got != wanted) report += fmt::format("{}: {} instead of {}\n", what, got, wanted);
    };
    const std::string missing = "Install folder is not available: " + root;
    expect("create_folder", create_folder(root + "/ivraworks_F", roots).error().message,
           "Failed to create folder: " + missing);
    const auto copied = copy_package_files({(temp().path() / "src/a.cube").string()}, {root + "/ivraworks_F/a.cube"}, false,
                                           {.roots = roots});
    expect("copy_package_files", copied ? "copied" : copied.error().message, "Failed to create target dir: " + missing);
    MarkerFileData marker{"p1", "F", "LUT", "1.0.0", "2026-01-02T03:04:05.678Z", "0.1.0", "copy-files", ""};
    const auto marked = write_marker_file(root + "/ivraworks_F", marker, roots);
    expect("write_marker_file", marked ? "written" : marked.error().message, "Failed to create folder: " + missing);
    // Enabling a disabled add-on moves it back from the program's own folder.
    write_text(data_dir() / "disabled" / "a.cube", "a");
    const PathScope scope{.roots = roots, .own_folders = {data_dir().string()}};
    const auto enabled = rename_file((data_dir() / "disabled" / "a.cube").string(), root + "/ivraworks_F/a.cube", scope);
    expect("rename_file", enabled ? "moved" : enabled.error().message,
           "Failed to create destination parent directory: " + missing);
    if (!fs::exists(data_dir() / "disabled" / "a.cube")) report += "the disabled file left its place\n";
    const auto extracted = extract_package(kIdentifier, package().string(), root);
    expect("extract_package", extracted ? fs::path(*extracted).parent_path().string() : extracted.error().message,
           (package_dir() / "temp").string());
    if (!fs::is_empty(disk)) report += "something was made under the empty mount point\n";
    return report;
  });
}

// A root that is itself the mount point of a disk (a disk mounted at
// /mnt/grades and chosen as the LUT root) is an empty folder on the system
// disk once the disk is unplugged: whether it was set while mounted or first
// seen in the manifest then, every road refuses it and makes nothing there.
TEST_F(PrivateMountTest, ARootThatWasADiskOfItsOwnIsNotAvailableOnceUnplugged) {
  const auto root_path = temp().path() / "mnt" / "grades";
  const auto root = root_path.string();
  write_text(temp().path() / "src/a.cube", "a");
  write_zip(package(), {entry("a.cube", "a")});
  enum class Seen { Set, Planted, FirstUnplugged };
  for (const auto seen : {Seen::Set, Seen::Planted, Seen::FirstUnplugged}) {
    SCOPED_TRACE(seen == Seen::Set       ? "set by write_manifest"
                 : seen == Seen::Planted ? "first seen in a planted manifest"
                                         : "first seen while unplugged, then plugged in");
    fs::remove_all(data_dir());
    fs::remove_all(root_path);
    expect_passes([&]() -> std::string {
      if (seen == Seen::FirstUnplugged) {
        fs::create_directories(root_path);
        write_manifest_with_roots({root});
        if (roots_or_manifest(std::nullopt, kIdentifier).value() != std::vector<std::string>{root}) return "not a root";
      }
      if (auto ready = private_tmpfs(root_path, "size=1m"); !ready.empty()) return ready;
      if (seen == Seen::FirstUnplugged) {
        (void)roots_or_manifest(std::nullopt, kIdentifier);
      } else if (seen == Seen::Planted) {
        write_manifest_with_roots({root});
        const auto text = read_text(data_dir() / "manifest.json");
        fs::remove_all(data_dir());
        write_text(data_dir() / "manifest.json", text);
        if (roots_or_manifest(std::nullopt, kIdentifier).value() != std::vector<std::string>{root}) return "not a root";
      } else {
        write_manifest_with_roots({root});
      }
      if (::umount2(root.c_str(), 0) != 0) return "umount failed";
      // Each command reads the manifest's roots afresh, as a command run by the page does.
      const auto roots = [] { return roots_or_manifest(std::nullopt, kIdentifier).value(); };
      std::string report;
      const auto expect = [&](const char* what, const std::string& got, const std::string& wanted) {
        if (got != wanted) report += fmt::format("{}: {} instead of {}\n", what, got, wanted);
      };
      const std::string missing = "Install folder is not available: " + root;
      const auto made = create_folder(root + "/ivraworks_F", roots());
      expect("create_folder", made ? "made" : made.error().message, "Failed to create folder: " + missing);
      const CopyOptions options{.roots = roots()};
      const auto copied = copy_package_files({(temp().path() / "src/a.cube").string()}, {root + "/ivraworks_F/a.cube"},
                                             false, options);
      expect("copy_package_files", copied ? "copied" : copied.error().message,
             "Failed to create target dir: " + missing);
      const auto dropped = copy_package_files({(temp().path() / "src/a.cube").string()}, {root + "/a.cube"}, false,
                                              CopyOptions{.roots = roots()});
      expect("the drop-in copy", dropped ? "copied" : dropped.error().message,
             "Failed to create target dir: " + missing);
      MarkerFileData marker{"p1", "F", "LUT", "1.0.0", "2026-01-02T03:04:05.678Z", "0.1.0", "copy-files", ""};
      const auto marked = write_marker_file(root + "/ivraworks_F", marker, roots());
      expect("write_marker_file", marked ? "written" : marked.error().message, "Failed to create folder: " + missing);
      write_text(data_dir() / "disabled" / "a.cube", "a");
      const PathScope scope{.roots = roots(), .own_folders = {data_dir().string()}};
      const auto enabled = rename_file((data_dir() / "disabled" / "a.cube").string(), root + "/a.cube", scope);
      expect("rename_file", enabled ? "moved" : enabled.error().message,
             "Failed to create destination parent directory: " + missing);
      if (!fs::exists(data_dir() / "disabled" / "a.cube")) report += "the disabled file left its place\n";
      (void)roots();
      const auto extracted = extract_package(kIdentifier, package().string(), root);
      expect("extract_package", extracted ? fs::path(*extracted).parent_path().string() : extracted.error().message,
             (package_dir() / "temp").string());
      if (!fs::is_empty(root_path)) report += "something was made in the unplugged disk's place\n";
      return report;
    });
  }
}

TEST_F(PrivateMountTest, AnExtractedFileOnAnotherDiskIsCopiedAndLeftForTheCleanup) {
  const auto disk = temp().path() / "other";
  write_text(package_dir() / "temp/extract_7/a.cube", "a");
  expect_passes([&]() -> std::string {
    if (auto ready = private_tmpfs(disk, "size=1m"); !ready.empty()) return ready;
    const auto root = (disk / "LUT").string();
    fs::create_directories(root);
    const auto copied = copy_package_files({(package_dir() / "temp/extract_7/a.cube").string()}, {root + "/F/a.cube"}, false,
                                           {.roots = std::vector<std::string>{root}, .extraction_parents = {package_dir() / "temp"}});
    if (!copied) return copied.error().message;
    std::string report;
    if (read_text(root + "/F/a.cube") != "a") report += "the target is not the file\n";
    if (!fs::exists(package_dir() / "temp/extract_7/a.cube")) report += "the source was taken across file systems\n";
    return report;
  });
}

TEST_F(PrivateMountTest, AFullDiskLeavesNoHalfWrittenFiles) {
  // The temporary folder itself is on the small disk, with the Resolve folder.
  const auto disk = package_dir();
  const auto temp_dir = package_dir() / "temp";
  write_text(temp().path() / "src/big.cube", noise(600 * 1024));
  write_manifest_with_roots({disk / "LUT"});
  // Stored and deflated entries are written by different code.
  for (const uint16_t method : {kStored, kDeflate}) {
    SCOPED_TRACE(method);
    write_zip(package(), {entry("a.cube", "a"), entry("big.cube", noise(600 * 1024), method)});
    expect_passes([&]() -> std::string {
      // The temporary folder and a Resolve folder on one small disk.
      if (auto ready = private_tmpfs(disk, "size=256k"); !ready.empty()) return ready;
      fs::create_directories(temp_dir);
      const auto root = (disk / "LUT").string();
      write_text(root + "/ivraworks_F/big.cube", "old");
      std::string report;
      const auto extracted = extract_package(kIdentifier, package().string(), root);
      if (extracted) report += "the extraction did not fail\n";
      else if (!extracted.error().message.ends_with("No space left on device (os error 28)") ||
               extracted.error().kind != ErrorKind::NoSpace)
        report += extracted.error().message + "\n";
      const auto copied = copy_package_files({(temp().path() / "src/big.cube").string()}, {root + "/ivraworks_F/big.cube"},
                                             true, {.roots = std::vector<std::string>{root}});
      if (copied) report += "the copy did not fail\n";
      else if (!copied.error().message.ends_with("No space left on device (os error 28)") ||
               copied.error().kind != ErrorKind::NoSpace)
        report += copied.error().message + "\n";
      if (read_text(root + "/ivraworks_F/big.cube") != "old") report += "the old file was changed\n";
      const auto left = tree(disk);
      const std::vector<std::string> expected = {"LUT/", "LUT/ivraworks_F/", "LUT/ivraworks_F/big.cube", "temp/"};
      if (left != expected) report += fmt::format("left on the disk: {}\n", fmt::join(left, " "));
      return report;
    });
  }
}

}  // namespace
}  // namespace ivra::commands

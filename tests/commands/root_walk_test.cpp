#include "commands/root_walk.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

const std::vector<std::string> kExtensions = {"cube", "dctl", "dctle", "drx", "lua", "py", "py3"};

std::vector<std::string> paths_of(const std::vector<WalkedFile>& files, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(fs::path(file.path).lexically_relative(root).string());
  return out;
}

InstallRootsWalk walk(const std::vector<std::string>& roots, std::vector<std::string> excluded = {},
                      std::string managed = {}, const FolderListedHook& hook = {}) {
  return walk_install_roots({.roots = roots, .excluded = std::move(excluded), .extensions = kExtensions, .managed_base = std::move(managed)},
                            hook);
}

TEST(RootWalk, FindsTheFilesOfTheAskedKindsInListingOrderAndLeavesOutWhatTheScanNeverEnters) {
  TempDir tmp;
  const fs::path root = tmp / "LUT";
  write_text(root / "a.cube", "aa");
  write_text(root / "B.CUBE", "b");
  write_text(root / "notes.txt", "");
  write_text(root / "z" / "c.dctl", "ccc");
  write_text(root / ".staging" / "hidden.cube", "");
  write_text(root / "ivraworks_Film" / "mine.dctl", "");
  write_text(root / "Other" / "elsewhere.cube", "");
  write_text(tmp / "outside" / "far.cube", "");
  fs::create_symlink(tmp / "outside" / "far.cube", root / "link.cube");
  fs::create_symlink(tmp / "outside", root / "linked folder");

  const auto result = walk({(root / "").string()}, {root.string(), (root / "Other").string()});
  ASSERT_EQ(result.roots.size(), 1u);
  const auto& found = result.roots[0];
  EXPECT_EQ(found.root, (root / "").string());
  EXPECT_EQ(paths_of(found.files, root), (std::vector<std::string>{"z/c.dctl", "B.CUBE", "a.cube"}));
  EXPECT_EQ(found.files[2].name, "a.cube");
  EXPECT_EQ(found.files[2].size, 2u);
  EXPECT_EQ(found.files[2].path, (root / "a.cube").string());
  // Every file counts as scanned; links and what lies in folders left out do not.
  EXPECT_EQ(found.filesScanned, 4u);
  EXPECT_TRUE(found.unreadable.empty());
  EXPECT_TRUE(found.tooDeep.empty());
}

TEST(RootWalk, StopsBelowFifteenLevelsAndSaysWhere) {
  TempDir tmp;
  const fs::path root = tmp / "PowerGrades";
  fs::path deep = root;
  for (int i = 0; i < 16; ++i) {
    deep /= "d" + std::to_string(i);
    if (i == 14) write_text(deep / "ok.drx", "");
  }
  write_text(deep / "deep.drx", "");
  const auto result = walk({root.string()});
  EXPECT_EQ(paths_of(result.roots[0].files, root).size(), 1u);
  EXPECT_EQ(result.roots[0].files[0].name, "ok.drx");
  EXPECT_EQ(result.roots[0].tooDeep, (std::vector<std::string>{deep.string()}));
}

TEST(RootWalk, ReportsWhatItCouldNotReadAndGoesOnWithTheRest) {
  TempDir tmp;
  const fs::path root = tmp / "LUT";
  write_text(root / "a" / "one.cube", "");
  write_text(root / "b" / "two.cube", "");
  write_text(root / "c" / "three.cube", "");
  // The folder "b" goes away after the root was listed, as an unplugged
  // disk's folders do in the middle of a walk.
  const auto result = walk({root.string(), (tmp / "gone").string()}, {}, {}, [&](const std::string& listed) {
    if (listed == root.string()) fs::remove_all(root / "b");
  });
  ASSERT_EQ(result.roots.size(), 2u);
  EXPECT_EQ(paths_of(result.roots[0].files, root), (std::vector<std::string>{"a/one.cube", "c/three.cube"}));
  ASSERT_EQ(result.roots[0].unreadable.size(), 1u);
  EXPECT_EQ(result.roots[0].unreadable[0].path, (root / "b").string());
  EXPECT_NE(result.roots[0].unreadable[0].error.find("(os error 2)"), std::string::npos);
  ASSERT_EQ(result.roots[1].unreadable.size(), 1u);
  EXPECT_EQ(result.roots[1].unreadable[0].path, (tmp / "gone").string());
}

TEST(RootWalk, LeavesOutNamesThatAreNotUtf8) {
  TempDir tmp;
  const fs::path root = tmp / "LUT";
  write_text(root / "good.cube", "");
  write_text(root / "bad\xff.cube", "");
  write_text(root / "folder\xfe" / "inside.cube", "");
  ::testing::internal::CaptureStderr();
  const auto result = walk({root.string()});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(paths_of(result.roots[0].files, root), (std::vector<std::string>{"good.cube"}));
  EXPECT_NE(log.find("bad\xef\xbf\xbd.cube: its name is not valid UTF-8"), std::string::npos) << log;
  EXPECT_NE(log.find("folder\xef\xbf\xbd: its name is not valid UTF-8"), std::string::npos) << log;
}

TEST(RootWalk, ListsThePlainFilesOfTheManagedFoldersSubFolders) {
  TempDir tmp;
  const fs::path base = tmp / "ivraworks";
  write_text(base / "disabled" / "Old.cube", "off");
  write_text(base / "disabled" / "readme.txt", "");
  write_text(base / "disabled" / "nested" / "deeper.cube", "");
  write_text(base / "loose.cube", "");
  write_text(base / ".staging" / "half.cube", "");
  fs::create_symlink(base / "disabled" / "Old.cube", base / "disabled" / "link.cube");
  const auto result = walk({}, {}, base.string());
  ASSERT_EQ(result.managed.size(), 1u);
  EXPECT_EQ(result.managed[0].folder, "disabled");
  EXPECT_EQ(result.managed[0].file.path, (base / "disabled" / "Old.cube").string());
  EXPECT_EQ(result.managed[0].file.size, 3u);
  EXPECT_TRUE(result.managedUnreadable.empty());

  // No manager folder yet is nothing to report.
  const auto none = walk({}, {}, (tmp / "absent").string());
  EXPECT_TRUE(none.managed.empty());
  EXPECT_TRUE(none.managedUnreadable.empty());
}

// A FIFO, socket or device named like one of Resolve's files is no file: a
// scan that registered it would hand it to the copies and the Trash.
TEST(RootWalk, ReportsOnlyRegularFiles) {
  TempDir tmp;
  const fs::path root = tmp / "LUT";
  const fs::path base = tmp / "ivraworks";
  write_text(root / "real.cube", "r");
  write_text(base / "disabled" / "real.cube", "r");
  for (const fs::path& folder : {root, base / "disabled"}) {
    ASSERT_EQ(::mkfifo((folder / "fifo.cube").c_str(), 0600), 0);
    const fs::path socket_path = folder / "socket.dctl";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    if (::geteuid() == 0) {
      ASSERT_EQ(::mknod((folder / "device.drx").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
    }
  }
  const auto result = walk({root.string()}, {}, base.string());
  ASSERT_EQ(result.roots.size(), 1u);
  EXPECT_EQ(paths_of(result.roots[0].files, root), std::vector<std::string>{"real.cube"});
  EXPECT_EQ(result.roots[0].filesScanned, 1u);
  ASSERT_EQ(result.managed.size(), 1u);
  EXPECT_EQ(result.managed[0].file.path, (base / "disabled" / "real.cube").string());
}

TEST(RootWalk, WalksARootGivenTwiceOnce) {
  TempDir tmp;
  const fs::path root = tmp / "LUT";
  write_text(root / "a.cube", "");
  write_text(root / "DCTL" / "b.dctl", "");
  int listings = 0;
  const auto result = walk({root.string(), root.string()}, {root.string()}, {}, [&](const std::string&) { ++listings; });
  ASSERT_EQ(result.roots.size(), 2u);
  EXPECT_EQ(listings, 2);
  EXPECT_EQ(paths_of(result.roots[1].files, root), (std::vector<std::string>{"DCTL/b.dctl", "a.cube"}));
}

}  // namespace
}  // namespace ivra::commands

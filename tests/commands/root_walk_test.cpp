#include "commands/root_walk.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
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

// The order a walk gives, worked out here one folder at a time: its folders
// (not hidden, not links) walked in name order, then its matching files.
void expected_order(const fs::path& folder, std::vector<std::string>& out) {
  std::vector<std::string> folders;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) continue;
    if (entry.is_directory()) {
      if (!name.starts_with('.')) folders.push_back(name);
    } else if (name.ends_with(".cube")) {
      files.push_back(name);
    }
  }
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  for (const auto& name : folders) expected_order(folder / name, out);
  for (const auto& name : files) out.push_back((folder / name).string());
}

TEST(RootWalk, KeepsTheWalkOrderAcrossManyFoldersOfUnevenDepth) {
  TempDir tmp;
  const fs::path root = tmp / "LUT";
  for (int i = 0; i < 30; ++i) {
    const fs::path set = root / ("Set " + std::to_string(i));
    for (int j = 0; j < i % 4; ++j) write_text(set / ("Sub " + std::to_string(j)) / "deep" / ("d" + std::to_string(j) + ".cube"), "dd");
    for (int k = 0; k < 3; ++k) write_text(set / ("Look " + std::to_string(k) + ".cube"), std::string(static_cast<size_t>(i + k), 'x'));
  }
  write_text(root / "top.cube", "t");
  std::vector<std::string> expected;
  expected_order(root, expected);
  const auto result = walk({root.string()});
  std::vector<std::string> found;
  for (const auto& file : result.roots[0].files) found.push_back(file.path);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(result.roots[0].filesScanned, expected.size());
  // Each file keeps its own size.
  EXPECT_EQ(result.roots[0].files.back().size, 1u);
  EXPECT_EQ(result.roots[0].files[2].size, 2u);
}

// The answer's JSON with its texts moved out is the described records' JSON.
TEST(RootWalk, AnswersTheSameJsonWhenItsTextsAreMoved) {
  TempDir tmp;
  const fs::path root = tmp / "LUT";
  write_text(root / "a" / "one.cube", "1");
  write_text(root / "two.cube", "22");
  write_text(tmp / "ivraworks" / "disabled" / "off.dctl", "off");
  fs::create_directories(root / "d0" / "d1" / "d2" / "d3" / "d4" / "d5" / "d6" / "d7" / "d8" / "d9" / "d10" / "d11" / "d12" / "d13" / "d14" / "d15");
  InstallRootsWalk answer = walk({root.string(), (tmp / "gone").string()}, {}, (tmp / "ivraworks").string());
  answer.token = "t-1";
  answer.since = "t-0";
  answer.roots[0].at = {0, 1};
  answer.roots[0].removed = {(root / "old.cube").string()};
  answer.managedAt = {0};
  answer.managedRemoved = {(tmp / "ivraworks" / "disabled" / "gone.cube").string()};
  answer.managedUnreadable.emplace_back((tmp / "ivraworks" / "x").string(),
                                        in_context("Failed to read directory: ", os_error(EACCES)));
  ASSERT_EQ(answer.roots[0].tooDeep.size(), 1u);
  ASSERT_EQ(answer.roots[1].unreadable.size(), 1u);
  const InstallRootsWalk& described = answer;
  const std::string expected = to_compact(OrderedJson(described));
  EXPECT_EQ(to_compact(OrderedJson(std::move(answer))), expected);
}

// ---- answers told against an earlier one ----

struct Tree {
  fs::path root;
  fs::path other;
  fs::path base;
};

// 200 files in 20 folders of one root, a second root and two disabled files.
Tree make_tree(const TempDir& tmp) {
  Tree tree{tmp / "LUT", tmp / "PowerGrades", tmp / "ivraworks"};
  for (int i = 0; i < 200; ++i) {
    write_text(tree.root / ("Set " + std::to_string(i % 20)) / ("Look " + std::to_string(i) + ".cube"), "x");
  }
  write_text(tree.other / "Skin.drx", "pg");
  write_text(tree.base / "disabled" / "Old.cube", "off");
  write_text(tree.base / "disabled" / "Older.cube", "off");
  return tree;
}

RootWalkRequest request_for(const Tree& tree, std::string since = {}) {
  return {.roots = {tree.root.string(), tree.other.string()},
          .excluded = {tree.root.string(), tree.other.string()},
          .extensions = kExtensions,
          .managed_base = tree.base.string(),
          .since = std::move(since)};
}

// Applies an answer told against `before` the way a caller does, giving the
// whole list of paths again.
std::vector<std::string> applied(const std::vector<std::string>& before, const std::vector<std::string>& told,
                                 const std::vector<std::uint64_t>& at, const std::vector<std::string>& removed) {
  std::vector<std::string> kept;
  for (const auto& path : before) {
    if (std::find(removed.begin(), removed.end(), path) == removed.end()) kept.push_back(path);
  }
  std::vector<std::string> out;
  size_t next_kept = 0;
  size_t next_told = 0;
  while (next_kept < kept.size() || next_told < told.size()) {
    if (next_told < told.size() && at[next_told] == out.size()) {
      out.push_back(told[next_told++]);
    } else if (next_kept < kept.size()) {
      out.push_back(kept[next_kept++]);
    } else {
      ADD_FAILURE() << "a told file's place lies past the end";
      break;
    }
  }
  return out;
}

std::vector<std::string> paths_of(const std::vector<ManagedFile>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.file.path);
  return out;
}

std::vector<std::string> paths_of(const std::vector<WalkedFile>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.path);
  return out;
}

struct ToldCase {
  std::string name;
  // Changes the tree after the first answer.
  std::function<void(const Tree&)> change;
  // The first root's told files and removed paths, relative to it.
  std::vector<std::string> told;
  std::vector<std::string> removed;
  std::vector<std::string> managed_told;
  std::vector<std::string> managed_removed;
  // Called after each folder of the second walk has been listed.
  std::function<void(const Tree&, const std::string&)> while_walked = {};
};

void PrintTo(const ToldCase& c, std::ostream* out) { *out << c.name; }

class RootWalkTold : public ::testing::TestWithParam<ToldCase> {};

TEST_P(RootWalkTold, TellsExactlyWhatChangedAndAddsUpToTheWholeWalk) {
  const ToldCase& c = GetParam();
  TempDir tmp;
  const Tree tree = make_tree(tmp);
  RootWalkMemory memory;
  const InstallRootsWalk first = memory.answer(request_for(tree));
  ASSERT_FALSE(first.token.empty());
  EXPECT_EQ(first.since, "");
  ASSERT_EQ(first.roots[0].files.size(), 200u);
  EXPECT_TRUE(first.roots[0].at.empty());

  c.change(tree);
  const InstallRootsWalk told = memory.answer(request_for(tree, first.token), [&](const std::string& listed) {
    if (c.while_walked) c.while_walked(tree, listed);
  });
  EXPECT_EQ(told.since, first.token);
  const bool unchanged = c.told.empty() && c.removed.empty() && c.managed_told.empty() && c.managed_removed.empty();
  if (unchanged) {
    EXPECT_EQ(told.token, first.token);
  } else {
    EXPECT_NE(told.token, first.token);
  }
  EXPECT_EQ(paths_of(told.roots[0].files, tree.root), c.told);
  EXPECT_EQ(told.roots[0].at.size(), told.roots[0].files.size());
  std::vector<std::string> removed;
  for (const auto& path : told.roots[0].removed) removed.push_back(fs::path(path).lexically_relative(tree.root).string());
  EXPECT_EQ(removed, c.removed);
  EXPECT_TRUE(told.roots[1].files.empty());
  EXPECT_TRUE(told.roots[1].removed.empty());
  std::vector<std::string> managed;
  for (const auto& file : told.managed) managed.push_back(file.folder + "/" + file.file.name);
  EXPECT_EQ(managed, c.managed_told);
  std::vector<std::string> managed_removed;
  for (const auto& path : told.managedRemoved) {
    managed_removed.push_back(fs::path(path).lexically_relative(tree.base).string());
  }
  EXPECT_EQ(managed_removed, c.managed_removed);
  EXPECT_EQ(told.roots[0].unreadable.size(), c.while_walked ? 1u : 0u);

  // What was told, put onto the first answer, is the whole walk of now.
  const InstallRootsWalk whole = walk_install_roots(request_for(tree));
  EXPECT_EQ(applied(paths_of(first.roots[0].files), paths_of(told.roots[0].files), told.roots[0].at, told.roots[0].removed),
            paths_of(whole.roots[0].files));
  EXPECT_EQ(applied(paths_of(first.managed), paths_of(told.managed), told.managedAt, told.managedRemoved),
            paths_of(whole.managed));
  EXPECT_EQ(told.roots[0].filesScanned, whole.roots[0].filesScanned);

  // The next answer is told against the new one.
  const InstallRootsWalk again = memory.answer(request_for(tree, told.token));
  EXPECT_EQ(again.token, told.token);
  EXPECT_TRUE(again.roots[0].files.empty());
  EXPECT_TRUE(again.roots[0].removed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RootWalkTold,
    ::testing::Values(
        ToldCase{"Nothing", [](const Tree&) {}, {}, {}, {}, {}},
        ToldCase{"NotAMatch",
                 [](const Tree& in) {
                   write_text(in.root / "Set 3" / "notes.txt", "");
                   write_text(in.root / "Set 3" / "Look 3.cube", "y");  // same size
                 },
                 {}, {}, {}, {}},
        ToldCase{"SizeAddedAndRemovedInOneFolder",
                 [](const Tree& in) {
                   write_text(in.root / "Set 7" / "Look 7.cube", "longer");
                   write_text(in.root / "Set 7" / "Look 7a.cube", "new");
                   fs::remove(in.root / "Set 7" / "Look 27.cube");
                 },
                 {"Set 7/Look 7.cube", "Set 7/Look 7a.cube"},
                 {"Set 7/Look 27.cube", "Set 7/Look 7.cube"},
                 {}, {}},
        ToldCase{"RenamedFolder",
                 [](const Tree& in) { fs::rename(in.root / "Set 19", in.root / "Set 19 old"); },
                 {"Set 19 old/Look 119.cube", "Set 19 old/Look 139.cube", "Set 19 old/Look 159.cube",
                  "Set 19 old/Look 179.cube", "Set 19 old/Look 19.cube", "Set 19 old/Look 199.cube",
                  "Set 19 old/Look 39.cube", "Set 19 old/Look 59.cube", "Set 19 old/Look 79.cube",
                  "Set 19 old/Look 99.cube"},
                 {"Set 19/Look 119.cube", "Set 19/Look 139.cube", "Set 19/Look 159.cube", "Set 19/Look 179.cube",
                  "Set 19/Look 19.cube", "Set 19/Look 199.cube", "Set 19/Look 39.cube", "Set 19/Look 59.cube",
                  "Set 19/Look 79.cube", "Set 19/Look 99.cube"},
                 {}, {}},
        ToldCase{"FirstAndLastPlaces",
                 [](const Tree& in) {
                   write_text(in.root / "A first" / "a.cube", "");
                   write_text(in.root / "z last.cube", "");
                 },
                 {"A first/a.cube", "z last.cube"}, {}, {}, {}},
        ToldCase{"DisabledFiles",
                 [](const Tree& in) {
                   fs::remove(in.base / "disabled" / "Old.cube");
                   write_text(in.base / "disabled" / "New.cube", "on");
                   write_text(in.base / "disabled" / "Older.cube", "changed");
                 },
                 {}, {}, {"disabled/New.cube", "disabled/Older.cube"},
                 {"disabled/Old.cube", "disabled/Older.cube"}},
        // A folder gone while walked (an unplugged disk) is unreadable, and
        // its files are told removed; the caller keeps what it knew there.
        ToldCase{"UnreadableFolder",
                 [](const Tree&) {},
                 {},
                 {"Set 0/Look 0.cube", "Set 0/Look 100.cube", "Set 0/Look 120.cube", "Set 0/Look 140.cube",
                  "Set 0/Look 160.cube", "Set 0/Look 180.cube", "Set 0/Look 20.cube", "Set 0/Look 40.cube",
                  "Set 0/Look 60.cube", "Set 0/Look 80.cube"},
                 {}, {},
                 [](const Tree& in, const std::string& listed) {
                   if (listed == in.root.string()) fs::remove_all(in.root / "Set 0");
                 }}),
    [](const ::testing::TestParamInfo<ToldCase>& param) { return param.param.name; });

struct WholeCase {
  std::string name;
  std::function<void(const Tree&, RootWalkRequest&, RootWalkMemory&)> ask;
};

void PrintTo(const WholeCase& c, std::ostream* out) { *out << c.name; }

class RootWalkWhole : public ::testing::TestWithParam<WholeCase> {};

// Anything but the same request with a token still kept is answered whole.
TEST_P(RootWalkWhole, AnswersWholeWhenTheEarlierAnswerDoesNotFit) {
  TempDir tmp;
  const Tree tree = make_tree(tmp);
  RootWalkMemory memory;
  const InstallRootsWalk first = memory.answer(request_for(tree));
  RootWalkRequest again = request_for(tree, first.token);
  GetParam().ask(tree, again, memory);
  const InstallRootsWalk answer = memory.answer(again);
  EXPECT_EQ(answer.since, "");
  EXPECT_NE(answer.token, first.token);
  EXPECT_TRUE(answer.roots[0].at.empty());
  EXPECT_TRUE(answer.roots[0].removed.empty());
  EXPECT_EQ(paths_of(answer.roots[0].files), paths_of(walk_install_roots(again).roots[0].files));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RootWalkWhole,
    ::testing::Values(
        WholeCase{"UnknownToken", [](const Tree&, RootWalkRequest& r, RootWalkMemory&) { r.since = "feedface-1"; }},
        WholeCase{"NoToken", [](const Tree&, RootWalkRequest& r, RootWalkMemory&) { r.since.clear(); }},
        WholeCase{"OtherRoot",
                  [](const Tree& in, RootWalkRequest& r, RootWalkMemory&) {
                    write_text(in.root / "Set 1" / "Sub" / "deep.cube", "");
                    r.roots[0] = (in.root / "Set 1").string();
                  }},
        WholeCase{"OtherExclusions",
                  [](const Tree& in, RootWalkRequest& r, RootWalkMemory&) { r.excluded.push_back((in.root / "Set 2").string()); }},
        WholeCase{"OtherExtensions", [](const Tree&, RootWalkRequest& r, RootWalkMemory&) { r.extensions = {"cube"}; }},
        WholeCase{"OtherBase", [](const Tree& in, RootWalkRequest& r, RootWalkMemory&) { r.managed_base = (in.root / "none").string(); }},
        // Telling every file removed and every file new would take more
        // than the whole answer.
        WholeCase{"EverythingNew",
                  [](const Tree& in, RootWalkRequest&, RootWalkMemory&) {
                    fs::rename(in.root, in.root.string() + " old");
                    for (int i = 0; i < 150; ++i) write_text(in.root / "Fresh" / ("New " + std::to_string(i) + ".cube"), "n");
                  }},
        WholeCase{"Forgotten",
                  [](const Tree& in, RootWalkRequest&, RootWalkMemory& memory) {
                    // Other callers' answers push the first one out.
                    for (size_t i = 0; i < RootWalkMemory::kKept; ++i) {
                      RootWalkRequest other = request_for(in);
                      other.extensions = {"cube", std::to_string(i)};
                      (void)memory.answer(other);
                    }
                  }}),
    [](const ::testing::TestParamInfo<WholeCase>& param) { return param.param.name; });

}  // namespace
}  // namespace ivra::commands

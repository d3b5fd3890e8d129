#include "commands/fs_commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <stdio.h>
#include <thread>

#include "base/unique_fd.h"
#include "commands/download_digests.h"
#include "commands/package_files.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "support/durable_steps.h"
#include "support/fifo_watchdog.h"
#include "support/temp_dir.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;
using testing::MemoryFsDir;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Sets HOME (or unsets it with nullopt) for one test and puts it back after.
// The value of a result that must have succeeded.
template <typename T>
T value_of(Result<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error();
    return T{};
  }
  return *std::move(result);
}

// A scope whose only install root is the folder.
PathScope inside(const fs::path& root) { return PathScope{.roots = {root.string()}, .own_folders = {}}; }

class ScopedHome {
 public:
  explicit ScopedHome(const std::optional<std::string>& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (home) {
      ::setenv("HOME", home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(ReadDirectory, FoldersFirstThenNamesByteForByteWithLinksNotFollowed) {
  TempDir tmp;
  const fs::path dir = tmp / "list";
  write_text(dir / "b", "bb");
  write_text(dir / "A", "");
  write_text(dir / "a.cube", "cube");
  write_text(dir / ".hidden", "h");
  fs::create_directories(dir / "z");
  fs::create_directory_symlink("z", dir / "link-to-z");
  fs::create_symlink("/nowhere/at/all", dir / "dangling");

  const auto entries = read_directory(dir.string());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", ".hidden", "A", "a.cube", "b", "dangling", "link-to-z"}));

  const auto& folder = (*entries)[0];
  EXPECT_TRUE(folder.is_dir);
  EXPECT_FALSE(folder.is_symlink);
  EXPECT_EQ(folder.path, (dir / "z").string());
  EXPECT_EQ((*entries)[3].size, 4u);
  const auto& link = (*entries)[6];
  EXPECT_FALSE(link.is_dir);
  EXPECT_TRUE(link.is_symlink);
  EXPECT_EQ(link.size, 1u);  // the link's own size: its target "z"
  EXPECT_TRUE((*entries)[5].is_symlink);
  EXPECT_EQ((*entries)[5].size, std::string("/nowhere/at/all").size());

  OrderedJson json = (*entries)[3];
  EXPECT_EQ(json.dump(), R"({"name":"a.cube","path":")" + (dir / "a.cube").string() +
                             R"(","is_dir":false,"is_symlink":false,"size":4})");
}

TEST(ReadDirectory, EmptyFolderNonFolderAndInvalidNames) {
  TempDir tmp;
  fs::create_directories(tmp / "empty");
  write_text(tmp / "file", "x");
  EXPECT_TRUE(read_directory((tmp / "empty").string())->empty());
  EXPECT_EQ(read_directory((tmp / "file").string()).error(), "Not a directory: " + (tmp / "file").string());
  EXPECT_EQ(read_directory((tmp / "missing").string()).error(), "Not a directory: " + (tmp / "missing").string());

  write_text(tmp / "bad" / "a\xff", "");
  const auto entries = read_directory((tmp / "bad").string());
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ((*entries)[0].name, "a\xEF\xBF\xBD");
}

TEST(FileCommands, ExistenceFollowsLinks) {
  TempDir tmp;
  write_text(tmp / "file", "x");
  fs::create_symlink(tmp / "file", tmp / "to-file");
  fs::create_symlink(tmp.path(), tmp / "to-dir");
  fs::create_symlink(tmp / "nothing", tmp / "dangling");
  EXPECT_TRUE(path_exists((tmp / "to-file").string()));
  EXPECT_FALSE(path_exists((tmp / "dangling").string()));
  EXPECT_FALSE(path_exists((tmp / "nothing").string()));
  EXPECT_TRUE(folder_exists((tmp / "to-dir").string()));
  EXPECT_FALSE(folder_exists((tmp / "file").string()));
  // The batch answers what path_exists answers for each, in the order asked.
  const std::vector<std::string> asked = {(tmp / "dangling").string(), (tmp / "to-dir").string(),
                                          (tmp / "nothing").string(), (tmp / "file").string()};
  EXPECT_EQ(existing_paths(asked), (std::vector<std::string>{asked[1], asked[3]}));
}

TEST(FileCommands, DeleteFile) {
  TempDir tmp;
  write_text(tmp / "target", "keep");
  fs::create_symlink(tmp / "target", tmp / "link");
  fs::create_directories(tmp / "dir");

  EXPECT_TRUE(delete_file((tmp / "missing").string(), inside(tmp.path())).has_value());
  EXPECT_EQ(delete_file((tmp / "dir").string(), inside(tmp.path())).error(), "Path is not a file: " + (tmp / "dir").string());
  // A link to a file is deleted itself; what it points to stays.
  ASSERT_TRUE(delete_file((tmp / "link").string(), inside(tmp.path())).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "link")));
  EXPECT_EQ(read_text(tmp / "target"), "keep");
  ASSERT_TRUE(delete_file((tmp / "target").string(), inside(tmp.path())).has_value());
  EXPECT_FALSE(fs::exists(tmp / "target"));
}

// A removal is on disk before the command answers: the folder it was removed
// from is flushed once the file is gone.
TEST(FileCommands, ADeletedFileIsGoneFromItsFlushedFolder) {
  TempDir tmp;
  write_text(tmp / "Film" / "a.cube", "a");
  std::vector<std::string> flushed_after_removal;
  files::set_durable_write_recorder([&](files::DurableStep step, const fs::path& path) {
    if (!fs::exists(tmp / "Film" / "a.cube")) flushed_after_removal.push_back(testing::durable_step_line(step, path));
  });
  ASSERT_TRUE(delete_file((tmp / "Film" / "a.cube").string(), inside(tmp.path())).has_value());
  files::set_durable_write_recorder({});
  EXPECT_EQ(flushed_after_removal,
            std::vector<std::string>{testing::durable_step_line(files::DurableStep::FlushDir, tmp / "Film")});
}

TEST(FileCommands, RenameMovesFilesAndFoldersCreatingParents) {
  TempDir tmp;
  write_text(tmp / "src" / "inner.txt", "inner");
  write_text(tmp / "old.txt", "new content");
  write_text(tmp / "deep" / "existing.txt", "old content");

  ASSERT_TRUE(rename_file((tmp / "src").string(), (tmp / "a" / "b" / "moved").string(), inside(tmp.path())).has_value());
  EXPECT_EQ(read_text(tmp / "a" / "b" / "moved" / "inner.txt"), "inner");
  ASSERT_TRUE(rename_file((tmp / "old.txt").string(), (tmp / "deep" / "existing.txt").string(), inside(tmp.path())).has_value());
  EXPECT_EQ(read_text(tmp / "deep" / "existing.txt"), "new content");

  EXPECT_EQ(rename_file((tmp / "gone").string(), (tmp / "x").string(), inside(tmp.path())).error(),
            "Source path does not exist: " + (tmp / "gone").string());
  write_text(tmp / "blocker", "");
  write_text(tmp / "f", "");
  EXPECT_EQ(rename_file((tmp / "f").string(), (tmp / "blocker" / "x").string(), inside(tmp.path())).error(),
            "Failed to create destination parent directory: File exists (os error 17)");
  fs::create_directories(tmp / "full" / "child");
  EXPECT_EQ(rename_file((tmp / "a").string(), (tmp / "full").string(), inside(tmp.path())).error(),
            "Failed to rename/move " + (tmp / "a").string() + " -> " + (tmp / "full").string() +
                ": Directory not empty (os error 39)");
}

// Whether the memory-file-system folder lies on another file system than the
// test's folder, as a move across file systems needs.
bool on_two_file_systems(const fs::path& here, const fs::path& other) {
  struct stat a {}, b {};
  return !other.empty() && ::stat(here.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

// Resolve's folders and the manager's own folder may lie on two file
// systems, where rename cannot move: the move copies, flushes and removes.
TEST(FileCommands, RenameMovesAcrossFileSystems) {
  TempDir tmp;
  MemoryFsDir other;
  if (!on_two_file_systems(tmp.path(), other.path())) GTEST_SKIP() << "no second file system at /dev/shm";
  const PathScope both{.roots = {tmp.path().string(), other.path().string()}, .own_folders = {}};
  write_text(tmp / "A.dctl", "a");
  ::chmod((tmp / "A.dctl").c_str(), 0640);
  write_text(tmp / "ivraworks_Film" / "B.dctl", "b");
  write_text(tmp / "ivraworks_Film" / "nested" / "C.cube", "c");
  const struct {
    fs::path from;
    fs::path to;
  } moves[] = {
      {tmp / "A.dctl", other.path() / "disabled" / "A.dctl"},
      {tmp / "ivraworks_Film", other.path() / "disabled" / "ivraworks_Film"},
  };
  for (const auto& move : moves) {
    ASSERT_TRUE(rename_file(move.from.string(), move.to.string(), both)) << move.from;
    EXPECT_FALSE(fs::exists(move.from)) << move.from;
  }
  EXPECT_EQ(read_text(other.path() / "disabled" / "A.dctl"), "a");
  EXPECT_EQ(fs::status(other.path() / "disabled" / "A.dctl").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(read_text(other.path() / "disabled" / "ivraworks_Film" / "nested" / "C.cube"), "c");
  // And back again, onto the first file system.
  ASSERT_TRUE(rename_file((other.path() / "disabled" / "ivraworks_Film").string(), (tmp / "ivraworks_Film").string(), both));
  EXPECT_EQ(read_text(tmp / "ivraworks_Film" / "B.dctl"), "b");

  // A destination that is taken stops the move before anything is copied,
  // and the source stays whole.
  write_text(other.path() / "taken" / "B.dctl", "other");
  const auto refused = rename_file((tmp / "ivraworks_Film").string(), (other.path() / "taken").string(), both);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.ends_with("the destination already exists")) << refused.error();
  EXPECT_EQ(read_text(tmp / "ivraworks_Film" / "nested" / "C.cube"), "c");
  EXPECT_EQ(read_text(other.path() / "taken" / "B.dctl"), "other");
}

// A page names both ends of a move; only what lies inside an install root
// or the program's own folders is ever moved, and a root on a disk that is
// not there is never made again on the system disk.
TEST(FileCommands, RenameActsOnlyInsideARootOrTheProgramsOwnFolders) {
  TempDir tmp;
  const fs::path root = tmp / "lut";
  const fs::path data = tmp / "data";
  const fs::path home = tmp / "home";
  const fs::path unplugged = tmp / "volume" / "LUT";
  const PathScope scope{.roots = {root.string(), unplugged.string()}, .own_folders = {data.string()}};
  fs::create_directories(root);
  fs::create_directories(home);
  fs::create_directory_symlink(home, root / "out");
  struct Case {
    const char* label;
    fs::path source;
    fs::path dest;
    std::string error;  // empty: moved
  };
  const auto outside = [](const fs::path& s, const fs::path& d, const fs::path& which) {
    return "Failed to rename/move " + s.string() + " -> " + d.string() + ": " + which.string() +
           " is not inside an install folder";
  };
  const std::vector<Case> cases = {
      {"inside the root", root / "a.cube", root / "sub" / "b.cube", ""},
      {"a kept download", data / "downloads" / "p_1.zip", data / "downloads" / "p.zip", ""},
      {"into the manager's folder", root / "c.cube", data / "ivraworks" / "disabled" / "c.cube", ""},
      {"from the home folder", home / ".bashrc", root / "x", outside(home / ".bashrc", root / "x", home / ".bashrc")},
      {"onto the home folder", root / "d.cube", home / ".bashrc", outside(root / "d.cube", home / ".bashrc", home / ".bashrc")},
      {"through a link out of the root", root / "d.cube", root / "out" / "x",
       outside(root / "d.cube", root / "out" / "x", root / "out" / "x")},
      {"climbing out", root / "d.cube", root / ".." / "home" / "x",
       outside(root / "d.cube", root / ".." / "home" / "x", root / ".." / "home" / "x")},
      {"the root itself", root, data / "lut", outside(root, data / "lut", root)},
      {"the data folder itself", data, root / "data", outside(data, root / "data", data)},
      {"onto a root that is not there", data / "e.cube", unplugged / "ivraworks_E" / "e.cube",
       "Failed to create destination parent directory: Install folder is not available: " + unplugged.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(root / "sub");
    for (const char* name : {"a.cube", "c.cube", "d.cube"}) write_text(root / name, name);
    write_text(data / "downloads" / "p_1.zip", "zip");
    write_text(data / "e.cube", "e");
    write_text(home / ".bashrc", "the user's own");
    const auto moved = rename_file(c.source.string(), c.dest.string(), scope);
    if (c.error.empty()) {
      ASSERT_TRUE(moved.has_value()) << moved.error();
      EXPECT_FALSE(fs::exists(c.source));
      EXPECT_TRUE(fs::exists(c.dest));
      continue;
    }
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), c.error);
    EXPECT_TRUE(fs::exists(c.source));
    EXPECT_EQ(read_text(home / ".bashrc"), "the user's own");
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(home), fs::directory_iterator()),
              std::vector<fs::path>{home / ".bashrc"});
  }
  EXPECT_FALSE(fs::exists(tmp / "volume"));
}

TEST(FileCommands, DeleteActsOnlyInsideARootOrTheProgramsOwnFolders) {
  TempDir tmp;
  const fs::path root = tmp / "lut";
  const fs::path data = tmp / "data";
  const fs::path home = tmp / "home";
  const PathScope scope{.roots = {root.string()}, .own_folders = {data.string()}};
  write_text(root / "a.cube", "a");
  write_text(data / "downloads" / "p.zip", "zip");
  write_text(home / ".bashrc", "the user's own");
  fs::create_directory_symlink(home, root / "out");
  EXPECT_TRUE(delete_file((root / "a.cube").string(), scope).has_value());
  EXPECT_TRUE(delete_file((data / "downloads" / "p.zip").string(), scope).has_value());
  EXPECT_FALSE(fs::exists(root / "a.cube"));
  EXPECT_FALSE(fs::exists(data / "downloads" / "p.zip"));
  for (const fs::path& path : {home / ".bashrc", root / "out" / ".bashrc", root / ".." / "home" / ".bashrc"}) {
    const auto refused = delete_file(path.string(), scope);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error(), "Failed to delete file " + path.string() + ": " + path.string() +
                                   " is not inside an install folder");
  }
  EXPECT_EQ(read_text(home / ".bashrc"), "the user's own");
}

// Across file systems the move is a copy: a link at the destination is never
// written through, and a link at the source stays a link.
TEST(FileCommands, AMoveAcrossFileSystemsKeepsLinksAndNeverWritesThroughOne) {
  TempDir tmp;
  MemoryFsDir other;
  if (!on_two_file_systems(tmp.path(), other.path())) GTEST_SKIP() << "no second file system at /dev/shm";
  const PathScope both{.roots = {tmp.path().string(), other.path().string()}, .own_folders = {}};
  write_text(tmp / "victim" / "kept", "the user's own");
  write_text(tmp / "A.cube", "a");
  fs::create_symlink(tmp / "victim" / "written", other.path() / "dangling.cube");
  const auto refused = rename_file((tmp / "A.cube").string(), (other.path() / "dangling.cube").string(), both);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.ends_with("the destination is a link")) << refused.error();
  EXPECT_FALSE(fs::exists(tmp / "victim" / "written"));
  EXPECT_EQ(read_text(tmp / "A.cube"), "a");

  fs::create_symlink("A.cube", tmp / "link.cube");
  write_text(tmp / "ivraworks_Pack" / "B.cube", "b");
  fs::create_symlink(tmp / "victim", tmp / "ivraworks_Pack" / "elsewhere");
  ASSERT_TRUE(rename_file((tmp / "link.cube").string(), (other.path() / "link.cube").string(), both));
  ASSERT_TRUE(rename_file((tmp / "ivraworks_Pack").string(), (other.path() / "ivraworks_Pack").string(), both));
  EXPECT_TRUE(fs::is_symlink(other.path() / "link.cube"));
  EXPECT_EQ(fs::read_symlink(other.path() / "link.cube"), "A.cube");
  EXPECT_TRUE(fs::is_symlink(other.path() / "ivraworks_Pack" / "elsewhere"));
  EXPECT_EQ(fs::read_symlink(other.path() / "ivraworks_Pack" / "elsewhere"), tmp / "victim");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "link.cube")));
  EXPECT_EQ(read_text(tmp / "victim" / "kept"), "the user's own");
}

// The copy of a move across file systems is on disk, file by file and folder
// by folder, before the source is removed: a crash in between leaves a whole
// copy.
TEST(FileCommands, AMoveAcrossFileSystemsFlushesTheCopyBeforeRemovingTheSource) {
  TempDir tmp;
  MemoryFsDir other;
  if (!on_two_file_systems(tmp.path(), other.path())) GTEST_SKIP() << "no second file system at /dev/shm";
  const PathScope both{.roots = {tmp.path().string(), other.path().string()}, .own_folders = {}};
  write_text(tmp / "ivraworks_Pack" / "A.cube", "a");
  write_text(tmp / "ivraworks_Pack" / "nested" / "B.cube", "b");
  fs::create_directories(other.path() / "disabled");
  const fs::path source = tmp / "ivraworks_Pack";
  const fs::path dest = other.path() / "disabled" / "ivraworks_Pack";
  // Each flush is recorded as the crash-safe writes record theirs, and only
  // while the source is still there.
  // The copy is made under a hidden temporary name, read here as the name
  // it is for.
  std::vector<std::string> flushed_with_source;
  static const std::regex temporary("/\\.ivraworks_Pack\\.ivra-[0-9a-f]{16}\\.tmp");
  files::set_durable_write_recorder([&](files::DurableStep step, const fs::path& path) {
    if (fs::exists(source)) {
      flushed_with_source.push_back(std::regex_replace(testing::durable_step_line(step, path), temporary, "/ivraworks_Pack"));
    }
  });
  ASSERT_TRUE(rename_file(source.string(), dest.string(), both));
  files::set_durable_write_recorder({});
  EXPECT_FALSE(fs::exists(source));
  using files::DurableStep;
  for (const auto& line : {testing::durable_step_line(DurableStep::FlushFile, dest / "A.cube"),
                           testing::durable_step_line(DurableStep::FlushFile, dest / "nested" / "B.cube"),
                           testing::durable_step_line(DurableStep::FlushDir, dest / "nested"),
                           testing::durable_step_line(DurableStep::FlushDir, dest),
                           testing::durable_step_line(DurableStep::FlushDir, dest.parent_path())}) {
    EXPECT_NE(std::find(flushed_with_source.begin(), flushed_with_source.end(), line), flushed_with_source.end())
        << line << " was not flushed while the source was still there";
  }
}

// A link on the way to the destination may have been planted by another
// user; the move must not land wherever it points.
TEST(FileCommands, RenameNeverWalksThroughAnotherUsersLink) {
  TempDir tmp;
  write_text(tmp / "file", "mine");
  fs::create_directories(tmp / "outside");
  fs::create_directories(tmp / "lut");
  fs::create_symlink(tmp / "outside", tmp / "lut" / "ivraworks_Film");
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown((tmp / "lut" / "ivraworks_Film").c_str(), 65534, 65534), 0);
  }
  for (const fs::path& dest : {tmp / "lut" / "ivraworks_Film" / "a.cube", tmp / "lut" / "ivraworks_Film" / "new" / "a.cube"}) {
    // Not even this user's own link is followed inside a root (where the
    // test does not run as root and cannot give the link away).
    const auto moved = rename_file((tmp / "file").string(), dest.string(), inside(tmp.path()));
    ASSERT_FALSE(moved.has_value()) << dest;
    EXPECT_EQ(moved.error(), "Failed to create destination parent directory: refusing to follow the link at " +
                                 (tmp / "lut" / "ivraworks_Film").string());
    EXPECT_TRUE(fs::is_empty(tmp / "outside")) << dest;
    EXPECT_EQ(read_text(tmp / "file"), "mine");
  }
}

// A download verified under its running name and moved over the package
// kept under its name is the verified file there, not the one it replaced.
TEST(FileCommands, ARenamedDownloadKeepsItsDigest) {
  TempDir tmp;
  forget_digests_for_testing();
  const auto remember = [](const fs::path& path, const std::string& digest) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    remember_digest(path.string(), fd.get(), digest);
  };
  write_text(tmp / "pack.zip", "kept from before");
  remember(tmp / "pack.zip", "old");
  write_text(tmp / "pack_1700000000000.zip", "verified");
  remember(tmp / "pack_1700000000000.zip", "new");
  ASSERT_TRUE(rename_file((tmp / "pack_1700000000000.zip").string(), (tmp / "pack.zip").string(), inside(tmp.path())).has_value());
  const UniqueFd fd(::open((tmp / "pack.zip").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(remembered_digest((tmp / "pack.zip").string(), fd.get()), "new");
  EXPECT_TRUE(check_unchanged_since_hashed((tmp / "pack.zip").string(), fd.get()).has_value());
  forget_digests_for_testing();
}

// The tree of a folder, each entry with its file's content, links not
// followed.
std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string line = it->path().lexically_relative(dir).string();
    if (it->is_regular_file()) line += "=" + read_text(it->path());
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A folder inside the root is swapped for another user's link to a folder
// of the user's and back, again and again, while each command acts on a path
// through it: the command may be refused, but it never acts on what the link
// points to.
TEST(FileCommands, AFolderSwappedForALinkWhileACommandRunsIsNeverFollowed) {
  TempDir tmp;
  const fs::path root = tmp / "lut";
  const fs::path victim = tmp / "victim";
  const auto plant_victim = [&] {
    fs::remove_all(victim);
    write_text(victim / "f.cube", "the user's own");
    write_text(victim / "sub" / "x.cube", "the user's own too");
  };
  plant_victim();
  fs::create_directories(root / "a");
  fs::create_symlink(victim, root / "swap");
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown((root / "swap").c_str(), 65534, 65534), 0);
  }
  write_text(root / "c.cube", "from the root");
  const auto victim_before = tree_of(victim);
  const std::string r = root.string();
  const PathScope scope = inside(root);
  // The real folder, wherever the swaps have put it.
  const UniqueFd real(::open((root / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(real);
  const UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto put_file = [&](int dir, const char* name) {
    const UniqueFd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
  };
  struct Case {
    const char* label;
    std::function<void()> prepare;
    std::function<Result<void>()> run;
  };
  const std::vector<Case> cases = {
      {"delete_file", [&] { put_file(real.get(), "f.cube"); },
       [&] { return delete_file(r + "/a/f.cube", scope); }},
      {"remove_dir_recursive",
       [&] {
         (void)::mkdirat(real.get(), "sub", 0755);
         const UniqueFd sub(::openat(real.get(), "sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         put_file(sub.get(), "x.cube");
       },
       [&] { return remove_dir_recursive(r + "/a/sub", r, {r}); }},
      {"rename_file from it", [&] { put_file(real.get(), "f.cube"); },
       [&] { return rename_file(r + "/a/f.cube", r + "/moved.cube", scope); }},
      {"rename_file into it", [&] { put_file(root_fd.get(), "c.cube"); },
       [&] { return rename_file(r + "/c.cube", r + "/a/c.cube", scope); }},
  };
  constexpr int kTries = 3000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    plant_victim();
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
      while (!stop) ::renameat2(root_fd.get(), "a", root_fd.get(), "swap", RENAME_EXCHANGE);
    });
    int done = 0;
    for (int i = 0; i < kTries; ++i) {
      c.prepare();
      if (c.run()) ++done;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(tree_of(victim), victim_before);
    // The swaps left the real folder in place often enough for some calls to
    // do their work.
    EXPECT_GT(done, 0);
  }
}

// A link inside a root that this user made to a folder of theirs is refused
// by what writes there and by what removes from there alike: nothing an
// install writes is out of reach of the uninstall.
TEST(FileCommands, ThisUsersOwnLinkInARootIsRefusedByCopiesAndRemovalsAlike) {
  TempDir tmp;
  const fs::path root = tmp / "LUT";
  const fs::path victim = tmp / "victim";
  const std::string r = root.string();
  const std::vector<std::string> roots = {r};
  write_text(tmp / "src" / "a.cube", "package");
  fs::create_directories(root);
  const auto plant = [&] {
    fs::remove_all(victim);
    write_text(victim / "f.cube", "the user's own");
    write_text(victim / "sub" / "x.cube", "the user's own too");
  };
  plant();
  fs::create_directory_symlink(victim, root / "alink");
  const auto before = tree_of(victim);
  const MarkerFileData marker{"p1", "Film", "lut", "1.0.0", "2026-01-02T03:04:05.678Z", "0.1.0", "copy-files", ""};
  struct Case {
    const char* label;
    std::function<Result<void>()> run;
  };
  const std::vector<Case> cases = {
      {"copy_package_files",
       [&]() -> Result<void> {
         TRY(copy_package_files({(tmp / "src" / "a.cube").string()}, {r + "/alink/a.cube"}, true,
                                CopyOptions{.roots = roots, .extraction_parents = {}}));
         return {};
       }},
      {"write_marker_file",
       [&]() -> Result<void> {
         TRY(write_marker_file(r + "/alink", marker, roots));
         return {};
       }},
      {"create_folder", [&] { return create_folder(r + "/alink/new", roots); }},
      {"delete_file", [&] { return delete_file(r + "/alink/f.cube", inside(root)); }},
      {"rename_file from it", [&] { return rename_file(r + "/alink/f.cube", r + "/f.cube", inside(root)); }},
      {"rename_file into it", [&] {
         write_text(root / "b.cube", "b");
         return rename_file(r + "/b.cube", r + "/alink/b.cube", inside(root));
       }},
      {"remove_dir_recursive", [&] { return remove_dir_recursive(r + "/alink/sub", r, roots); }},
      {"remove_dir_if_empty", [&] {
         fs::create_directories(victim / "empty");
         auto removed = remove_dir_if_empty(r + "/alink/empty", inside(root));
         if (removed && *removed) return Result<void>{};
         fs::remove(victim / "empty");
         return removed ? Result<void>(fail("kept")) : Result<void>(fail(removed.error()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    plant();
    const auto result = c.run();
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(tree_of(victim), before);
  }
  EXPECT_TRUE(fs::is_symlink(root / "alink"));
}

// The program's manifest, its backup and its lock are written by the store
// alone: a page cannot delete or move them, nor move another file over them.
TEST(FileCommands, TheManifestStoreIsNeverDeletedOrMoved) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  const PathScope scope{.roots = {}, .own_folders = {data.string()}, .manifest = (data / "manifest.json").string()};
  for (const char* name : {"manifest.json", "manifest.json.bak", "manifest.json.lock"}) {
    SCOPED_TRACE(name);
    write_text(data / name, "{}");
    write_text(data / "downloads" / "p.zip", "zip");
    EXPECT_FALSE(delete_file((data / name).string(), scope).has_value());
    EXPECT_FALSE(rename_file((data / name).string(), (data / "downloads" / "m.json").string(), scope).has_value());
    EXPECT_FALSE(rename_file((data / "downloads" / "p.zip").string(), (data / name).string(), scope).has_value());
    EXPECT_EQ(read_text(data / name), "{}");
  }
  // Other files of the data folder's own folders are the page's to move.
  EXPECT_TRUE(rename_file((data / "downloads" / "p.zip").string(), (data / "downloads" / "q.zip").string(), scope));
}

TEST(FileCommands, CreateFolder) {
  TempDir tmp;
  ASSERT_TRUE(create_folder((tmp / "x" / "y" / "z").string()).has_value());
  EXPECT_TRUE(fs::is_directory(tmp / "x" / "y" / "z"));
  EXPECT_TRUE(create_folder((tmp / "x").string()).has_value());
  write_text(tmp / "file", "");
  EXPECT_EQ(create_folder((tmp / "file" / "sub").string()).error(),
            "Failed to create folder: File exists (os error 17)");
}

TEST(FileCommands, RemoveDirIfEmpty) {
  TempDir tmp;
  fs::create_directories(tmp / "empty");
  write_text(tmp / "hidden-only" / ".DS_Store", "");
  write_text(tmp / "file", "");
  const auto scope = inside(tmp.path());

  EXPECT_FALSE(value_of(remove_dir_if_empty((tmp / "missing").string(), scope)));
  EXPECT_FALSE(value_of(remove_dir_if_empty((tmp / "hidden-only").string(), scope)));
  EXPECT_TRUE(fs::exists(tmp / "hidden-only" / ".DS_Store"));
  EXPECT_EQ(remove_dir_if_empty((tmp / "file").string(), scope).error(), "Path is not a directory: " + (tmp / "file").string());
  EXPECT_TRUE(value_of(remove_dir_if_empty((tmp / "empty").string(), scope)));
  EXPECT_FALSE(fs::exists(tmp / "empty"));
}

// Only empty folders inside a root or the program's own folders are
// removed, and never through a link: an empty folder of the user's that a
// link inside the root leads to stays.
TEST(FileCommands, RemoveDirIfEmptyActsOnlyInsideTheScopeAndNeverThroughALink) {
  TempDir tmp;
  const fs::path root = tmp / "lut";
  fs::create_directories(root / "ivraworks_Film" / "empty");
  fs::create_directories(tmp / "home" / "Empty");
  fs::create_directory_symlink(tmp / "home", root / "out");
  const auto scope = inside(root);
  for (const fs::path& path : {tmp / "home" / "Empty", root / "out" / "Empty", root}) {
    const auto refused = remove_dir_if_empty(path.string(), scope);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_TRUE(refused.error().message.starts_with("Failed to remove empty dir: ")) << refused.error();
  }
  EXPECT_TRUE(fs::is_directory(tmp / "home" / "Empty"));
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(value_of(remove_dir_if_empty((root / "ivraworks_Film" / "empty").string(), scope)));
  EXPECT_FALSE(fs::exists(root / "ivraworks_Film" / "empty"));
}

TEST(FileCommands, ARemovedEmptyFolderIsGoneFromItsFlushedParent) {
  TempDir tmp;
  fs::create_directories(tmp / "LUT" / "ivraworks_Film");
  std::vector<std::string> flushed_after_removal;
  files::set_durable_write_recorder([&](files::DurableStep step, const fs::path& path) {
    if (!fs::exists(tmp / "LUT" / "ivraworks_Film")) flushed_after_removal.push_back(testing::durable_step_line(step, path));
  });
  ASSERT_TRUE(value_of(remove_dir_if_empty((tmp / "LUT" / "ivraworks_Film").string(), inside(tmp / "LUT"))));
  files::set_durable_write_recorder({});
  EXPECT_EQ(flushed_after_removal,
            std::vector<std::string>{testing::durable_step_line(files::DurableStep::FlushDir, tmp / "LUT")});
}

TEST(RemoveDirRecursive, RefusesEverythingOutsideTheRoot) {
  TempDir tmp;
  const fs::path root = tmp / "x" / "ab";
  write_text(root / "pkg" / "file.cube", "lut");
  write_text(tmp / "x" / "abc" / "d" / "keep", "keep");
  write_text(tmp / "outside" / "precious", "precious");
  // A link inside the root that leads out of it, and a root reached through a link.
  fs::create_directory_symlink(tmp / "outside", root / "escape");
  fs::create_directory_symlink(root, tmp / "root-link");

  const std::string r = root.string();
  const auto not_inside = [&](const std::string& path) {
    return "Refusing to delete: " + path + " is not inside IVRA-managed root " + r;
  };
  struct Case {
    std::string path;
    std::string root;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {r, r, "Refusing to delete IVRA-managed root"},
      {r + "/", r, "Refusing to delete IVRA-managed root"},
      {r + "/.", r, "Refusing to delete IVRA-managed root"},
      {(tmp / "x" / "abc" / "d").string(), r, not_inside((tmp / "x" / "abc" / "d").string())},
      {r + "/pkg/../../abc", r, not_inside(r + "/pkg/../../abc")},
      {r + "/escape/sub", r, not_inside(r + "/escape/sub")},
      {(tmp / "outside").string(), r, not_inside((tmp / "outside").string())},
      {r + "/not-there", r, {}},
  };
  for (const auto& c : cases) {
    const auto result = remove_dir_recursive(c.path, c.root, {r});
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.path;
      EXPECT_EQ(result.error(), *c.error) << c.path;
    } else {
      EXPECT_TRUE(result.has_value()) << c.path << ": " << result.error();
    }
  }
  EXPECT_EQ(read_text(tmp / "outside" / "precious"), "precious");
  EXPECT_EQ(read_text(tmp / "x" / "abc" / "d" / "keep"), "keep");

  // The link inside the root is removed itself, never followed.
  ASSERT_TRUE(remove_dir_recursive(r + "/escape", r, {r}).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "escape")));
  EXPECT_EQ(read_text(tmp / "outside" / "precious"), "precious");
  // A root given through a link still contains its own folders.
  ASSERT_TRUE(remove_dir_recursive((tmp / "root-link" / "pkg").string(), (tmp / "root-link").string(), {r}).has_value());
  EXPECT_FALSE(fs::exists(root / "pkg"));
  EXPECT_TRUE(fs::is_directory(root));
}

// The managed root comes from the page; whatever it names, only what lies
// strictly inside an install root of the manifest is removed.
TEST(RemoveDirRecursive, ActsOnlyInsideAnInstallRootWhateverRootThePageNames) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path root = home / "lut";
  write_text(home / "Documents" / "letter", "the user's own");
  write_text(root / "ivraworks_Film" / "a.cube", "a");
  const std::vector<std::string> roots = {root.string()};
  const auto refused = remove_dir_recursive((home / "Documents").string(), home.string(), roots);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Refusing to delete: " + (home / "Documents").string() +
                                 " is not inside IVRA-managed root " + home.string());
  EXPECT_EQ(read_text(home / "Documents" / "letter"), "the user's own");
  // The install root itself is refused as every root is.
  EXPECT_FALSE(remove_dir_recursive(root.string(), home.string(), roots).has_value());
  EXPECT_TRUE(fs::is_directory(root));
  ASSERT_TRUE(remove_dir_recursive((root / "ivraworks_Film").string(), home.string(), roots).has_value());
  EXPECT_FALSE(fs::exists(root / "ivraworks_Film"));
}

TEST(WriteReport, WritesOnlyInsideTheRealHomeFolder) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / "Documents");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", home / "out-link");
  fs::create_symlink(tmp / "elsewhere" / "target.csv", home / "file-link.csv");
  fs::create_directory_symlink(home, tmp / "home-link");
  const std::string refused = "Refusing to write report outside user home directory";

  struct Case {
    std::optional<std::string> home;
    std::string path;
    std::optional<std::string> error;
  };
  const std::string h = home.string();
  const std::vector<Case> cases = {
      {h, h + "/Documents/ivra-users-2026-01-02.csv", {}},
      {(tmp / "home-link").string(), h + "/Documents/through-link.csv", {}},
      {h, "Documents/relative.csv", refused},
      {std::nullopt, h + "/Documents/no-home.csv", refused},
      {std::string(), h + "/Documents/empty-home.csv", refused},
      {h, (tmp / "elsewhere" / "direct.csv").string(), refused},
      {h, h + "/Documents/../../elsewhere/climb.csv", refused},
      {h, h + "/out-link/escape.csv", refused},
      {h, h + "/file-link.csv", refused},
      {h + "/Docs", h + "/Documents/prefix.csv", refused},
      {h, h + "/missing-folder/report.csv", "Failed to write report: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    ScopedHome scoped(c.home);
    const auto result = write_report(c.path, "\"a\",\"b\"\n");
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.path;
      EXPECT_EQ(result.error(), *c.error) << c.path;
    } else {
      ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error();
      EXPECT_EQ(read_text(c.path), "\"a\",\"b\"\n");
    }
  }
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));

  ScopedHome scoped(h);
  const fs::path report = home / "Documents" / "again.csv";
  write_text(report, "a much longer old text");
  ASSERT_TRUE(write_report(report.string(), "short").has_value());
  EXPECT_EQ(read_text(report), "short");
}

TEST(TestWritePermission, ReportsMissingNotAFolderAndWritable) {
  TempDir tmp;
  write_text(tmp / "file", "");
  struct Case {
    fs::path path;
    std::string status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {tmp / "missing", "missing", "Folder does not exist"},
      {tmp / "file", "missing", "Path is not a directory"},
      {tmp.path(), "writable", "Folder is writable"},
  };
  for (const auto& c : cases) {
    const auto result = test_write_permission(c.path.string());
    EXPECT_EQ(result.status, c.status) << c.path;
    EXPECT_EQ(result.message, c.message) << c.path;
  }
  EXPECT_FALSE(fs::exists(tmp / std::string(kWriteTestFileName)));
}

TEST(TestWritePermission, NeverWritesThroughALinkOrLeavesTheProbe) {
  TempDir tmp;
  fs::create_directories(tmp / "tested");
  write_text(tmp / "victim", "original");
  fs::create_symlink(tmp / "victim", tmp / "tested" / std::string(kWriteTestFileName));
  const auto result = test_write_permission((tmp / "tested").string());
  EXPECT_EQ(result.status, "writable");
  EXPECT_EQ(read_text(tmp / "victim"), "original");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "tested" / std::string(kWriteTestFileName))));

  // A probe left behind earlier does not make the folder look read-only.
  write_text(tmp / "tested" / std::string(kWriteTestFileName), "stale");
  EXPECT_EQ(test_write_permission((tmp / "tested").string()).status, "writable");
  EXPECT_TRUE(fs::is_empty(tmp / "tested"));
}

TEST(TestWritePermission, ReadOnlyFolderAsUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  TempDir tmp;
  fs::create_directories(tmp / "readonly");
  fs::permissions(tmp.path(), fs::perms(0755));
  fs::permissions(tmp / "readonly", fs::perms(0555));
  const std::string args = R"({"path":")" + (tmp / "readonly").string() + R"("})";
  const auto output = platform::system_process_runner().run(
      {.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", IVRA_BINARY_DIR "/src/app/ivra-cmd",
                "test_write_permission", args},
       .extra_env = {{"HOME", tmp.path().string()}}});
  ASSERT_TRUE(output.has_value()) << output.error();
  ASSERT_TRUE(output->succeeded()) << output->err;
  EXPECT_EQ(output->out,
            R"j({"status":"no_write_permission","message":"Cannot write to folder: Permission denied (os error 13)"})j"
            "\n");
  EXPECT_TRUE(fs::is_empty(tmp / "readonly"));
}

// A digest taken while the download was written answers for the file as
// long as the file stays as it was; a changed file is read again.
TEST(CalculateSha256, ADownloadHashedWhileWrittenIsNotReadAgain) {
  forget_digests_for_testing();
  TempDir tmp;
  const auto path = (tmp / "pack.zip").string();
  write_text(path, "abc");
  {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    remember_digest(path, fd.get(), "digest taken while writing");
  }
  EXPECT_EQ(calculate_sha256(path).value(), "digest taken while writing");
  std::ofstream(path, std::ios::app) << "d";
  EXPECT_EQ(calculate_sha256(path).value(), "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589");
  forget_digests_for_testing();
}

TEST(CalculateSha256, EmptyFileLargeFileAndErrors) {
  TempDir tmp;
  write_text(tmp / "empty", "");
  std::string data(1048576 + 3, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) % 256);
  write_text(tmp / "pattern", data);
  write_text(tmp / "zeros", std::string(1048576, '\0'));

  EXPECT_EQ(value_of(calculate_sha256((tmp / "empty").string())),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(value_of(calculate_sha256((tmp / "zeros").string())),
            "30e14955ebf1352266dc2ff8067e68104607e750abb9d3b36582b8af909fcb58");
  EXPECT_EQ(value_of(calculate_sha256((tmp / "pattern").string())),
            "1eb92911c51f33959c6e582d767d6dbc6c933130291f3bf6ecc7ff93842ba6f5");
  EXPECT_EQ(calculate_sha256((tmp / "missing").string()).error(),
            "Failed to open file: No such file or directory (os error 2)");
  EXPECT_EQ(calculate_sha256(tmp.path().string()).error(), "Failed to read file: Is a directory (os error 21)");
}

TEST(DecodeBase64Strict, AcceptsOnlyPaddedStandardBase64) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", std::string(), ""},
      {"aGVsbG8=", "hello", ""},
      {"aGVsbA==", "hell", ""},
      {"aGVs", "hel", ""},
      {"+/+/", "\xfb\xff\xbf", ""},
      {"aGVsbG8", {}, "invalid length 7: padded Base64 comes in groups of four symbols"},
      {"aGVsbA", {}, "invalid length 6: padded Base64 comes in groups of four symbols"},
      {"aGVs bG8=", {}, "invalid symbol 32 at offset 4"},
      {"aGVsbG8=\n", {}, "invalid padding at offset 7"},
      {"aGVsbG8\n", {}, "invalid symbol 10 at offset 7"},
      {"aGVsbG8-", {}, "invalid symbol 45 at offset 7"},
      {"aG=sbG8=", {}, "invalid padding at offset 2"},
      {"a===", {}, "invalid padding at offset 1"},
      {"aGVsbG9=", {}, "invalid last symbol 9 at offset 6"},
      {"aGVsbB==", {}, "invalid last symbol B at offset 5"},
  };
  for (const auto& c : cases) {
    const auto result = decode_base64_strict(c.text);
    if (c.decoded) {
      ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error();
      EXPECT_EQ(*result, *c.decoded) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error(), c.error) << c.text;
    }
  }
}

class SaveDragPreview : public ::testing::Test {
 protected:
  void SetUp() override { platform::paths::set_roots_for_testing({.app_data_base = tmp_.path(), .cache_base = tmp_ / "cache"}); }
  void TearDown() override { platform::paths::set_roots_for_testing({}); }
#ifdef __APPLE__
  fs::path preview() const { return tmp_ / "com.ivra.test" / "IVRA Manager" / "temp" / "drag-preview.png"; }
#else
  fs::path preview() const { return tmp_ / "cache" / "com.ivra.test" / "temp" / "drag-preview.png"; }
#endif
  TempDir tmp_;
};

TEST_F(SaveDragPreview, WritesTheSecondCommaPieceDecoded) {
  const auto path = save_drag_preview("com.ivra.test", "data:image/png;base64,iVBORw0KGgo=");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, preview().string());
  EXPECT_EQ(read_text(preview()), "\x89PNG\r\n\x1a\n");
  // Only the piece between the first and second comma counts; each call replaces the picture.
  ASSERT_TRUE(save_drag_preview("com.ivra.test", "anything,aGk=,bm90IHRoaXM=,x").has_value());
  EXPECT_EQ(read_text(preview()), "hi");
}

TEST_F(SaveDragPreview, RejectsBadDataUrlsWithoutWriting) {
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"data:image/png;base64", "Invalid data URL"},
      {"data:image/png;base64,iVBORw0KGgo", "Failed to decode base64: invalid length 11: padded Base64 comes in groups of four symbols"},
      {"data:image/png;base64,iVBO Rw0K", "Failed to decode base64: invalid symbol 32 at offset 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_drag_preview("com.ivra.test", c.url).error(), c.error) << c.url;
  EXPECT_FALSE(fs::exists(preview()));
}

// The picture's name lies in the data folder's temp folder: a link there is
// never written through, and a FIFO there never holds the program.
TEST_F(SaveDragPreview, ALinkOrAFifoAtThePicturesNameIsRefusedAtOnce) {
  fs::create_directories(preview().parent_path());
  write_text(tmp_ / "elsewhere", "the user's own");
  fs::create_symlink(tmp_ / "elsewhere", preview());
  EXPECT_FALSE(save_drag_preview("com.ivra.test", "x,aGk=").has_value());
  EXPECT_EQ(read_text(tmp_ / "elsewhere"), "the user's own");
  fs::remove(preview());
  ASSERT_EQ(::mkfifo(preview().c_str(), 0600), 0);
  testing::FifoWatchdog watchdog({preview()});
  const auto written = save_drag_preview("com.ivra.test", "x,aGk=");
  EXPECT_FALSE(watchdog.fired()) << "the write waited on the FIFO";
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().message.starts_with("Failed to write preview: ")) << written.error();
}

TEST_F(SaveDragPreview, AWriteFailureIsReported) {
  fs::create_directories(preview());  // a folder where the picture belongs
  EXPECT_EQ(save_drag_preview("com.ivra.test", "x,aGk=").error(), "Failed to write preview: Is a directory (os error 21)");
}

}  // namespace
}  // namespace ivra::commands

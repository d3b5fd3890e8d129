#include "commands/package_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/fs_commands.h"
#include "support/durable_steps.h"
#include "support/temp_dir.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

class CopyTest : public ::testing::Test {
 protected:
  std::string at(std::string_view name) const { return (temp_ / name).string(); }
  TempDir temp_;
};

TEST_F(CopyTest, PairsAreCopiedOrSkippedInOrder) {
  EXPECT_EQ(to_compact(OrderedJson(*copy_package_files({}, {}, false))), R"({"copied":0,"skipped":0})");
  EXPECT_EQ(copy_package_files({at("a")}, {}, false).error(), "Source and target path counts must match");

  write_text(at("src/a.cube"), "new a");
  write_text(at("src/b.dctl"), "new b");
  write_text(at("dst/a.cube"), "old a");
  ::chmod(at("src/b.dctl").c_str(), 0750);

  auto kept = copy_package_files({at("src/a.cube"), at("src/b.dctl")}, {at("dst/a.cube"), at("dst/deep/er/b.dctl")}, false);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->copied, 1u);
  EXPECT_EQ(kept->skipped, 1u);
  EXPECT_EQ(read_text(at("dst/a.cube")), "old a");
  EXPECT_EQ(read_text(at("dst/deep/er/b.dctl")), "new b");
  struct stat st {};
  ASSERT_EQ(::stat(at("dst/deep/er/b.dctl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  auto replaced = copy_package_files({at("src/a.cube")}, {at("dst/a.cube")}, true);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->copied, 1u);
  EXPECT_EQ(read_text(at("dst/a.cube")), "new a");

  // The first failure ends the command; earlier pairs stay copied.
  const auto missing = copy_package_files({at("src/a.cube"), at("src/b.dctl"), at("src/none")},
                                          {at("out/1"), at("out/2"), at("out/3")}, false);
  EXPECT_EQ(missing.error(), "Source file does not exist: " + at("src/none"));
  EXPECT_TRUE(fs::exists(at("out/1")) && fs::exists(at("out/2")));
  EXPECT_FALSE(fs::exists(at("out/3")));
}

TEST_F(CopyTest, SourcesThatAreNotRegularFilesAreRefused) {
  fs::create_directories(at("folder"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0666), 0);
  write_text(at("target-parent"), "a file");
  write_text(at("same.cube"), "precious");
  const struct {
    std::string source;
    std::string target;
    std::string cause;
  } cases[] = {
      {at("folder"), at("t1"), "Is a directory (os error 21)"},
      // Opening a FIFO would block until a writer came; it is never opened.
      {at("fifo"), at("t2"), "the source is not a regular file"},
      {"/dev/null", at("t3"), "the source is not a regular file"},
      {at("same.cube"), at("same.cube"), "the source and the target are the same file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copy_package_files({c.source}, {c.target}, true).error(),
              "Failed to copy " + c.source + " -> " + c.target + ": " + c.cause);
  }
  EXPECT_EQ(read_text(at("same.cube")), "precious");
  EXPECT_EQ(copy_package_files({at("same.cube")}, {at("target-parent/x")}, true).error(),
            "Failed to create target dir: File exists (os error 17)");
}

TEST_F(CopyTest, TheMarkerIsWrittenForPeople) {
  MarkerFileData data{"p1", "Film Look", "dctl", "1.2.0", "2026-01-02T03:04:05.678Z", "0.1.0", "copy-files",
                      "say \"hi\"\nthen 色"};
  const auto path = write_marker_file(at("new/folder"), data);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, at("new/folder/ivra-installation.json"));
  EXPECT_EQ(read_text(*path),
            "{\n"
            "  \"plugin_id\": \"p1\",\n"
            "  \"plugin_name\": \"Film Look\",\n"
            "  \"plugin_type\": \"dctl\",\n"
            "  \"version\": \"1.2.0\",\n"
            "  \"installed_at\": \"2026-01-02T03:04:05.678Z\",\n"
            "  \"manager_version\": \"0.1.0\",\n"
            "  \"install_strategy\": \"copy-files\",\n"
            "  \"note\": \"say \\\"hi\\\"\\nthen 色\"\n"
            "}");
  data.note = "second";
  ASSERT_TRUE(write_marker_file(at("new/folder"), data).has_value());
  EXPECT_TRUE(read_text(*path).ends_with("\"note\": \"second\"\n}"));
  write_text(at("blocker"), "file");
  EXPECT_EQ(write_marker_file(at("blocker"), data).error(), "Failed to create folder: File exists (os error 17)");
}

// Links in a Resolve folder may have been planted by another user of the
// machine; an install must never write through them.
TEST_F(CopyTest, InstallsNeverWriteThroughALink) {
  const bool root = ::geteuid() == 0;
  write_text(at("src/a.cube"), "package");
  MarkerFileData marker{"p1", "Film", "dctl", "1.0.0", "2026-01-02T03:04:05.678Z", "0.1.0", "copy-files", ""};
  // Someone else's link, as another user would leave it.
  const auto foreign_link = [&](const std::string& to, const std::string& link) {
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(to, link);
    if (root) {
      ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    }
  };
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::function<Result<void>()> run;
    std::string error;
    bool needs_root = false;
  };
  const auto copy_to = [&](const std::string& target, bool overwrite) {
    return [=, this]() -> Result<void> {
      TRY(copy_package_files({at("src/a.cube")}, {target}, overwrite));
      return {};
    };
  };
  const auto mark_in = [&](const std::string& folder) {
    return [=]() -> Result<void> {
      TRY(write_marker_file(folder, marker));
      return {};
    };
  };
  const std::vector<Case> cases = {
      {"a link at a copy target", [&] { fs::create_symlink(at("outside/victim"), at("lut/a.cube")); },
       copy_to(at("lut/a.cube"), false),
       "Failed to copy " + at("src/a.cube") + " -> " + at("lut/a.cube") + ": refusing to follow the link at " +
           at("lut/a.cube")},
      {"a link at a copy target that is replaced", [&] { fs::create_symlink(at("outside/victim"), at("lut/a.cube")); },
       copy_to(at("lut/a.cube"), true),
       "Failed to copy " + at("src/a.cube") + " -> " + at("lut/a.cube") + ": refusing to follow the link at " +
           at("lut/a.cube")},
      {"a dangling link at a copy target", [&] { fs::create_symlink(at("outside/new"), at("lut/a.cube")); },
       copy_to(at("lut/a.cube"), true),
       "Failed to copy " + at("src/a.cube") + " -> " + at("lut/a.cube") + ": refusing to follow the link at " +
           at("lut/a.cube")},
      {"another user's link at a folder on the way", [&] { foreign_link(at("outside"), at("lut/ivraworks_Film")); },
       copy_to(at("lut/ivraworks_Film/deeper/a.cube"), false),
       "Failed to create target dir: refusing to follow the link at " + at("lut/ivraworks_Film"), true},
      {"a link at the marker", [&] { fs::create_symlink(at("outside/victim"), at("lut/ivra-installation.json")); },
       mark_in(at("lut")), "Failed to write marker file: refusing to follow the link at " + at("lut/ivra-installation.json")},
      {"another user's link at a folder the install creates first",
       [&] { foreign_link(at("outside"), at("lut/DCTL")); },
       [&]() -> Result<void> { return create_folder(at("lut/DCTL/ivraworks_Film")); },
       "Failed to create folder: refusing to follow the link at " + at("lut/DCTL"), true},
      {"another user's link at the marker's folder", [&] { foreign_link(at("outside"), at("lut/ivraworks_Film")); },
       mark_in(at("lut/ivraworks_Film")),
       "Failed to create folder: refusing to follow the link at " + at("lut/ivraworks_Film"), true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;  // only root can leave a link owned by someone else
    fs::remove_all(at("lut"));
    fs::remove_all(at("outside"));
    write_text(at("outside/victim"), "the user's own file");
    fs::create_directories(at("lut"));
    c.plant();
    const auto result = c.run();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    // Nothing outside the Resolve folder changed.
    EXPECT_EQ(read_text(at("outside/victim")), "the user's own file") << c.name;
    std::vector<std::string> outside;
    for (const auto& entry : fs::recursive_directory_iterator(at("outside"))) outside.push_back(entry.path().string());
    EXPECT_EQ(outside, std::vector<std::string>{at("outside/victim")}) << c.name;
    // Nor is a temporary file left beside the marker.
    for (const auto& entry : fs::directory_iterator(at("lut"))) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << c.name << ": " << entry.path();
    }
  }
}

TEST_F(CopyTest, ALinkOfThisUserOnTheWayIsFollowed) {
  // A Resolve folder that the user moved to another disk and linked back.
  write_text(at("src/a.cube"), "package");
  fs::create_directories(at("elsewhere/LUT"));
  fs::create_directories(at("resolve"));
  fs::create_symlink(at("elsewhere/LUT"), at("resolve/LUT"));
  const auto copied = copy_package_files({at("src/a.cube")}, {at("resolve/LUT/ivraworks_Film/a.cube")}, false);
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ(read_text(at("elsewhere/LUT/ivraworks_Film/a.cube")), "package");
  MarkerFileData marker{"p1", "Film", "dctl", "1.0.0", "2026-01-02T03:04:05.678Z", "0.1.0", "copy-files", ""};
  ASSERT_TRUE(write_marker_file(at("resolve/LUT/ivraworks_Film"), marker).has_value());
  EXPECT_TRUE(fs::exists(at("elsewhere/LUT/ivraworks_Film/ivra-installation.json")));
}

// The random part of a temporary name, so that steps can be compared.
std::vector<std::string> without_random_names(const std::vector<std::string>& lines) {
  static const std::regex random("\\.ivra-[0-9a-f]{16}\\.tmp");
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(std::regex_replace(line, random, ".ivra-R.tmp"));
  return out;
}

// A power cut must find each file either old or whole and new: the bytes are
// flushed under a temporary name, renamed over the target, and the folder is
// flushed before the command answers.
TEST_F(CopyTest, EveryFileIsFlushedBesideItsTargetThenRenamedOverIt) {
  write_text(at("src/a.cube"), "new a");
  write_text(at("extract_17/b.cube"), "new b");
  MarkerFileData marker{"p1", "Film", "dctl", "1.0.0", "2026-01-02T03:04:05.678Z", "0.1.0", "copy-files", ""};
  const auto dir = (temp_.path() / "lut").string();
  const auto steps_of = [&](std::string_view name, std::string_view temp_of) {
    auto lines = testing::durable_write_steps(temp_.path() / "lut" / name,
                                              temp_.path() / "lut" / fmt::format(".{}.ivra-R.tmp", temp_of));
    return lines;
  };
  struct Case {
    const char* label;
    std::function<void()> before;
    std::function<bool()> run;
    std::vector<std::string> steps;
    std::string name, content;
  };
  const CopyOptions from_extraction{.extraction_parents = {temp_.path()}};
  const std::vector<Case> cases = {
      {"a new file", [] {}, [&] { return copy_package_files({at("src/a.cube")}, {at("lut/a.cube")}, false).has_value(); },
       steps_of("a.cube", "a.cube"), "a.cube", "new a"},
      {"a file replaced", [&] { write_text(at("lut/a.cube"), "old a"); },
       [&] { return copy_package_files({at("src/a.cube")}, {at("lut/a.cube")}, true).has_value(); },
       steps_of("a.cube", "a.cube"), "a.cube", "new a"},
      {"an extracted file moved into place",
       [&] { write_text(at("lut/b.cube"), "old b"); },
       [&] { return copy_package_files({at("extract_17/b.cube")}, {at("lut/b.cube")}, true, from_extraction).has_value(); },
       {testing::durable_step_line(files::DurableStep::FlushFile, temp_.path() / "extract_17/b.cube"),
        testing::durable_step_line(files::DurableStep::Rename, temp_.path() / "lut/b.cube"),
        testing::durable_step_line(files::DurableStep::FlushDir, temp_.path() / "lut")},
       "b.cube", "new b"},
      {"the marker", [] {}, [&] { return write_marker_file(dir, marker).has_value(); },
       steps_of("ivra-installation.json", "ivra-installation.json"), "ivra-installation.json", marker_text(marker)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(at("lut"));
    fs::create_directories(at("lut"));
    c.before();
    testing::DurableSteps steps;
    ASSERT_TRUE(c.run());
    EXPECT_EQ(without_random_names(steps.lines()), c.steps);
    EXPECT_EQ(read_text(at("lut/" + c.name)), c.content);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(at("lut"))) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{c.name});
  }
}

// A folder made for an install's files survives a power cut only once its
// entry in its parent is on disk too.
TEST_F(CopyTest, ANewFolderIsFlushedIntoItsParent) {
  write_text(at("src/a.cube"), "new a");
  MarkerFileData marker{"p1", "Film", "dctl", "1.0.0", "2026-01-02T03:04:05.678Z", "0.1.0", "copy-files", ""};
  const auto lut = temp_.path() / "lut";
  const auto flushed = [](const fs::path& folder) { return testing::durable_step_line(files::DurableStep::FlushDir, folder); };
  const auto then_written = [](std::vector<std::string> lines, const fs::path& target) {
    for (auto& line : testing::durable_write_steps(
             target, target.parent_path() / fmt::format(".{}.ivra-R.tmp", target.filename().string()))) {
      lines.push_back(line);
    }
    return lines;
  };
  struct Case {
    const char* label;
    std::function<bool()> run;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"two new folders for a copied file",
       [&] { return copy_package_files({at("src/a.cube")}, {at("lut/ivraworks_F/CN/a.cube")}, false).has_value(); },
       then_written({flushed(lut), flushed(lut / "ivraworks_F")}, lut / "ivraworks_F/CN/a.cube")},
      {"a new folder for the marker",
       [&] { return write_marker_file(at("lut/ivraworks_G"), marker).has_value(); },
       then_written({flushed(lut)}, lut / "ivraworks_G/ivra-installation.json")},
      {"no new folder, no extra flush",
       [&] { return copy_package_files({at("src/a.cube")}, {at("lut/a.cube")}, true).has_value(); },
       then_written({}, lut / "a.cube")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(lut);
    fs::create_directories(lut);
    testing::DurableSteps steps;
    ASSERT_TRUE(c.run());
    EXPECT_EQ(without_random_names(steps.lines()), c.steps);
  }
}

TEST_F(CopyTest, OnlyAnExtractionFolderGivesUpItsFiles) {
  const CopyOptions options{.extraction_parents = {temp_.path() / "temp"}};
  write_text(at("temp/extract_5/a.cube"), "a");
  write_text(at("user/extract_5/b.cube"), "b");
  write_text(at("temp/extract_x/c.cube"), "c");
  write_text(at("lut/.ivra-staging/extract_9/sub/d.cube"), "d");
  struct stat before {};
  ASSERT_EQ(::stat(at("lut/.ivra-staging/extract_9/sub/d.cube").c_str(), &before), 0);
  const auto copied = copy_package_files(
      {at("temp/extract_5/a.cube"), at("user/extract_5/b.cube"), at("temp/extract_x/c.cube"),
       at("lut/.ivra-staging/extract_9/sub/d.cube"), at("lut/.ivra-staging/extract_9/sub/d.cube")},
      {at("lut/F/a.cube"), at("lut/F/b.cube"), at("lut/F/c.cube"), at("lut/F/d.cube"), at("lut/G/d.cube")}, false,
      options);
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ(copied->copied, 5u);
  // Moved: the extraction folder's file and the staging folder's file.
  EXPECT_FALSE(fs::exists(at("temp/extract_5/a.cube")));
  EXPECT_FALSE(fs::exists(at("lut/.ivra-staging/extract_9/sub/d.cube")));
  struct stat after {};
  ASSERT_EQ(::stat(at("lut/F/d.cube").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Copied: the user's own folder of that name and a folder not named so.
  EXPECT_EQ(read_text(at("user/extract_5/b.cube")), "b");
  EXPECT_EQ(read_text(at("temp/extract_x/c.cube")), "c");
  // A source given twice is read again from where it went.
  EXPECT_EQ(read_text(at("lut/G/d.cube")), "d");
  for (const auto* name : {"a", "b", "c", "d"}) EXPECT_EQ(read_text(at(fmt::format("lut/F/{}.cube", name))), name);
}

// A root on a disk that is not there must not be made again on the system
// disk under its empty mount point.
TEST_F(CopyTest, FoldersAreMadeOnlyBelowARootThatIsThere) {
  write_text(at("src/a.cube"), "a");
  fs::create_directories(at("resolve/LUT"));
  MarkerFileData marker{"p1", "Film", "dctl", "1.0.0", "2026-01-02T03:04:05.678Z", "0.1.0", "copy-files", ""};
  const std::vector<std::string> roots = {at("resolve/LUT/"), at("gone/PowerGrades"), at("resolve/LUT/Deep/Root")};
  struct Case {
    const char* label;
    std::string folder;
    std::string error;  // empty: the folder is made
  };
  const std::vector<Case> cases = {
      {"below a root", at("resolve/LUT/DCTL/ivraworks_Film"), ""},
      {"the root itself", at("resolve/LUT"), ""},
      {"below a root that is not there", at("gone/PowerGrades/ivraworks_Film"),
       "Install folder is not available: " + at("gone/PowerGrades")},
      {"the deepest root holds the folder", at("resolve/LUT/Deep/Root/x"),
       "Install folder is not available: " + at("resolve/LUT/Deep/Root")},
      {"outside every root", at("elsewhere/x"), at("elsewhere/x") + " is not inside an install folder"},
      {"climbing out of a root", at("resolve/LUT/../../elsewhere"),
       at("resolve/LUT/../../elsewhere") + " is not inside an install folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto made = create_folder(c.folder, roots);
    const auto copied = copy_package_files({at("src/a.cube")}, {c.folder + "/a.cube"}, true, {.roots = roots});
    const auto marked = write_marker_file(c.folder, marker, roots);
    if (c.error.empty()) {
      EXPECT_TRUE(made.has_value()) << made.error();
      EXPECT_TRUE(copied.has_value()) << copied.error();
      EXPECT_TRUE(marked.has_value()) << marked.error();
      EXPECT_EQ(read_text(c.folder + "/a.cube"), "a");
      continue;
    }
    EXPECT_EQ(made.error(), "Failed to create folder: " + c.error);
    EXPECT_EQ(copied.error(), "Failed to create target dir: " + c.error);
    EXPECT_EQ(marked.error(), "Failed to create folder: " + c.error);
  }
  EXPECT_FALSE(fs::exists(at("gone")));
  EXPECT_FALSE(fs::exists(at("elsewhere")));
  EXPECT_FALSE(fs::exists(at("resolve/LUT/Deep")));
}

TEST(ReplacingWriteLeftovers, AreKnownByTheirWholeName) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".a.cube.ivra-0123456789abcdef.tmp", true},
      {".ivra-installation.json.ivra-fedcba9876543210.tmp", true},
      {"a.cube.ivra-0123456789abcdef.tmp", false},   // not hidden
      {".a.cube.ivra-0123456789ABCDEF.tmp", false},  // not our digits
      {".a.cube.ivra-0123456789abcde.tmp", false},   // one digit short
      {".a.cube.0123456789abcdef.tmp", false},
      {".ivra-0123456789abcdef.tmp", false},  // no name before it
      {".a.cube.ivra-0123456789abcdef", false},
      {".a.cube.tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_replacing_write_leftover(c.name), c.ours) << c.name;
}

}  // namespace
}  // namespace ivra::commands

#include "commands/package_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "commands/fs_commands.h"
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

}  // namespace
}  // namespace ivra::commands

#include "commands/install_roots.h"

#include <gtest/gtest.h>

#include "commands/manifest.h"
#include "commands/resolve_folders.h"
#include "data_folder_fixture.h"

namespace fs = std::filesystem;

namespace ivra::commands {
namespace {

using testing::DataFolderTest;
using testing::kIdentifier;

class InstallRootsTest : public DataFolderTest {
 protected:
  fs::path home() const { return temp().path() / "home"; }
  fs::path lut() const { return home() / "LUT"; }
};

TEST_F(InstallRootsTest, TheManifestsRootsEachOnceAndNoneWithoutAManifest) {
  EXPECT_EQ(manifest_install_roots(kIdentifier).value(), std::vector<std::string>{});
  const std::string manifest = R"({"hostApps":{"davinciResolve":{"enabled":true,"installRoots":{
    "dctl":{"path":"/r/LUT","status":"exists"},"lut":{"path":"/r/LUT","status":"exists"},
    "powergrade":{"path":null,"status":"not_set"},"scripts":{"path":"","status":"not_set"}}}}})";
  ASSERT_TRUE(write_manifest(kIdentifier, manifest).has_value());
  EXPECT_EQ(manifest_install_roots(kIdentifier).value(), std::vector<std::string>{"/r/LUT"});
  EXPECT_EQ(roots_or_manifest(std::nullopt, kIdentifier).value(), std::vector<std::string>{"/r/LUT"});
  EXPECT_EQ(roots_or_manifest(std::vector<std::string>{}, kIdentifier).value(), std::vector<std::string>{});
  // Given roots may narrow the manifest's, never widen them.
  EXPECT_EQ(roots_or_manifest(std::vector<std::string>{"/r/LUT/Film", "/r", "/home/u", "/r/LUT", "/r/LUTs"}, kIdentifier)
                .value(),
            (std::vector<std::string>{"/r/LUT/Film", "/r/LUT"}));
  // The program's own folders stay roots a caller may name: the disabled
  // add-ons' folder is made below the folder holding the manager's base.
  const std::string own = managed_base_folder(kIdentifier).parent_path().string();
  EXPECT_EQ(roots_or_manifest(std::vector<std::string>{own, data_dir().string(), temp().path().string()}, kIdentifier)
                .value(),
            (std::vector<std::string>{own, data_dir().string()}));
}

TEST_F(InstallRootsTest, OnlyPathsStrictlyInsideARootWithLinksResolved) {
  fs::create_directories(lut() / "Film");
  fs::create_directories(home() / "Documents");
  fs::create_symlink(home() / "Documents", lut() / "out");
  fs::create_symlink(lut(), home() / "lut-link");
  const std::vector<std::string> roots{lut().string()};
  struct Case {
    fs::path path;
    std::optional<fs::path> resolved;
  };
  const Case cases[] = {
      {lut() / "Film" / "a.cube", lut() / "Film" / "a.cube"},
      {lut() / "new" / "deeper" / "a.cube", lut() / "new" / "deeper" / "a.cube"},
      {home() / "lut-link" / "Film" / "a.cube", lut() / "Film" / "a.cube"},
      // A link as the last component is acted on as a link, inside the root.
      {lut() / "out", lut() / "out"},
      {lut() / "out" / "thesis.txt", std::nullopt},
      {lut(), std::nullopt},
      {lut() / "Film" / ".." / "..", std::nullopt},
      {lut() / ".." / "Documents" / "x", std::nullopt},
      {home() / "thesis.txt", std::nullopt},
      {"LUT/a.cube", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = resolve_inside_install_root(c.path, roots);
    if (c.resolved) {
      ASSERT_TRUE(answer.has_value()) << c.path << ": " << answer.error();
      EXPECT_EQ(*answer, *c.resolved) << c.path;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.path << " -> " << *answer;
      EXPECT_EQ(answer.error(), c.path.string() + " is not inside an install folder");
    }
  }
  // Roots that hold everything or nothing: "/", relative and empty.
  for (const std::string root : {"/", "LUT", ""}) {
    EXPECT_FALSE(resolve_inside_install_root(lut() / "a.cube", {root}).has_value()) << root;
  }
  // A root reached through a link is the folder it leads to.
  EXPECT_EQ(resolve_inside_install_root(lut() / "a.cube", {(home() / "lut-link").string()}).value(),
            lut() / "a.cube");
}

TEST_F(InstallRootsTest, ARealPathHasEveryLinkResolvedAndKeepsAMissingTail) {
  fs::create_directories(lut() / "Film");
  fs::create_symlink(home(), lut() / "to-home");
  fs::create_symlink(lut(), home() / "lut-link");
  const fs::path real_home = fs::canonical(home());
  struct Case {
    fs::path given;
    std::optional<fs::path> real;
  };
  const Case cases[] = {
      {lut() / "Film", real_home / "LUT" / "Film"},
      {home() / "lut-link" / "Film" / "", real_home / "LUT" / "Film"},
      {lut() / "to-home", real_home},
      {lut() / "to-home" / "missing" / "deeper", real_home / "missing" / "deeper"},
      {lut() / "Film" / ".." / "..", real_home},
      {"/", "/"},
      {"LUT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = real_path(c.given);
    ASSERT_EQ(answer.has_value(), c.real.has_value()) << c.given;
    if (c.real) {
      EXPECT_EQ(*answer, c.real->string()) << c.given;
    }
  }
}

}  // namespace
}  // namespace ivra::commands

#include "commands/install_roots.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manifest.h"
#include "platform/paths.h"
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
  // Planted as an older program could have left it: write_manifest refuses an empty root.
  testing::write_text(data_dir() / "manifest.json", manifest);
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
  // Never the folders that hold them or lie beside them.
  EXPECT_EQ(roots_or_manifest(std::vector<std::string>{own, data_dir().string(), temp().path().string(),
                                                       data_dir().parent_path().string(),
                                                       (data_dir().parent_path() / "other").string(),
                                                       (data_dir().parent_path() / "IVRA Manager-x").string()},
                              kIdentifier)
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

// The rule for roots, with a home of the test's own: Resolve's folders and
// folders of disks pass, while the whole disk, the home and what holds it,
// the home's hidden folders, folders of the system and paths that are not
// full or hold control characters are refused, also when a link leads there.
class RootRuleTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    platform::paths::set_roots_for_testing({.home = home(),
                                            .app_data_base = temp().path() / "data",
                                            .cache_base = temp().path() / "cache"});
    fs::create_directories(home() / ".ssh");
    fs::create_directories(home() / "Grades");
    fs::create_directories(links());
    for (const auto& [name, target] : std::vector<std::pair<std::string, fs::path>>{
             {"home", home()}, {"parent", home().parent_path()}, {"grandparent", home().parent_path().parent_path()},
             {"disk", "/"}, {"etc", "/etc"}, {"ssh", home() / ".ssh"}, {"grades", home() / "Grades"}}) {
      fs::create_symlink(target, links() / name);
    }
  }
  fs::path home() const { return temp().path() / "homes" / "u"; }
  fs::path links() const { return temp().path() / "links"; }
  static std::string lut_manifest(const nlohmann::json& lut) {
    return nlohmann::json{{"hostApps",
                           {{"davinciResolve",
                             {{"installRoots",
                               {{"lut", {{"path", lut}, {"status", "exists"}}},
                                {"dctl", {{"path", nullptr}, {"status", "not_set"}}}}}}}}}}
        .dump();
  }
};

TEST_F(RootRuleTest, ARootIsAFolderOfItsOwn) {
  const std::string scripts = (home() / ".local/share/DaVinciResolve/Fusion/Scripts").string();
  struct Case {
    std::string root;
    std::string refusal;  // "", "relative" or "refused"
  };
  const std::vector<Case> cases = {
      {home().string(), "refused"},
      {home().string() + "/", "refused"},
      {home().parent_path().string(), "refused"},
      {home().parent_path().parent_path().string(), "refused"},
      {(home() / "Grades" / ".." / "..").string(), "refused"},
      {"/", "refused"},
      {"/etc", "refused"},
      {"/usr/local/LUT", "refused"},
      {"/tmp", "refused"},
      {"/media", "refused"},
      {"/media/u", "refused"},
      {"/run/media/u", "refused"},
      {"/mnt", "refused"},
      {(home() / ".ssh").string(), "refused"},
      {(home() / ".ssh" / "keys").string(), "refused"},
      {(home() / ".config" / "LUT").string(), "refused"},
      {(links() / "home").string(), "refused"},
      {(links() / "parent").string(), "refused"},
      {(links() / "grandparent").string(), "refused"},
      {(links() / "disk").string(), "refused"},
      {(links() / "etc").string(), "refused"},
      {(links() / "ssh").string(), "refused"},
      {(links() / "home" / ".ssh").string(), "refused"},
      {"LUT", "relative"},
      {"", "relative"},
      {"/opt/resolve/LUT\n", "refused"},
      {"/opt/resolve/LUT\n[recovery] Removed /home/u", "refused"},
      {"/opt/resolve/\tLUT", "refused"},
      {"/opt/resolve/LUT", ""},
      {"/opt/resolve/LUT/DCTL", ""},
      {"/media/u/Disk/LUT", ""},
      {"/media/u/Disk", ""},
      {"/run/media/u/Disk/LUT", ""},
      {"/mnt/disk/LUT", ""},
      {(home() / "Grades").string(), ""},
      {(links() / "grades").string(), ""},
      {scripts, ""},
      {scripts + "/Utility", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const auto check = check_install_root(c.root);
    EXPECT_EQ(check.refusal, c.refusal) << check.message;
    EXPECT_EQ(check.message.find('\n'), std::string::npos) << check.message;

    // Through write_manifest: a refused root is never stored, and what was
    // there stays byte for byte.
    const std::string before = lut_manifest("/opt/resolve/LUT");
    testing::write_text(data_dir() / "manifest.json", before);
    const auto written = write_manifest(kIdentifier, lut_manifest(c.root));
    if (c.refusal.empty()) {
      EXPECT_TRUE(written.has_value()) << written.error();
      EXPECT_EQ(manifest_install_roots(kIdentifier).value(), std::vector<std::string>{c.root});
      continue;
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Failed to write manifest: " + check.message);
    EXPECT_EQ(testing::file_bytes(data_dir() / "manifest.json"), before);
  }
}

// A manifest that already names a refused root (planted, or written by an
// older program) keeps it on a write that leaves it as it is, so that the
// user's other settings can still be saved and Settings can name it; but it
// is no root for any command.
TEST_F(RootRuleTest, ARefusedRootAlreadyInTheManifestIsNoRoot) {
  testing::write_text(data_dir() / "manifest.json", lut_manifest(home().string()));
  EXPECT_EQ(manifest_install_roots(kIdentifier).value(), std::vector<std::string>{});
  EXPECT_EQ(roots_or_manifest(std::nullopt, kIdentifier).value(), std::vector<std::string>{});
  EXPECT_EQ(roots_or_manifest(std::vector<std::string>{(home() / "Grades").string()}, kIdentifier).value(),
            std::vector<std::string>{});
  EXPECT_FALSE(resolve_inside_install_root(home() / ".bashrc", manifest_install_roots(kIdentifier).value()));

  auto kept = nlohmann::json::parse(lut_manifest(home().string()));
  kept["language"] = "zh";
  EXPECT_TRUE(write_manifest(kIdentifier, kept.dump()).has_value());
  EXPECT_EQ(manifest_install_roots(kIdentifier).value(), std::vector<std::string>{});
  // Changed to another refused folder, it is refused.
  EXPECT_FALSE(write_manifest(kIdentifier, lut_manifest(home().parent_path().string())).has_value());
  // Kept as the backup that a read of a damaged manifest gives, it is kept too.
  testing::write_text(data_dir() / "manifest.json.bak", lut_manifest(home().string()));
  testing::write_text(data_dir() / "manifest.json", "{\"cut short\":");
  EXPECT_TRUE(write_manifest(kIdentifier, kept.dump()).has_value());
}

}  // namespace
}  // namespace ivra::commands

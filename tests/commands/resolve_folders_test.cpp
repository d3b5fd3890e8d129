#include "commands/resolve_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/command_table.h"
#include "commands/paths.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

// HOME for one case (nullopt unsets it), restored afterwards.
class ScopedHomeVariable {
 public:
  explicit ScopedHomeVariable(const std::optional<std::string>& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
  }
  ~ScopedHomeVariable() { old_ ? ::setenv("HOME", old_->c_str(), 1) : ::unsetenv("HOME"); }

 private:
  std::optional<std::string> old_;
};

#ifdef __APPLE__
constexpr const char* kScriptsUnderHome = "Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion/Scripts";
#else
constexpr const char* kScriptsUnderHome = ".local/share/DaVinciResolve/Fusion/Scripts";
#endif

TEST(ScriptsDir, PrefersAnExistingFolderUnderHomeAndOtherwiseNamesTheFirstCandidate) {
  testing::TempDir tmp;
  const fs::path fixed = paths::scripts_dir_under(IVRA_SCRIPTS_FALLBACK_HOME);
  const fs::path bare_home = tmp / "bare";
  const fs::path resolve_home = tmp / "colourist";
  fs::create_directories(bare_home);
  fs::create_directories(paths::scripts_dir_under(resolve_home));
  struct Case {
    std::optional<std::string> home;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {bare_home.string(), paths::scripts_dir_under(bare_home)},  // named although it does not exist
      {resolve_home.string(), paths::scripts_dir_under(resolve_home)},
      {std::nullopt, fixed},
  };
  for (const auto& c : cases) {
    ScopedHomeVariable scoped(c.home);
    EXPECT_EQ(paths::scripts_dir(), c.expected) << c.home.value_or("<unset>");
  }
  EXPECT_EQ(paths::scripts_dir_under(bare_home), bare_home / kScriptsUnderHome);
  EXPECT_FALSE(fs::exists(paths::scripts_dir_under(bare_home)));  // nothing is created
}

// What Resolve on this platform reads, as the command table answers it.
struct ExpectedRoots {
  std::string lut, powergrade, ofx;
};
ExpectedRoots expected_roots(const fs::path& home) {
#ifdef __APPLE__
  (void)home;
  return {"/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT",
          "/Library/Application Support/Blackmagic Design/DaVinci Resolve/PowerGrades", "/Library/OFX/Plugins"};
#else
  return {"/opt/resolve/LUT", (home / ".local/share/DaVinciResolve/PowerGrades").string(), "/usr/OFX/Plugins"};
#endif
}

TEST(ResolveRoots, ReportsTheFixedFoldersThroughTheCommandTable) {
  testing::TempDir tmp;
  const fs::path home = tmp / "home";
  ScopedHomeVariable scoped(home.string());
  app::CommandServices services;
  Result<OrderedJson> answer = fail("no answer");
  ASSERT_TRUE(app::dispatch_command("resolve_roots", app::CommandArgs{Json::object()}, services,
                                    [&](Result<OrderedJson> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto want = expected_roots(home);
  const std::string scripts = (home / kScriptsUnderHome).string();
  EXPECT_EQ(to_compact(*answer), R"({"dctl":")" + want.lut + R"(","lut":")" + want.lut + R"(","powergrade":")" +
                                     want.powergrade + R"(","ofx":")" + want.ofx + R"(","scripts":")" + scripts +
                                     R"("})");
  EXPECT_FALSE(fs::exists(home));  // nothing is tested or created
}

TEST(ResolveRoots, FollowTheTestRootsAndNameTheStartUpFoldersInOrder) {
  testing::TempDir tmp;
  const fs::path home = tmp / "home";
  ScopedHomeVariable scoped(home.string());
  platform::paths::set_roots_for_testing(
      {.library = tmp / "Library", .resolve_install = tmp / "opt-resolve", .ofx = tmp / "usr-OFX"});
  const auto roots = resolve_roots();
  const auto startup = resolve_startup_folders();
  platform::paths::set_roots_for_testing({});
  EXPECT_EQ(roots.dctl, roots.lut);
#ifdef __APPLE__
  const fs::path lut = tmp / "Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT";
  const fs::path powergrade = tmp / "Library/Application Support/Blackmagic Design/DaVinci Resolve/PowerGrades";
  EXPECT_EQ(roots.ofx, (tmp / "Library/OFX/Plugins").string());
#else
  const fs::path lut = tmp / "opt-resolve/LUT";
  const fs::path powergrade = home / ".local/share/DaVinciResolve/PowerGrades";
  EXPECT_EQ(roots.ofx, (tmp / "usr-OFX/Plugins").string());
#endif
  EXPECT_EQ(roots.lut, lut.string());
  EXPECT_EQ(roots.powergrade, powergrade.string());
  EXPECT_EQ(startup, (std::vector<fs::path>{lut, lut / "DCTL", powergrade, home / kScriptsUnderHome}));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

#ifndef __APPLE__
// Resolve's installation folder belongs to root on Linux: the manager's own
// folder, where disabled add-ons go, lies in the application data folder.
TEST(ResolveRoots, TheManagedFolderLiesInTheDataFolderWhereTheUserCanWrite) {
  testing::TempDir tmp;
  platform::paths::set_roots_for_testing({.app_data_base = tmp / "data", .resolve_install = tmp / "opt-resolve"});
  app::CommandServices services;
  services.identifier = "com.x";
  Result<OrderedJson> answer = fail("no answer");
  ASSERT_TRUE(app::dispatch_command("managed_base_folder", app::CommandArgs{Json::object()}, services,
                                    [&](Result<OrderedJson> r) { answer = std::move(r); }));
  platform::paths::set_roots_for_testing({});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, OrderedJson((tmp / "data/com.x/IVRA Manager/ivraworks").string()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));  // nothing is created
}

TEST(ResolveRoots, PowerGradesFollowTheFixedHomeWhenHomeIsUnset) {
  ScopedHomeVariable scoped(std::nullopt);
  EXPECT_EQ(resolve_roots().powergrade,
            (fs::path(IVRA_SCRIPTS_FALLBACK_HOME) / ".local/share/DaVinciResolve/PowerGrades").string());
}
#endif

}  // namespace
}  // namespace ivra::commands

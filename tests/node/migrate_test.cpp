#include "node/migrate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "node_fixture.h"

namespace ivra::testing {
namespace {

namespace fs = std::filesystem;

class Migrate : public ::testing::Test {
 protected:
  void SetUp() override { platform::paths::set_roots_for_testing({.home = home_.path()}); }
  void TearDown() override { platform::paths::set_roots_for_testing({}); }
  fs::path legacy() const { return *node::paths::legacy_support_dir(); }
  fs::path data() const { return node::paths::app_support_dir(); }
  std::string moved(int count) const { return "migrate: moved " + std::to_string(count) + " items \u2192 " + data().string(); }

  TempDir home_;
};

TEST_F(Migrate, NoLegacyFolderDoesNothing) {
  EXPECT_EQ(node::migrate::run(), std::nullopt);
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(Migrate, MovesEveryEntryAndWritesTheMarker) {
  write_text(legacy() / "presets" / "a.json", "A");
  write_text(legacy() / "api_token", "t");
  write_text(legacy() / "nodetoggle.log", "l");
  EXPECT_EQ(node::migrate::run(), moved(3));
  EXPECT_EQ(read_text(data() / "presets" / "a.json"), "A");
  EXPECT_EQ(read_text(data() / "api_token"), "t");
  EXPECT_EQ(read_text(data() / ".p5_migrated"), "p5\n");
  EXPECT_FALSE(fs::exists(legacy()));
  // Done once: later starts find no legacy folder.
  EXPECT_EQ(node::migrate::run(), std::nullopt);
}

TEST_F(Migrate, AnEmptyLegacyFolderCountsZero) {
  fs::create_directories(legacy());
  EXPECT_EQ(node::migrate::run(), moved(0));
  EXPECT_TRUE(fs::exists(data() / ".p5_migrated"));
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(Migrate, EntriesThatCannotMoveAreKeptInTheLegacyFolder) {
  write_text(legacy() / "api_token", "old");
  write_text(legacy() / "hotkey_enabled", "0");
  write_text(data() / "api_token", "new");
  EXPECT_EQ(node::migrate::run(), moved(1));
  EXPECT_EQ(read_text(data() / "api_token"), "new");
  EXPECT_EQ(read_text(data() / "hotkey_enabled"), "0");
  // The entry that was not moved is still there, and so is its folder.
  EXPECT_EQ(read_text(legacy() / "api_token"), "old");
}

TEST_F(Migrate, WithTheMarkerOnlyAnEmptyLegacyFolderIsRemoved) {
  write_text(data() / ".p5_migrated", "p5\n");
  write_text(legacy() / "left", "x");
  EXPECT_EQ(node::migrate::run(), std::nullopt);
  EXPECT_EQ(read_text(legacy() / "left"), "x");
  fs::remove(legacy() / "left");
  EXPECT_EQ(node::migrate::run(), std::nullopt);
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_EQ(read_text(data() / ".p5_migrated"), "p5\n");
}

TEST_F(Migrate, ADataFolderThatCannotBeMadeLeavesEverything) {
  write_text(legacy() / "api_token", "t");
  // A file where the data folder's parent should be.
  write_text(data().parent_path(), "blocker");
  const auto message = node::migrate::run();
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->starts_with("migrate: create new dir failed: ")) << *message;
  EXPECT_EQ(read_text(legacy() / "api_token"), "t");
}

// What an earlier Linux build kept in a macOS-style "~/Library" folder moves
// into the data folder once, and the "~/Library" it made goes with it.
TEST_F(Migrate, AnEarlierBuildsLibraryFolderMovesOverOnce) {
  const fs::path earlier = *node::paths::earlier_build_dir();
  EXPECT_EQ(earlier, home_.path() / "Library/Application Support/Ivraworks Manager/ZENTO+");
  EXPECT_EQ(node::migrate::run_earlier_build_move(), std::nullopt);
  EXPECT_FALSE(fs::exists(data()));

  write_text(earlier / "presets" / "Day.json", "D");
  write_text(earlier / "api_token", "old-token");
  write_text(earlier / "nodetoggle.log", "old log");
  write_text(data() / "nodetoggle.log", "new log");
  EXPECT_EQ(node::migrate::run_earlier_build_move(),
            "migrate: moved 2 items from " + earlier.string() + " \u2192 " + data().string());
  EXPECT_EQ(read_text(data() / "presets" / "Day.json"), "D");
  EXPECT_EQ(read_text(data() / "api_token"), "old-token");
  EXPECT_EQ(read_text(data() / "nodetoggle.log"), "new log");
  // The log that could not move keeps its folder; once it is gone, so is ~/Library.
  EXPECT_EQ(read_text(earlier / "nodetoggle.log"), "old log");
  fs::remove(earlier / "nodetoggle.log");
  EXPECT_EQ(node::migrate::run_earlier_build_move(),
            "migrate: moved 0 items from " + earlier.string() + " \u2192 " + data().string());
  EXPECT_FALSE(fs::exists(home_.path() / "Library"));
  EXPECT_EQ(node::migrate::run_earlier_build_move(), std::nullopt);
}

TEST_F(Migrate, AnEarlierBuildsFolderLeavesOtherThingsInLibraryAlone) {
  const fs::path earlier = *node::paths::earlier_build_dir();
  write_text(earlier / "api_token", "t");
  write_text(home_.path() / "Library/Application Support/Other/keep", "k");
  ASSERT_TRUE(node::migrate::run_earlier_build_move());
  EXPECT_FALSE(fs::exists(earlier.parent_path()));
  EXPECT_EQ(read_text(home_.path() / "Library/Application Support/Other/keep"), "k");
}

}  // namespace
}  // namespace ivra::testing

#include "node/presets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "node_fixture.h"

namespace ivra::testing {
namespace {

namespace fs = std::filesystem;
namespace presets = node::presets;

class Presets : public NodeTest {
 protected:
  fs::path dir() const { return data_dir() / "presets"; }
};

TEST_F(Presets, SaveLoadReplaceAndTheCommandTable) {
  const std::string data = "{\"groups\":[]}\n\xE4\xB8\xAD";
  ASSERT_TRUE(run_command("save_preset", Json{{"name", "Preset 01"}, {"data", data}}));
  EXPECT_EQ(read_text(dir() / "Preset 01.json"), data);
  EXPECT_EQ(*run_command("load_preset", Json{{"name", "Preset 01"}}), OrderedJson(data));
  ASSERT_TRUE(presets::save_preset(nt(), "Preset 01", "second"));
  EXPECT_EQ(*presets::load_preset(nt(), "Preset 01"), "second");
  EXPECT_TRUE(logged("presets_save", "name=Preset 01"));
  EXPECT_TRUE(logged("presets_load", "name=Preset 01 len=6"));
  // The crash-safe write leaves no temporary sibling behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(Presets, ListingFixture) {
  for (const char* name : {"b.json", "A.json", "a.json", "notes.txt", "x.JSON", ".json", ".a.json.tmp"}) {
    write_text(dir() / name, "x");
  }
  fs::create_directories(dir() / "sub.json");
  auto names = run_command("list_presets", Json::object());
  ASSERT_TRUE(names);
  EXPECT_EQ(to_compact(*names), R"(["","A","a","b","sub"])");
  EXPECT_TRUE(logged("presets_list", "count=5"));
}

TEST_F(Presets, AMissingFolderListsEmptyAndIsCreated) {
  ASSERT_FALSE(fs::exists(dir()));
  EXPECT_TRUE(presets::list_presets(nt())->empty());
  EXPECT_TRUE(fs::is_directory(dir()));
  EXPECT_TRUE(logged("presets_list", "count=0"));
}

TEST_F(Presets, LoadAndDeleteOfMissingPresetsFailWithoutCreatingTheFolder) {
  EXPECT_EQ(presets::load_preset(nt(), "nope").error(),
            "Failed to read preset 'nope': No such file or directory (os error 2)");
  EXPECT_EQ(presets::delete_preset(nt(), "nope").error(),
            "Failed to delete preset 'nope': No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists(dir()));
  write_text(dir() / "bad.json", "\xFF\xFE");
  EXPECT_TRUE(presets::load_preset(nt(), "bad").error().message.starts_with("Failed to read preset 'bad': "));
}

TEST_F(Presets, DeleteAndRename) {
  ASSERT_TRUE(presets::save_preset(nt(), "one", "1"));
  ASSERT_TRUE(presets::save_preset(nt(), "two", "2"));
  EXPECT_EQ(presets::rename_preset(nt(), "one", "two").error(), "Preset 'two' already exists");
  EXPECT_EQ(presets::rename_preset(nt(), "one", "one").error(), "Preset 'one' already exists");
  EXPECT_EQ(*presets::load_preset(nt(), "one"), "1");
  EXPECT_EQ(*presets::load_preset(nt(), "two"), "2");
  EXPECT_EQ(presets::rename_preset(nt(), "ghost", "free").error(),
            "Failed to rename preset: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir() / "free.json"));

  ASSERT_TRUE(run_command("rename_preset", Json{{"oldName", "one"}, {"newName", "0 first"}}));
  EXPECT_FALSE(fs::exists(dir() / "one.json"));
  EXPECT_EQ(*presets::load_preset(nt(), "0 first"), "1");
  EXPECT_EQ(*presets::list_presets(nt()), (std::vector<std::string>{"0 first", "two"}));
  EXPECT_TRUE(logged("presets_rename", "old=one new=0 first"));

  ASSERT_TRUE(run_command("delete_preset", Json{{"name", "two"}}));
  EXPECT_FALSE(fs::exists(dir() / "two.json"));
  EXPECT_TRUE(logged("presets_delete", "name=two"));
}

TEST_F(Presets, NamesWithASeparatorOrNulAreRefusedBeforeAnythingIsTouched) {
  write_text(home_ / "outside.json", "keep");
  struct Case {
    std::string name;
    std::string shown;  // the name as the message shows it
  };
  const std::vector<Case> refused = {
      {"../outside", "../outside"},
      {"/abs/path", "/abs/path"},
      {"a/b", "a/b"},
      {"/", "/"},
      {std::string("a\0b", 3), "a\\0b"},
      {std::string("\0", 1), "\\0"},
      {std::string("x\0/..", 5), "x\\0/.."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.shown);
    const std::string expected = "Invalid preset name: " + c.shown;
    EXPECT_EQ(presets::save_preset(nt(), c.name, "x").error(), expected);
    EXPECT_EQ(presets::load_preset(nt(), c.name).error(), expected);
    EXPECT_EQ(presets::delete_preset(nt(), c.name).error(), expected);
    EXPECT_EQ(presets::rename_preset(nt(), c.name, "ok").error(), expected);
    EXPECT_EQ(presets::rename_preset(nt(), "ok", c.name).error(), expected);
  }
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(read_text(home_ / "outside.json"), "keep");
}

TEST_F(Presets, EmptyDotAndBackslashNamesArePlainFilesInsideTheFolder) {
  write_text(home_ / "outside.json", "keep");
  struct Case {
    std::string name;
    std::string file;  // its file in the presets folder
    std::string renamed;
  };
  const std::vector<Case> accepted = {
      {"", ".json", "empty again"},
      {".", "..json", "dot"},
      {"..", "...json", ".. up"},
      {"...", "....json", "three"},
      {"\\", "\\.json", "back"},
      {"..\\outside", "..\\outside.json", "b\\s"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(presets::save_preset(nt(), c.name, "data of " + c.file));
    EXPECT_EQ(read_text(dir() / c.file), "data of " + c.file);
    EXPECT_EQ(*presets::list_presets(nt()), std::vector<std::string>{c.name});
    EXPECT_EQ(*presets::load_preset(nt(), c.name), "data of " + c.file);
    ASSERT_TRUE(presets::rename_preset(nt(), c.name, c.renamed));
    EXPECT_EQ(*presets::list_presets(nt()), std::vector<std::string>{c.renamed});
    ASSERT_TRUE(presets::rename_preset(nt(), c.renamed, c.name));
    ASSERT_TRUE(presets::delete_preset(nt(), c.name));
    EXPECT_TRUE(fs::is_empty(dir()));
  }
  EXPECT_EQ(read_text(home_ / "outside.json"), "keep");
}

TEST_F(Presets, AWriteFailureIsReported) {
  ASSERT_TRUE(presets::ensure_dir());
  fs::create_directories(dir() / "taken.json");
  EXPECT_TRUE(presets::save_preset(nt(), "taken", "x").error().message.starts_with("Failed to write preset: "));
}

}  // namespace
}  // namespace ivra::testing

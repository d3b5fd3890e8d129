#include "node/hotkey.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "node_fixture.h"

namespace ivra::testing {
namespace {

namespace hotkey = node::hotkey;
using Names = std::vector<std::string>;

// Builders for preset blobs: UTF-16LE action names and 12-byte records.
std::string utf16(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}
std::string word(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}
std::string record(std::uint32_t flags, std::uint32_t code) { return word(1) + word(flags) + word(code); }
std::string pad(std::string blob, std::size_t size) {
  blob.resize(size, '\xEE');
  return blob;
}

// What the preset's modifier bits 0x400 and 0x1000 are called: on macOS the
// toolkit reports Command as its Control flag, on Linux the flags mean the
// Ctrl and the Meta (Super) key, which hotkey strings call "Cmd".
#if defined(__APPLE__)
const std::string kBit400 = "Cmd";
const std::string kBit1000 = "Ctrl";
#else
const std::string kBit400 = "Ctrl";
const std::string kBit1000 = "Cmd";
#endif

class Shortcuts : public NodeTest {
 protected:
  void write_preset(std::string_view content) { write_text(hotkey::preset_path(), content); }
  void write_blob(std::string_view blob) { write_preset("<xml><PresetListBA>" + to_hex(blob) + "</PresetListBA></xml>"); }
  std::string fallback_line() const {
    return "M8-C2: no keyboard.preset.xml at " + hotkey::preset_path() + " \u2014 falling back to static table";
  }
  std::string loaded_line(int count) const {
    return "M8-C2: loaded " + std::to_string(count) + " dynamic shortcuts from " + hotkey::preset_path();
  }
};

#if defined(__APPLE__)
TEST_F(Shortcuts, BuiltInTablesWithoutAPreset) {
  hotkey::load_resolve_shortcuts(nt());
  EXPECT_TRUE(logged("hotkey", fallback_line()));
  EXPECT_EQ(hotkey::check_conflict(nt(), "Cmd+D"), Names{"Disable/Enable Current Node"});
  EXPECT_EQ(hotkey::check_conflict(nt(), "Cmd+Shift+3"), Names{"macOS: Save screenshot to desktop"});
  EXPECT_EQ(hotkey::check_conflict(nt(), "Cmd+4"), Names{"Load Memory D"});
  EXPECT_EQ(hotkey::check_conflict(nt(), "M"), Names{"Add Marker"});
  EXPECT_TRUE(hotkey::check_conflict(nt(), "cmd+d").empty());
  EXPECT_TRUE(hotkey::check_conflict(nt(), " Cmd+D").empty());

  auto answer = run_command("check_conflict", Json{{"hotkey", "Cmd+D"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(to_compact(*answer),
            R"({"hotkey":"Cmd+D","conflict":true,"resolve_functions":["Disable/Enable Current Node"],"is_windows":false})");
  EXPECT_TRUE(logged("check_conflict", R"(hotkey=Cmd+D conflict=true functions=["Disable/Enable Current Node"])"));
  EXPECT_EQ(to_compact(*run_command("check_conflict", Json{{"hotkey", "Ctrl+F7"}})),
            R"({"hotkey":"Ctrl+F7","conflict":false,"resolve_functions":[],"is_windows":false})");
  EXPECT_TRUE(logged("check_conflict", "hotkey=Ctrl+F7 conflict=false functions=[]"));
}

#else
TEST_F(Shortcuts, BuiltInTablesWithoutAPreset) {
  hotkey::load_resolve_shortcuts(nt());
  EXPECT_TRUE(logged("hotkey", fallback_line()));
  const std::pair<const char*, Names> rows[] = {
      {"Ctrl+1", {"Load Memory A"}},
      {"Ctrl+8", {"Load Memory H"}},
      {"Ctrl+D", {"Disable/Enable Current Node"}},
      {"Ctrl+S", {"Save Project"}},
      {"Ctrl+Z", {"Undo"}},
      {"Ctrl+Shift+Z", {"Redo"}},
      {"Ctrl+Opt+W", {"Close Window"}},
      {"Opt+1", {"Save Memory A"}},
      {"M", {"Add Marker"}},
      {"Opt+Tab", {"Desktop: Switch windows"}},
      {"Opt+F4", {"Desktop: Close window"}},
      {"Cmd+L", {"Desktop: Lock screen"}},
      {"Ctrl+Opt+Delete", {"Desktop: Log out"}},
      {"Ctrl+Opt+T", {"Desktop: Open a terminal"}},
      // Resolve for Linux binds its memories to Ctrl, and macOS's own keys are
      // nothing here.
      {"Cmd+1", {}},
      {"Cmd+D", {}},
      {"Cmd+Space", {}},
      {"Cmd+Shift+3", {}},
      {"ctrl+d", {}},
      {" Ctrl+D", {}},
  };
  for (const auto& [hotkey, names] : rows) EXPECT_EQ(hotkey::check_conflict(nt(), hotkey), names) << hotkey;
  for (const auto table : {hotkey::resolve_shortcut_table(), hotkey::system_shortcut_table()}) {
    for (const auto& row : table) {
      for (const std::string_view word : {"macOS", "Cmd+Space", "Spotlight"}) {
        EXPECT_EQ(row.function.find(word), std::string_view::npos) << row.function;
        EXPECT_EQ(row.hotkey.find(word), std::string_view::npos) << row.hotkey;
      }
    }
  }

  auto answer = run_command("check_conflict", Json{{"hotkey", "Ctrl+1"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(to_compact(*answer),
            R"({"hotkey":"Ctrl+1","conflict":true,"resolve_functions":["Load Memory A"],"is_windows":false})");
  EXPECT_EQ(to_compact(*run_command("check_conflict", Json{{"hotkey", "Cmd+Space"}})),
            R"({"hotkey":"Cmd+Space","conflict":false,"resolve_functions":[],"is_windows":false})");
  EXPECT_TRUE(logged("check_conflict", "hotkey=Cmd+Space conflict=false functions=[]"));
}

TEST_F(Shortcuts, ReadsResolveForLinuxsPresetWithLinuxModifiers) {
  EXPECT_EQ(hotkey::preset_path(), (home_.path() / ".local/share/DaVinciResolve/configs/keyboard.preset.xml").string());
  // A preset where macOS keeps it is not Resolve for Linux's.
  write_text(home_.path() / "Library/Preferences/Blackmagic Design/DaVinci Resolve/keyboard.preset.xml",
             "<PresetListBA>" + to_hex(pad(utf16("Undo") + record(0x400, 0x5A), 40)) + "</PresetListBA>");
  hotkey::load_resolve_shortcuts(nt());
  EXPECT_TRUE(logged("hotkey", fallback_line()));

  // Control, Alt, Shift and Meta (Super) as Resolve for Linux writes them.
  write_blob(utf16("sessionMemoriesLoadA") + record(0x400, 0x31) + utf16("nodesAddSerial") + record(0x800, 0x53) +
             utf16("viewBypassColorGrades") + record(0x200, 0x44) + utf16("editRedo") + record(0x600, 0x5A) +
             utf16("workspaceLightboxView") + record(0x1000, 0x4C) + utf16("controlPlayToggle") +
             record(0x1C00, 0x20));
  hotkey::load_resolve_shortcuts(nt());
  EXPECT_TRUE(logged("hotkey", loaded_line(6)));
  const std::pair<const char*, Names> rows[] = {
      {"Ctrl+1", {"sessionMemoriesLoadA"}},      {"Opt+S", {"nodesAddSerial"}},
      {"Shift+D", {"viewBypassColorGrades"}},    {"Ctrl+Shift+Z", {"editRedo"}},
      {"Cmd+L", {"workspaceLightboxView", "Desktop: Lock screen"}},
      {"Cmd+Ctrl+Opt+Space", {"controlPlayToggle"}},
      {"Cmd+1", {}},
  };
  for (const auto& [hotkey, names] : rows) EXPECT_EQ(hotkey::check_conflict(nt(), hotkey), names) << hotkey;
}

// With Resolve's preset read, its F-keys, arrows and other toolkit-coded keys
// conflict as the preset binds them; the desktop's own shortcuts still
// answer, and so do the built-in rows of keys that the preset cannot name.
TEST_F(Shortcuts, APresetLeavesTheDesktopRowsAndNamesFKeysAndArrows) {
  write_blob(utf16("editInsertOverwriteActionInsert") + record(0, 0x01000038) + utf16("nodesNext") +
             record(0x400, 0x01000015) + utf16("controlStop") + record(0, 0x01000000) + utf16("markIn") +
             record(0x200, 0x01000004) + utf16("editTrim") + record(0, 0x01000001) + utf16("nodesPrevious") +
             record(0, 0x20));
  hotkey::load_resolve_shortcuts(nt());
  EXPECT_TRUE(logged("hotkey", loaded_line(6)));
  const std::pair<const char*, Names> rows[] = {
      {"F9", {"editInsertOverwriteActionInsert"}},  // not also the built-in "Insert Edit"
      {"Ctrl+ArrowDown", {"nodesNext"}},
      {"Escape", {"controlStop"}},
      {"Shift+Enter", {"markIn"}},
      {"Tab", {"editTrim"}},
      {"Space", {"nodesPrevious"}},
      {"Opt+Tab", {"Desktop: Switch windows"}},
      {"Cmd+L", {"Desktop: Lock screen"}},
      {"Ctrl+Opt+Delete", {"Desktop: Log out"}},
      {"Ctrl+Home", {"Reset Grades"}},  // the preset cannot name Home
      {"F10", {}},
      {"Ctrl+D", {}},
  };
  for (const auto& [hotkey, names] : rows) EXPECT_EQ(hotkey::check_conflict(nt(), hotkey), names) << hotkey;
}

#endif

TEST_F(Shortcuts, UnusablePresetsFallBack) {
  const std::string good = to_hex(pad(utf16("Undo") + record(0x400, 0x5A), 40));
  const std::vector<std::string> files = {
      "<PresetListBA>" + good.substr(0, 30) + "</PresetListBA>",  // 15 bytes
      "</PresetListBA><PresetListBA>" + good,                     // closing tag first
      "<PresetListBA>" + good.substr(1) + "</PresetListBA>",       // odd length
      "<PresetListBA>" + good + "zz</PresetListBA>",               // not hexadecimal
      "<PresetListBA></PresetListBA>",                             // empty
      "<PresetListBA>" + good,                                     // no closing tag
      "<PresetListBA>" + good + "</PresetListBA>\xFF",             // not UTF-8
  };
  for (const auto& file : files) {
    write_preset(file);
    hotkey::load_resolve_shortcuts(nt());
  }
  EXPECT_EQ(count_logged("hotkey", fallback_line()), files.size());
  EXPECT_EQ(hotkey::check_conflict(nt(), kBit400 + "+D"), Names{"Disable/Enable Current Node"});
}

TEST_F(Shortcuts, ABlobWithoutRecordsStillReplacesTheTables) {
  write_blob(pad("", 16));
  hotkey::load_resolve_shortcuts(nt());
  EXPECT_TRUE(logged("hotkey", loaded_line(0)));
  EXPECT_TRUE(hotkey::check_conflict(nt(), kBit400 + "+D").empty());
  EXPECT_TRUE(hotkey::check_conflict(nt(), kBit400 + "+Shift+3").empty());
}

TEST_F(Shortcuts, BlobsSplitOverLinesWithMixedCaseDigits) {
  const std::string blob = utf16("--> Undo") + record(0x400, 0x5A) + record(0x200, 0x33);
  std::string hex = to_hex(blob);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i % 6 == 0) hex[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
  }
  std::string spread;
  for (std::size_t i = 0; i < hex.size(); i += 10) spread += "\n\t  " + hex.substr(i, 10) + "\u3000";
  write_preset("<PresetListBA>" + spread + "\n</PresetListBA>");
  hotkey::load_resolve_shortcuts(nt());
  EXPECT_TRUE(logged("hotkey", loaded_line(2)));
  EXPECT_EQ(hotkey::check_conflict(nt(), kBit400 + "+Z"), Names{"Undo"});
  EXPECT_EQ(hotkey::check_conflict(nt(), "Shift+3"), Names{"Undo"});
  // Only the preset answers now.
  EXPECT_TRUE(hotkey::check_conflict(nt(), kBit400 + "+Shift+3").empty());
}

TEST_F(Shortcuts, RecordsBelongToTheNearestEarlierName) {
  std::string blob(120, '\xEE');
  blob.replace(14, 8, utf16("Cut!"));
  blob.replace(40, 6, utf16("abc"));  // three characters: no name
  blob.replace(60, 16, utf16("----Paste Clip"));
  blob.replace(100, 12, record(0x1E00, 0x41));
  blob.replace(0, 12, record(0x400, 0x44));    // before every name: skipped
  std::string tail = record(0x8000, 0x0D);     // key code below 0x20: not a record
  tail += record(0x8000, 0x41) + record(0, 0x7B) + record(0, 0x3B) + record(0, 0x61) + record(0x1A00, 0x4B);
  tail += utf16("----") + record(0, 0x70) + record(0, 0x70) + record(0x1000, 0x70) + record(0x200, 0x01000013);
  const auto map = hotkey::parse_preset_blob(blob + tail);
  const std::map<std::string, Names> expected = {
      {"Cmd+Ctrl+Opt+Shift+A", {"Paste Clip"}}, {"A", {"Paste Clip"}},     {"F12", {"Paste Clip"}},
      {"VK(3b)", {"Paste Clip"}},               {"VK(61)", {"Paste Clip"}}, {kBit1000 + "+Opt+Shift+K", {"Paste Clip"}},
      {"F1", {"----", "----"}},                 {kBit1000 + "+F1", {"----"}},
      {"Shift+ArrowUp", {"----"}},
  };
  EXPECT_EQ(map, expected);
}

TEST_F(Shortcuts, KeyNamesAndRecordHotkeys) {
  const std::pair<std::uint32_t, const char*> names[] = {
      {0x30, "0"},        {0x5A, "Z"},     {0x70, "F1"},       {0x7B, "F12"},  {0x20, "Space"}, {0x21, "PageUp"},
      {0x22, "PageDown"}, {0x23, "End"},   {0x24, "Home"},     {0x25, "Left"}, {0x26, "Up"},    {0x27, "Right"},
      {0x28, "Down"},     {0x2D, "Insert"}, {0x2E, "Delete"},  {0x3B, "VK(3b)"}, {0x61, "VK(61)"}, {0x7F, "VK(7f)"},
      // The toolkit's codes of the keys outside the printable range.
      {0x01000000, "Escape"}, {0x01000001, "Tab"}, {0x01000004, "Enter"}, {0x01000005, "Enter"},
      {0x01000012, "ArrowLeft"}, {0x01000013, "ArrowUp"}, {0x01000014, "ArrowRight"}, {0x01000015, "ArrowDown"},
      {0x01000030, "F1"}, {0x0100003B, "F12"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(hotkey::key_name_for_code(code), name) << code;
  EXPECT_EQ(hotkey::hotkey_for_record(0x400, 0x44), kBit400 + "+D");
  EXPECT_EQ(hotkey::hotkey_for_record(0x1000, 0x44), kBit1000 + "+D");
  EXPECT_EQ(hotkey::hotkey_for_record(0x1A00, 0x4B), kBit1000 + "+Opt+Shift+K");
  EXPECT_EQ(hotkey::hotkey_for_record(0x1E00, 0x4B), "Cmd+Ctrl+Opt+Shift+K");
}

TEST_F(Shortcuts, NamesAreQuotedAndEscapedInTheLog) {
  write_blob(utf16("Say \"hi\" \\ now") + record(0x400, 0x48) + record(0x400, 0x48));
  hotkey::load_resolve_shortcuts(nt());
  ASSERT_TRUE(run_command("check_conflict", Json{{"hotkey", kBit400 + "+H"}}));
  EXPECT_TRUE(logged("check_conflict", "hotkey=" + kBit400 + R"(+H conflict=true functions=["Say \"hi\" \\ now", "Say \"hi\" \\ now"])"));
}

}  // namespace
}  // namespace ivra::testing

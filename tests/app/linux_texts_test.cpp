// The back-end's texts that reach a Linux user (start-up errors, the tray's
// menu, command answers and errors, the node log, the conflict tables) name
// no macOS facility, as the front-end's string tables do not.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/command_table.h"
#include "app/startup.h"
#include "node/fuscript.h"
#include "node/global_hotkey.h"
#include "node/hotkey.h"
#include "platform/secret_store.h"

namespace ivra::app {
namespace {

// The same words the front-end's table test refuses on Linux.
const std::regex kMacWords(
    "Finder|macOS|\\bMac\\b|menu bar|menu-bar|Keychain|System Settings|Spotlight|Accessibility|NSEvent|bundle_id|"
    "\\bCmd\\b|\\bOpt\\b|/Applications|/Library|\\.app\\b");

std::vector<std::string> linux_texts() {
  std::vector<std::string> texts = {
      std::string(platform_name()),
      std::string(quit_accelerator()),
      node::fuscript_not_found_text(),
      std::string(platform::make_platform_secret_store()->name()),
      node::global_hotkey::startup_permission_text(),
      std::string(node::hotkey::preset_path_in_home()),
  };
  const auto& words = node::global_hotkey::monitor_words();
  for (const auto& text : {words.source, words.started, words.failed, words.other_front_prefix}) {
    texts.push_back(text);
  }
  // The typing guard's word for each reason it cannot read a field, and for
  // one the platform does not name.
  for (int code = 0; code <= 5; ++code) texts.push_back(node::global_hotkey::unknown_field_line(code));
  texts.push_back(node::global_hotkey::startup_frontmost_text({.bundle_id = "com.blackmagic-design.DaVinciResolve",
                                                               .pid = 1, .window_class = "resolve"}));
  for (const auto& item : tray_menu_items(true)) {
    texts.push_back(item.text);
    texts.push_back(item.accelerator);
  }
  for (const auto table : {node::hotkey::resolve_shortcut_table(), node::hotkey::system_shortcut_table()}) {
    for (const auto& row : table) texts.emplace_back(row.function);
  }
  return texts;
}

TEST(LinuxTexts, NameNoMacosFacility) {
  const auto texts = linux_texts();
  ASSERT_GT(texts.size(), 60u);
  for (const auto& text : texts) EXPECT_FALSE(std::regex_search(text, kMacWords)) << text;
  EXPECT_EQ(platform_name(), "linux");
  EXPECT_EQ(quit_accelerator(), "Ctrl+Q");
  EXPECT_EQ(platform::make_platform_secret_store()->name(), "keyring");
}

}  // namespace
}  // namespace ivra::app

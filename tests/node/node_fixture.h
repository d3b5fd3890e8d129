#pragma once
// A node-toggle test in a temporary home folder with the log opened there and
// every piece of process-wide state as at start.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "base/json.h"
#include "node/global_hotkey.h"
#include "node/groups.h"
#include "node/hotkey.h"
#include "node/logger.h"
#include "node/paths.h"
#include "node/control_api.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace ivra::testing {

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::paths::set_roots_for_testing({.home = home_.path()});
    node::logger::reset_for_testing();
    node::logger::init();
    node::global_hotkey::reset_for_testing();
    node::global_hotkey::reset_groups_for_testing();
    node::hotkey::reset_for_testing();
    // A listener that a test starts takes a port the system chooses.
    if (!node::control_api::is_serving()) node::control_api::set_port_for_testing(0);
  }
  void TearDown() override {
    node::logger::reset_for_testing();
    node::global_hotkey::reset_for_testing();
    platform::paths::set_roots_for_testing({});
  }

  std::filesystem::path data_dir() const { return node::paths::app_support_dir(); }
  std::string log_text() const { return read_text(data_dir() / "nodetoggle.log"); }
  // Whether the log holds the line "tag | message".
  bool logged(std::string_view tag, std::string_view message) const {
    return log_text().find(std::string("] ") + std::string(tag) + " | " + std::string(message) + "\n") !=
           std::string::npos;
  }
  std::size_t count_logged(std::string_view tag, std::string_view message) const {
    const std::string needle = std::string("] ") + std::string(tag) + " | " + std::string(message) + "\n";
    const std::string text = log_text();
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

  TempDir home_;
};

// Runs one command through the real dispatcher.
inline Result<OrderedJson> run_command(std::string_view name, const Json& args, desktop::AppHandle* app = nullptr,
                                       std::function<void(bool)> menu_changed = {}) {
  app::CommandServices services;
  services.app = app;
  services.hotkey_menu_changed = std::move(menu_changed);
  std::optional<Result<OrderedJson>> answer;
  const bool found = app::dispatch_command(name, app::CommandArgs{args}, services,
                                           [&](Result<OrderedJson> result) { answer = std::move(result); });
  if (!found) return fail("not found");
  return std::move(*answer);
}

}  // namespace ivra::testing

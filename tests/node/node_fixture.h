#pragma once
// A node-toggle test in a temporary home folder with a fresh node toggle
// whose log is opened there.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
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
#include "node/service.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace ivra::testing {

// Runs one command through the real dispatcher.
inline Result<OrderedJson> run_command(node::NodeToggle& node_toggle, std::string_view name, const Json& args,
                                       desktop::AppHandle* app = nullptr, std::function<void(bool)> menu_changed = {}) {
  app::CommandServices services;
  services.app = app;
  services.hotkey_menu_changed = std::move(menu_changed);
  services.node_toggle = &node_toggle;
  std::optional<Result<OrderedJson>> answer;
  const bool found = app::dispatch_command(name, app::CommandArgs{args}, services,
                                           [&](Result<OrderedJson> result) { answer = std::move(result); });
  if (!found) return fail("not found");
  return std::move(*answer);
}

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::paths::set_roots_for_testing({.home = home_.path()});
    start_process();
  }
  void TearDown() override {
    // The listener and its connections end while the home folder still
    // points at the test's own.
    nt_.reset();
    platform::paths::set_roots_for_testing({});
  }

  // The seams the test's node toggle is made with. A listener that a test
  // starts takes a port the system chooses.
  virtual node::NodeToggle::Seams seams() { return {.port = 0}; }
  node::NodeToggle& nt() { return *nt_; }
  // A fresh node toggle with its log opened, as in a new run of the program.
  void start_process() {
    nt_.reset();
    nt_ = std::make_unique<node::NodeToggle>(seams());
    node::logger::init(*nt_);
  }

  Result<OrderedJson> run_command(std::string_view name, const Json& args, desktop::AppHandle* app = nullptr,
                                  std::function<void(bool)> menu_changed = {}) {
    return testing::run_command(*nt_, name, args, app, std::move(menu_changed));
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
  std::unique_ptr<node::NodeToggle> nt_;
};

}  // namespace ivra::testing

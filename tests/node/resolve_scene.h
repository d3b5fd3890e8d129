#pragma once
// A simulated Resolve for node tests: a temporary home, temporary folder and
// empty applications folder, the stand-in script host first in PATH, and the
// scene it plays in a JSON file of the test's own. A fresh node toggle opens
// its log with a fixed clock, so each test can read the lines it caused.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "node/fuscript.h"
#include "node/logger.h"
#include "node/paths.h"
#include "node/service.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace ivra::node::testing {

inline std::string stand_in_dir() { return std::string(IVRA_BINARY_DIR) + "/stand-ins/fuscript"; }

class ResolveScene : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(temp());
    std::filesystem::create_directories(applications());
    std::filesystem::create_directories(resolve_install());
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    platform::paths::set_roots_for_testing(
        {.home = home(), .temp = temp(), .applications = applications(), .resolve_install = resolve_install()});
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "/usr/bin:/bin";
    set_path(stand_in_dir() + ":" + saved_path_);
    ::setenv("IVRA_FUSCRIPT_SCENE", scene_file().c_str(), 1);
    nt_ = std::make_unique<NodeToggle>(NodeToggle::Seams{
        .clock = [] { return std::chrono::system_clock::time_point(std::chrono::hours(9) + std::chrono::minutes(5)); },
        .port = 0});
    logger::init(*nt_);
    write_scene(Json::object());
  }

  void TearDown() override {
    nt_.reset();
    ::unsetenv("IVRA_FUSCRIPT_SCENE");
    set_path(saved_path_);
    platform::paths::set_roots_for_testing({});
  }

  static void set_path(const std::string& value) { ::setenv("PATH", value.c_str(), 1); }
  // PATH without the stand-in: no script host anywhere.
  void hide_host() { set_path((root_ / "empty-bin").string()); }

  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path temp() const { return root_ / "tmp"; }
  std::filesystem::path applications() const { return root_ / "Applications"; }
  // Stands for Resolve for Linux's installation folder, "/opt/resolve".
  std::filesystem::path resolve_install() const { return root_ / "opt-resolve"; }
  std::filesystem::path scene_file() const { return root_ / "scene.json"; }

  void write_scene(const Json& scene) { ivra::testing::write_text(scene_file(), to_pretty(scene)); }
  Json read_scene() const { return Json::parse(ivra::testing::read_text(scene_file())); }
  Json scene_calls() const {
    const Json scene = read_scene();
    return scene.contains("calls") ? scene["calls"] : Json::array();
  }
  int scene_runs() const { return read_scene().value("runs", 0); }

  // The log lines written since the log was opened ("tag | message" part).
  std::vector<std::string> log_lines() const {
    const std::string text =
        ivra::testing::read_text(std::filesystem::path(paths::app_support_dir()) / "nodetoggle.log");
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      pos = end == std::string::npos ? text.size() : end + 1;
      constexpr std::string_view stamp = "[09:05:00.000] ";
      if (line.starts_with(stamp)) line.erase(0, stamp.size());
      lines.push_back(std::move(line));
    }
    // The header and the "init" line.
    lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(2, lines.size()));
    return lines;
  }

  // Entries left in the temporary folder.
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp())) names.push_back(entry.path().filename());
    return names;
  }

  NodeToggle& nt() { return *nt_; }

  ivra::testing::TempDir root_;
  std::string saved_path_;
  std::unique_ptr<NodeToggle> nt_;
};

// Nodes with the given labels, all on.
inline Json nodes(std::initializer_list<const char*> labels) {
  Json out = Json::array();
  for (const char* label : labels) out.push_back({{"label", label}, {"enabled", true}});
  return out;
}

}  // namespace ivra::node::testing

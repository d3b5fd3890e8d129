#include <filesystem>

#include "config/identity.h"
#include "node/paths.h"
#include "platform/paths.h"

namespace ivra::node::paths {
namespace {

// The program's folder under the XDG data folder ($XDG_DATA_HOME, else
// ~/.local/share), as text.
std::string program_dir_text() {
  auto program = platform::paths::app_data_dir(config::kIdentifier);
  return program ? program->string() : home_text() + "/.local/share/" + std::string(config::kIdentifier);
}

std::string data_base_text() { return std::filesystem::path(program_dir_text()).parent_path().string(); }

}  // namespace

std::string app_support_dir() { return program_dir_text() + "/ZENTO+"; }

std::optional<std::string> legacy_support_dir() {
  std::string legacy = data_base_text() + "/ZENTO+";
  if (std::filesystem::path(legacy) == std::filesystem::path(app_support_dir())) return std::nullopt;
  return legacy;
}

std::optional<std::string> earlier_build_dir() {
  return home_text() + "/Library/Application Support/Ivraworks Manager/ZENTO+";
}

}  // namespace ivra::node::paths

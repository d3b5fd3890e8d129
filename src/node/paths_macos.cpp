#include <filesystem>

#include "node/paths.h"

namespace ivra::node::paths {

std::string app_support_dir() { return home_text() + "/Library/Application Support/Ivraworks Manager/ZENTO+"; }

std::optional<std::string> legacy_support_dir() {
  std::string legacy = home_text() + "/Library/Application Support/ZENTO+";
  // Compared component by component, so "a//b" and "a/b" are the same folder.
  if (std::filesystem::path(legacy) == std::filesystem::path(app_support_dir())) return std::nullopt;
  return legacy;
}

std::optional<std::string> earlier_build_dir() { return std::nullopt; }

}  // namespace ivra::node::paths

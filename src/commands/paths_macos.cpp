#include "commands/paths.h"

namespace ivra::commands::paths {

std::filesystem::path scripts_dir_under(const std::filesystem::path& home) {
  return home / "Library" / "Application Support" / "Blackmagic Design" / "DaVinci Resolve" / "Fusion" / "Scripts";
}

}  // namespace ivra::commands::paths

#include "commands/paths.h"

namespace ivra::commands::paths {

// Resolve for Linux keeps a user's Fusion scripts in its folder under the XDG
// data folder's default place, whatever XDG_DATA_HOME says.
std::filesystem::path scripts_dir_under(const std::filesystem::path& home) {
  return home / ".local" / "share" / "DaVinciResolve" / "Fusion" / "Scripts";
}

}  // namespace ivra::commands::paths

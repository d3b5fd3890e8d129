#include "commands/paths.h"
#include "commands/resolve_folders.h"
#include "platform/paths.h"

namespace ivra::commands {

// Resolve for Linux reads LUTs and DCTLs from its installation folder and OFX
// plug-ins from the machine's OFX folder. PowerGrades live in Resolve's own
// database and are taken by drag, so they are kept in the user's Resolve
// folder beside the Fusion scripts.
ResolveFolders resolve_folders() {
  return {.lut = platform::paths::resolve_install_dir() / "LUT",
          .powergrade = paths::resolve_user_home() / ".local" / "share" / "DaVinciResolve" / "PowerGrades",
          .ofx = platform::paths::system_ofx_dir() / "Plugins"};
}

std::filesystem::path managed_base_folder(std::string_view identifier) {
  // The application data folder as get_app_data_dir names it, uncreated.
  auto base = platform::paths::app_data_dir(identifier);
  return (base ? *base : std::filesystem::path(".")) / "IVRA Manager" / "ivraworks";
}

}  // namespace ivra::commands

#include "commands/resolve_folders.h"
#include "platform/paths.h"

namespace ivra::commands {

ResolveFolders resolve_folders() {
  const auto library = platform::paths::system_library_dir();
  const auto resolve = library / "Application Support" / "Blackmagic Design" / "DaVinci Resolve";
  return {.lut = resolve / "LUT", .powergrade = resolve / "PowerGrades", .ofx = library / "OFX" / "Plugins"};
}

std::filesystem::path managed_base_folder(std::string_view) {
  return platform::paths::system_library_dir() / "Application Support" / "Blackmagic Design" / "DaVinci Resolve" /
         "ivraworks";
}

}  // namespace ivra::commands

#include "commands/resolve_folders.h"

#include "base/text.h"
#include "commands/paths.h"
#include "platform/paths.h"

namespace ivra::commands {

void to_json(OrderedJson& out, const ResolveRootsResult& roots) { write_json_record(out, roots); }

std::filesystem::path resolve_support_dir() {
  return platform::paths::system_library_dir() / "Application Support" / "Blackmagic Design" / "DaVinci Resolve";
}

ResolveRootsResult resolve_roots() {
  const auto library = platform::paths::system_library_dir();
  const auto resolve = resolve_support_dir();
  // DCTLs go into the LUT folder's "DCTL" sub-folder, which the front-end adds.
  const std::string lut = path_text(resolve / "LUT");
  return {.dctl = lut,
          .lut = lut,
          .powergrade = path_text(resolve / "PowerGrades"),
          .ofx = path_text(library / "OFX" / "Plugins"),
          .scripts = path_text(paths::scripts_dir())};
}

}  // namespace ivra::commands

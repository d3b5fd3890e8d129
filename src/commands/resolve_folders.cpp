#include "commands/resolve_folders.h"

#include "base/text.h"
#include "commands/paths.h"

namespace ivra::commands {

void to_json(OrderedJson& out, const ResolveRootsResult& roots) { write_json_record(out, roots); }

ResolveRootsResult resolve_roots() {
  const ResolveFolders folders = resolve_folders();
  // DCTLs go into the LUT folder's "DCTL" sub-folder, which the front-end adds.
  const std::string lut = path_text(folders.lut);
  return {.dctl = lut,
          .lut = lut,
          .powergrade = path_text(folders.powergrade),
          .ofx = path_text(folders.ofx),
          .scripts = path_text(paths::scripts_dir())};
}

std::vector<std::filesystem::path> resolve_startup_folders() {
  const ResolveFolders folders = resolve_folders();
  return {folders.lut, folders.lut / "DCTL", folders.powergrade, paths::scripts_dir()};
}

}  // namespace ivra::commands

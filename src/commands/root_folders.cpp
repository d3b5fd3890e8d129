#include "commands/root_folders.h"

#include <fmt/format.h>

#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "commands/install_roots.h"

namespace ivra::commands {
namespace fs = std::filesystem;

Result<fs::path> resolve_install_root(const fs::path& path, const std::vector<std::string>& roots) {
  if (const auto real = files::resolved_path(path); real && *real != real->root_path()) {
    for (const auto& root : roots) {
      if (const auto real_root = files::resolved_path(fs::path(root)); real_root && *real_root == *real) return *real;
    }
  }
  return failf(ErrorKind::NotARoot, "{} is not an install folder", path_text(path));
}

Result<fs::path> resolve_root_or_inside(const fs::path& path, const std::vector<std::string>& roots) {
  if (auto root = resolve_install_root(path, roots)) return root;
  return resolve_inside_install_root(path, roots);
}

}  // namespace ivra::commands

#include "commands/root_folders.h"

#include <fmt/format.h>

#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "commands/install_roots.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> resolved(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  real = real.lexically_normal();
  if (!real.has_filename() && real != real.root_path()) real = real.parent_path();
  return real;
}

}  // namespace

Result<fs::path> resolve_install_root(const fs::path& path, const std::vector<std::string>& roots) {
  if (const auto real = resolved(path); real && *real != real->root_path()) {
    for (const auto& root : roots) {
      if (const auto real_root = resolved(fs::path(root)); real_root && *real_root == *real) return *real;
    }
  }
  return failf("{} is not an install folder", path_text(path));
}

Result<fs::path> resolve_root_or_inside(const fs::path& path, const std::vector<std::string>& roots) {
  if (auto root = resolve_install_root(path, roots)) return root;
  return resolve_inside_install_root(path, roots);
}

}  // namespace ivra::commands

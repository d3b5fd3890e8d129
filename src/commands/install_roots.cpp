#include "commands/install_roots.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "commands/data_dirs.h"
#include "commands/manifest.h"
#include "commands/package_files.h"
#include "commands/resolve_folders.h"
#include "commands/root_folders.h"

namespace fs = std::filesystem;

namespace ivra::commands {

namespace {

constexpr std::string_view kRootKinds[] = {"dctl", "lut", "powergrade", "scripts"};

// The folders of path resolved through links; its last component is kept.
std::optional<fs::path> resolve_folders_of(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  const fs::path normal = path.lexically_normal();
  fs::path name = normal.filename();
  fs::path parent = normal.parent_path();
  if (name.empty()) {  // "/a/b/" ends in a separator
    name = parent.filename();
    parent = parent.parent_path();
  }
  if (name.empty() || name == "." || name == "..") {
    return name.empty() ? std::optional<fs::path>(fs::path("/")) : std::nullopt;
  }
  std::error_code error;
  fs::path folders = fs::weakly_canonical(parent, error);
  if (error) return std::nullopt;
  return folders / name;
}

}  // namespace

Result<std::vector<std::string>> manifest_install_roots(std::string_view identifier) {
  if (!manifest_exists(identifier)) return std::vector<std::string>{};
  const std::string text = TRY_CTX(read_manifest(identifier), "Failed to read the install folders: ");
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> roots;
  if (answer.is_discarded() || !answer.is_object()) return roots;
  const auto content_text = answer.find("content");
  if (content_text == answer.end() || !content_text->is_string()) return roots;
  const auto parsed = nlohmann::json::parse(content_text->get<std::string>(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return roots;
  const auto* content = &parsed;
  const nlohmann::json* installRoots = nullptr;
  if (auto hosts = content->find("hostApps"); hosts != content->end() && hosts->is_object()) {
    if (auto resolve = hosts->find("davinciResolve"); resolve != hosts->end() && resolve->is_object()) {
      if (auto found = resolve->find("installRoots"); found != resolve->end() && found->is_object()) {
        installRoots = &*found;
      }
    }
  }
  if (!installRoots) return roots;
  for (const auto kind : kRootKinds) {
    const auto entry = installRoots->find(std::string(kind));
    if (entry == installRoots->end() || !entry->is_object()) continue;
    const auto path = entry->find("path");
    if (path == entry->end() || !path->is_string()) continue;
    std::string root = path->get<std::string>();
    if (root.empty() || std::find(roots.begin(), roots.end(), root) != roots.end()) continue;
    roots.push_back(std::move(root));
  }
  return roots;
}

Result<std::vector<std::string>> roots_or_manifest(const std::optional<std::vector<std::string>>& roots,
                                                   std::string_view identifier) {
  auto manifest_roots = TRY(manifest_install_roots(identifier));
  if (!roots) return manifest_roots;
  // A caller may narrow the roots, never widen them: a root it names counts
  // only where it is one of the manifest's roots or lies inside one, or is
  // one of the program's own folders (the disabled add-ons' folder is made
  // below the one that holds the manager's base folder), so that a page
  // cannot make the home folder a root for one call.
  std::vector<std::string> allowed = manifest_roots;
  allowed.push_back(path_text(get_app_data_dir(identifier)));
  allowed.push_back(path_text(managed_base_folder(identifier).parent_path()));
  std::vector<std::string> kept;
  for (const auto& root : *roots) {
    if (resolve_root_or_inside(root, allowed)) kept.push_back(root);
  }
  return kept;
}

Result<fs::path> resolve_inside_install_root(const fs::path& path, const std::vector<std::string>& roots) {
  const auto resolved = resolve_folders_of(path);
  if (resolved) {
    for (const auto& root_text : roots) {
      const fs::path root(root_text);
      if (root.empty() || !root.is_absolute()) continue;
      std::error_code error;
      fs::path real_root = fs::weakly_canonical(root, error);
      if (error) continue;
      real_root = real_root.lexically_normal();
      if (!real_root.has_filename()) real_root = real_root.parent_path();
      if (real_root == real_root.root_path()) continue;  // "/" holds everything
      if (*resolved != real_root && lies_inside(*resolved, real_root)) return *resolved;
    }
  }
  return failf("{} is not inside an install folder", path_text(path));
}

Result<std::string> real_path(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return failf("Not a full path: {}", path_text(path));
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  if (error) return failf("Failed to resolve {}: {}", path_text(path), error_code_text(error));
  real = real.lexically_normal();
  if (real.has_parent_path() && !real.has_filename() && real != real.root_path()) real = real.parent_path();
  return path_text(real);
}

}  // namespace ivra::commands

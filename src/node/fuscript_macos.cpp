// Where Resolve for macOS keeps its script host: inside the application
// bundle, "Contents/Libraries/Fusion/fuscript".

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "node/fuscript.h"
#include "platform/paths.h"

namespace ivra::node {
namespace {

// The entries of a folder whose names begin with the prefix and end with the
// suffix, in ascending byte order. An unreadable folder has none.
std::vector<std::string> matching_entries(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> names;
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name(entry->d_name);
    if (name.size() < prefix.size() + suffix.size()) continue;
    if (name.starts_with(prefix) && name.ends_with(suffix)) names.emplace_back(name);
  }
  ::closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

bool is_regular_file(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "<applications>/DaVinci Resolve*/<bundle>/Contents/Libraries/Fusion/fuscript",
// the bundle name being "DaVinci Resolve*.app" or exactly "DaVinci Resolve.app".
std::optional<std::string> search_applications(bool any_bundle_name) {
  const std::string root = platform::paths::system_applications_dir().string();
  for (const auto& folder : matching_entries(root, "DaVinci Resolve", "")) {
    const std::string folder_path = root + "/" + folder;
    std::vector<std::string> bundles;
    if (any_bundle_name) {
      bundles = matching_entries(folder_path, "DaVinci Resolve", ".app");
    } else {
      bundles = {"DaVinci Resolve.app"};
    }
    for (const auto& bundle : bundles) {
      const std::string candidate = folder_path + "/" + bundle + "/Contents/Libraries/Fusion/fuscript";
      if (is_regular_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_installed_fuscript() {
  if (auto found = search_applications(true)) return found;
  return search_applications(false);
}

std::string fuscript_not_found_text() {
  return "Resolve's script host fuscript was not found in the DaVinci Resolve application or on the PATH";
}

}  // namespace ivra::node

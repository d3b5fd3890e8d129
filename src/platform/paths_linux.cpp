#include <cstdlib>

#include "base/error.h"
#include "platform/paths.h"

namespace ivra::platform::paths {

Result<std::filesystem::path> platform_data_base(const std::filesystem::path& home) {
  // XDG base directories: only an absolute XDG_DATA_HOME counts.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  return home / ".local" / "share";
}

Result<std::filesystem::path> platform_cache_base(const std::filesystem::path& home) {
  // Only an absolute XDG_CACHE_HOME counts, as for the data folder.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  return home / ".cache";
}

Result<std::filesystem::path> web_view_cache_dir(std::string_view identity) {
  return TRY(app_cache_dir(identity)) / "webview";
}

}  // namespace ivra::platform::paths

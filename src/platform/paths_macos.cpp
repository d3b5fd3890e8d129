#include "base/error.h"
#include "platform/paths.h"

namespace ivra::platform::paths {

Result<std::filesystem::path> platform_data_base(const std::filesystem::path& home) {
  return home / "Library" / "Application Support";
}

Result<std::filesystem::path> platform_cache_base(const std::filesystem::path& home) {
  return home / "Library" / "Caches";
}

Result<std::filesystem::path> web_view_cache_dir(std::string_view identity) {
  return TRY(app_data_dir(identity)) / "webview-cache";
}

}  // namespace ivra::platform::paths

// Where Resolve for Linux keeps its script host: "libs/Fusion/fuscript" in
// its installation folder, which is not on the PATH.

#include <sys/stat.h>

#include "node/fuscript.h"
#include "platform/paths.h"

namespace ivra::node {
namespace {

std::string installed_host() { return (platform::paths::resolve_install_dir() / "libs/Fusion/fuscript").string(); }

}  // namespace

std::optional<std::string> find_installed_fuscript() {
  const std::string candidate = installed_host();
  struct stat info{};
  if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
  return std::nullopt;
}

std::string fuscript_not_found_text() {
  return "Resolve's script host fuscript was not found at " + installed_host() + " or on the PATH";
}

}  // namespace ivra::node

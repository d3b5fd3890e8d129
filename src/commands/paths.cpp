#include "commands/paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#ifndef IVRA_SCRIPTS_FALLBACK_HOME
#error "IVRA_SCRIPTS_FALLBACK_HOME must be set by the build"
#endif

namespace ivra::commands::paths {

std::filesystem::path scripts_dir() {
  std::vector<std::filesystem::path> candidates;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    candidates.push_back(scripts_dir_under(home));
  }
  candidates.push_back(scripts_dir_under(IVRA_SCRIPTS_FALLBACK_HOME));
  for (const auto& candidate : candidates) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
  }
  return candidates.front();
}

std::filesystem::path resolve_user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  return IVRA_SCRIPTS_FALLBACK_HOME;
}

}  // namespace ivra::commands::paths

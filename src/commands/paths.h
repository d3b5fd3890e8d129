#pragma once
// Resolve's folders below a user's home: the Fusion scripts folder, and on
// Linux also the PowerGrades folder.

#include <filesystem>

namespace ivra::commands::paths {

// The first scripts folder that exists of: the one under HOME (when HOME is
// set), then the one under the fixed home folder chosen at build time. When
// none exists, the first of them. Nothing is created.
std::filesystem::path scripts_dir();

// The scripts folder under a given home folder (platform variants).
std::filesystem::path scripts_dir_under(const std::filesystem::path& home);

// HOME when it is set and not empty, else the fixed home folder chosen at
// build time.
std::filesystem::path resolve_user_home();

}  // namespace ivra::commands::paths

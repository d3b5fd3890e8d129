#pragma once
// Folders that a journal or a page names for the program's own leftovers:
// an install root itself, or a folder strictly inside one.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace ivra::commands {

// The root of roots that path is (both with their links resolved), or
// "<path> is not an install folder".
Result<std::filesystem::path> resolve_install_root(const std::filesystem::path& path,
                                                   const std::vector<std::string>& roots);

// A root itself or a path strictly inside one (see resolve_inside_install_root),
// with the links of its folders resolved.
Result<std::filesystem::path> resolve_root_or_inside(const std::filesystem::path& path,
                                                     const std::vector<std::string>& roots);

}  // namespace ivra::commands

#pragma once
// Moving a file, folder or link onto another file system, where rename
// cannot move it.

#include <filesystem>

#include "base/result.h"

namespace ivra::commands {

// Moves source to the entry `name` of the folder open at dest_dir (whose
// path is dest). A destination that exists, a link there too, is refused
// before anything is copied. Messages are the system's description or say
// what stopped the move.
Result<void> move_across_file_systems(const std::filesystem::path& source, int dest_dir,
                                      const std::filesystem::path& name, const std::filesystem::path& dest);

}  // namespace ivra::commands

#include <cerrno>

#include "base/error.h"
#include "commands/fs_move.h"

namespace ivra::commands {

// The system refuses to rename onto another volume, and so does the move.
Result<void> move_across_file_systems(const std::filesystem::path&, int, const std::filesystem::path&,
                                      const std::filesystem::path&) {
  return fail(os_error_text(EXDEV));
}

}  // namespace ivra::commands

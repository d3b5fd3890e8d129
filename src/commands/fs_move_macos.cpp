#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/fs_move.h"

namespace ivra::commands {
namespace fs = std::filesystem;

// The system refuses to rename onto another volume, and so does the move.
Result<void> move_across_file_systems(int, const std::string&, const fs::path&, int, const std::string&,
                                      const fs::path&) {
  return fail(os_error(EXDEV));
}

Result<void> move_across_file_systems(const fs::path&, int, const fs::path&, const fs::path&) {
  return fail(os_error(EXDEV));
}

// A move here is one rename: it happened when the destination is there and
// the source is not, and did not when it is the other way round.
Result<InterruptedMove> finish_interrupted_move(int source_dir, const std::string& source_name,
                                                const fs::path& source_path, int dest_dir, const std::string& dest_name,
                                                const fs::path& dest_path) {
  const auto there = [](int dir, const std::string& name) {
    struct stat st {};
    return dir >= 0 && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  };
  const bool at_dest = there(dest_dir, dest_name);
  const bool at_source = there(source_dir, source_name);
  if (at_dest && !at_source) return InterruptedMove::Moved;
  if (at_source && !at_dest) return InterruptedMove::NotMoved;
  return failf("Failed to finish the move of {} to {}: {}", path_text(source_path), path_text(dest_path),
               at_dest ? "both are there" : "neither is there");
}

Result<InterruptedMove> finish_interrupted_move(const fs::path& source, const fs::path& dest) {
  const auto open_parent = [](const fs::path& path) {
    return UniqueFd(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  };
  const auto source_dir = open_parent(source);
  const auto dest_dir = open_parent(dest);
  return finish_interrupted_move(source_dir.get(), source.filename().string(), source, dest_dir.get(),
                                 dest.filename().string(), dest);
}

}  // namespace ivra::commands

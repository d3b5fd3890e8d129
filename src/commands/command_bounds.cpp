#include "commands/command_bounds.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/user_chosen_paths.h"
#include "commands/data_dirs.h"
#include "commands/install_leftovers.h"
#include "commands/install_roots.h"
#include "commands/package_files.h"
#include "commands/root_folders.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

bool climbs(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Whether the path is an install root, an own folder, lies inside one, or
// is a folder on the way down to a root (each compared with links resolved).
bool listable(const fs::path& path, const CommandBounds& bounds) {
  const auto real = files::resolved_path(path);
  if (!real) return false;
  for (const auto& root : bounds.scope.roots) {
    const auto real_root = files::resolved_path(root);
    if (!real_root || *real_root == real_root->root_path()) continue;
    if (lies_inside(*real, *real_root) || lies_inside(*real_root, *real)) return true;
    // The folders above a root as the manifest writes it, a link on the way
    // included.
    const fs::path written = fs::path(root).lexically_normal();
    for (fs::path above = written.parent_path(); above.has_relative_path(); above = above.parent_path()) {
      if (const auto real_above = files::resolved_path(above); real_above && *real_above == *real) return true;
    }
  }
  for (const auto& own : bounds.scope.own_folders) {
    if (const auto real_own = files::resolved_path(own); real_own && lies_inside(*real, *real_own)) return true;
  }
  return false;
}

bool handed_to_window(const std::string& path, const CommandBounds& bounds) {
  if (climbs(path)) return false;
  return user_paths::handed(bounds.window, user_paths::Way::Drop, path) ||
         user_paths::handed(bounds.window, user_paths::Way::SaveDialog, path);
}

// Whether the file lies in one of the program's extraction folders: an
// "extract_<digits>" folder in the temporary folder or in the staging folder
// of an install root.
bool in_program_extraction(const fs::path& source, const CommandBounds& bounds) {
  if (climbs(source)) return false;
  const auto real = files::resolved_path(source);
  const auto temp = files::resolved_path(bounds.temp);
  if (!real) return false;
  const fs::path parent = real->parent_path();
  for (fs::path folder = parent; folder.has_relative_path(); folder = folder.parent_path()) {
    if (!is_extraction_folder_name(folder.filename().string())) continue;
    const fs::path above = folder.parent_path();
    if (temp && above == *temp) return true;
    if (above.filename() == kStagingFolderName && resolve_install_root(above.parent_path(), bounds.scope.roots)) return true;
  }
  return false;
}

// Whether the file, every link on the way and at its end resolved, lies
// strictly inside one of the folders (each resolved the same way): what is
// read is what the check saw.
bool really_inside(const std::string& path, const std::vector<std::string>& folders) {
  if (climbs(path)) return false;
  const auto real = files::resolved_path(path);
  if (!real) return false;
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    const auto real_folder = files::resolved_path(folder);
    return real_folder && *real_folder != real_folder->root_path() && *real != *real_folder && lies_inside(*real, *real_folder);
  });
}

bool in_downloads(const std::string& path, const CommandBounds& bounds) { return really_inside(path, {bounds.downloads}); }

}  // namespace

Result<CommandBounds> command_bounds(std::string_view identifier) {
  CommandBounds bounds;
  bounds.scope = TRY(command_path_scope(identifier));
  bounds.downloads = path_text(get_downloads_dir(identifier));
  bounds.temp = path_text(get_temp_dir(identifier));
  bounds.window = user_paths::calling_window();
  return bounds;
}

Result<void> check_report_path(const std::string& path, const CommandBounds& bounds) {
  if (user_paths::handed(bounds.window, user_paths::Way::SaveDialog, path)) return {};
  return failf(ErrorKind::Refused, "Refusing to write report: {} was not chosen in this window's save dialog", path);
}

Result<void> check_trash_path(const std::string& path, const CommandBounds& bounds) {
  if (!climbs(path) && resolve_inside_scope(path, bounds.scope)) return {};
  return failf(ErrorKind::NotARoot, "Failed to move to trash: {} is not inside an install folder", path);
}

Result<void> check_listing_path(const std::string& path, const CommandBounds& bounds) {
  if (!climbs(path) && (listable(path, bounds) || user_paths::handed(bounds.window, user_paths::Way::Drop, path))) {
    return {};
  }
  return failf(ErrorKind::NotARoot, "Failed to read directory: {} is not an install folder or a folder of this program",
               path);
}

Result<void> check_folder_to_open(const std::string& path) {
  // A path, never an address: the opener is handed only what is there.
  struct stat st {};
  if (fs::path(path).is_absolute() && ::stat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    return {};
  }
  return failf(ErrorKind::NotFound, "Failed to open folder: {} is not a folder", path);
}

Result<void> check_hash_path(const std::string& path, const CommandBounds& bounds) {
  if (in_downloads(path, bounds) || really_inside(path, bounds.scope.roots) ||
      in_program_extraction(path, bounds) || handed_to_window(path, bounds)) {
    return {};
  }
  return failf(ErrorKind::Refused, "Failed to open file: {} is not a package or a file chosen in this window", path);
}

Result<void> check_copy_sources(const std::vector<std::string>& sources, const std::vector<std::string>& targets,
                                const CommandBounds& bounds) {
  for (size_t i = 0; i < sources.size(); ++i) {
    const auto& source = sources[i];
    // A file already in Resolve's folders may be copied within them too.
    if (in_program_extraction(source, bounds) || in_downloads(source, bounds) || really_inside(source, bounds.scope.roots) ||
        user_paths::handed(bounds.window, user_paths::Way::Drop, source)) {
      continue;
    }
    return failf(ErrorKind::Refused,
                 "Failed to copy {} -> {}: the source is not a package file or a file dropped on this window", source,
                 i < targets.size() ? targets[i] : std::string());
  }
  return {};
}

}  // namespace ivra::commands

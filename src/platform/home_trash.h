#pragma once
// The user's home Trash in the layout every desktop's file manager reads:
// "files" holds the trashed entries, "info" one ".trashinfo" record for each
// with the original path and the time of deletion, so that a file manager
// can put an entry back. Used where the system's trash refuses an entry, as
// GIO does for a file on another file system than the home folder.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace ivra::platform {

// Copies the entry at path (a link itself, not what it points to; a folder
// with everything in it) into the Trash at trash_root, records it, and then
// removes the original. When the copy or the record cannot be made, nothing
// is removed and what was made in the Trash is taken away again. Messages
// are plain words ending in the system's description.
Result<void> move_into_home_trash(const std::string& path, const std::filesystem::path& trash_root);

// The record's Path value: the absolute path with every byte outside the
// unreserved characters and "/" written as %XX.
std::string trash_info_path(const std::string& absolute_path);

}  // namespace ivra::platform

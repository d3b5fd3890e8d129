#pragma once
// The user's home Trash in the layout every desktop's file manager reads:
// "files" holds the trashed entries, "info" one ".trashinfo" record for each
// with the original path and the time of deletion, so that a file manager
// can put an entry back. Used where the system's trash refuses an entry, as
// GIO does for a file on another file system than the home folder, or
// cannot record it, as GIO cannot for a long name.
//
// Trashing an entry under the Trash name X, step by step:
//  1. The entry is copied whole under a hidden name of the Trash folder
//     itself, ".ivra-trashing-<16 hex digits>-X" (on the Trash's disk, but
//     outside "files" and "info", so no file manager lists it); every file
//     and folder of the copy is flushed.
//  2. The record "info/X.trashinfo" is claimed (created only if no record of
//     that name is there), written and flushed.
//  3. The copy is renamed to "files/X", never over an entry there, and
//     "files" is flushed.
//  4. Only then is the original removed, and its folder flushed.
// A process ended in the middle leaves a hidden copy in the Trash folder,
// perhaps with its record: remove_home_trash_leftovers takes both away
// (a record only when "files/X" is not there), so no record is left whose
// entry is missing or partial, and "files" never holds a partial entry.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace ivra::platform {

// Copies the entry at path (a link itself, not what it points to; a folder
// with everything in it) into the Trash at trash_root, records it, and then
// removes the original, by the steps above. When the copy or the record
// cannot be made, nothing is removed and what was made in the Trash is taken
// away again. Messages are plain words ending in the system's description.
Result<void> move_into_home_trash(const std::string& path, const std::filesystem::path& trash_root);

// Removes what a trashing cut short left in the Trash at trash_root (the
// hidden copies, and their records when their entry is not in "files").
// A Trash that is not there is success.
Result<void> remove_home_trash_leftovers(const std::filesystem::path& trash_root);

// The record's Path value: the absolute path with every byte outside the
// unreserved characters and "/" written as %XX.
std::string trash_info_path(const std::string& absolute_path);

}  // namespace ivra::platform

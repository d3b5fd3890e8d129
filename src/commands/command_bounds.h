#pragma once
// What each command that a page points at a path may reach, beyond the
// install roots that bound the removals and moves: a report goes only where
// the window's own save dialog answered, the Trash takes only what lies in
// a root or the program's own folders, a listing shows only the roots, the
// folders on the way down to them and the program's folders, the file
// manager opens only a folder or file that is there, a digest reads only a
// package, a file in a root or a file the user chose, and a copy takes its
// sources only from the program's packages, Resolve's folders or what the
// user dropped on the window.
//
// Each check answers with the refusal the command gives, or nothing.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/fs_commands.h"

namespace ivra::commands {

// The program's folders a page may name for the Trash and the listings, the
// extraction and download folders among them.
struct CommandBounds {
  PathScope scope;
  std::string downloads;
  std::string temp;
  // The window whose page asked; empty when none did.
  std::string window;
};
Result<CommandBounds> command_bounds(std::string_view identifier);

Result<void> check_report_path(const std::string& path, const CommandBounds& bounds);
Result<void> check_trash_path(const std::string& path, const CommandBounds& bounds);
Result<void> check_listing_path(const std::string& path, const CommandBounds& bounds);
Result<void> check_folder_to_open(const std::string& path);
Result<void> check_hash_path(const std::string& path, const CommandBounds& bounds);
Result<void> check_copy_sources(const std::vector<std::string>& sources, const std::vector<std::string>& targets,
                                const CommandBounds& bounds);

}  // namespace ivra::commands

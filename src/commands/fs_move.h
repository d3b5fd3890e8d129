#pragma once
// Moving a file, folder or link onto another file system, where rename
// cannot move it, as one transaction.
//
// The protocol, step by step:
//  1. What an earlier move of the same name left in the destination folder
//     (see the temporary name below) is removed.
//  2. The source is copied whole under one hidden temporary name in the
//     destination folder, ".<name>.ivra-<16 hex digits>.tmp" (the name of
//     the install road's temporary siblings, which the leftover sweep
//     removes); a folder is copied with everything in it under that one
//     name. Every file and folder made is flushed.
//  3. The temporary name is renamed to the final one, never over an entry
//     that is there, and the destination folder is flushed. This rename is
//     the move's commit point.
//  4. Only then is the source removed, walking through folder handles
//     (openat/unlinkat; a link is removed itself, never followed), and its
//     folder flushed.
//
// So whatever ends the process, a partial file never lies under a real name,
// and whoever recorded the move (source and destination) can finish it:
//  - no entry under the final name at the destination (perhaps a hidden
//    temporary beside it): the move did not happen; the source is whole and
//    the temporary is a leftover to remove;
//  - an entry under the final name: the move happened and that entry is the
//    whole copy; whatever is left of the source is a part of it, and
//    removing it finishes the move.
// finish_interrupted_move applies exactly these rules; the same move made
// again finishes one cut short after its rename too.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ivra::commands {

// Moves the entry source_name of the folder open at source_dir to the entry
// dest_name of the folder open at dest_dir, by the protocol above. The paths
// are for messages only. A destination that exists, a link there too, is
// refused before anything is copied ("the destination already exists", "the
// destination is a link"). A copy that fails is taken away and the source
// stays whole. Messages are the system's description or say what stopped
// the move; once the copy is in place, a source that cannot be removed gives
// "the copy is in place but the source could not be removed: ...". A
// destination that holds everything the source holds, byte for byte, is
// the end of an earlier move of it cut short after its rename: the source is
// removed and the move is done.
Result<void> move_across_file_systems(int source_dir, const std::string& source_name,
                                      const std::filesystem::path& source_path, int dest_dir,
                                      const std::string& dest_name, const std::filesystem::path& dest_path);

// The same, for a source given by its path (its folder is opened by path).
Result<void> move_across_file_systems(const std::filesystem::path& source, int dest_dir,
                                      const std::filesystem::path& name, const std::filesystem::path& dest);

// What finish_interrupted_move found.
enum class InterruptedMove {
  NotMoved,  // the source is whole where it was, nothing at the destination
  Moved,     // the whole entry is at the destination, nothing left of the source
};

// Brings a move that may have been cut short (by a kill or a power cut) to
// one of its two ends, by the rules at the head of this file: removes the
// move's temporary leftovers of dest_name, and, when the final name is there,
// what is left of the source. What is left of the source is removed only
// when every entry of it is also in the destination with the same kind and
// the same bytes; otherwise nothing is removed and the answer is an error
// naming both. Neither side there is an error too. Either end may be a
// folder that is no longer there (source_dir or dest_dir -1).
Result<InterruptedMove> finish_interrupted_move(int source_dir, const std::string& source_name,
                                                const std::filesystem::path& source_path, int dest_dir,
                                                const std::string& dest_name, const std::filesystem::path& dest_path);

// The same, for both ends given by their paths (their folders are opened by
// path, without following a link at the folder itself).
Result<InterruptedMove> finish_interrupted_move(const std::filesystem::path& source, const std::filesystem::path& dest);

// Whether name is a temporary name of a move to the entry `final_name`.
bool is_move_temporary_of(std::string_view name, std::string_view final_name);
// The final name as it stands in a temporary name: cut (on a character
// boundary) where the whole would pass the file system's limit on a name.
std::string_view temporary_stem(std::string_view final_name);

}  // namespace ivra::commands

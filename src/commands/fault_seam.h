#pragma once
// Kill points for crash tests. In builds with automation on, the environment
// variable IVRA_FAULT_KILL=<point>:<n> makes the process end itself with
// SIGKILL when it reaches the n-th occurrence (counted from 1) of that point:
//   extract:<n>       the n-th archive entry is written to the extraction folder;
//   copy:<n>          the n-th pair of a copy_package_files call is in place;
//   copy-partial:<n>  the n-th pair's temporary file is half written (a pair
//                     that is moved by rename ends just before its rename);
//   backup:<n>        the n-th recorded path of create_update_backup is backed
//                     up (backup.json is not written yet);
//   move:<n>          the n-th step of one move across file systems is done:
//                     an entry of the copy made, a block of a file written,
//                     the rename to the final name, an entry of the source
//                     removed (in that order; see fs_move.h).
//   backup-remove:<n> the n-th entry of a backup being removed is gone.
// In every other build the points do nothing.

#include <cstdint>
#include <string_view>

namespace ivra::commands {

// Whether the kill point <point>:<n> is the one asked for.
bool fault_point_armed(std::string_view point, uint64_t n);

// Ends the process at once when <point>:<n> is the one asked for.
void fault_point(std::string_view point, uint64_t n);

}  // namespace ivra::commands

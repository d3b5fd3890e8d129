#pragma once
// The program's own folders (the data folder's "update-backups",
// "install-journal", "temp" and "downloads", and a root's staging folder) are
// opened without following a link, and everything inside is listed, read and
// removed through the folder's descriptor. A link planted at one of them, or
// anywhere inside, is never followed to what it names.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace ivra::commands {

// Opens the folder at path, which must be a real folder and not a link:
// "<path> is not a folder of this program (a link or another kind of file is
// there)"; that refusal is also logged once on standard error. With create,
// a missing folder is made first (its parents with all missing parents).
// Without create, a missing folder gives an empty descriptor.
Result<UniqueFd> open_own_folder(const std::filesystem::path& path, bool create);

// Opens the entry name of the open folder dir as a folder, not following a
// link; a missing entry gives an empty descriptor.
Result<UniqueFd> open_folder_at(int dir, const std::string& name);

// The names in the open folder ("." and ".." left out), in listing order.
using files::names_at;

// What the entry name of the open folder dir itself is, links not followed.
enum class EntryKind { Missing, Folder, File, Link, Other };
Result<EntryKind> kind_at(int dir, const std::string& name);

// Opens the regular file name of the open folder dir for reading: a link,
// FIFO or anything else there is refused at once.
Result<UniqueFd> open_regular_at(int dir, const std::string& name);

// The program's own records (a journal, a backup's list) are small; one far
// larger was planted or damaged, and is refused rather than read whole.
inline constexpr size_t kOwnRecordCeiling = size_t{8} << 20;

// The bytes of the regular file name of the open folder dir, refused
// ("<name> is larger than <n> MiB") when there are more than ceiling.
Result<std::string> read_regular_at(int dir, const std::string& name, size_t ceiling = kOwnRecordCeiling);

// The bytes of the open regular file fd, up to ceiling (see above).
Result<std::string> read_bounded(int fd, const std::string& name, size_t ceiling);

// Removes the entry name of the open folder dir with everything inside it;
// links are removed themselves and never followed. A missing entry is
// success.
Result<void> remove_tree_at(int dir, const std::string& name);

}  // namespace ivra::commands

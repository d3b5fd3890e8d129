#pragma once
// The install roots the manifest names, and the one rule every command that
// acts on a path taken from a record, a journal, a backup or a page follows:
// the path must lie strictly inside one of those roots, with every link on
// the way resolved, so that nothing outside Resolve's folders (and never a
// root itself) is ever removed, renamed or written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ivra::commands {

// The non-empty root paths of the manifest of the identifier's data folder,
// in the manifest's kind order, each once. A missing manifest has none.
Result<std::vector<std::string>> manifest_install_roots(std::string_view identifier);

// The manifest's roots when a caller gave none, so that no caller can forget
// them; else the roots it gave that are the manifest's roots or lie inside
// one, or are the program's own folders (the data folder, the folder holding
// the manager's base folder): a caller may narrow the roots, never widen them.
Result<std::vector<std::string>> roots_or_manifest(const std::optional<std::vector<std::string>>& roots,
                                                   std::string_view identifier);

// The path with the links of its folders resolved (its last component kept as
// it is, so that a link there is acted on as a link), when that lies strictly
// inside one of the roots, each resolved the same way. Relative and empty
// paths and roots are refused, and so is a root itself:
// "<path> is not inside an install folder".
Result<std::filesystem::path> resolve_inside_install_root(const std::filesystem::path& path,
                                                          const std::vector<std::string>& roots);

// The absolute path with every link on the way resolved and "." and ".."
// taken out; a missing tail is kept as written. The page asks it before it
// accepts a folder as an install root, so that a link to the home or to a
// folder of the system is told apart from a link to another disk.
Result<std::string> real_path(const std::filesystem::path& path);

}  // namespace ivra::commands

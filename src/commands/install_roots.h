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

#include "base/json.h"
#include "base/json_record.h"
#include "base/result.h"

namespace ivra::commands {

// Why a folder may not be an install root. The manager lists, moves and
// removes add-on files inside its roots, so a root must be a folder of its
// own: a full path without control characters that, with ".", ".." and every
// link resolved, is not "/", the home folder or a folder holding it, a folder
// inside one of the home's hidden folders, or a folder of the system. Resolve's
// own folders (and what lies inside them) and the folders of removable disks
// ("/run/media/<user>/<disk>/…", "/media/<user>/<disk>/…", "/mnt/<disk>/…")
// may be roots.
enum class RootRefusalKind { Relative, Refused };
struct RootRefusal {
  RootRefusalKind kind;
  std::string message;  // "<path> cannot be an install folder: <why>", control characters escaped
};
std::optional<RootRefusal> install_root_refusal(std::string_view root);

// The page asks the same rule before it accepts a folder in Settings.
struct InstallRootCheck {
  std::string refusal;  // "", "relative" or "refused"
  std::string message;  // why, when refused
};
constexpr auto json_description(std::type_identity<InstallRootCheck>) {
  return json_record("InstallRootCheck", json_member("refusal", &InstallRootCheck::refusal),
                     json_member("message", &InstallRootCheck::message));
}
void to_json(OrderedJson& out, const InstallRootCheck& check);
InstallRootCheck check_install_root(std::string_view root);

// The install roots a manifest text names ("" for a kind unset), keyed by
// kind, whatever they are; nothing when the text names none.
std::vector<std::pair<std::string, std::string>> install_roots_of_manifest_text(std::string_view manifest_text);

// The non-empty root paths of the manifest of the identifier's data folder,
// in the manifest's kind order, each once. A missing manifest has none. A
// root that install_root_refusal refuses is left out: it is not walked and
// nothing inside it is acted on.
Result<std::vector<std::string>> manifest_install_roots(std::string_view identifier);

// Whether each root was a folder of its own disk (a mount point: its device
// is not its parent's) when it was set or first seen is kept in the data
// folder ("install-root-mounts.json"), since a root whose disk is unplugged
// is an empty folder on the disk below, where nothing may be made. Roots not
// yet there are looked at when they are, and a root first seen as a plain
// folder is looked at again until it is a disk of its own. With `fresh`, the
// roots given are looked at again (a root that was just set).
void remember_root_mounts(const std::filesystem::path& data_folder, const std::vector<std::string>& roots,
                          bool fresh = false);

// "Install folder is not available: <root>" when a root that holds the given
// one (or is it) was a mount point and now lies on its parent's device.
Result<void> require_root_mounted(const std::filesystem::path& root);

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

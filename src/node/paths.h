#pragma once
// Where node toggle keeps its state: a per-user data folder of its own, and
// the older folders that earlier versions used.

#include <optional>
#include <string>

namespace ivra::node::paths {

// The data folder, as text; computed on every call, never created here.
// macOS: the home folder followed by "/Library/Application Support/Ivraworks
// Manager/ZENTO+". Linux: "ZENTO+" in the program's folder under the XDG data
// folder, beside its other data.
std::string app_support_dir();

// The folder of the versions before the data folder had its present name.
// macOS: the home folder followed by "/Library/Application Support/ZENTO+";
// Linux: "ZENTO+" in the XDG data folder. Absent only if it were the same
// folder as app_support_dir.
std::optional<std::string> legacy_support_dir();

// Linux: the macOS-style folder that earlier Linux builds used, the home
// folder followed by "/Library/Application Support/Ivraworks Manager/ZENTO+".
// macOS: none, that being its data folder.
std::optional<std::string> earlier_build_dir();

// HOME as text (a trailing "/" stays and doubles the separator), else the
// password database's home. Never a shared folder such as "/tmp".
std::string home_text();

}  // namespace ivra::node::paths

#pragma once
// The Lua scripts that switch nodes and refresh Resolve's LUT list.

#include <span>
#include <string>
#include <string_view>

#include "node/node_toggle.h"

namespace ivra::node {

// The script that switches the listed nodes of the current clip on or off and
// prints how many switching calls succeeded.
std::string build_batch_lua(std::span<const Toggle> toggles, bool enabled);

// The same for every clip of every video track of the current timeline.
std::string build_batch_global_lua(std::span<const Toggle> toggles, bool enabled);

// Asks Resolve to rescan its LUTs; true only when it reported a refreshed list.
bool refresh_resolve_dctl_lists(NodeToggle& nt);

// Asks the project's LUT list to be refreshed and prints "__REFRESH_OK__",
// "__REFRESH_FAIL__" or, without a project, "__NOREFRESH__".
extern const std::string_view kRefreshScript;

// Prints the nodes of the current clip's graphs as one JSON object on one
// line: {"timeline":[[1,"label"],...],"clip":...,"group_pre":...,"group_post":...}.
// Labels are escaped completely, and the characters of the host's output
// markers inside them are written as escapes, so no label can break the line.
extern const std::string_view kNodeQueryScript;

}  // namespace ivra::node

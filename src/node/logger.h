#pragma once
// The node-toggle log: "nodetoggle.log" in the data folder, one line per
// entry "[HH:MM:SS.mmm] tag | message", each mirrored to standard error
// behind "[node-toggle] ". Every line is opened, appended and closed on its
// own, so nothing is lost if the process ends.

#include <chrono>
#include <string>
#include <string_view>

namespace ivra::node {
class NodeToggle;
}

namespace ivra::node::logger {

// Opens the log: creates the data folder, appends the header line and logs
// "Logger initialised" under "init". Never fails; file errors are ignored.
void init(NodeToggle& nt);

// Writes one line. Before init it goes to standard error only. Never fails.
void log(NodeToggle& nt, std::string_view tag, std::string_view message);

// Logs "p=…", "r=…" and "e=…" for the parts that are not empty, joined by " | ".
void log_api(NodeToggle& nt, std::string_view tag, std::string_view p, std::string_view r, std::string_view e);

// The message log_api writes.
std::string api_message(std::string_view p, std::string_view r, std::string_view e);

// "HH:MM:SS.mmm" of a clock reading in local time; readings before 1970 count
// as 1970-01-01 00:00:00.000 UTC.
std::string time_stamp(std::chrono::system_clock::time_point now);

// The name of the desktop shell shown in the header line.
inline constexpr std::string_view kShellName = "IVRA desktop shell";

}  // namespace ivra::node::logger

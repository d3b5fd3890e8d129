#pragma once
// The bridge to Resolve's script host `fuscript`: finding it, and running one
// Lua script at a time in the whole process.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/process_runner.h"

namespace ivra::node {

class NodeToggle;

// Put before every script: binds the global `resolve`, and prints the marker
// "__NORESOLVE__" and ends when no running Resolve answers.
inline constexpr std::string_view kScriptPrefix =
    "resolve = bmd.scriptapp(\"Resolve\", \"localhost\")\n"
    "if resolve == nil then print(\"__NORESOLVE__\") return end\n";

// Searches for the script host once per node toggle and remembers the
// answer, a miss included: later calls return what the first one found.
std::optional<std::string> find_fuscript(NodeToggle& nt);

// Test seam: forgets the search, so the next find_fuscript looks again.
void forget_fuscript_search(NodeToggle& nt);

// The platform's own places for the script host, in order; the first that is
// a file wins. Nothing when none is.
std::optional<std::string> find_installed_fuscript();

// Says that the script host was not found, and where it was looked for.
std::string fuscript_not_found_text();

// The cached path of the script host, without searching.
std::optional<std::string> get_fuscript_path(NodeToggle& nt);

// Runs the script (behind the prefix that binds `resolve`) and returns what it
// printed, less the filtered lines, or an error message.
Result<std::string> call_fuscript(NodeToggle& nt, std::string_view script);

// The host's standard output as the caller sees it: decoded as UTF-8, with
// blank lines, the interpreter banner and copyright lines dropped, the other
// lines joined by line feeds.
std::string filter_host_output(std::string_view raw);

// "exit status: 2", "signal: 11 (SIGSEGV)", with " (core dumped)" when the
// system wrote a core file.
std::string exit_status_description(const platform::ProcessOutput& output);

}  // namespace ivra::node

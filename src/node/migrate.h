#pragma once
// The one-time move of the legacy data folder into the node-toggle data folder.

#include <optional>
#include <string>

namespace ivra::node::migrate {

// Moves the legacy folder's entries (once, recorded by ".p5_migrated") and
// returns the message for the shell to print, if any. Never fails.
std::optional<std::string> run();

// Linux: moves what an earlier build kept in its macOS-style folder under
// "~/Library" into the data folder and removes that folder and, when they are
// left empty, its parents up to "~/Library". Returns the message for the shell
// to print, if any; none when there is no such folder. Never fails.
std::optional<std::string> run_earlier_build_move();

}  // namespace ivra::node::migrate

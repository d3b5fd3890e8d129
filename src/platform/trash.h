#pragma once
// Moving a file or folder to the user's Trash.

#include <memory>
#include <string>

#include "base/result.h"

namespace ivra::platform {

class Trash {
 public:
  virtual ~Trash() = default;

  // Moves the entry at path (a link itself, not what it points to) to the
  // Trash. The error is the whole message for the user, beginning "Failed to".
  virtual Result<void> move_to_trash(const std::string& path) = 0;

  // Takes away what a move to the Trash that was cut short left there (a
  // hidden copy, a record whose entry never arrived); nothing to do where
  // the platform's Trash makes no such leftovers.
  virtual Result<void> remove_interrupted_leftovers() { return {}; }
};

// The Trash of this platform: Finder through osascript on macOS, the
// freedesktop Trash through GIO on Linux.
Trash& trash();
// Test seam: nullptr restores the platform's Trash.
void set_trash_for_testing(Trash* replacement);

// Finder's Trash, reached by running "/usr/bin/osascript" through
// process_runner(); portable, so it is tested on every platform.
std::unique_ptr<Trash> make_finder_trash();
// This platform's own (defined in the platform variant).
std::unique_ptr<Trash> make_platform_trash();

}  // namespace ivra::platform

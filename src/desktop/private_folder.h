#pragma once
// A folder that only this user can enter, proven before anything is put in
// it: in shared places such as /tmp another user may have made the name
// first, or left links in it.

#include <filesystem>

#include "base/result.h"

namespace ivra::desktop {

// Creates the folder (mode 0700; its parent must exist) unless it is there,
// then checks that it is a folder and no link, belongs to this user and is
// closed to everyone else. Says which of these fails.
Result<void> prepare_private_folder(const std::filesystem::path& folder);

}  // namespace ivra::desktop

#pragma once
// The manifest store's lock and the temporary names of its writes, shared by
// the store's read and write. The lock's patience and its test seams are
// declared in manifest.h.

#include <filesystem>

#include "base/result.h"
#include "base/unique_fd.h"

namespace ivra::commands {

// Holds the manifest's lock ("manifest.json.lock" beside it) for as long as
// the answer lives. An empty descriptor means that the folder holds no lock
// file because this user may not write there.
Result<UniqueFd> lock_manifest(const std::filesystem::path& manifest);

// A temporary name that no other write shares: "manifest.json.<pid>-<n>.tmp".
std::filesystem::path unique_temp_path(const std::filesystem::path& manifest);

// Removes the temporary files of writes that never finished. Only called
// under the lock.
void remove_stale_temps(const std::filesystem::path& manifest);

}  // namespace ivra::commands

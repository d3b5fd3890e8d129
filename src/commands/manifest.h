#pragma once
// The installed-items manifest store: "manifest.json" in the data folder,
// written crash-safely, with "manifest.json.bak" holding the previous good
// text, and repaired from that backup when it is read damaged.
//
// Several windows share the one file. Every read and write holds an
// exclusive lock ("manifest.json.lock" beside it), each write goes through a
// temporary file of its own, and a write may name the revision it was made
// on: when the file changed since, the write is refused instead of undoing
// the other writer's change.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"
#include "base/result.h"

namespace ivra::commands {

// The path with ".bak" appended to its text.
std::filesystem::path manifest_bak_path(const std::filesystem::path& manifest);

// Exactly one JSON value that is an object, in valid UTF-8; white space
// around it is allowed.
bool is_valid_manifest_json(std::string_view text);

// The first words of the refusal of a write made on an older manifest.
inline constexpr std::string_view kManifestChangedError = "Manifest changed on disk";

// The revision of a manifest text: its SHA-256 in lowercase hex. A missing
// manifest has the empty revision. No read gives any other text, so a write
// that names one is always refused.
std::string manifest_revision(std::string_view text);

// The compact {"content":...,"recovered":...,"revision":...} text, repairing
// a damaged manifest from its backup.
Result<std::string> read_manifest_at(const std::filesystem::path& manifest);

struct ManifestWriteResult {
  std::string revision;
};
constexpr auto json_description(std::type_identity<ManifestWriteResult>) {
  return json_record("ManifestWriteResult", json_member("revision", &ManifestWriteResult::revision));
}
void to_json(OrderedJson& out, const ManifestWriteResult& result);

// Backs up the current good manifest, then replaces it with data. With an
// expected revision, the write is refused when the manifest that a read would
// give now has another one.
Result<ManifestWriteResult> write_manifest_at(const std::filesystem::path& manifest, std::string_view data,
                                              const std::optional<std::string>& expected_revision = std::nullopt);

// Test seam: called while a write holds the lock, just before the new text
// is written.
void set_manifest_write_pause(std::function<void()> pause);

// How long a read or write waits for a lock that someone else holds, and
// the refusal when it is not let go by then.
inline constexpr std::chrono::milliseconds kManifestLockPatience{5000};
inline constexpr std::string_view kManifestLockedError =
    "Manifest is locked by another process; close the other program or try again";

// Test seams: an observer told once per lock attempt that finds the lock
// taken, before it waits; and the patience (kManifestLockPatience unless
// set).
void set_manifest_lock_wait_observer(std::function<void()> observer);
void set_manifest_lock_patience(std::chrono::milliseconds patience);

// The commands, on the manifest of the identifier's data folder.
std::filesystem::path manifest_path(std::string_view identifier);
std::string get_manifest_path(std::string_view identifier);
bool manifest_exists(std::string_view identifier);
Result<std::string> read_manifest(std::string_view identifier);
Result<ManifestWriteResult> write_manifest(std::string_view identifier, std::string_view data,
                                           const std::optional<std::string>& expected_revision = std::nullopt);
Result<void> open_manifest_folder(std::string_view identifier);

}  // namespace ivra::commands

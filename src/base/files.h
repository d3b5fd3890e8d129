#pragma once
// File primitives. Folders are created with all parents and mode 0777, files
// with mode 0666, both under the umask; secrets use 0600. A file that must
// survive a crash goes through write_file_durable.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ivra::files {

inline constexpr mode_t kDirMode = 0777;
inline constexpr mode_t kFileMode = 0666;
inline constexpr mode_t kSecretMode = 0600;

// Creates the folder and every missing parent. An existing folder is success;
// an existing non-folder is an error. Messages are the system's error text.
Result<void> create_dir_all(const std::filesystem::path& dir);

Result<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes. A link, FIFO or device
// at the path is refused at once.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = kFileMode);

// Creates the file only if no entry of that name exists (links are not
// followed), then writes the bytes. On a write error the new file is removed.
Result<void> write_file_exclusive(const std::filesystem::path& path, std::string_view bytes,
                                  mode_t mode = kFileMode);

// The names in the folder open at dir ("." and ".." left out), listed
// through its descriptor.
Result<std::vector<std::string>> names_at(int dir);

// The absolute path with every link resolved and "." and ".." taken out,
// without a trailing separator; nothing for a relative path or one whose
// links cannot be resolved.
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

// Writes all bytes to an open descriptor, retrying short writes and EINTR.
Result<void> write_all(int fd, std::string_view bytes);

// Sends all bytes to a connected socket, retrying short sends and EINTR,
// without raising SIGPIPE; flags go to every send.
Result<void> send_all(int fd, std::string_view bytes, int flags = 0);

// Flushes a file's data to stable storage (F_FULLFSYNC on macOS, fsync elsewhere).
Result<void> flush_fd(int fd);

// Flushes a folder's entries, so that a rename inside it is on disk.
Result<void> flush_dir(const std::filesystem::path& dir);

// The sibling that write_file_durable uses by default: the target with its
// extension replaced by "json.tmp" ("manifest.json" -> "manifest.json.tmp").
std::filesystem::path durable_temp_path(const std::filesystem::path& target);

// Crash-safe replacement of a file: writes the bytes to temp (a sibling of
// target), flushes it, renames it over target and flushes the folder. On any
// failure the temporary file is removed and target is left as it was.
Result<void> write_file_durable(const std::filesystem::path& target, std::string_view bytes,
                                const std::filesystem::path& temp, mode_t mode = kFileMode);
inline Result<void> write_file_durable(const std::filesystem::path& target, std::string_view bytes) {
  return write_file_durable(target, bytes, durable_temp_path(target));
}

// Crash-safe replacement of target by a second name of the file at source (a
// hard link: no byte is copied). Links source at temp, checks that the link
// is the file that expected describes (device and inode), then renames temp
// over target. The caller has made sure that the bytes are on disk and
// flushes the folder afterwards; a crash leaves target old or new. A regular
// file left at temp by an earlier run is replaced; anything else there is
// refused and left where it is. Its steps are CreateTemp (the link) and
// Rename. When the file system cannot make links, or source is no longer
// that file, the failure sets `copy_instead` and nothing was changed.
struct LinkResult {
  bool copy_instead = false;
};
Result<void> replace_with_link(const std::filesystem::path& source, const struct stat& expected,
                               const std::filesystem::path& target, const std::filesystem::path& temp,
                               LinkResult* outcome = nullptr);

// Test seam: the steps of write_file_durable and replace_with_link, and a hook that may make one of
// them fail with the errno value it returns (0 lets the step run).
enum class DurableStep { CreateTemp, Write, FlushFile, Rename, FlushDir, Remove };
using DurableFault = std::function<int(DurableStep)>;
void set_durable_write_fault(DurableFault fault);

// Test seam: a recorder told of each step once its system call has succeeded,
// with the file or folder it acted on: the temporary file for CreateTemp and
// Write, the flushed file or folder for FlushFile and FlushDir (every flush
// through flush_fd, whoever asks for it), the target for Rename, the removed
// entry for Remove (told by the moves that copy and then remove). A crash test
// cannot see a missing flush, since a killed process loses nothing from the
// page cache; the order of these records can.
using DurableRecorder = std::function<void(DurableStep, const std::filesystem::path&)>;
void set_durable_write_recorder(DurableRecorder recorder);

namespace detail {
// Whether a recorder is set, and the call that tells it; the flush of each
// platform uses them.
bool durable_recorder_set();
void record_durable_step(DurableStep step, const std::filesystem::path& path);
}  // namespace detail

}  // namespace ivra::files

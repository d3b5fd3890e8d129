#pragma once
// The shell's own download of packages and language files from the maker's
// service: libcurl writes the body straight into the download's own file and
// hashes it on the way, so the page neither carries the bytes nor waits for a
// second pass to verify them. Only the configured service is ever asked
// (redirects included), and a file is never allowed to grow past what its
// answer announced, nor past the largest package (an answer announcing more
// is refused before a byte is written).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace ivra::desktop {

// What a download needs of the application's downloads folder.
struct DownloadFiles {
  struct File {
    UniqueFd fd;
    std::string path;
  };
  // A new file of the download's own, created exclusively.
  std::function<Result<File>(std::string_view file_name)> create;
  // A partial download, opened again for reading and writing.
  std::function<Result<File>(std::string_view path)> reopen;
  // The finished file and the digest computed while it was written.
  std::function<void(const std::string& path, int fd, const std::string& sha256)> hashed;
};

struct PackageDownloadRequest {
  std::string url;
  std::string origin;  // the only origin a download may come from
  std::string token;   // sent as a bearer token; empty: none
  std::string file_name;
  // Continues this partial download from resume_offset with a byte range;
  // at offset 0, past the file's end, or when the service has nothing past
  // the offset (416), the same file is started over.
  std::string resume_path;
  uint64_t resume_offset = 0;
  // Stops before anything is written when the answer announces more bytes
  // than this; 0 never stops.
  uint64_t ask_above_bytes = 0;
  // The most the whole file may hold: an answer announcing more is refused
  // before anything is written, and no body grows past it; 0: no ceiling.
  uint64_t max_bytes = 0;
  std::chrono::milliseconds response_timeout{120000};
  std::chrono::milliseconds stall_limit{60000};
};

enum class DownloadStop {
  Completed,            // the whole body is in the file
  ErrorStatus,          // an answer that is not a success; nothing written
  NeedsApproval,        // larger than ask_above_bytes; nothing written
  LongerThanAnnounced,  // more bytes than the Content-Length; file removed
  TooLarge,             // more than max_bytes, announced or sent; file removed
  Redirected,           // sent to another address; nothing written
  Stalled,              // no byte for the stall limit; the partial file stays
  Interrupted,          // the connection broke in the body; the partial file stays
  WriteFailed,          // the file could not be written; the partial file stays
  Cancelled,            // asked to stop; the partial file stays
};
std::string_view stop_name(DownloadStop stop);

// An answer arrived; what became of it.
struct PackageDownloadOutcome {
  DownloadStop stop = DownloadStop::Completed;
  long status = 0;
  std::optional<std::string> content_length;  // the headers as sent
  std::optional<std::string> content_range;
  std::string error_body;  // the start of an error answer's body
  std::string path;        // the file, when one was written
  uint64_t offset = 0;     // where this answer's bytes begin in the file
  uint64_t received = 0;   // bytes of this answer written
  uint64_t file_size = 0;  // the file's length afterwards
  uint64_t announced_total = 0;
  std::string sha256;  // of the whole file, when completed
  std::string message;  // why a write failed or the download stopped
  ErrorKind kind = ErrorKind::Internal;
};

// Reports the file, its length and the announced total, at most every 100 ms.
using DownloadProgressFn =
    std::function<void(const std::string& path, uint64_t file_bytes, std::optional<uint64_t> total)>;

// Fails only when no answer came (network, time-out, a refused address).
Result<PackageDownloadOutcome> download_package(const PackageDownloadRequest& request, const DownloadFiles& files,
                                                const std::atomic<bool>& cancelled,
                                                const DownloadProgressFn& progress);

// Test seam: called each time a transfer whose headers have come has looked
// at its stall clock (and, when it stalled, declared so).
void set_download_clock_observer(std::function<void()> observer);

// The request the page's download call describes: the page's own ceiling
// (maxBytes) may only lower the shell's (shell_max_bytes, 0: none), and the
// address must lie on origin.
Result<PackageDownloadRequest> download_request_of(const Json& args, uint64_t shell_max_bytes, std::string_view origin);

// Whether url lies on origin (scheme, host and port alike).
Result<void> check_download_origin(std::string_view url, std::string_view origin);

}  // namespace ivra::desktop

#pragma once
// Saving package downloads into the data folder's "downloads" folder, whole
// or chunk by chunk (so that an interrupted download can be resumed).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_record.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace ivra::commands {

// The file name reduced to letters, digits (of any script) and "+-._", cut to
// 200 bytes on a character boundary, ending ".zip" or ".ivrapkg".
std::string sanitize_filename(std::string_view name);

struct DownloadChunkResult {
  std::string path;
  std::uint64_t size = 0;
};
constexpr auto json_description(std::type_identity<DownloadChunkResult>) {
  return json_record("DownloadChunkResult", json_member("path", &DownloadChunkResult::path),
                     json_member("size", &DownloadChunkResult::size));
}
void to_json(OrderedJson& out, const DownloadChunkResult& result);

// Empty data resets the file to length 0; other data is appended.
Result<DownloadChunkResult> save_package_chunk(std::string_view identifier, std::string_view file_name,
                                               std::string_view data);
// Saves the whole download; an existing file of that name is never replaced.
Result<std::string> save_package_download(std::string_view identifier, std::string_view data,
                                          std::string_view file_name);

// Puts a finished download (a file directly inside the downloads folder)
// under the name it is kept by, file_name, replacing the package kept there
// from an earlier download; gives the kept path. The old package is removed
// before the rename rather than by it: freeing a large file, and the flush
// some file systems start when a rename replaces a file, then happen apart
// from the rename, and the command runs off the thread that delivers the
// front-end's commands.
Result<std::string> keep_package_download(std::string_view identifier, std::string_view path,
                                          std::string_view file_name);

// A download's own file, open for reading and writing.
struct DownloadFile {
  UniqueFd fd;
  std::filesystem::path path;
};

// Creates a new file for one download in the downloads folder, exclusively:
// under the safe form of the name, or, when that is taken, under
// "<name>_<milliseconds>.zip". No other download ever writes into it.
Result<DownloadFile> create_download_file(std::string_view identifier, std::string_view file_name);

// Opens a partial download again to continue it: only a regular file directly
// inside the downloads folder, never through a link.
Result<DownloadFile> reopen_download_file(std::string_view identifier, std::string_view path);

}  // namespace ivra::commands

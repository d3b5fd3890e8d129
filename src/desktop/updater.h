#pragma once
// The self-updater: reads the update feed, chooses this platform's build,
// downloads it with progress, verifies its minisign signature against the
// configured key before anything is installed, and replaces the program file.
// A feed whose version is not newer than the running one is no update, so a
// replayed older signed build is never installed.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ivra::desktop {

struct UpdatePlatform {
  std::string url;
  std::string signature;
};

struct UpdateFeed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, UpdatePlatform> platforms;
};

Result<UpdateFeed> parse_update_feed(std::string_view text);

// Compares two versions "MAJOR.MINOR.PATCH" with an optional "-pre-release"
// (lower than the release) and "+build" (ignored); a leading "v" is allowed.
Result<int> compare_versions(std::string_view a, std::string_view b);

// This build's target name in the feed, as "linux-x86_64" or "darwin-aarch64".
std::string current_update_target();

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  UpdatePlatform build;
};

// The update the feed offers this target, or nothing when it is not newer.
Result<std::optional<AvailableUpdate>> choose_update(const UpdateFeed& feed, std::string_view current_version,
                                                     std::string_view target);

// A minisign public key: given as the base64 text of the key file, or as the
// key file itself.
struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};
Result<MinisignKey> parse_minisign_key(std::string_view text);

// Verifies data against a minisign signature file (given as its base64 text,
// as feeds carry it, or as the file itself): the key id, the signature over
// the data ("Ed") or over its BLAKE2b-512 digest ("ED"), and the global
// signature over the signature and the trusted comment.
Result<void> verify_minisign(std::string_view data, std::string_view signature, const MinisignKey& key);

// The version a signature's trusted comment names: a field "version:X"
// among its tab- or space-separated fields. Releases are signed with it, so
// that the feed (which is not signed) cannot present an older signed build as
// a newer version.
Result<std::string> signed_version(std::string_view signature);

// Downloads a URL whole, over https only (redirects too); progress gets the
// total (0 when unknown) once, then each chunk's length. The download stops
// when cancelled becomes true or when it grows past max_bytes.
inline constexpr uint64_t kMaxUpdateBytes = 512ull * 1024 * 1024;
// The feed is a few kilobytes; a larger answer is not a feed.
inline constexpr uint64_t kMaxFeedBytes = 1024ull * 1024;
struct DownloadProgress {
  std::function<void(uint64_t content_length)> started;
  std::function<void(uint64_t chunk_length)> chunk;
  const std::atomic<bool>* cancelled = nullptr;
};
Result<std::string> download(const std::string& url, const DownloadProgress& progress);
Result<std::string> download(const std::string& url, const DownloadProgress& progress, uint64_t max_bytes);

// Test builds only: lets download() also fetch http:// from 127.0.0.1, for a
// feed served by the test itself.
void allow_loopback_http_for_testing(bool allow);

// Where updates come from and what they are checked against.
struct UpdateSource {
  std::string endpoint;  // the feed's URL
  std::string pubkey;    // the trusted key, as the configuration holds it
  std::string current_version;
  std::string target;
};

// The newer update the feed offers, or nothing.
Result<std::optional<AvailableUpdate>> fetch_update(const UpdateSource& source, const std::atomic<bool>* cancelled);

// Installs the update the user accepted: it must still be the feed's newer
// version; its build is downloaded, its signature verified against the
// trusted key, the version it was signed for must be the feed's, and only
// then is the program file replaced.
Result<void> download_and_install(const UpdateSource& source, std::string_view accepted_version,
                                  const std::filesystem::path& program, const DownloadProgress& progress);

// Replaces the program file in one step: a sibling is written, made
// executable, flushed and renamed over it.
Result<void> replace_program_file(const std::filesystem::path& program, std::string_view bytes);

}  // namespace ivra::desktop

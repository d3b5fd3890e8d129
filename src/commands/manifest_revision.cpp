// The revision of a manifest text (its SHA-256) and the text that this
// process last read or wrote, trusted only for equal bytes.

#include "commands/manifest_revision.h"

#include <openssl/evp.h>

#include <mutex>

#include <fmt/format.h>

#include "commands/manifest.h"

namespace ivra::commands {
namespace {

// The manifest text that this process last read or wrote whole, so that the
// next write need not validate and hash the same bytes again. Only equal
// bytes are trusted: whatever else changed the file, its text is compared
// with this one first. `durable` says that the file with that status was
// written and flushed by this process.
struct KnownManifest {
  std::filesystem::path path;
  std::string text;
  std::string revision;
  struct stat st {};
  bool durable = false;
};

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_version(const struct stat& a, const struct stat& b) {
#ifdef __APPLE__
  const bool times = same_time(a.st_mtimespec, b.st_mtimespec) && same_time(a.st_ctimespec, b.st_ctimespec);
#else
  const bool times = same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
#endif
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && times;
}

std::mutex known_mutex;
std::optional<KnownManifest> known_manifest;

}  // namespace

std::string manifest_revision(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

void remember_manifest(const std::filesystem::path& manifest, std::string_view text, std::string revision,
                       const struct stat& st, bool durable) {
  std::lock_guard lock(known_mutex);
  known_manifest = KnownManifest{manifest, std::string(text), std::move(revision), st, durable};
}

void forget_manifest() {
  std::lock_guard lock(known_mutex);
  known_manifest.reset();
}

std::optional<std::string> known_revision(const std::filesystem::path& manifest, std::string_view text,
                                          const struct stat& st, bool* durable) {
  std::lock_guard lock(known_mutex);
  if (!known_manifest || known_manifest->path != manifest || known_manifest->text != text) return std::nullopt;
  *durable = known_manifest->durable && same_version(known_manifest->st, st);
  return known_manifest->revision;
}

}  // namespace ivra::commands

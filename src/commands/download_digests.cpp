#include "commands/download_digests.h"

#include <sys/stat.h>

#include <deque>
#include <mutex>

namespace ivra::commands {
namespace {

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

struct Remembered {
  std::string path;
  FileStamp stamp;
  std::string digest;
};

// A handful of downloads are in flight at once; older digests are simply
// computed again when asked for.
constexpr size_t kRemembered = 64;

std::mutex digests_mutex;
std::deque<Remembered> digests;

std::optional<FileStamp> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The entry for path; the caller holds the mutex.
std::deque<Remembered>::iterator find_entry(const std::string& path) {
  for (auto it = digests.begin(); it != digests.end(); ++it) {
    if (it->path == path) return it;
  }
  return digests.end();
}

}  // namespace

void remember_digest(const std::string& path, int fd, std::string digest) {
  const auto stamp = stamp_of(fd);
  std::lock_guard lock(digests_mutex);
  if (auto it = find_entry(path); it != digests.end()) digests.erase(it);
  if (!stamp) return;
  digests.push_back({path, *stamp, std::move(digest)});
  while (digests.size() > kRemembered) digests.pop_front();
}

std::optional<std::string> remembered_digest(const std::string& path, int fd) {
  const auto stamp = stamp_of(fd);
  std::lock_guard lock(digests_mutex);
  const auto it = find_entry(path);
  if (it == digests.end() || !stamp || !(it->stamp == *stamp)) return std::nullopt;
  return it->digest;
}

Result<void> check_unchanged_since_hashed(const std::string& path, int fd) {
  const auto stamp = stamp_of(fd);
  std::lock_guard lock(digests_mutex);
  const auto it = find_entry(path);
  if (it == digests.end()) return {};
  if (!stamp || !(it->stamp == *stamp)) return fail("Package file changed after it was verified: " + path);
  return {};
}

void forget_digest(const std::string& path) {
  std::lock_guard lock(digests_mutex);
  if (auto it = find_entry(path); it != digests.end()) digests.erase(it);
}

void forget_digests_for_testing() {
  std::lock_guard lock(digests_mutex);
  digests.clear();
}

}  // namespace ivra::commands

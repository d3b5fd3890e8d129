// The manifest's lock: an exclusive lock on "manifest.json.lock" beside it,
// waited for a few seconds only, and the temporary names that keep two
// writers' files apart.

#include "commands/manifest_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "commands/manifest.h"

namespace ivra::commands {
namespace {

std::filesystem::path lock_path(const std::filesystem::path& manifest) {
  auto lock = manifest;
  lock += ".lock";
  return lock;
}

std::mutex lock_wait_mutex;
std::function<void()> lock_wait_observer;
std::chrono::milliseconds lock_patience = kManifestLockPatience;

void tell_lock_wait_observer() {
  std::function<void()> observer;
  {
    std::lock_guard lock(lock_wait_mutex);
    observer = lock_wait_observer;
  }
  if (observer) observer();
}

std::chrono::milliseconds current_lock_patience() {
  std::lock_guard lock(lock_wait_mutex);
  return lock_patience;
}

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

void set_manifest_lock_wait_observer(std::function<void()> observer) {
  std::lock_guard lock(lock_wait_mutex);
  lock_wait_observer = std::move(observer);
}

void set_manifest_lock_patience(std::chrono::milliseconds patience) {
  std::lock_guard lock(lock_wait_mutex);
  lock_patience = patience;
}

// Holds the manifest's lock for as long as it lives. The lock is taken on an
// open file of its own, so that two writers in one process exclude each other
// as two processes do. A FIFO or a link at the lock's name is refused at
// once, and a lock that another process keeps is waited for a few seconds
// only: a program that never lets go must not freeze this one.
Result<UniqueFd> lock_manifest(const std::filesystem::path& manifest) {
  const auto path = lock_path(manifest);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, files::kFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A data folder this user may not write to holds no lock file; nothing
    // can be written there either, so the read goes on without one and a
    // write fails with its own message.
    if (errno == EACCES || errno == EROFS || errno == EPERM) return UniqueFd();
    return failf("Failed to lock manifest: {}", last_os_error());
  }
  UniqueFd lock(fd);
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0) return failf("Failed to lock manifest: {}", last_os_error());
  if (!S_ISREG(st.st_mode)) return failf("Failed to lock manifest: {} is not a regular file", path_text(path));
  const auto deadline = std::chrono::steady_clock::now() + current_lock_patience();
  bool told = false;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return failf("Failed to lock manifest: {}", last_os_error());
    if (!told) {
      told = true;
      tell_lock_wait_observer();
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail(ErrorKind::Locked, std::string(kManifestLockedError));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lock;
}

// A temporary name that no other write shares: "manifest.json.<pid>-<n>.tmp".
std::filesystem::path unique_temp_path(const std::filesystem::path& manifest) {
  static std::atomic<unsigned long> counter{0};
  auto temp = manifest;
  temp += fmt::format(".{}-{}.tmp", ::getpid(), ++counter);
  return temp;
}

// Temporary files of writes that never finished (the process ended between
// creating and renaming them). Only called under the lock, when no write of
// anyone is in progress, so every such name is stale.
void remove_stale_temps(const std::filesystem::path& manifest) {
  const std::string base = manifest.filename().string();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(manifest.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    bool stale = name == base + ".tmp";
    if (!stale && name.starts_with(base + ".") && name.ends_with(".tmp")) {
      const std::string_view middle = std::string_view(name).substr(base.size() + 1, name.size() - base.size() - 5);
      const auto dash = middle.find('-');
      stale = dash != std::string_view::npos && is_digits(middle.substr(0, dash)) && is_digits(middle.substr(dash + 1));
    }
    if (!stale) continue;
    std::error_code ignored;
    if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored)) std::filesystem::remove(entry.path(), ignored);
  }
}

}  // namespace ivra::commands

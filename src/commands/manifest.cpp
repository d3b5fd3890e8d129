#include "commands/manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/data_dirs.h"
#include "commands/install_roots.h"
#include "commands/own_folder.h"
#include "platform/url_opener.h"

namespace ivra::commands {
namespace {

std::mutex pause_mutex;
std::function<void()> write_pause;

void pause_for_tests() {
  std::function<void()> pause;
  {
    std::lock_guard lock(pause_mutex);
    pause = write_pause;
  }
  if (pause) pause();
}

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
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(kManifestLockedError));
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

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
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

bool has_metadata(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A manifest far larger than any real one was planted or damaged: it is
// refused rather than read whole, and a read falls back to the backup.
constexpr size_t kManifestCeiling = size_t{64} << 20;

// Reads the manifest or its backup. Only a regular file is opened, never
// through a link: a FIFO or device at the name could hold the read forever,
// so it is refused like a folder of that name is. too_large tells a file
// over the ceiling apart from other failures.
Result<std::string> read_store_file(const std::filesystem::path& path, struct stat* opened = nullptr,
                                    UniqueFd* keep_open = nullptr, bool* too_large = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // Non-blocking and not through a link, in case something else took the
  // name since the look.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return fail("not a regular file");
    return fail(last_os_error());
  }
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (opened) *opened = st;
  if (too_large) *too_large = st.st_size < 0 || static_cast<size_t>(st.st_size) > kManifestCeiling;
  auto text = read_bounded(fd.get(), path_text(path), kManifestCeiling);
  if (!text) return text;
  if (keep_open) *keep_open = std::move(fd);
  return text;
}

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

void remember_manifest(const std::filesystem::path& manifest, std::string_view text, std::string revision,
                       const struct stat& st, bool durable) {
  std::lock_guard lock(known_mutex);
  known_manifest = KnownManifest{manifest, std::string(text), std::move(revision), st, durable};
}

void forget_manifest() {
  std::lock_guard lock(known_mutex);
  known_manifest.reset();
}

// The revision of text when it is the known one, and whether the file read
// (status st) is the one this process flushed and nobody touched since.
std::optional<std::string> known_revision(const std::filesystem::path& manifest, std::string_view text,
                                          const struct stat& st, bool* durable) {
  std::lock_guard lock(known_mutex);
  if (!known_manifest || known_manifest->path != manifest || known_manifest->text != text) return std::nullopt;
  *durable = known_manifest->durable && same_version(known_manifest->st, st);
  return known_manifest->revision;
}

// The backup gets its own temporary sibling so that its refresh never shares
// a file with the manifest's own write.
std::filesystem::path bak_temp_path(const std::filesystem::path& bak) {
  auto temp = bak;
  temp += ".tmp";
  return temp;
}

Result<void> write_bak(const std::filesystem::path& manifest, std::string_view text) {
  const auto bak = manifest_bak_path(manifest);
  return files::write_file_durable(bak, text, bak_temp_path(bak));
}

// The current manifest (text, read from the open file current with status
// st) becomes the backup. The new manifest is written to a file of its own
// and renamed over the old one, so the old file itself can be the backup: a
// second name for it replaces "manifest.json.bak" without copying a byte.
// The folder is flushed with the manifest's own rename. A manifest that is a
// link, a file that changed since it was read, or a file system without
// links gets a copy of the text instead.
Result<void> back_up_current(const std::filesystem::path& manifest, std::string_view text, int current,
                             const struct stat& st, bool durable) {
  struct stat entry {};
  const bool same_file = ::lstat(manifest.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) &&
                         entry.st_dev == st.st_dev && entry.st_ino == st.st_ino &&
                         entry.st_size == static_cast<off_t>(text.size()) && st.st_size == entry.st_size;
  if (same_file) {
    // Bytes that another process wrote may still be only in memory.
    if (!durable) TRY(files::flush_fd(current));
    const auto bak = manifest_bak_path(manifest);
    files::LinkResult outcome;
    auto linked = files::replace_with_link(manifest, st, bak, bak_temp_path(bak), &outcome);
    if (linked || !outcome.copy_instead) return linked;
  }
  return write_bak(manifest, text);
}


// One pass over a JSON text that builds nothing: the grammar and the limits
// of the JSON reader that reads manifests elsewhere (numbers that a double
// cannot hold are refused, escapes must pair their surrogates, a NUL byte
// ends the text). UTF-8 is checked apart.
class JsonChecker {
 public:
  explicit JsonChecker(std::string_view text) : text_(text) {}

  bool object_text() {
    skip_space();
    if (peek() != '{' || !value()) return false;
    skip_space();
    return at_ == text_.size() || text_[at_] == '\0';
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Objects and arrays are tracked on a stack of their own, so that deep
  // nesting cannot exhaust the call stack.
  bool value() {
    std::vector<char> open;
    for (;;) {
      skip_space();
      const char c = peek();
      if (c == '{' || c == '[') {
        ++at_;
        skip_space();
        if (peek() == (c == '{' ? '}' : ']')) {
          ++at_;
        } else {
          open.push_back(c);
          if (c == '{' && !member_name()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        if (open.empty()) return true;
        skip_space();
        const char next = peek();
        if (next == ',') {
          ++at_;
          if (open.back() == '{' && !member_name()) return false;
          break;
        }
        if (next != (open.back() == '{' ? '}' : ']')) return false;
        ++at_;
        open.pop_back();
      }
    }
  }

  bool member_name() {
    skip_space();
    if (peek() != '"' || !string()) return false;
    skip_space();
    if (peek() != ':') return false;
    ++at_;
    return true;
  }

  bool scalar() {
    switch (peek()) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool hex4(unsigned& code) {
    if (at_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool string() {
    ++at_;
    for (;;) {
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') continue;
      if (e != 'u') return false;
      unsigned code = 0;
      if (!hex4(code)) return false;
      if (code >= 0xDC00 && code <= 0xDFFF) return false;
      if (code >= 0xD800 && code <= 0xDBFF) {
        unsigned low = 0;
        if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      }
    }
  }

  bool digits() {
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool number() {
    const size_t start = at_;
    if (peek() == '-') ++at_;
    const size_t int_start = at_;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    const size_t int_digits = at_ - int_start;
    bool plain = true;
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
      plain = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
      plain = false;
    }
    // Integers of up to 300 digits fit in a double; anything else is
    // converted to find out.
    return (plain && int_digits <= 300) || finite_number(text_.substr(start, at_ - start));
  }

  // Whether the number is a finite double: an overflow is refused, an
  // underflow (which the reader takes as zero) is not.
  static bool finite_number(std::string_view number) {
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc()) return std::isfinite(value);
    if (error != std::errc::result_out_of_range) return false;
    return decimal_order(number) < 0;
  }

  // The power of ten of the number's first significant digit (its value is
  // at least 1 when this is 0 or more).
  static long long decimal_order(std::string_view number) {
    size_t i = number.starts_with('-') ? 1 : 0;
    long long order = 0;
    if (number[i] != '0') {
      const size_t first = i;
      while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
      order = static_cast<long long>(i - first) - 1;
    } else {
      ++i;
      if (i < number.size() && number[i] == '.') {
        ++i;
        long long zeros = 0;
        while (i < number.size() && number[i] == '0') ++i, ++zeros;
        order = -zeros - 1;
      }
    }
    while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
    if (i < number.size()) {
      ++i;
      const bool negative = number[i] == '-';
      if (number[i] == '+' || number[i] == '-') ++i;
      long long exponent = 0;
      for (; i < number.size(); ++i) exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
      order += negative ? -exponent : exponent;
    }
    return order;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// The root paths of data whose kind names another path in current (all of
// them without a current manifest).
std::vector<std::string> changed_roots(std::string_view current, std::string_view data) {
  const auto before = current.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                      : install_roots_of_manifest_text(current);
  std::vector<std::string> changed;
  for (const auto& [kind, path] : install_roots_of_manifest_text(data)) {
    const bool kept = std::any_of(before.begin(), before.end(), [&](const auto& old) { return old.first == kind && old.second == path; });
    if (!kept && std::find(changed.begin(), changed.end(), path) == changed.end()) changed.push_back(path);
  }
  return changed;
}

}  // namespace

std::filesystem::path manifest_bak_path(const std::filesystem::path& manifest) {
  auto bak = manifest;
  bak += ".bak";
  return bak;
}

bool is_valid_manifest_json(std::string_view text) {
  // The same rules as parse_json_strict, checked without building the value.
  if (text.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(text)) return false;
  return JsonChecker(text).object_text();
}

std::string manifest_revision(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

void to_json(OrderedJson& out, const ManifestWriteResult& result) { write_json_record(out, result); }

void set_manifest_lock_wait_observer(std::function<void()> observer) {
  std::lock_guard lock(lock_wait_mutex);
  lock_wait_observer = std::move(observer);
}

void set_manifest_lock_patience(std::chrono::milliseconds patience) {
  std::lock_guard lock(lock_wait_mutex);
  lock_patience = patience;
}

void set_manifest_write_pause(std::function<void()> pause) {
  std::lock_guard lock(pause_mutex);
  write_pause = std::move(pause);
}

Result<std::string> read_manifest_at(const std::filesystem::path& manifest) {
  if (!has_metadata(manifest)) return fail("Manifest file does not exist");
  const auto held = TRY(lock_manifest(manifest));
  struct stat opened {};
  bool too_large = false;
  auto read = read_store_file(manifest, &opened, nullptr, &too_large);
  if (!read && !too_large) return fail(in_context("Failed to read manifest: ", read.error()));
  const std::string text = read ? std::move(*read) : std::string();

  OrderedJson result = OrderedJson::object();
  if (read && is_valid_manifest_json(text)) {
    auto revision = manifest_revision(text);
    remember_manifest(manifest, text, revision, opened, false);
    result["content"] = text;
    result["recovered"] = false;
    result["revision"] = std::move(revision);
    return to_compact(result);
  }

  const auto bak = manifest_bak_path(manifest);
  std::optional<std::string> backup;
  if (has_metadata(bak)) {
    if (auto bytes = read_store_file(bak); bytes && is_valid_manifest_json(*bytes)) backup = std::move(*bytes);
  }
  if (!backup) {
    if (too_large) return failf("Failed to read manifest: {} (no valid backup available)", read.error());
    return failf("Manifest file is corrupt or incomplete (no valid backup available): {}", path_text(manifest));
  }

  auto healed = files::write_file_durable(manifest, *backup);
  if (healed) healed = write_bak(manifest, *backup);
  if (!healed)
    std::fprintf(stderr, "[manifest] self-heal write-back failed: %s\n",
                 escape_controls(healed.error().message).c_str());

  result["content"] = *backup;
  result["recovered"] = true;
  result["revision"] = manifest_revision(*backup);
  return to_compact(result);
}

Result<ManifestWriteResult> write_manifest_at(const std::filesystem::path& manifest, std::string_view data,
                                              const std::optional<std::string>& expected_revision) {
  if (!is_valid_manifest_json(data)) return fail("Invalid JSON: manifest must be a valid JSON object");
  if (data.size() > kManifestCeiling) {
    return failf("Failed to write manifest: the manifest is larger than {} MiB", kManifestCeiling >> 20);
  }
  const auto held = TRY_CTX(lock_manifest(manifest), "Failed to write manifest: ");
  std::optional<std::string> current;
  std::optional<std::string> current_revision;
  struct stat current_st {};
  UniqueFd current_fd;
  bool current_durable = false;
  if (has_metadata(manifest)) {
    if (auto bytes = read_store_file(manifest, &current_st, &current_fd)) {
      current_revision = known_revision(manifest, *bytes, current_st, &current_durable);
      if (current_revision || is_valid_manifest_json(*bytes)) current = std::move(*bytes);
    }
  }
  if (expected_revision) {
    // The revision of what a read would give now: the manifest, or the
    // backup that a read repairs a damaged manifest from.
    std::string on_disk;
    if (current) {
      on_disk = current_revision ? *current_revision : manifest_revision(*current);
    } else if (has_metadata(manifest)) {
      if (auto bytes = read_store_file(manifest_bak_path(manifest)); bytes && is_valid_manifest_json(*bytes)) {
        on_disk = manifest_revision(*bytes);
      }
    }
    if (on_disk != *expected_revision) {
      return failf("{}: another window wrote it since it was read; read it again and retry", kManifestChangedError);
    }
  }
  // A root that the write sets (or changes from what a read gives now: the
  // manifest, or the backup that a read repairs a damaged one from) must pass
  // the rule for roots; roots kept as they were are left to the readers,
  // which skip a refused one.
  std::optional<std::string> backup_now;
  if (!current && has_metadata(manifest)) {
    if (auto bytes = read_store_file(manifest_bak_path(manifest)); bytes && is_valid_manifest_json(*bytes)) {
      backup_now = std::move(*bytes);
    }
  }
  const std::string_view read_now = current ? *current : backup_now ? *backup_now : std::string_view();
  const auto set_roots = changed_roots(read_now, data);
  for (const auto& root : set_roots) {
    if (const auto refusal = install_root_refusal(root)) return failf("Failed to write manifest: {}", refusal->message);
  }
  if (current) {
    TRY_CTX(back_up_current(manifest, *current, current_fd.get(), current_st, current_durable),
            "Failed to back up manifest: ");
  }
  current_fd.reset();
  pause_for_tests();
  remove_stale_temps(manifest);
  forget_manifest();
  TRY_CTX(files::write_file_durable(manifest, data, unique_temp_path(manifest)), "Failed to write manifest: ");
  auto revision = manifest_revision(data);
  // Under the lock nobody else renames a file in, so this is the one just written.
  if (struct stat written {}; ::lstat(manifest.c_str(), &written) == 0 && S_ISREG(written.st_mode)) {
    remember_manifest(manifest, data, revision, written, true);
  }
  if (!set_roots.empty()) remember_root_mounts(manifest.parent_path(), set_roots, true);
  return ManifestWriteResult{std::move(revision)};
}

std::filesystem::path manifest_path(std::string_view identifier) {
  return get_app_data_dir(identifier) / "manifest.json";
}

std::string get_manifest_path(std::string_view identifier) { return path_text(manifest_path(identifier)); }

bool manifest_exists(std::string_view identifier) { return has_metadata(manifest_path(identifier)); }

Result<std::string> read_manifest(std::string_view identifier) { return read_manifest_at(manifest_path(identifier)); }

Result<ManifestWriteResult> write_manifest(std::string_view identifier, std::string_view data,
                                           const std::optional<std::string>& expected_revision) {
  return write_manifest_at(manifest_path(identifier), data, expected_revision);
}

Result<void> open_manifest_folder(std::string_view identifier) {
  TRY_CTX(platform::url_opener().open_and_wait(get_app_data_dir(identifier).string()), "Failed to open folder: ");
  return {};
}

}  // namespace ivra::commands

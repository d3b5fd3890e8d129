#include "desktop/package_download.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"

namespace ivra::desktop {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kErrorBodyBytes = 64 * 1024;
constexpr long kMaxRedirects = 5;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

std::mutex clock_observer_mutex;
std::function<void()> clock_observer;

void tell_clock_observer() {
  std::function<void()> observer;
  {
    std::lock_guard lock(clock_observer_mutex);
    observer = clock_observer;
  }
  if (observer) observer();
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

Result<UrlParts> url_parts(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return fail("could not read the address");
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return failf(ErrorKind::Invalid, "not a valid address: {}", url);
  }
  UrlParts parts;
  for (auto [part, target] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host},
                              std::pair{CURLUPART_PORT, &parts.port}}) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK || value == nullptr) {
      return failf(ErrorKind::Invalid, "not a valid address: {}", url);
    }
    *target = ascii_lowered(value);
    curl_free(value);
  }
  // Credentials in an address are never sent anywhere.
  char* user = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_USER, &user, 0) == CURLUE_OK) {
    curl_free(user);
    return failf(ErrorKind::Refused, "addresses with credentials are refused: {}", url);
  }
  return parts;
}

std::optional<uint64_t> decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view value = trim(*text);
  if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoull(std::string(value));
}

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;

  void update(const void* data, size_t size) {
    if (ok) ok = EVP_DigestUpdate(ctx.get(), data, size) == 1;
  }
  std::optional<std::string> finish() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
      return std::nullopt;
    }
    return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  }
};

// Hashes a download's file as it grows, on a thread of its own, so that the
// transfer's thread only receives and writes: the digest would otherwise
// hold up every chunk. It reads back what was written (from the page
// cache), so the digest is that of the file's own bytes. A file it cannot
// read back leaves the download without a digest, which is then taken from
// the file when it is asked for.
class FileHasher {
 public:
  FileHasher() = default;
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;
  ~FileHasher() { abandon(); }

  // Hashes the file open as fd from byte from on (sha holds the bytes before).
  void start(int fd, uint64_t from, Sha256 sha) {
    abandon();
    fd_ = fd;
    sha_ = std::move(sha);
    hashed_ = written_ = told_ = from;
    thread_ = std::thread([this] { run(); });
  }

  // The file is written up to end. The thread is woken once a block is
  // waiting, not for every chunk.
  void written(uint64_t end) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      written_ = end;
      wake = end - told_ >= kBlock;
      if (wake) told_ = end;
    }
    if (wake) changed_.notify_one();
  }

  // The whole file is written, up to end: its digest, once the thread has
  // read everything.
  std::optional<std::string> finish(uint64_t end) {
    if (!thread_.joinable()) return std::nullopt;
    {
      std::lock_guard lock(mutex_);
      written_ = end;
      done_ = true;
    }
    changed_.notify_one();
    thread_.join();
    if (failed_) return std::nullopt;
    return sha_.finish();
  }

 private:
  static constexpr uint64_t kBlock = 1 << 20;

  // Stops the thread, whatever it has read, and readies the hasher for a start.
  void abandon() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_one();
    thread_.join();
    abandoned_ = done_ = failed_ = false;
  }

  void run() {
    std::vector<unsigned char> buffer(kBlock);
    for (;;) {
      uint64_t end = 0;
      bool done = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return abandoned_ || done_ || written_ - hashed_ >= kBlock; });
        if (abandoned_) return;
        end = written_;
        done = done_;
      }
      while (hashed_ < end) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - hashed_));
        const ssize_t got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(hashed_));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          failed_ = true;
          return;
        }
        sha_.update(buffer.data(), static_cast<size_t>(got));
        hashed_ += static_cast<uint64_t>(got);
      }
      if (done) return;
    }
  }

  int fd_ = -1;
  Sha256 sha_;
  // Read and written by the thread only, until it is joined.
  uint64_t hashed_ = 0;
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t written_ = 0;
  uint64_t told_ = 0;
  bool done_ = false;
  bool abandoned_ = false;
  std::thread thread_;
};

// One request and its answer.
struct Transfer {
  const PackageDownloadRequest* request = nullptr;
  const DownloadFiles* files = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  const DownloadProgressFn* progress = nullptr;
  CURL* curl = nullptr;

  // The partial download being continued, if any.
  DownloadFiles::File* resume = nullptr;
  uint64_t resume_offset = 0;

  Clock::time_point started = Clock::now();
  Clock::time_point last_data = started;
  Clock::time_point last_progress = started;
  bool headers_done = false;
  bool timed_out = false;
  std::optional<DownloadStop> stopped;

  PackageDownloadOutcome outcome;
  std::optional<std::string> content_length;
  std::optional<std::string> content_range;
  std::optional<uint64_t> limit;  // most bytes this answer may bring
  std::optional<uint64_t> total;  // the file's announced length
  bool writing = false;           // the body goes into a file
  DownloadFiles::File file;
  Sha256 sha;  // the bytes of a partial file kept, until the hasher starts
  // After file: the hasher's thread reads the file until it is joined.
  FileHasher hasher;

  bool success() const { return outcome.status >= 200 && outcome.status < 300; }

  void stop(DownloadStop reason, Failure why = {}) {
    if (stopped) return;
    stopped = reason;
    outcome.message = std::move(why.message);
    outcome.kind = why.kind;
  }

  // The answer's headers are complete: decide where its body goes.
  bool begin_body() {
    headers_done = true;
    // The stall clock runs from the headers: waiting for them is the
    // request time-out's business.
    last_data = Clock::now();
    outcome.content_length = content_length;
    outcome.content_range = content_range;
    if (!success()) return true;
    const bool partial = outcome.status == 206;
    const auto length = decimal(content_length);
    const uint64_t base = partial && resume != nullptr ? resume_offset : 0;
    if (length) total = base + *length;
    // A file larger than the ceiling is refused before a byte of it is
    // written, whatever the user approved.
    if (request->max_bytes > 0 && total && *total > request->max_bytes) {
      outcome.announced_total = *total;
      stop(DownloadStop::TooLarge);
      return false;
    }
    if (request->ask_above_bytes > 0 && total && *total > request->ask_above_bytes) {
      outcome.announced_total = *total;
      stop(DownloadStop::NeedsApproval);
      return false;
    }
    if (request->max_bytes > 0) {
      const uint64_t room = request->max_bytes - std::min(base, request->max_bytes);
      limit = length ? std::min(*length, room) : room;
    } else {
      limit = length;
    }
    if (resume != nullptr) {
      // A partial answer continues the partial file; a whole one starts it over.
      file = std::move(*resume);
      resume = nullptr;
      const uint64_t keep = partial ? resume_offset : 0;
      if (::ftruncate(file.fd.get(), static_cast<off_t>(keep)) != 0 ||
          ::lseek(file.fd.get(), static_cast<off_t>(keep), SEEK_SET) < 0) {
        stop(DownloadStop::WriteFailed, in_context("Failed to open download file: ", last_os_error()));
        return false;
      }
      if (!hash_prefix(keep)) return false;
      outcome.offset = keep;
    } else {
      auto created = files->create(request->file_name);
      if (!created) {
        stop(DownloadStop::WriteFailed, in_context("Failed to open download file: ", created.error()));
        return false;
      }
      file = std::move(*created);
      outcome.offset = 0;
    }
    outcome.path = file.path;
    writing = true;
    hasher.start(file.fd.get(), outcome.offset, std::move(sha));
    // The page hears of the file at once, so that its resume record names
    // it even when the download ends before its first byte.
    last_progress = last_data;
    if (*progress) (*progress)(file.path, outcome.offset, total);
    return true;
  }

  bool hash_prefix(uint64_t bytes) {
    std::vector<unsigned char> buffer(1 << 20);
    uint64_t at = 0;
    while (at < bytes) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), bytes - at));
      const ssize_t got = ::pread(file.fd.get(), buffer.data(), want, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        stop(DownloadStop::WriteFailed, in_context("Failed to read the partial download: ",
                                                   got < 0 ? last_os_error() : Failure("it is shorter than expected")));
        return false;
      }
      sha.update(buffer.data(), static_cast<size_t>(got));
      at += static_cast<uint64_t>(got);
    }
    return true;
  }

  size_t body(const char* data, size_t bytes) {
    last_data = Clock::now();
    if (!success()) {
      const size_t room = kErrorBodyBytes - std::min(kErrorBodyBytes, outcome.error_body.size());
      outcome.error_body.append(data, std::min(room, bytes));
      // What matters of an error answer is its start.
      return outcome.error_body.size() >= kErrorBodyBytes ? CURL_WRITEFUNC_ERROR : bytes;
    }
    if (!writing) return bytes;  // a redirect's body
    if (limit && outcome.received + bytes > *limit) {
      const auto length = decimal(content_length);
      stop(length && outcome.received + bytes > *length ? DownloadStop::LongerThanAnnounced : DownloadStop::TooLarge);
      return CURL_WRITEFUNC_ERROR;
    }
    if (auto written = files::write_all(file.fd.get(), std::string_view(data, bytes)); !written) {
      stop(DownloadStop::WriteFailed, in_context("Failed to append chunk: ", written.error()));
      return CURL_WRITEFUNC_ERROR;
    }
    outcome.received += bytes;
    hasher.written(outcome.offset + outcome.received);
    if (last_data - last_progress >= kProgressEvery) {
      last_progress = last_data;
      if (*progress) (*progress)(file.path, outcome.offset + outcome.received, total);
    }
    return bytes;
  }

  int tick() {
    if (cancelled->load()) {
      stop(DownloadStop::Cancelled, Failure(ErrorKind::Cancelled, "Download cancelled"));
      return 1;
    }
    const auto now = Clock::now();
    if (!headers_done && now - started > request->response_timeout) {
      timed_out = true;
      return 1;
    }
    if (!headers_done) return 0;
    const bool stalled = now - last_data > request->stall_limit;
    if (stalled) stop(DownloadStop::Stalled, Failure(ErrorKind::Stalled, "Download stalled"));
    tell_clock_observer();
    return stalled ? 1 : 0;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line = std::string_view(data, bytes);
  const std::string_view text = trim(line);
  if (line.starts_with("HTTP/")) {
    // A new answer (an interim one came before): start its headers afresh.
    const size_t space = line.find(' ');
    transfer.outcome.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    transfer.content_length.reset();
    transfer.content_range.reset();
    return bytes;
  }
  if (text.empty()) {
    if (transfer.outcome.status >= 100 && transfer.outcome.status < 200) return bytes;
    return transfer.begin_body() ? bytes : 0;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return bytes;
  const std::string name = ascii_lowered(trim(text.substr(0, colon)));
  const std::string value(trim(text.substr(colon + 1)));
  if (name == "content-length") transfer.content_length = value;
  if (name == "content-range") transfer.content_range = value;
  return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  return static_cast<Transfer*>(user)->body(data, size * count);
}

int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return static_cast<Transfer*>(user)->tick(); }

}  // namespace

std::string_view stop_name(DownloadStop stop) {
  switch (stop) {
    case DownloadStop::Completed: return "completed";
    case DownloadStop::ErrorStatus: return "error-status";
    case DownloadStop::NeedsApproval: return "needs-approval";
    case DownloadStop::LongerThanAnnounced: return "longer-than-announced";
    case DownloadStop::TooLarge: return "too-large";
    case DownloadStop::Redirected: return "redirected";
    case DownloadStop::Stalled: return "stalled";
    case DownloadStop::Interrupted: return "interrupted";
    case DownloadStop::WriteFailed: return "write-failed";
    case DownloadStop::Cancelled: return "cancelled";
  }
  return "completed";
}

void set_download_clock_observer(std::function<void()> observer) {
  std::lock_guard lock(clock_observer_mutex);
  clock_observer = std::move(observer);
}

Result<void> check_download_origin(std::string_view url, std::string_view origin) {
  const auto wanted = TRY(url_parts(origin));
  const auto given = TRY(url_parts(url));
  if (given.scheme != wanted.scheme || given.host != wanted.host || given.port != wanted.port) {
    return failf(ErrorKind::Refused, "downloads come only from {}; refused {}", origin, url);
  }
  return {};
}

Result<PackageDownloadOutcome> download_package(const PackageDownloadRequest& request, const DownloadFiles& files,
                                                const std::atomic<bool>& cancelled,
                                                const DownloadProgressFn& progress) {
  const std::string scheme = TRY(url_parts(request.origin)).scheme;
  // The partial download is continued, or, when it cannot be, started over
  // in the same file, so that a package never leaves a second file behind.
  std::optional<DownloadFiles::File> resume;
  uint64_t offset = 0;
  if (!request.resume_path.empty()) {
    auto reopened = files.reopen(request.resume_path);
    struct stat st {};
    if (reopened && ::fstat(reopened->fd.get(), &st) == 0) {
      // A record past the file's end cannot be continued.
      if (static_cast<uint64_t>(st.st_size) >= request.resume_offset) offset = request.resume_offset;
      resume = std::move(*reopened);
    }
  }

  std::string url = request.url;
  for (long hop = 0;; ++hop) {
    TRY(check_download_origin(url, request.origin));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return fail(ErrorKind::Network, "could not start a download");
    Transfer transfer;
    transfer.request = &request;
    transfer.files = &files;
    transfer.cancelled = &cancelled;
    transfer.progress = &progress;
    transfer.curl = curl.get();
    if (resume) {
      transfer.resume = &*resume;
      transfer.resume_offset = offset;
    }

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    const auto add_header = [&](const std::string& line) {
      headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    if (!request.token.empty()) add_header("Authorization: Bearer " + request.token);
    if (resume && offset > 0) add_header(fmt::format("Range: bytes={}-", offset));

    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, scheme.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.response_timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &on_tick);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl.get());

    PackageDownloadOutcome& outcome = transfer.outcome;
    const auto remove_file = [&] {
      if (!transfer.writing) return;
      ::unlink(transfer.file.path.c_str());
      outcome.path.clear();
    };
    const auto size_now = [&] {
      struct stat st {};
      if (transfer.writing && ::fstat(transfer.file.fd.get(), &st) == 0) {
        outcome.file_size = static_cast<uint64_t>(st.st_size);
      }
    };

    if (transfer.stopped) {
      outcome.stop = *transfer.stopped;
      switch (outcome.stop) {
        case DownloadStop::LongerThanAnnounced:
        case DownloadStop::TooLarge:
          remove_file();
          // A partial file refused before it was taken up goes too: its
          // download can never be finished.
          if (transfer.resume != nullptr) ::unlink(transfer.resume->path.c_str());
          break;
        default: size_now();
      }
      return outcome;
    }
    if (!transfer.headers_done) {
      if (transfer.timed_out) {
        return failf(ErrorKind::Network, "Request timed out after {} ms", request.response_timeout.count());
      }
      return fail(ErrorKind::Network, code == CURLE_OK ? std::string("no answer") : curl_easy_strerror(code));
    }
    if (!transfer.success()) {
      if (outcome.status >= 300 && outcome.status < 400) {
        char* location = nullptr;
        curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
        if (location != nullptr && check_download_origin(location, request.origin) && hop < kMaxRedirects) {
          url = location;
          continue;
        }
        outcome.stop = DownloadStop::Redirected;
        outcome.message = location != nullptr ? std::string(location) : std::string();
        return outcome;
      }
      // Nothing lies past the recorded offset (the file was finished after
      // its record was written, or the package changed): start over.
      if (outcome.status == 416 && resume && offset > 0) {
        offset = 0;
        continue;
      }
      // An error body cut at its start is still an answer.
      outcome.stop = DownloadStop::ErrorStatus;
      return outcome;
    }
    if (code != CURLE_OK) {
      outcome.stop = DownloadStop::Interrupted;
      outcome.message = curl_easy_strerror(code);
      outcome.kind = ErrorKind::Network;
      size_now();
      return outcome;
    }
    const auto digest = transfer.hasher.finish(outcome.offset + outcome.received);
    size_now();
    if (digest) {
      outcome.sha256 = *digest;
      if (files.hashed) files.hashed(outcome.path, transfer.file.fd.get(), *digest);
    }
    if (progress) progress(outcome.path, outcome.file_size, transfer.total);
    outcome.stop = DownloadStop::Completed;
    return outcome;
  }
}

}  // namespace ivra::desktop

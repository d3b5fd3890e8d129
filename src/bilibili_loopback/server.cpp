#include "bilibili_loopback/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "bilibili_loopback/loopback_inner.h"

namespace ivra::bilibili_loopback {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef IVRA_LOOPBACK_REQUEST_LOG
constexpr bool kNoteRequests = true;
#else
constexpr bool kNoteRequests = false;
#endif

void note_request(const RequestHead& head, uint16_t status) {
  if constexpr (kNoteRequests) std::fprintf(stderr, "%s\n", request_log_line(head, status).c_str());
}

void append_printable(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte <= 0x7E && c != '\\') {
      out += c;
    } else {
      out += fmt::format("\\x{:02x}", byte);
    }
  }
}

constexpr size_t kReadPiece = 1024;

enum class HeadRead { Complete, Failed };

// Reads until the head's terminator. The deadline counts from the accept, so
// a client that drips a byte now and then cannot hold the connection longer
// than a silent one.
HeadRead read_head(int fd, std::string& buffer, Clock::time_point deadline) {
  char piece[kReadPiece];
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return HeadRead::Failed;
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return HeadRead::Failed;
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HeadRead::Failed;
    buffer.append(piece, static_cast<size_t>(n));
    if (buffer.find("\r\n\r\n") != std::string::npos) return HeadRead::Complete;
    if (buffer.size() > MAX_REQUEST_HEAD_BYTES) return HeadRead::Failed;
  }
}

void set_socket_timeout(int fd, int option, int seconds) {
  timeval tv{.tv_sec = seconds, .tv_usec = 0};
  static_cast<void>(::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv));
}

// accept(2) errors that do not pass: the listener itself is unusable. Every
// other error (a connection aborted before it was taken, running out of file
// descriptors or memory, the network errors Linux hands on from the new
// socket) passes, and accepting goes on after a pause.
bool is_lasting_accept_error(int error) {
  return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EFAULT;
}

// The connections held at once. Only the accept loop takes slots; each
// connection thread gives its slot back once its connection is closed.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(size_t limit) : limit_(limit) {}

  // Waits at most `wait` for a free slot.
  bool wait_for_free(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return freed_.wait_for(lock, wait, [&] { return held_ < limit_; });
  }

  // Takes a slot that wait_for_free saw free.
  void take() {
    std::lock_guard lock(mutex_);
    if (++held_ == limit_) full_since_ = Clock::now();
  }

  void give_back() {
    {
      std::lock_guard lock(mutex_);
      --held_;
    }
    freed_.notify_one();
  }

  // How long every slot has been held with none coming free.
  Clock::duration full_for() {
    std::lock_guard lock(mutex_);
    return held_ < limit_ ? Clock::duration::zero() : Clock::now() - full_since_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  const size_t limit_;
  size_t held_ = 0;
  Clock::time_point full_since_;
};

class SlotHold {
 public:
  explicit SlotHold(std::shared_ptr<ConnectionSlots> slots) : slots_(std::move(slots)) { slots_->take(); }
  SlotHold(SlotHold&& other) noexcept = default;
  SlotHold& operator=(SlotHold&&) = delete;
  ~SlotHold() {
    if (slots_) slots_->give_back();
  }

 private:
  std::shared_ptr<ConnectionSlots> slots_;
};

struct HeldConnection {
  // Declared first so that it is given back after the connection is closed.
  SlotHold slot;
  UniqueFd connection;
};

// While every slot is held by a peer that has stopped making progress, the
// connections waiting behind them would wait without end; they are closed.
void close_waiting_connections(int listener) {
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ::close(fd);
    std::fprintf(stderr, "[bilibili-loopback] %zu connections open; closed a new connection\n", MAX_CONNECTIONS);
  }
}

}  // namespace

std::string error_reply(uint16_t status, std::string_view reason) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n{}",
      status, reason, reason.size(), reason);
}

std::string range_error_reply(uint64_t total) {
  return fmt::format(
      "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{}\r\nContent-Length: 0\r\n"
      "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n",
      total);
}

std::string media_reply_head(bool partial, std::string_view content_type, uint64_t body_length, ByteRange range,
                             uint64_t total) {
  std::string head = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n"
      "Access-Control-Allow-Origin: *\r\nCross-Origin-Resource-Policy: cross-origin\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n",
      partial ? "206 Partial Content" : "200 OK", content_type, body_length);
  if (partial) head += fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.start, range.end, total);
  head += "\r\n";
  return head;
}

std::string request_log_line(const RequestHead& head, uint16_t status) {
  std::string line = "[bilibili-loopback] request ";
  append_printable(line, head.method);
  line += ' ';
  append_printable(line, head.path);
  line += " range=";
  if (head.range) {
    append_printable(line, *head.range);
  } else {
    line += '-';
  }
  line += fmt::format(" status={}", status);
  return line;
}

const std::string_view PREFLIGHT_REPLY =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Range\r\n"
    "Access-Control-Max-Age: 600\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n"
    "\r\n";

void handle_connection(UniqueFd connection, std::shared_ptr<Inner> inner, Clock::time_point accepted_at) {
  const int fd = connection.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) static_cast<void>(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
  set_socket_timeout(fd, SO_RCVTIMEO, 3);
  set_socket_timeout(fd, SO_SNDTIMEO, 10);

  auto reply = [fd](std::string_view text) { static_cast<void>(files::send_all(fd, text)); };

  std::string buffer;
  if (read_head(fd, buffer, accepted_at + HEAD_DEADLINE) != HeadRead::Complete || !is_valid_utf8(buffer)) {
    reply(error_reply(400, "Bad Request"));
    return;
  }
  const RequestHead head = parse_request_head(buffer);
  if (head.method == "OPTIONS") {
    note_request(head, 204);
    reply(PREFLIGHT_REPLY);
    return;
  }
  if (head.method != "GET" && head.method != "HEAD") {
    note_request(head, 405);
    reply(error_reply(405, "Method Not Allowed"));
    return;
  }
  if (!tokens_match(presented_token(head.query), inner->token)) {
    note_request(head, 403);
    reply(error_reply(403, "Forbidden"));
    return;
  }
  constexpr std::string_view kPrefix = "/media/";
  const std::string_view path = head.path;
  std::optional<std::string> id;
  if (path.starts_with(kPrefix)) id = extract_bvid(path.substr(kPrefix.size()));
  // Exactly one id after the prefix, and nothing else.
  if (!id || path.substr(kPrefix.size()) != *id) {
    note_request(head, 404);
    reply(error_reply(404, "Not Found"));
    return;
  }

  std::optional<CachedMedia> media;
  const bool available = inner->cache.with([&](MediaCache& cache) { media = cache.get(*id); });
  if (!available || !media) {
    note_request(head, 404);
    reply(error_reply(404, "Video Not Prepared"));
    return;
  }

  const std::vector<char>& bytes = *media->bytes;
  const uint64_t total = bytes.size();
  bool partial = false;
  ByteRange range{0, total == 0 ? 0 : total - 1};
  if (head.range) {
    const auto parsed = parse_range(*head.range, total);
    if (!parsed) {
      note_request(head, 416);
      reply(range_error_reply(total));
      return;
    }
    partial = true;
    range = *parsed;
  }
  const uint64_t body_length = total == 0 ? 0 : range.end - range.start + 1;
  const bool with_body = head.method != "HEAD" && body_length > 0;
  note_request(head, partial ? 206 : 200);

  // A head followed by a body waits to leave in the body's first packet.
  if (auto written = files::send_all(fd, media_reply_head(partial, media->content_type, body_length, range, total),
                                 with_body ? MSG_MORE : 0);
      !written) {
    std::fprintf(stderr, "[bilibili-loopback] failed to write response headers: %s\n", written.error().message.c_str());
    return;
  }
  // The body goes to the kernel in one write: on loopback, fewer and larger
  // sends cost less per byte than pieces of 64 KiB.
  if (with_body) {
    if (auto written = files::send_all(fd, std::string_view(bytes.data() + range.start, body_length)); !written) {
      std::fprintf(stderr, "[bilibili-loopback] %s: failed to write range %llu-%llu: %s\n",
                   escape_controls(*id).c_str(), static_cast<unsigned long long>(range.start),
                   static_cast<unsigned long long>(range.end), written.error().message.c_str());
      return;
    }
  }
  static_cast<void>(::shutdown(fd, SHUT_WR));
}

void serve(UniqueFd listener, std::shared_ptr<Inner> inner) {
  auto slots = std::make_shared<ConnectionSlots>(MAX_CONNECTIONS);
  while (!inner->stop.load(std::memory_order_acquire)) {
    if (!slots->wait_for_free(std::chrono::milliseconds(25))) {
      if (slots->full_for() >= FULL_STALL_LIMIT) close_waiting_connections(listener.get());
      continue;
    }
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      const auto accepted_at = Clock::now();
      auto held = std::make_shared<HeldConnection>(HeldConnection{SlotHold(slots), UniqueFd(fd)});
      // A connection whose thread cannot be made is closed and forgotten.
      static_cast<void>(spawn_named_thread("ivra-video-req", [held, inner, accepted_at]() mutable {
        handle_connection(std::move(held->connection), std::move(inner), accepted_at);
      }));
      continue;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      // Wait at most 25 ms for the next connection, so that the stop flag is
      // seen promptly while a new connection is taken at once.
      pollfd pending{.fd = listener.get(), .events = POLLIN, .revents = 0};
      static_cast<void>(::poll(&pending, 1, 25));
      continue;
    }
    const bool stopping = inner->stop.load(std::memory_order_acquire);
    if (!stopping) std::fprintf(stderr, "[bilibili-loopback] accept failed: %s\n", os_error_text(error).c_str());
    if (stopping || is_lasting_accept_error(error)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<void> spawn_named_thread(const char* name, std::function<void()> body) {
  struct Start {
    std::string name;
    std::function<void()> body;
  };
  auto start = std::make_unique<Start>(Start{std::string(name).substr(0, 15), std::move(body)});
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return fail(os_error(rc));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<Start> s(static_cast<Start*>(arg));
        pthread_setname_np(pthread_self(), s->name.c_str());
        s->body();
        return nullptr;
      },
      start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error(rc));
  static_cast<void>(start.release());
  return {};
}

}  // namespace ivra::bilibili_loopback

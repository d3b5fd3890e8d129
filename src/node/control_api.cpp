#include "node/control_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "node/control_api_peer.h"
#include "node/fuscript.h"
#include "node/global_hotkey.h"
#include "node/logger.h"
#include "node/node_toggle.h"
#include "node/paths.h"
#include "node/script_text.h"
#include "node/scripts.h"
#include "node/service.h"

namespace ivra::node::control_api {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTag = "sd_api";
constexpr auto kHeadTime = std::chrono::seconds(3);
constexpr timeval kWriteTime{.tv_sec = 10, .tv_usec = 0};
// A refusal is written from the listener thread, which must not wait on it.
constexpr timeval kRefusalWriteTime{.tv_sec = 0, .tv_usec = 100000};
constexpr std::string_view kTokenName = "api_token";

void log(NodeToggle& nt, std::string_view message) { logger::log(nt, kTag, message); }

std::string_view reason(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 502: return "Bad Gateway";
    default: return "OK";
  }
}

bool token_ok(NodeToggle& nt, const Request& request) {
  const auto given = presented_token(request);
  bool ok = false;
  if (given) {
    const auto expected = ensure_token(nt);
    ok = expected && tokens_equal(*given, *expected);
  }
  if (!ok) log(nt, "unauthorized request (bad/missing token)");
  return ok;
}

Result<std::string> run_group_with_fuscript(NodeToggle& nt, const GroupFull& group, bool new_state) {
  std::vector<Toggle> toggles;
  for (const auto& pair : group.to_toggles()) toggles.push_back(TRY(validate_toggle(pair)));
  const std::string script = group.batch ? build_batch_global_lua(toggles, new_state) : build_batch_lua(toggles, new_state);
  return call_fuscript(nt, script);
}

bool resolve_connected_with_fuscript(NodeToggle& nt) {
  return get_fuscript_path(nt) && call_fuscript(nt, "print(1)").has_value();
}

struct Reply {
  std::uint16_t status;
  std::string body;
};

Reply toggle_route(NodeToggle& nt, const Request& request) {
  if (!nt.ENABLED.load(std::memory_order_relaxed)) {
    log(nt, "toggle rejected: master switch OFF");
    return {403, R"({"error":"master switch off"})"};
  }
  const auto id = extract_query_param(request.target);
  if (!id || id->empty()) return {400, R"({"error":"missing group"})"};
  std::lock_guard lock(nt.api_route_lock);
  const auto group = get_group(nt, *id);
  if (!group) return {404, R"({"error":"group not found"})"};
  const bool new_state = !group->enabled;
  std::uint32_t count = 0;
  if (!group->to_toggles().empty()) {
    const auto& scripts = nt.api_scripts;
    auto output =
        scripts.run_group ? scripts.run_group(*group, new_state) : run_group_with_fuscript(nt, *group, new_state);
    if (!output) {
      // The nodes did not switch: the group keeps its state and the client
      // learns why.
      log(nt, fmt::format("toggle group={} -> failed: {}", *id, output.error()));
      return {502, to_compact(Json{{"error", output.error().message}})};
    }
    if (!parse_u32_decimal(trim(*output), count)) count = 0;
  }
  update_group_enabled(nt, *id, new_state);
  log(nt, fmt::format("toggle group={} -> enabled={} ok={}", *id, new_state, count));
  return {200, to_compact(Json{{"enabled", new_state}, {"group", *id}, {"ok", count}})};
}

Reply state_route(NodeToggle& nt) {
  Json groups = Json::array();
  for (const auto& group : get_groups(nt)) groups.push_back(to_json_value(group));
  const auto& scripts = nt.api_scripts;
  const bool connected = scripts.resolve_connected ? scripts.resolve_connected() : resolve_connected_with_fuscript(nt);
  return {200, to_compact(Json{{"groups", std::move(groups)}, {"resolve_connected", connected}, {"version", 1}})};
}

Reply route(NodeToggle& nt, const Request& request) {
  const RouteChoice choice = choose_route(request);
  if (choice.needs_token && !token_ok(nt, request)) return {401, R"({"error":"unauthorized"})"};
  switch (choice.route) {
    case Route::Legacy: {
      if (const auto hotkey = legacy_hotkey(request)) {
        std::lock_guard lock(nt.api_route_lock);
        global_hotkey::dispatch_legacy_hotkey_with_guard(nt, *hotkey);
      }
      return {200, R"({"ok":true})"};
    }
    case Route::NotFound: return {404, R"({"error":"not found"})"};
    case Route::Ping: return {200, R"({"ok":true})"};
    case Route::Token: {
      const auto token = ensure_token(nt);
      if (!token) {
        log(nt, "unauthorized request (bad/missing token)");
        return {401, R"({"error":"unauthorized"})"};
      }
      return {200, to_compact(Json{{"token", *token}})};
    }
    case Route::State: return state_route(nt);
    case Route::Toggle: return toggle_route(nt, request);
    case Route::MethodNotAllowed: break;
  }
  return {405, R"({"error":"method not allowed"})"};
}

enum class HeadEnd { Whole, Closed, TimedOut, TooLarge, Failed };
struct ReceivedHead {
  std::string bytes;
  HeadEnd end;
};

// Reads until the head is complete, the client stops sending, the deadline
// passes or the head outgrows its limit. Bytes that came with the head's
// last segment are kept; nothing after them is read.
ReceivedHead receive_head(int fd, Clock::time_point deadline) {
  ReceivedHead head{.bytes = {}, .end = HeadEnd::Failed};
  char buffer[4096];
  std::size_t judged = 0;
  for (;;) {
    switch (head_state(head.bytes, judged)) {
      case HeadState::Complete: head.end = HeadEnd::Whole; return head;
      case HeadState::TooLarge: head.end = HeadEnd::TooLarge; return head;
      case HeadState::Incomplete: break;
    }
    judged = head.bytes.size();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      head.end = HeadEnd::TimedOut;
      return head;
    }
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return head;
    if (ready == 0) continue;
    const std::size_t room = std::min(sizeof buffer, MAX_REQUEST_HEAD_BYTES - head.bytes.size());
    const ssize_t n = ::recv(fd, buffer, room, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return head;
    if (n == 0) {
      head.end = HeadEnd::Closed;
      return head;
    }
    head.bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// Whether the program at the other end runs as this user; when that cannot
// be told, it does not.
bool peer_allowed(NodeToggle& nt, int fd) {
  const auto same_user = peer_is_this_user(fd);
  if (!same_user) log(nt, fmt::format("cannot tell the user of a connection: {}", same_user.error()));
  return same_user && *same_user;
}

// The connection's peer has been found to be this user before it got here.
Reply answer(NodeToggle& nt, int fd, Clock::time_point accepted) {
  const auto deadline = accepted + kHeadTime;
  const ReceivedHead head = receive_head(fd, deadline);
  if (head.bytes.empty()) return {400, R"({"error":"empty request"})"};
  switch (head.end) {
    case HeadEnd::Whole:
    case HeadEnd::Closed: break;  // the client sent all it will
    case HeadEnd::TooLarge: return {431, R"({"error":"request head too large"})"};
    case HeadEnd::TimedOut:
    case HeadEnd::Failed: return {400, R"({"error":"incomplete request"})"};
  }
  const Request request = parse_request(head.bytes);
  if (from_web_page(request, port(nt))) return {403, R"({"error":"forbidden"})"};
  return route(nt, request);
}

// Counts a connection as open for as long as its thread serves it. The count
// falls under the lock that stop_http_server waits on, so that the object
// outlives every connection's last use of it.
class OpenConnection {
 public:
  explicit OpenConnection(NodeToggle& nt) : nt_(nt) {}
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
  ~OpenConnection() {
    std::lock_guard lock(nt_.api_drained_lock);
    nt_.api_open_connections.fetch_sub(1);
    nt_.api_drained.notify_all();
  }

 private:
  NodeToggle& nt_;
};

void answer_connection(NodeToggle& nt, UniqueFd connection, Clock::time_point accepted) {
  const Reply reply = answer(nt, connection.get(), accepted);
  (void)respond_json(std::move(connection), reply.status, reply.body);
}

void serve_connection(NodeToggle* nt, UniqueFd connection, Clock::time_point accepted) {
  const OpenConnection counted(*nt);
  ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &kWriteTime, sizeof kWriteTime);
  // One request that fails in an unexpected way must not end the server;
  // its connection is closed on the way out.
  try {
    answer_connection(*nt, std::move(connection), accepted);
  } catch (const std::exception& error) {
    log(*nt, fmt::format("request failed: {}", error.what()));
  }
}

// Another user's connections, answered with a refusal on the listener
// thread and half-closed. Each is kept a moment before it is closed, so that
// a request still on its way does not reset the connection before the
// client has read the refusal; none takes a slot or has its request read.
class RefusedConnections {
 public:
  void add(UniqueFd connection, Clock::time_point now) {
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &kRefusalWriteTime, sizeof kRefusalWriteTime);
    constexpr std::string_view body = R"({"error":"forbidden"})";
    const std::string reply = fmt::format(
        "HTTP/1.1 403 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        reason(403), body.size(), body);
    (void)files::send_all(connection.get(), reply, MSG_DONTWAIT);
    ::shutdown(connection.get(), SHUT_WR);
    if (held_.size() >= kMaxHeld) close_first();
    held_.emplace_back(std::move(connection), now + kLinger);
  }

  void close_due(Clock::time_point now) {
    while (!held_.empty() && held_.front().second <= now) close_first();
  }

  // How long the listener may wait before the next one is due; -1 for ever.
  int wait_ms(Clock::time_point now) const {
    if (held_.empty()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(held_.front().second - now).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 1000));
  }

 private:
  static constexpr auto kLinger = std::chrono::milliseconds(250);
  static constexpr std::size_t kMaxHeld = 64;

  void close_first() {
    // What the client sent is discarded unread, so that closing does not
    // reset the connection.
    char sink[4096];
    while (::recv(held_.front().first.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    held_.pop_front();
  }

  std::deque<std::pair<UniqueFd, Clock::time_point>> held_;
};

// Whether the listener has a connection waiting, or false when the time ran
// out; nothing when the wake pipe says to stop.
std::optional<bool> wait_for_connection(int listener, int wake, int timeout_ms) {
  pollfd fds[2] = {{.fd = listener, .events = POLLIN, .revents = 0}, {.fd = wake, .events = POLLIN, .revents = 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;  // accept then reports what is wrong
    if (fds[1].revents != 0) return std::nullopt;
    return ready > 0;
  }
}

void serve(NodeToggle* nt, UniqueFd listener) {
  RefusedConnections refused;
  for (;;) {
    const auto waited = wait_for_connection(listener.get(), nt->api_wake_read.get(), refused.wait_ms(Clock::now()));
    if (!waited) return;
    refused.close_due(Clock::now());
    if (!*waited) continue;
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory the pending connection stays queued;
      // a short pause keeps the loop from spinning until some are free.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    const auto accepted = Clock::now();
    UniqueFd connection(fd);
    // Another user's connection is answered at once, before it takes one of
    // the slots or anything of it is read, so that reconnecting cannot keep
    // the API from this user.
    if (!peer_allowed(*nt, connection.get())) {
      refused.add(std::move(connection), accepted);
      continue;
    }
    if (nt->api_open_connections.load() >= kMaxConnections) {
      log(*nt, fmt::format("connection closed: {} connections already open", kMaxConnections));
      continue;
    }
    nt->api_open_connections.fetch_add(1);
    try {
      std::thread(serve_connection, nt, std::move(connection), accepted).detach();
    } catch (const std::system_error& error) {
      nt->api_open_connections.fetch_sub(1);
      log(*nt, fmt::format("connection closed: {}", error.what()));
    }
  }
}

std::string new_token() {
  unsigned char random[32];
  if (::getentropy(random, sizeof random) != 0) return {};
  // URL-safe alphabet without padding: 32 bytes give 43 characters.
  std::string token = base64_encode(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  while (!token.empty() && token.back() == '=') token.pop_back();
  for (char& c : token) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return token;
}

// The token the file holds; nothing when no usable token file of this user
// is there. Opening never follows a link at the name and never waits on a
// pipe or device planted there.
Result<std::optional<std::string>> read_stored_token(const std::string& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    // Nothing at the name, or a link or socket in place of a file.
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return std::nullopt;
    return fail(last_os_error());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != files::kSecretMode) {
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error());
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.size() < 16) return std::nullopt;
  return std::string(trimmed);
}

// Writes the token to a fresh sibling and renames it over the token file, so
// that the name always holds either the old file or the whole new one.
Result<void> store_token(const std::string& dir, std::string_view token) {
  std::string temp = dir + "/" + std::string(kTokenName) + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  bool renamed = false;
  const auto attempt = [&]() -> Result<void> {
    if (::fchmod(fd.get(), files::kSecretMode) != 0) return fail(last_os_error());
    TRY(files::write_all(fd.get(), token));
    TRY(files::flush_fd(fd.get()));
    if (::rename(temp.c_str(), (dir + "/" + std::string(kTokenName)).c_str()) != 0) return fail(last_os_error());
    renamed = true;
    return files::flush_dir(dir);
  };
  auto result = attempt();
  if (!renamed) ::unlink(temp.c_str());
  return result;
}

}  // namespace

std::uint16_t port(NodeToggle& nt) { return nt.api_port.load(); }
bool is_serving(NodeToggle& nt) { return nt.api_serving.load(); }
std::size_t open_connections(NodeToggle& nt) { return nt.api_open_connections.load(); }

Result<std::string> ensure_token(NodeToggle& nt) {
  std::lock_guard lock(nt.api_token_lock);
  const std::string dir = paths::app_support_dir();
  const auto stored = read_stored_token(dir + "/" + std::string(kTokenName));
  if (!stored) {
    log(nt, fmt::format("cannot read {}: {}", kTokenName, stored.error()));
    return fail(stored.error());
  }
  if (*stored) return **stored;
  std::string token = new_token();
  if (token.empty()) {
    log(nt, fmt::format("token generation failed: {}", last_os_error()));
    return fail("token generation failed");
  }
  (void)files::create_dir_all(dir);
  (void)store_token(dir, token);
  log(nt, "token generated & persisted");
  return token;
}

Result<void> respond_json(UniqueFd connection, std::uint16_t status, std::string_view body) {
  const std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", status,
      reason(status), body.size());
  // A client that went away gives an error, never SIGPIPE.
  Result<void> written = files::send_all(connection.get(), head);
  if (written) written = files::send_all(connection.get(), body);
  ::shutdown(connection.get(), SHUT_WR);
  // Discard what the client already sent beyond the request we read, so that
  // closing does not reset the connection before the client reads the reply.
  char sink[4096];
  while (::recv(connection.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  return written;
}

void handle_http_request(NodeToggle& nt, UniqueFd connection) {
  answer_connection(nt, std::move(connection), Clock::now());
}

bool start_http_server(NodeToggle& nt) {
  if (nt.api_serving.load()) return true;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port(nt));
  if (::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr) != 1) {
    log(nt, "HTTP server: invalid address");
    return false;
  }
  UniqueFd listener;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Failure error;
    if (!fd) {
      error = last_os_error();
    } else {
      const int one = 1;
      ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd.get(), 128) == 0) {
        listener = std::move(fd);
        break;
      }
      error = last_os_error();
    }
    log(nt, fmt::format("HTTP server bind attempt {} failed: {}, retrying...", attempt, error));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!listener) {
    log(nt, "HTTP server bind failed after 3 attempts");
    return false;
  }
  if (port(nt) == 0) {
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
      nt.api_port.store(ntohs(bound.sin_port));
    }
  }
  log(nt, fmt::format("HTTP server listening on 127.0.0.1:{}", port(nt)));
  // A connection that goes away between the poll and the accept must not
  // leave the listener blocked where it cannot be told to stop.
  ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
  int wake[2];
  if (::pipe(wake) != 0 || ::fcntl(wake[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(wake[1], F_SETFD, FD_CLOEXEC) != 0) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  nt.api_wake_read.reset(wake[0]);
  nt.api_wake_write.reset(wake[1]);
  try {
    nt.api_listener = std::thread(serve, &nt, std::move(listener));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  nt.api_serving.store(true);
  return true;
}

void stop_http_server(NodeToggle& nt) {
  if (nt.api_listener.joinable()) {
    const char stop = 0;
    while (::write(nt.api_wake_write.get(), &stop, 1) < 0 && errno == EINTR) {
    }
    nt.api_listener.join();
  }
  nt.api_wake_read.reset();
  nt.api_wake_write.reset();
  nt.api_serving.store(false);
  std::unique_lock lock(nt.api_drained_lock);
  nt.api_drained.wait(lock, [&] { return nt.api_open_connections.load() == 0; });
}

}  // namespace ivra::node::control_api

#include "node/control_api.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "node/script_text.h"
#include "base/json.h"
#include "base/text.h"
#include "node/fuscript.h"
#include "node/global_hotkey.h"
#include "node/logger.h"
#include "node/node_toggle.h"
#include "node/paths.h"
#include "node/scripts.h"

namespace ivra::node::control_api {
namespace {

constexpr std::string_view kTag = "sd_api";
constexpr std::size_t kRequestLimit = 4096;

std::atomic<std::uint16_t> g_port{kDefaultPort};
std::atomic<bool> g_serving{false};
std::mutex g_seam_mutex;
ScriptSeam g_seam;

void log(std::string_view message) { logger::log(kTag, message); }

std::string_view reason(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 502: return "Bad Gateway";
    default: return "OK";
  }
}

bool token_ok(const Request& request) {
  const auto given = presented_token(request);
  bool ok = false;
  if (given) {
    const std::string expected = ensure_token();
    ok = !expected.empty() && tokens_equal(*given, expected);
  }
  if (!ok) log("unauthorized request (bad/missing token)");
  return ok;
}

void legacy_route(const Request& request) {
  if (const auto hotkey = legacy_hotkey(request)) global_hotkey::imp::dispatch_legacy_hotkey_with_guard(*hotkey);
}

ScriptSeam seam() {
  std::lock_guard lock(g_seam_mutex);
  return g_seam;
}

Result<std::string> run_group_with_fuscript(const GroupFull& group, bool new_state) {
  std::vector<Toggle> toggles;
  for (const auto& pair : group.to_toggles()) toggles.push_back(TRY(validate_toggle(pair)));
  const std::string script = group.batch ? build_batch_global_lua(toggles, new_state) : build_batch_lua(toggles, new_state);
  return call_fuscript(script);
}

bool resolve_connected_with_fuscript() { return get_fuscript_path() && call_fuscript("print(1)").has_value(); }

void reply(UniqueFd connection, std::uint16_t status, std::string_view body) {
  (void)respond_json(std::move(connection), status, body);
}

void toggle_route(UniqueFd connection, const Request& request) {
  if (!global_hotkey::ENABLED.load(std::memory_order_relaxed)) {
    log("toggle rejected: master switch OFF");
    return reply(std::move(connection), 403, R"({"error":"master switch off"})");
  }
  const auto id = extract_query_param(request.target);
  if (!id || id->empty()) return reply(std::move(connection), 400, R"({"error":"missing group"})");
  const auto group = get_group(*id);
  if (!group) return reply(std::move(connection), 404, R"({"error":"group not found"})");
  const bool new_state = !group->enabled;
  std::uint32_t count = 0;
  if (!group->to_toggles().empty()) {
    auto current = seam();
    auto output = current.run_group ? current.run_group(*group, new_state) : run_group_with_fuscript(*group, new_state);
    if (!output) {
      // The nodes did not switch: the group keeps its state and the client
      // learns why.
      log(fmt::format("toggle group={} -> failed: {}", *id, output.error()));
      return reply(std::move(connection), 502, to_compact(Json{{"error", output.error()}}));
    }
    count = parse_decimal_u32(trim(*output)).value_or(0);
  }
  update_group_enabled(*id, new_state);
  log(fmt::format("toggle group={} -> enabled={} ok={}", *id, new_state, count));
  reply(std::move(connection), 200, to_compact(Json{{"enabled", new_state}, {"group", *id}, {"ok", count}}));
}

void state_route(UniqueFd connection) {
  Json groups = Json::array();
  for (const auto& group : get_groups()) groups.push_back(to_json_value(group));
  auto current = seam();
  const bool connected = current.resolve_connected ? current.resolve_connected() : resolve_connected_with_fuscript();
  reply(std::move(connection), 200,
        to_compact(Json{{"groups", std::move(groups)}, {"resolve_connected", connected}, {"version", 1}}));
}

void set_timeouts(int fd) {
  const timeval read_limit{.tv_sec = 3, .tv_usec = 0};
  const timeval write_limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
}

void serve(UniqueFd listener) {
  for (;;) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    set_timeouts(fd);
    // One request that fails in an unexpected way must not end the listener;
    // its connection is closed on the way out.
    try {
      handle_http_request(UniqueFd(fd));
    } catch (const std::exception& error) {
      log(fmt::format("request failed: {}", error.what()));
    }
  }
}

}  // namespace

std::uint16_t port() { return g_port.load(); }
bool is_serving() { return g_serving.load(); }
void set_port_for_testing(std::uint16_t value) { g_port.store(value); }
void set_script_seam_for_testing(ScriptSeam value) {
  std::lock_guard lock(g_seam_mutex);
  g_seam = std::move(value);
}

std::string ensure_token() {
  const std::string file = paths::app_support_dir() + "/api_token";
  if (auto text = files::read_file(file); text && is_valid_utf8(*text)) {
    const std::string_view trimmed = trim_unicode(*text);
    if (trimmed.size() >= 16) return std::string(trimmed);
  }
  unsigned char random[32];
  if (::getentropy(random, sizeof random) != 0) {
    log(fmt::format("token generation failed: {}", last_os_error()));
    return {};
  }
  // URL-safe alphabet without padding: 32 bytes give 43 characters.
  std::string token = base64_encode(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  while (!token.empty() && token.back() == '=') token.pop_back();
  for (char& c : token) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  (void)files::create_dir_all(paths::app_support_dir());
  // A fresh file, so that it is made with mode 0600 whatever the old one had.
  ::unlink(file.c_str());
  (void)files::write_file_exclusive(file, token, files::kSecretMode);
  log("token generated & persisted");
  return token;
}

Result<void> respond_json(UniqueFd connection, std::uint16_t status, std::string_view body) {
  const std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", status,
      reason(status), body.size());
  Result<void> written = files::write_all(connection.get(), head);
  if (written) written = files::write_all(connection.get(), body);
  ::shutdown(connection.get(), SHUT_WR);
  // Discard what the client already sent beyond the request we read, so that
  // closing does not reset the connection before the client reads the reply.
  char sink[4096];
  while (::recv(connection.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  return written;
}

void handle_http_request(UniqueFd connection) {
  std::vector<char> buffer(kRequestLimit, 0);
  ssize_t n;
  do {
    n = ::recv(connection.get(), buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return reply(std::move(connection), 400, R"({"error":"empty request"})");
  const Request request = parse_request(std::string_view(buffer.data(), static_cast<std::size_t>(n)));

  if (from_web_page(request, port())) return reply(std::move(connection), 403, R"({"error":"forbidden"})");

  if (request.path == "/") {
    if (request.text.find("hk=") == std::string::npos) return reply(std::move(connection), 404, R"({"error":"not found"})");
    legacy_route(request);
    return reply(std::move(connection), 200, R"({"ok":true})");
  }
  if (!request.path.starts_with("/api/")) return reply(std::move(connection), 404, R"({"error":"not found"})");
  if (request.path != "/api/token" && !token_ok(request)) {
    return reply(std::move(connection), 401, R"({"error":"unauthorized"})");
  }
  if (request.method == "GET" && request.path == "/api/ping") return reply(std::move(connection), 200, R"({"ok":true})");
  if (request.method == "GET" && request.path == "/api/token") {
    const std::string token = ensure_token();
    if (token.empty()) return reply(std::move(connection), 401, R"({"error":"unauthorized"})");
    return reply(std::move(connection), 200, to_compact(Json{{"token", token}}));
  }
  if (request.method == "GET" && request.path == "/api/state") return state_route(std::move(connection));
  if (request.method == "POST" && request.path == "/api/toggle") return toggle_route(std::move(connection), request);
  reply(std::move(connection), 405, R"({"error":"method not allowed"})");
}

bool start_http_server() {
  if (g_serving.load()) return true;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port());
  if (::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr) != 1) {
    log("HTTP server: invalid address");
    return false;
  }
  UniqueFd listener;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    std::string error;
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
    log(fmt::format("HTTP server bind attempt {} failed: {}, retrying...", attempt, error));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!listener) {
    log("HTTP server bind failed after 3 attempts");
    return false;
  }
  if (port() == 0) {
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &len) == 0) g_port.store(ntohs(bound.sin_port));
  }
  log(fmt::format("HTTP server listening on 127.0.0.1:{}", port()));
  try {
    std::thread(serve, std::move(listener)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  g_serving.store(true);
  return true;
}

}  // namespace ivra::node::control_api

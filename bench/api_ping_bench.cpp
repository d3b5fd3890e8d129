// Latency of GET /api/ping on the local control API: 1,000 sequential
// requests, each on its own connection as controllers make them, with and
// without idle clients holding connections open; printed beside the loopback
// round trip of a bare TCP echo measured in the same run. Every reply must
// be a 200; any other answer ends the benchmark with an error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "node/paths.h"
#include "node/control_api.h"
#include "node/service.h"
#include "platform/paths.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequests = 1000;
constexpr int kIdleClients = 5;
constexpr double kIdleGoalMicros = 50000;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_api_ping: %s\n", what);
  std::exit(1);
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) fail(std::strerror(errno));
  return fd;
}

// One connection: send the bytes, read to the end, close; the whole reply.
std::string round_trip(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) fail(std::strerror(errno));
  std::string reply;
  char buffer[1024];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

// expected is what the reply must begin with.
std::vector<double> measure(std::uint16_t port, const std::string& request, const std::string& expected) {
  std::vector<double> micros;
  micros.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    const auto start = Clock::now();
    const std::string reply = round_trip(port, request);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!reply.starts_with(expected)) {
      std::fprintf(stderr, "bench_api_ping: request %d answered \"%s\"\n", i + 1, reply.substr(0, 60).c_str());
      std::exit(1);
    }
  }
  return micros;
}

// The largest figure, after printing the row.
double report(const char* label, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  std::printf("%-34s p50 %9.1f us   p99 %9.1f us   max %11.1f us\n", label, at(0.50), at(0.99), micros.back());
  return micros.back();
}

// A bare echo server: reads once, writes the bytes back, closes.
std::uint16_t start_echo() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 128) != 0) {
    fail("the echo server did not start");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread([listener] {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) (void)::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      ::close(fd);
    }
  }).detach();
  return ntohs(addr.sin_port);
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ivra-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  ivra::platform::paths::set_roots_for_testing({.home = pattern});
  const std::string token = "bench-token-0123456789";
  (void)ivra::files::create_dir_all(ivra::node::paths::app_support_dir());
  if (!ivra::files::write_file(ivra::node::paths::app_support_dir() + "/api_token", token, ivra::files::kSecretMode)) {
    fail("cannot write the token file");
  }

  ivra::node::NodeToggle node_toggle({.port = 0});
  if (!ivra::node::control_api::start_http_server(node_toggle)) fail("the control API did not start");
  const std::uint16_t api = ivra::node::control_api::port(node_toggle);
  const std::string ping = "GET /api/ping HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  const std::uint16_t echo = start_echo();

  const std::string ok = "HTTP/1.1 200 OK\r\n";
  (void)measure(api, ping, ok);  // warm-up, and a check that the token is taken
  std::printf("%d sequential requests, one connection each\n", kRequests);
  report("TCP echo (loopback round trip)", measure(echo, ping, ping));
  report("/api/ping", measure(api, ping, ok));
  // Clients that connect and send nothing keep their connections for the
  // head's time limit; the requests after them must not wait for it.
  std::vector<int> idle;
  for (int i = 0; i < kIdleClients; ++i) idle.push_back(connect_to(api));
  const double idle_max = report("/api/ping, 5 idle clients open", measure(api, ping, ok));
  for (const int fd : idle) ::close(fd);
  std::filesystem::remove_all(pattern);
  const bool met = idle_max < kIdleGoalMicros;
  std::printf("goal: max with idle clients open < %.0f ms: %s (%.1f ms)\n", kIdleGoalMicros / 1000, met ? "met" : "NOT met",
              idle_max / 1000);
  return met ? 0 : 1;
}

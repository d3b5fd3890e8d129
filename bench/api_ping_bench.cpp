// Latency of GET /api/ping on the local control API: 1,000 sequential
// requests, each on its own connection as controllers make them, with and
// without an idle client holding a connection open first; printed beside the
// loopback round trip of a bare TCP echo measured in the same run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "node/paths.h"
#include "node/control_api.h"
#include "platform/paths.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequests = 1000;

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// One connection: send the bytes, read to the end, close.
void round_trip(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) std::abort();
  char buffer[1024];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(fd);
}

std::vector<double> measure(std::uint16_t port, const std::string& request) {
  std::vector<double> micros;
  micros.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    const auto start = Clock::now();
    round_trip(port, request);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return micros;
}

void report(const char* label, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  std::printf("%-34s p50 %9.1f us   p99 %9.1f us   max %11.1f us\n", label, at(0.50), at(0.99), micros.back());
}

// A bare echo server: reads once, writes the bytes back, closes.
std::uint16_t start_echo() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 128) != 0) {
    std::abort();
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
  (void)ivra::files::write_file(ivra::node::paths::app_support_dir() + "/api_token", token);

  ivra::node::control_api::set_port_for_testing(0);
  if (!ivra::node::control_api::start_http_server()) return 1;
  const std::uint16_t api = ivra::node::control_api::port();
  const std::string ping = "GET /api/ping HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  const std::uint16_t echo = start_echo();

  round_trip(api, ping);  // warm-up
  std::printf("%d sequential requests, one connection each\n", kRequests);
  report("TCP echo (loopback round trip)", measure(echo, ping));
  report("/api/ping", measure(api, ping));
  const int idle = connect_to(api);  // sends nothing; the read time-out frees the listener
  report("/api/ping, idle client first", measure(api, ping));
  ::close(idle);
  std::filesystem::remove_all(pattern);
  return 0;
}

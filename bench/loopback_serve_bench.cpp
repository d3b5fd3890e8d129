// Serving a cached 32 MiB video from the loopback server, to one client and
// to 8 concurrent clients, against nginx serving the same file from a tmpfs
// on loopback in the same run. Run it through bench/loopback_vs_nginx.sh,
// which sets nginx up.
//
//   bench_loopback_serve FILE NGINX_PORT NGINX_PATH

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bilibili_loopback/loopback.h"
#include "bilibili_loopback/loopback_inner.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fetches target once on a fresh connection; returns the bytes received
// (head included), or 0 on failure.
size_t fetch(uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return 0;
  }
  static thread_local std::vector<char> buffer(1 << 20);
  size_t total = 0;
  while (true) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  ::close(fd);
  return total;
}

// Bytes per second over `rounds` fetches on each of `clients` connections at once.
double measure(uint16_t port, const std::string& target, int clients, int rounds, size_t expected_body) {
  std::vector<std::thread> threads;
  std::vector<size_t> received(static_cast<size_t>(clients), 0);
  bool short_reply = false;
  const auto began = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int r = 0; r < rounds; ++r) {
        const size_t n = fetch(port, target);
        if (n < expected_body) short_reply = true;
        received[static_cast<size_t>(c)] += n;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  if (short_reply) {
    std::fprintf(stderr, "a reply from port %u was short\n", port);
    std::exit(1);
  }
  size_t total = 0;
  for (size_t n : received) total += n;
  return static_cast<double>(total) / seconds;
}

// The clients run in a process of their own, as the web view's would, so that
// the scheduler treats both servers alike.
std::string self;

double throughput(uint16_t port, const std::string& target, int clients, int rounds, size_t expected_body) {
  const std::string command = self + " --fetch " + std::to_string(port) + " '" + target + "' " +
                              std::to_string(clients) + " " + std::to_string(rounds) + " " +
                              std::to_string(expected_body);
  FILE* child = ::popen(command.c_str(), "r");
  double rate = 0;
  if (!child || std::fscanf(child, "%lf", &rate) != 1 || ::pclose(child) != 0) {
    std::fprintf(stderr, "measuring port %u failed\n", port);
    std::exit(1);
  }
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ivra::bilibili_loopback;
  self = argv[0];
  if (argc == 7 && std::string_view(argv[1]) == "--fetch") {
    std::printf("%f\n", measure(static_cast<uint16_t>(std::stoi(argv[2])), argv[3], std::stoi(argv[4]),
                                std::stoi(argv[5]), std::stoul(argv[6])));
    return 0;
  }
  if (argc != 4) {
    std::fputs("usage: bench_loopback_serve FILE NGINX_PORT NGINX_PATH\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> video((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t size = video.size();
  const auto nginx_port = static_cast<uint16_t>(std::stoi(argv[2]));
  const std::string nginx_target = argv[3];

  auto started = BilibiliLoopback::start();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  BilibiliLoopback loopback = std::move(*started);
  const std::string id = "BV1benchmark";
  static_cast<void>(
      loopback.inner()->cache.with([&](MediaCache& cache) { cache.insert(id, std::move(video), "video/mp4"); }));
  const std::string target = "/media/" + id + "?token=" + loopback.token();

  // Warm both up once.
  throughput(loopback.port(), target, 1, 2, size);
  throughput(nginx_port, nginx_target, 1, 2, size);

  // Trials alternate between the two servers and the best of each counts, so
  // that a busy machine penalises both alike.
  constexpr int kTrials = 5;
  std::printf("serving a %zu-byte video, best of %d trials, GB/s (10^9 bytes per second)\n", size, kTrials);
  std::printf("%-14s %10s %10s %8s\n", "clients", "loopback", "nginx", "ratio");
  bool goals_met = true;
  for (const auto& [clients, rounds, goal] : {std::tuple{1, 12, 0.8}, std::tuple{8, 4, 1.0}}) {
    double ours = 0;
    double theirs = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      ours = std::max(ours, throughput(loopback.port(), target, clients, rounds, size));
      theirs = std::max(theirs, throughput(nginx_port, nginx_target, clients, rounds, size));
    }
    const double ratio = ours / theirs;
    std::printf("%-14d %10.2f %10.2f %7.2fx\n", clients, ours / 1e9, theirs / 1e9, ratio);
    if (ratio < goal || (clients == 1 && ours < 1e9)) goals_met = false;
  }
  std::printf("goal (one client at least 0.8x nginx and 1 GB/s, eight at least 1.0x): %s\n",
              goals_met ? "met" : "NOT met");
  loopback.shutdown();
  return 0;
}

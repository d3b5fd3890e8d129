#pragma once
// A small HTTP server on 127.0.0.1 for tests that download: one request per
// connection, answered from a table of paths, or written by the test itself
// when a reply needs more than a fixed body (an endless or a stalled one).

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ivra::testing {

// Sends all bytes; false once the peer has gone.
inline bool send_all(int client, std::string_view bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t put = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return false;
    sent += static_cast<size_t>(put);
  }
  return true;
}

class LocalServer {
 public:
  struct Reply {
    std::string head_extra;  // further header lines, each ending "\r\n"
    std::string body;
    int status = 200;
    bool announce_length = true;
    // Writes the whole answer itself instead (given the connection and the
    // request's head).
    std::function<void(int client, const std::string& request)> write;
  };

  LocalServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    for (auto& writer : writers_) writer.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }
  void set(std::string path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[std::move(path)] = std::move(reply);
  }
  // The heads of the requests served so far.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool stopping() const { return stopping_; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      const size_t start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      Reply reply{.body = "missing", .status = 404};
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
      }
      if (reply.write) {
        // Written on a thread of its own, so that an endless answer does not
        // hold up the next request.
        writers_.emplace_back([client, request, write = reply.write] {
          write(client, request);
          ::close(client);
        });
        continue;
      }
      std::string out = fmt::format("HTTP/1.1 {} X\r\nConnection: close\r\n{}", reply.status, reply.head_extra);
      if (reply.announce_length) out += fmt::format("Content-Length: {}\r\n", reply.body.size());
      out += "\r\n" + reply.body;
      send_all(client, out);
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
  std::vector<std::thread> writers_;
  std::thread thread_;
};

}  // namespace ivra::testing

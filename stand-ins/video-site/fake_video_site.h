#pragma once
// A stand-in for the video site: its player API (page list and play URL) and
// a media host that serves byte ranges, over HTTPS on 127.0.0.1 with a
// certificate made for the occasion. Every request is recorded, and any path
// can be given an answer of the test's own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ivra::stand_ins {

struct SiteCertificate {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// Writes a self-signed certificate (and its key) for the DNS names and
// 127.0.0.1 into dir.
SiteCertificate make_site_certificate(const std::filesystem::path& dir, const std::vector<std::string>& dns_names);

struct FakeRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Adds "Content-Length" from the body.
  bool add_length = true;
};

struct FakeVideo {
  uint64_t cid = 0;
  std::string media;
  std::string content_type = "video/mp4";
};

class FakeVideoSite {
 public:
  // The host names the site answers for (all on one port).
  static constexpr std::string_view kApiHost = "api.video.test";
  static constexpr std::string_view kMediaHost = "upos-1.vidcdn.test";
  static constexpr std::string_view kCdnDomain = "vidcdn.test";
  static constexpr std::string_view kSiteOrigin = "https://www.video.test";

  // Listens on the given port of 127.0.0.1, or on one the system chooses.
  explicit FakeVideoSite(const SiteCertificate& certificate, uint16_t port = 0);
  ~FakeVideoSite();
  FakeVideoSite(const FakeVideoSite&) = delete;
  FakeVideoSite& operator=(const FakeVideoSite&) = delete;

  uint16_t port() const { return port_; }
  std::string api_origin() const;
  // Where the play-URL answer sends the player for a video.
  std::string media_url(std::string_view bvid) const;
  // curl "host:port:address" pins for every host name of the site.
  std::vector<std::string> resolve_entries() const;

  void add_video(std::string bvid, FakeVideo video);
  // Answers requests for exactly this path with the handler instead.
  void set_handler(std::string path, std::function<FakeReply(const FakeRequest&)> handler);

  std::vector<FakeRequest> requests() const;
  size_t count(std::string_view path_prefix) const;

  // A media answer: 200 with everything, or 206 for one "bytes=" range.
  static FakeReply serve_bytes(const FakeRequest& request, const std::string& bytes, const std::string& content_type);

 private:
  void accept_loop();
  void serve_connection(int fd);
  FakeReply answer(const FakeRequest& request);

  void* ssl_ctx_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::map<std::string, FakeVideo> videos_;
  std::map<std::string, std::function<FakeReply(const FakeRequest&)>> handlers_;
  std::vector<FakeRequest> log_;
  std::vector<std::thread> connections_;
};

}  // namespace ivra::stand_ins

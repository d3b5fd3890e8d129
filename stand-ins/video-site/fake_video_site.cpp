#include "fake_video_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace ivra::stand_ins {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

[[noreturn]] void die(const std::string& what) {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error(what + ": " + buf);
}

void write_pem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w"), std::fclose);
  if (!file || write(file.get()) != 1) die("cannot write " + path.string());
}

std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

FakeReply json_reply(std::string body) {
  return FakeReply{
      .status = 200, .reason = "OK", .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

}  // namespace

SiteCertificate make_site_certificate(const std::filesystem::path& dir, const std::vector<std::string>& dns_names) {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) die("EVP_EC_gen");
  std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("video site stand-in"),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  std::string alt = "IP:127.0.0.1";
  for (const auto& dns : dns_names) alt += ",DNS:" + dns;
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : std::vector<std::pair<int, std::string>>{
           {NID_subject_alt_name, alt}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) die("X509V3_EXT_conf_nid");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) die("X509_sign");
  SiteCertificate out{dir / "site-cert.pem", dir / "site-key.pem"};
  write_pem(out.cert_file, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  write_pem(out.key_file,
            [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return out;
}

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::nullopt;
}

FakeVideoSite::FakeVideoSite(const SiteCertificate& certificate, uint16_t port) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) die("SSL_CTX_new");
  ssl_ctx_ = ctx;
  if (SSL_CTX_use_certificate_file(ctx, certificate.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, certificate.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    die("loading the site certificate");
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  const int reuse = 1;
  if (listener_ >= 0) ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen for the video site stand-in on port " + std::to_string(port) + ": " +
                             std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeVideoSite::~FakeVideoSite() {
  stopping_ = true;
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string FakeVideoSite::api_origin() const {
  return "https://" + std::string(kApiHost) + ":" + std::to_string(port_);
}

std::string FakeVideoSite::media_url(std::string_view bvid) const {
  return "https://" + std::string(kMediaHost) + ":" + std::to_string(port_) + "/upgcxcode/" + std::string(bvid) +
         ".mp4?deadline=1&upsig=abc";
}

std::vector<std::string> FakeVideoSite::resolve_entries() const {
  std::vector<std::string> out;
  for (auto host : {kApiHost, kMediaHost, kCdnDomain}) {
    out.push_back(std::string(host) + ":" + std::to_string(port_) + ":127.0.0.1");
  }
  return out;
}

void FakeVideoSite::add_video(std::string bvid, FakeVideo video) {
  std::lock_guard lock(mutex_);
  videos_[std::move(bvid)] = std::move(video);
}

void FakeVideoSite::set_handler(std::string path, std::function<FakeReply(const FakeRequest&)> handler) {
  std::lock_guard lock(mutex_);
  handlers_[std::move(path)] = std::move(handler);
}

std::vector<FakeRequest> FakeVideoSite::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

size_t FakeVideoSite::count(std::string_view path_prefix) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& r : log_) n += r.path.starts_with(path_prefix) ? 1 : 0;
  return n;
}

FakeReply FakeVideoSite::serve_bytes(const FakeRequest& request, const std::string& bytes,
                                     const std::string& content_type) {
  FakeReply reply{.status = 200, .reason = "OK", .headers = {{"Content-Type", content_type}}, .body = bytes};
  const auto range = request.header("Range");
  if (!range || !range->starts_with("bytes=")) return reply;
  const std::string wanted = range->substr(6);
  const size_t dash = wanted.find('-');
  if (dash == std::string::npos || bytes.empty()) return reply;
  const uint64_t start = std::stoull(wanted.substr(0, dash));
  uint64_t end = dash + 1 < wanted.size() ? std::stoull(wanted.substr(dash + 1)) : bytes.size() - 1;
  if (end >= bytes.size()) end = bytes.size() - 1;
  if (start > end) {
    return FakeReply{.status = 416,
                     .reason = "Range Not Satisfiable",
                     .headers = {{"Content-Range", "bytes */" + std::to_string(bytes.size())}}};
  }
  reply.status = 206;
  reply.reason = "Partial Content";
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                  std::to_string(bytes.size()));
  reply.body = bytes.substr(start, end - start + 1);
  return reply;
}

FakeReply FakeVideoSite::answer(const FakeRequest& request) {
  std::function<FakeReply(const FakeRequest&)> handler;
  std::optional<FakeVideo> video;
  const std::string bvid = query_value(request.query, "bvid");
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    if (auto it = handlers_.find(request.path); it != handlers_.end()) handler = it->second;
    std::string key = bvid;
    if (request.path.starts_with("/upgcxcode/")) key = request.path.substr(11, 12);
    if (auto it = videos_.find(key); it != videos_.end()) video = it->second;
  }
  if (handler) return handler(request);
  if (request.path == "/x/player/pagelist") {
    if (!video) return json_reply(R"({"code":-404,"message":"nothing found","data":null})");
    return json_reply(R"({"code":0,"message":"0","data":[{"cid":)" + std::to_string(video->cid) +
                      R"(,"page":1,"part":"P1"}]})");
  }
  if (request.path == "/x/player/playurl") {
    if (!video) return json_reply(R"({"code":-404,"message":"nothing found"})");
    return json_reply(R"({"code":0,"data":{"quality":32,"durl":[{"order":1,"url":")" + media_url(bvid) + R"("}]}})");
  }
  if (request.path.starts_with("/upgcxcode/") && video) return serve_bytes(request, video->media, video->content_type);
  return FakeReply{.status = 404, .reason = "Not Found", .headers = {}, .body = "not found"};
}

void FakeVideoSite::accept_loop() {
  while (!stopping_) {
    pollfd p{.fd = listener_, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

void FakeVideoSite::serve_connection(int fd) {
  // A client that hangs up early (as a probe does) must not end the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  timeval tv{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  std::string head;
  if (SSL_accept(ssl) == 1) {
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    FakeRequest request;
    const size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t q = target.find('?');
    request.path = target.substr(0, q);
    if (q != std::string::npos) request.query = target.substr(q + 1);
    for (size_t at = line_end + 2; at < head.size();) {
      const size_t end = head.find("\r\n", at);
      const std::string h = head.substr(at, end - at);
      if (h.empty()) break;
      const size_t colon = h.find(':');
      if (colon != std::string::npos) {
        size_t v = colon + 1;
        while (v < h.size() && h[v] == ' ') ++v;
        request.headers.emplace_back(h.substr(0, colon), h.substr(v));
      }
      at = end + 2;
    }
    const FakeReply reply = answer(request);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (reply.add_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (request.method != "HEAD") out += reply.body;
    for (size_t at = 0; at < out.size();) {
      const int n = SSL_write(ssl, out.data() + at, static_cast<int>(std::min<size_t>(out.size() - at, 1 << 20)));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace ivra::stand_ins

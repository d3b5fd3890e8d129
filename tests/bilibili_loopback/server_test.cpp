#include "bilibili_loopback/server.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "bilibili_loopback/loopback.h"
#include "loopback_test_support.h"

namespace ivra::bilibili_loopback {
namespace {

using namespace testing;

constexpr const char* kId = "BV1xx411c7mD";

TEST(ParseRange, ServesOneSatisfiableRange) {
  struct Case {
    const char* value;
    uint64_t total;
    std::optional<ByteRange> expected;
  };
  const Case cases[] = {
      {"bytes=0-", 1000, ByteRange{0, 999}},
      {"bytes=500-2000", 1000, ByteRange{500, 999}},
      {"bytes=-200", 1000, ByteRange{800, 999}},
      {"bytes=-5000", 1000, ByteRange{0, 999}},
      {"bytes=999-999", 1000, ByteRange{999, 999}},
      {"bytes=+5-", 1000, ByteRange{5, 999}},
      {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5-4", 1000, std::nullopt},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=0-1,5-6", 1000, std::nullopt},
      {"Bytes=0-1", 1000, std::nullopt},
      {"bytes= 0-1", 1000, std::nullopt},
      {"bytes=abc", 1000, std::nullopt},
      {"bytes=0-1 ", 1000, std::nullopt},
      {"bytes=-+5", 1000, ByteRange{995, 999}},
      {"bytes=--5", 1000, std::nullopt},
      {"bytes=18446744073709551616-", 1000, std::nullopt},
      {"", 1000, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = parse_range(c.value, c.total);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->start, c.expected->start);
      EXPECT_EQ(got->end, c.expected->end);
    }
  }
}

TEST(ExtractBvid, FindsTheIdAtTheFirstBV) {
  struct Case {
    const char* text;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"https://www.bilibili.com/video/BV1xx411c7mD/", "BV1xx411c7mD"},
      {"https://www.bilibili.com/video/BV1xx411c7mD?p=1", "BV1xx411c7mD"},
      {"BV1xx411c7mD", "BV1xx411c7mD"},
      {"https://b23.tv/BV1xx411c7mDextra", "BV1xx411c7mD"},
      {"https://www.bilibili.com/video/BV1xx411c7m/", std::nullopt},
      {"https://x/BV123456789/BV1xx411c7mD", std::nullopt},
      {"https://www.bilibili.com/video/bv1xx411c7mD", std::nullopt},
      {"https://x/BV1xx41\xC3\xA9"
       "1c7mD",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_bvid(c.text), c.id);
  }
}

class LoopbackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = BilibiliLoopback::start();
    ASSERT_TRUE(started) << started.error();
    loopback_.emplace(std::move(*started));
  }
  void TearDown() override {
    if (loopback_) loopback_->shutdown();
  }

  uint16_t port() const { return loopback_->port(); }
  std::string get(std::string_view target, std::string_view extra_headers = "", std::string_view method = "GET") {
    return exchange(port(), fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}\r\n", method, target, extra_headers));
  }
  std::string media_target(std::string_view id = kId) const {
    return fmt::format("/media/{}?token={}", id, loopback_->token());
  }

  std::optional<BilibiliLoopback> loopback_;
};

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string body_of(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

TEST_F(LoopbackServer, MediaRepliesAreExactForWholeAndPartialBodies) {
  const std::string video = patterned_bytes(1000);
  put_video(*loopback_, kId, video);
  EXPECT_EQ(get(media_target()),
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1000\r\nAccept-Ranges: bytes\r\n"
            "Access-Control-Allow-Origin: *\r\nCross-Origin-Resource-Policy: cross-origin\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n" +
                video);
  EXPECT_EQ(get(media_target(), "Range: bytes=500-2000\r\n"),
            "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 500\r\n"
            "Accept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\n"
            "Cross-Origin-Resource-Policy: cross-origin\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Content-Range: bytes 500-999/1000\r\n\r\n" +
                video.substr(500));
  EXPECT_EQ(get(media_target(), "Range: bytes=5-4\r\n"),
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nContent-Length: 0\r\n"
            "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n");
}

TEST_F(LoopbackServer, RangeHeaderLines) {
  const std::string video = patterned_bytes(1000);
  put_video(*loopback_, kId, video);
  struct Case {
    const char* headers;
    const char* status;
    std::string body;
  };
  const Case cases[] = {
      {"", "HTTP/1.1 200 OK", video},
      {"Range: bytes=0-\r\n", "HTTP/1.1 206 Partial Content", video},
      {"Range: bytes=-200\r\n", "HTTP/1.1 206 Partial Content", video.substr(800)},
      {"range: bytes=999-999\r\n", "HTTP/1.1 206 Partial Content", video.substr(999)},
      {"RANGE:\t bytes=0-1 \r\n", "HTTP/1.1 206 Partial Content", video.substr(0, 2)},
      {"Range: bytes=1-2\r\nRange: bytes=3-4\r\n", "HTTP/1.1 206 Partial Content", video.substr(1, 2)},
      {"Range : bytes=1-2\r\n", "HTTP/1.1 200 OK", video},
      {"X-Range: bytes=1-2\r\n", "HTTP/1.1 200 OK", video},
      {"Range: bytes=1000-\r\n", "HTTP/1.1 416 Range Not Satisfiable", ""},
      {"Range: bytes=0-1,5-6\r\n", "HTTP/1.1 416 Range Not Satisfiable", ""},
      {"Range:\r\n", "HTTP/1.1 416 Range Not Satisfiable", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string reply = get(media_target(), c.headers);
    EXPECT_EQ(status_line(reply), c.status);
    EXPECT_EQ(body_of(reply), c.body);
  }
}

TEST_F(LoopbackServer, EmptyVideoAndHead) {
  put_video(*loopback_, kId, "", "video/webm");
  const std::string empty = get(media_target());
  EXPECT_EQ(status_line(empty), "HTTP/1.1 200 OK");
  EXPECT_NE(empty.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_NE(empty.find("Content-Type: video/webm\r\n"), std::string::npos);
  EXPECT_EQ(body_of(empty), "");
  EXPECT_NE(
      get(media_target(), "Range: bytes=0-\r\n").find("416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\n"),
      std::string::npos);

  put_video(*loopback_, kId, patterned_bytes(1000));
  // HEAD gives the would-be head and no body, then ends the stream as a GET does.
  const std::string head = get(media_target(), "Range: bytes=10-19\r\n", "HEAD");
  EXPECT_EQ(status_line(head), "HTTP/1.1 206 Partial Content");
  EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-Range: bytes 10-19/1000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(head), "");
}

TEST_F(LoopbackServer, TokenIsTestedBeforePathBeforeCache) {
  put_video(*loopback_, kId, "abc");
  const std::string& token = loopback_->token();
  struct Case {
    std::string target;
    const char* status;
  };
  const Case cases[] = {
      {fmt::format("/media/{}?token={}", kId, token), "HTTP/1.1 200 OK"},
      {fmt::format("/media/{}?a=1&token={}", kId, token), "HTTP/1.1 403 Forbidden"},
      {fmt::format("/media/{}?flag&token={}", kId, token), "HTTP/1.1 200 OK"},
      {fmt::format("/media/{}?token={}&a=1&b", kId, token), "HTTP/1.1 200 OK"},
      {fmt::format("/media/{}?TOKEN={}", kId, token), "HTTP/1.1 403 Forbidden"},
      {fmt::format("/media/{}", kId), "HTTP/1.1 403 Forbidden"},
      {fmt::format("/media/{}?token=", kId), "HTTP/1.1 403 Forbidden"},
      {fmt::format("/media/{}?token={}0", kId, token), "HTTP/1.1 403 Forbidden"},
      {fmt::format("/media/{}?token={}", kId, token.substr(0, 63) + (token[63] == 'a' ? "b" : "a")),
       "HTTP/1.1 403 Forbidden"},
      {"/elsewhere?token=wrong", "HTTP/1.1 403 Forbidden"},
      {fmt::format("/media/{}/?token={}", kId, token), "HTTP/1.1 404 Not Found"},
      {fmt::format("/media/{}x?token={}", kId, token), "HTTP/1.1 404 Not Found"},
      {fmt::format("/media/x{}?token={}", kId, token), "HTTP/1.1 404 Not Found"},
      {fmt::format("/media/%42V1xx411c7mD?token={}", token), "HTTP/1.1 404 Not Found"},
      {fmt::format("/other/{}?token={}", kId, token), "HTTP/1.1 404 Not Found"},
      {fmt::format("/media/BV1234567890?token={}", token), "HTTP/1.1 404 Video Not Prepared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(status_line(get(c.target)), c.status);
  }
  EXPECT_EQ(get(fmt::format("/media/BV1234567890?token={}", token)),
            "HTTP/1.1 404 Video Not Prepared\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 18\r\n"
            "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\nVideo Not Prepared");
}

TEST_F(LoopbackServer, MethodsAndPreflight) {
  const std::string preflight = get("/anything", "", "OPTIONS");
  EXPECT_EQ(preflight.size(), 213U);
  EXPECT_EQ(preflight, PREFLIGHT_REPLY);
  for (const char* method : {"get", "Get", "POST", "PUT"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(status_line(get(media_target(), "", method)), "HTTP/1.1 405 Method Not Allowed");
  }
  // The request line splits at any run of white space, Unicode's included.
  put_video(*loopback_, kId, "abc");
  EXPECT_EQ(status_line(exchange(port(), "GET\xC2\xA0\xC2\xA0" + media_target() + " HTTP/1.1\r\n\r\n")),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(exchange(port(), "\r\n\r\n")), "HTTP/1.1 405 Method Not Allowed");
}

TEST_F(LoopbackServer, BadHeads) {
  put_video(*loopback_, kId, "abc");
  const std::string request_line = "GET " + media_target() + " HTTP/1.1\r\n";
  auto padded_to = [&](size_t total) {
    // A head of exactly total bytes, ending with the terminator.
    const size_t filler = total - request_line.size() - std::string_view("X-Pad: \r\n\r\n").size();
    return request_line + "X-Pad: " + std::string(filler, 'p') + "\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"over the limit without a terminator", request_line + std::string(16385, 'p'), "HTTP/1.1 400 Bad Request"},
      {"terminator in the read that passes the limit", padded_to(16384 + 1000), "HTTP/1.1 200 OK"},
      {"terminator after that read", padded_to(16384 + 1100), "HTTP/1.1 400 Bad Request"},
      {"invalid UTF-8", "GET " + media_target() + " HTTP/1.1\r\nX: \xFF\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_line(exchange(port(), c.request)), c.status);
  }

  // A client that stops sending before the empty line.
  UniqueFd closing = connect_to(port());
  send_all(closing.get(), request_line);
  ::shutdown(closing.get(), SHUT_WR);
  EXPECT_EQ(status_line(read_to_end(closing.get())), "HTTP/1.1 400 Bad Request");

  // A client that sends nothing is answered after the read time-out.
  UniqueFd silent = connect_to(port());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(status_line(read_to_end(silent.get())), "HTTP/1.1 400 Bad Request");
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2900));
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct CurlReply {
  long status = 0;
  std::string body;
  curl_off_t length = -1;
};

CurlReply curl_fetch(const std::string& url, const char* range, bool head) {
  CurlReply reply;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
  if (range) curl_easy_setopt(easy, CURLOPT_RANGE, range);
  if (head) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.length);
  curl_easy_cleanup(easy);
  return reply;
}

TEST_F(LoopbackServer, PlaysBackToAnHttpClient) {
  const std::string video = patterned_bytes(3 * 1024 * 1024 + 17);
  put_video(*loopback_, kId, video);
  const std::string url = loopback_->media_url(kId);
  const auto whole = curl_fetch(url, nullptr, false);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == video);
  const auto part = curl_fetch(url, "1048576-2097151", false);
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == video.substr(1048576, 1048576));
  const auto head = curl_fetch(url, nullptr, true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.length, static_cast<curl_off_t>(video.size()));
  EXPECT_TRUE(head.body.empty());
}

TEST_F(LoopbackServer, UnavailableCacheAnswersVideoNotPrepared) {
  put_video(*loopback_, kId, "abc");
  break_cache_lock(*loopback_);
  EXPECT_EQ(status_line(get(media_target())), "HTTP/1.1 404 Video Not Prepared");
  auto prepared = loopback_->prepare("https://www.bilibili.com/video/BV1xx411c7mD/");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "video cache is unavailable");
}

TEST_F(LoopbackServer, ResponseInProgressOutlivesEvictionAndShutdown) {
  const std::string video = patterned_bytes(32 * 1024 * 1024);
  put_video(*loopback_, kId, video);
  UniqueFd client = connect_to(port());
  send_all(client.get(), "GET " + media_target() + " HTTP/1.1\r\n\r\n");
  char first[4096];
  const ssize_t got = ::recv(client.get(), first, sizeof first, 0);
  ASSERT_GT(got, 0);
  put_video(*loopback_, "BV9999999999", patterned_bytes(32 * 1024 * 1024));  // evicts the video being sent
  loopback_->shutdown();
  loopback_.reset();
  const std::string reply = std::string(first, static_cast<size_t>(got)) + read_to_end(client.get());
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_TRUE(body_of(reply) == video);
}

TEST_F(LoopbackServer, ClientThatGoesAwayIsOnlyAFailedWrite) {
  put_video(*loopback_, kId, patterned_bytes(32 * 1024 * 1024));
  ::testing::internal::CaptureStderr();
  {
    UniqueFd client = connect_to(port());
    send_all(client.get(), "GET " + media_target() + " HTTP/1.1\r\nRange: bytes=100-\r\n\r\n");
    char first[1024];
    ASSERT_GT(::recv(client.get(), first, sizeof first, 0), 0);
  }
  // The process lives on and serves the next request.
  EXPECT_EQ(status_line(get(media_target(), "Range: bytes=0-0\r\n")), "HTTP/1.1 206 Partial Content");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(fmt::format("[bilibili-loopback] {}: failed to write range 100-33554431: ", kId)),
            std::string::npos)
      << log;
}

TEST_F(LoopbackServer, ShutdownEndsTheListenerAndEmptiesTheCache) {
  put_video(*loopback_, kId, "abc");
  loopback_->shutdown();
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = !connect_to(port());
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused) << "the listener is closed";
  bool cached = true;
  ASSERT_TRUE(loopback_->inner()->cache.with([&](MediaCache& cache) { cached = cache.get(kId).has_value(); }));
  EXPECT_FALSE(cached);
  loopback_.reset();
}

TEST_F(LoopbackServer, PassingAcceptErrorIsLoggedAndServingGoesOn) {
  put_video(*loopback_, kId, "abc");
  // Leave no file descriptor free, so that accepting fails with EMFILE.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_NOFILE, &old_limit);
  ::testing::internal::CaptureStderr();
  rlimit tight = old_limit;
  tight.rlim_cur = static_cast<rlim_t>(client.get() + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  send_all(client.get(), "GET " + media_target() + " HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old_limit), 0);
  const std::string reply = read_to_end(client.get());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_NE(log.find("[bilibili-loopback] accept failed: Too many open files (os error 24)"), std::string::npos) << log;
}

TEST(RequestLogLine, NamesMethodPathRangeAndStatusButNeverTheQuery) {
  struct Case {
    RequestHead head;
    uint16_t status;
    const char* line;
  };
  const Case cases[] = {
      {{"GET", "/media/BV1xx411c7mD", "token=secret", "bytes=0-"},
       206,
       "[bilibili-loopback] request GET /media/BV1xx411c7mD range=bytes=0- status=206"},
      {{"HEAD", "/media/BV1xx411c7mD", "token=secret", std::nullopt},
       200,
       "[bilibili-loopback] request HEAD /media/BV1xx411c7mD range=- status=200"},
      // Whatever the peer sent cannot start a line of its own or pass for another field.
      {{"GET", "/a b\x1b[2J\\", "", "bytes=1-2\x7f"},
       404,
       "[bilibili-loopback] request GET /a\\x20b\\x1b[2J\\x5c range=bytes=1-2\\x7f status=404"},
      {{"GET", "/m\xC3\xA9", "", std::nullopt}, 403, "[bilibili-loopback] request GET /m\\xc3\\xa9 range=- status=403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(request_log_line(c.head, c.status), c.line);
  }
}

TEST_F(LoopbackServer, TestBuildsNoteEachRequestWithoutTheToken) {
#ifndef IVRA_LOOPBACK_REQUEST_LOG
  GTEST_SKIP() << "only test builds (IVRA_AUTOMATION) note requests";
#endif
  put_video(*loopback_, kId, patterned_bytes(1000));
  ::testing::internal::CaptureStderr();
  const std::string partial = get(media_target(), "Range: bytes=10-19\r\n");
  const std::string unsatisfiable = get(media_target(), "Range: bytes=5000-\r\n");
  const std::string forbidden = get(fmt::format("/media/{}?token=wrong", kId));
  const std::string preflight = get("/media/x?token=abc", "", "OPTIONS");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status_line(partial), "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(status_line(unsatisfiable), "HTTP/1.1 416 Range Not Satisfiable");
  EXPECT_EQ(status_line(forbidden), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(log, fmt::format("[bilibili-loopback] request GET /media/{0} range=bytes=10-19 status=206\n"
                             "[bilibili-loopback] request GET /media/{0} range=bytes=5000- status=416\n"
                             "[bilibili-loopback] request GET /media/{0} range=- status=403\n"
                             "[bilibili-loopback] request OPTIONS /media/x range=- status=204\n",
                             kId));
  EXPECT_EQ(log.find(loopback_->token()), std::string::npos);
}

TEST_F(LoopbackServer, HoldsAThousandConcurrentRangeRequests) {
  const std::string video = patterned_bytes(1024 * 1024);
  put_video(*loopback_, kId, video);
  constexpr int kClients = 1000;
  struct Client {
    UniqueFd fd;
    uint64_t start = 0;
    std::string reply;
    bool done = false;
  };
  std::vector<Client> clients(kClients);
  for (int i = 0; i < kClients; ++i) {
    Client& c = clients[i];
    c.fd = connect_to(port());
    ASSERT_TRUE(c.fd) << "client " << i;
    c.start = static_cast<uint64_t>(i) * 1000;
    send_all(c.fd.get(),
             fmt::format("GET {} HTTP/1.1\r\nRange: bytes={}-{}\r\n\r\n", media_target(), c.start, c.start + 4095));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int open = kClients;
  std::vector<pollfd> polls;
  char buf[65536];
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    polls.clear();
    std::vector<int> who;
    for (int i = 0; i < kClients; ++i) {
      if (clients[i].done) continue;
      polls.push_back(pollfd{.fd = clients[i].fd.get(), .events = POLLIN, .revents = 0});
      who.push_back(i);
    }
    if (::poll(polls.data(), polls.size(), 200) <= 0) continue;
    for (size_t k = 0; k < polls.size(); ++k) {
      if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Client& c = clients[who[k]];
      const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
      if (n > 0) {
        c.reply.append(buf, static_cast<size_t>(n));
      } else {
        c.done = true;
        --open;
      }
    }
  }
  ASSERT_EQ(open, 0) << "every reply ended in time";
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    const Client& c = clients[i];
    ASSERT_EQ(status_line(c.reply), "HTTP/1.1 206 Partial Content");
    ASSERT_TRUE(body_of(c.reply) == video.substr(c.start, 4096));
  }
}

}  // namespace
}  // namespace ivra::bilibili_loopback

// Preparation against the video site's stand-in: the real client, the real
// resolution and the real download, over HTTPS with a certificate made here.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "app/command_table.h"
#include "bilibili_loopback/loopback.h"
#include "bilibili_loopback/resolve.h"
#include "bilibili_loopback/video_site.h"
#include "fake_video_site.h"
#include "loopback_test_support.h"
#include "platform/process_runner.h"
#include "support/temp_dir.h"

namespace ivra::bilibili_loopback {
namespace {

using stand_ins::FakeReply;
using stand_ins::FakeRequest;
using stand_ins::FakeVideo;
using stand_ins::FakeVideoSite;
using namespace testing;

constexpr const char* kId = "BV1xx411c7mD";
constexpr const char* kPage = "https://www.video.test/video/BV1xx411c7mD/?spm_id_from=333";
constexpr const char* kMediaPath = "/upgcxcode/BV1xx411c7mD.mp4";

FakeReply json(std::string body) {
  return FakeReply{.status = 200, .reason = "OK", .headers = {{"Content-Type", "application/json"}}, .body = body};
}

class PrepareVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    certificate_ = stand_ins::make_site_certificate(
        dir_.path(), {std::string(FakeVideoSite::kApiHost), std::string(FakeVideoSite::kMediaHost),
                      std::string(FakeVideoSite::kCdnDomain)});
    site_ = std::make_unique<FakeVideoSite>(certificate_);
    set_video_site_for_testing(site_settings());
    video_ = patterned_bytes(100 * 1024 + 3);
    site_->add_video(kId, FakeVideo{.cid = 279786, .media = video_, .content_type = "video/mp4"});
    auto started = BilibiliLoopback::start();
    ASSERT_TRUE(started) << started.error();
    loopback_.emplace(std::move(*started));
  }
  void TearDown() override {
    if (loopback_) loopback_->shutdown();
  }

  VideoSite site_settings() const {
    return VideoSite{.api_origin = site_->api_origin(),
                     .site_origin = std::string(FakeVideoSite::kSiteOrigin),
                     .cdn_domain = std::string(FakeVideoSite::kCdnDomain),
                     .ca_file = certificate_.cert_file.string(),
                     .resolve = site_->resolve_entries()};
  }

  // Answers the play-URL request with this media URL.
  void play_url_is(const std::string& url) {
    site_->set_handler("/x/player/playurl", [url](const FakeRequest&) {
      return json(R"({"code":0,"data":{"durl":[{"url":")" + url + R"("}]}})");
    });
  }

  std::string cached_type() {
    std::string type = "<absent>";
    static_cast<void>(loopback_->inner()->cache.with([&](MediaCache& cache) {
      if (auto m = cache.get(kId)) type = m->content_type;
    }));
    return type;
  }

  ivra::testing::TempDir dir_;
  stand_ins::SiteCertificate certificate_;
  std::unique_ptr<FakeVideoSite> site_;
  std::string video_;
  std::optional<BilibiliLoopback> loopback_;
};

TEST_F(PrepareVideo, ResolvesDownloadsAndServesFromTheCache) {
  ::testing::internal::CaptureStdout();
  const auto url = loopback_->prepare(kPage);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, fmt::format("http://127.0.0.1:{}/media/{}?token={}", loopback_->port(), kId, loopback_->token()));
  EXPECT_EQ(out, fmt::format("[bilibili-loopback] {0}: resolving and prewarming\n"
                             "[bilibili-loopback] {0}: CID 279786 ready ({1} bytes)\n",
                             kId, video_.size()));

  const auto requests = site_->requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[0].path, "/x/player/pagelist");
  EXPECT_EQ(requests[0].query, fmt::format("bvid={}", kId));
  EXPECT_EQ(requests[1].path, "/x/player/playurl");
  EXPECT_EQ(requests[1].query, fmt::format("bvid={}&cid=279786&qn=32&fnval=0&fourk=0", kId));
  for (int i : {0, 1}) {
    EXPECT_EQ(requests[i].header("Referer"), "https://www.video.test/");
    EXPECT_EQ(requests[i].header("Origin"), std::nullopt);
  }
  EXPECT_EQ(requests[2].header("Range"), "bytes=0-0");
  EXPECT_EQ(requests[3].header("Range"), fmt::format("bytes=0-{}", video_.size() - 1));
  for (int i : {2, 3}) {
    EXPECT_EQ(requests[i].path, kMediaPath);
    EXPECT_EQ(requests[i].query, "deadline=1&upsig=abc");
    EXPECT_EQ(requests[i].header("Referer"), "https://www.video.test/");
    EXPECT_EQ(requests[i].header("Origin"), "https://www.video.test");
  }
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("User-Agent"), "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 IVRA/1.0");
  }

  // Plays from the cache with byte ranges.
  const std::string target = url->substr(url->find("/media/"));
  const std::string reply = exchange(loopback_->port(), "GET " + target + " HTTP/1.1\r\nRange: bytes=100-199\r\n\r\n");
  EXPECT_TRUE(reply.ends_with("\r\n\r\n" + video_.substr(100, 100)));

  // A cached video is answered without any request and without output.
  ::testing::internal::CaptureStdout();
  const auto again = loopback_->prepare(kPage);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *url);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(site_->requests().size(), 4U);
}

TEST_F(PrepareVideo, InvalidPageAddressSendsNothing) {
  for (const char* page : {"https://www.video.test/video/BV123456789/", "https://www.video.test/video/bv1xx411c7mD"}) {
    const auto url = loopback_->prepare(page);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "invalid Bilibili video URL");
  }
  EXPECT_TRUE(site_->requests().empty());
}

TEST_F(PrepareVideo, ResolutionReplies) {
  struct Case {
    const char* name;
    const char* path;
    FakeReply reply;
    std::string message;  // a message ending in "..." is matched by its start
  };
  const std::string big(MAX_API_REPLY_BYTES + 1, ' ');
  const Case cases[] = {
      {"pagelist code", "/x/player/pagelist", json(R"({"code":-404,"data":[]})"),
       "Bilibili pagelist returned code -404"},
      {"pagelist without code", "/x/player/pagelist", json(R"({"data":[{"cid":1}]})"),
       "Bilibili pagelist returned code null"},
      {"pagelist float code", "/x/player/pagelist", json(R"({"code":0.0,"data":[{"cid":1}]})"),
       "Bilibili pagelist returned code 0.0"},
      {"pagelist string code", "/x/player/pagelist", json(R"({"code":"0","data":[{"cid":1}]})"),
       "Bilibili pagelist returned code \"0\""},
      {"pagelist empty data", "/x/player/pagelist", json(R"({"code":0,"data":[]})"), "Bilibili CID is unavailable"},
      {"pagelist negative cid", "/x/player/pagelist", json(R"({"code":0,"data":[{"cid":-1}]})"),
       "Bilibili CID is unavailable"},
      {"pagelist text cid", "/x/player/pagelist", json(R"({"code":0,"data":[{"cid":"1"}]})"),
       "Bilibili CID is unavailable"},
      {"pagelist status", "/x/player/pagelist", FakeReply{.status = 503, .reason = "Busy", .headers = {}, .body = "{}"},
       "Bilibili pagelist failed: HTTP status server error (503 Service Unavailable)"},
      {"pagelist not JSON", "/x/player/pagelist", json("<html>"), "invalid Bilibili pagelist response: ..."},
      {"pagelist too large", "/x/player/pagelist", json(R"({"code":0})" + big),
       "invalid Bilibili pagelist response: reply is larger than 1048576 bytes"},
      {"playurl code", "/x/player/playurl", json(R"({"code":-1})"), "Bilibili playurl returned code -1"},
      {"playurl status", "/x/player/playurl",
       FakeReply{.status = 404, .reason = "Not Found", .headers = {}, .body = ""},
       "Bilibili playurl failed: HTTP status client error (404 Not Found)"},
      {"playurl not JSON", "/x/player/playurl", json("{"), "invalid Bilibili playurl response: ..."},
      {"no data", "/x/player/playurl", json(R"({"code":0})"), "Bilibili playback segments are unavailable"},
      {"durl not an array", "/x/player/playurl", json(R"({"code":0,"data":{"durl":{}}})"),
       "Bilibili playback segments are unavailable"},
      {"two segments", "/x/player/playurl", json(R"({"code":0,"data":{"durl":[{"url":"a"},{"url":"b"}]}})"),
       "Hub only supports single-segment Bilibili videos; received 2 segments"},
      {"no segment", "/x/player/playurl", json(R"({"code":0,"data":{"durl":[]}})"),
       "Hub only supports single-segment Bilibili videos; received 0 segments"},
      {"url not text", "/x/player/playurl", json(R"({"code":0,"data":{"durl":[{"url":5}]}})"),
       "Bilibili playback URL is unavailable"},
      {"http media", "/x/player/playurl",
       json(R"({"code":0,"data":{"durl":[{"url":"http://upos-1.vidcdn.test/v.mp4"}]}})"),
       "Bilibili media URL must use HTTPS"},
      {"foreign media host", "/x/player/playurl",
       json(R"({"code":0,"data":{"durl":[{"url":"https://evilvidcdn.test/v.mp4"}]}})"),
       "Bilibili media host is not allowed: evilvidcdn.test"},
      {"unparsable media URL", "/x/player/playurl", json(R"({"code":0,"data":{"durl":[{"url":"no url"}]}})"),
       "invalid media URL: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_->set_handler(c.path, [reply = c.reply](const FakeRequest&) { return reply; });
    const auto url = loopback_->prepare(kPage);
    ASSERT_FALSE(url);
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(url.error().message.starts_with(c.message.substr(0, c.message.size() - 3))) << url.error();
    } else {
      EXPECT_EQ(url.error(), c.message);
    }
    site_->set_handler(c.path, nullptr);
  }
}

TEST_F(PrepareVideo, MediaHostReplies) {
  const std::string n = std::to_string(video_.size());
  auto probe_then_download = [this](FakeReply probe, FakeReply download) {
    site_->set_handler(kMediaPath, [probe, download](const FakeRequest& r) {
      return r.header("Range") == "bytes=0-0" ? probe : download;
    });
  };
  auto ranged = [this](std::string content_type = "video/mp4") {
    return [this, content_type](const FakeRequest& r) { return FakeVideoSite::serve_bytes(r, video_, content_type); };
  };
  const FakeReply whole{.status = 200, .reason = "OK", .headers = {{"Content-Type", "video/mp4"}}, .body = video_};
  FakeReply short_body = whole;
  short_body.body.pop_back();
  FakeReply long_body = whole;
  long_body.body += "!!";
  const FakeReply probe_ok = FakeVideoSite::serve_bytes(
      FakeRequest{.method = "GET", .path = kMediaPath, .query = "", .headers = {{"Range", "bytes=0-0"}}}, video_,
      "video/mp4");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"probe 403",
       [&] { probe_then_download(FakeReply{.status = 403, .reason = "Forbidden", .headers = {}, .body = ""}, whole); },
       "Bilibili CDN rejected video probe with status 403 Forbidden"},
      {"probe 204",
       [&] {
         probe_then_download(
             FakeReply{.status = 204, .reason = "No Content", .headers = {}, .body = "", .add_length = false}, whole);
       },
       "Bilibili CDN rejected video probe with status 204 No Content"},
      {"probe redirect is not followed",
       [&] {
         probe_then_download(FakeReply{.status = 302,
                                       .reason = "Found",
                                       .headers = {{"Location", "https://upos-1.vidcdn.test/other.mp4"}},
                                       .body = ""},
                             whole);
       },
       "Bilibili CDN rejected video probe with status 302 Found"},
      {"probe unknown status",
       [&] { probe_then_download(FakeReply{.status = 599, .reason = "Odd", .headers = {}, .body = ""}, whole); },
       "Bilibili CDN rejected video probe with status 599 <unknown status code>"},
      {"download 304",
       [&] {
         probe_then_download(
             probe_ok,
             FakeReply{.status = 304, .reason = "Not Modified", .headers = {}, .body = "", .add_length = false});
       },
       "Bilibili CDN rejected video download with status 304 Not Modified"},
      {"no size",
       [&] {
         probe_then_download(FakeReply{.status = 200, .reason = "OK", .headers = {}, .body = "", .add_length = false},
                             whole);
       },
       "Bilibili CDN did not report video size"},
      {"size 0",
       [&] {
         probe_then_download(
             FakeReply{
                 .status = 206, .reason = "Partial Content", .headers = {{"Content-Range", "bytes 0-0/0"}}, .body = ""},
             whole);
       },
       "Bilibili video is 0 bytes; Hub limit is 33554432 bytes"},
      {"size over the limit",
       [&] {
         probe_then_download(FakeReply{.status = 206,
                                       .reason = "Partial Content",
                                       .headers = {{"Content-Range", "bytes 0-0/33554433"}},
                                       .body = "x"},
                             whole);
       },
       "Bilibili video is 33554433 bytes; Hub limit is 33554432 bytes"},
      {"body one byte short", [&] { probe_then_download(probe_ok, short_body); },
       "Bilibili video download was incomplete: expected " + n + ", received " + std::to_string(video_.size() - 1)},
      {"body longer", [&] { probe_then_download(probe_ok, long_body); },
       "Bilibili video download was incomplete: expected " + n + ", received " + std::to_string(video_.size() + 1)},
      {"ranged replies succeed", [&] { site_->set_handler(kMediaPath, ranged()); }, ""},
      {"a whole-file 200 download succeeds", [&] { probe_then_download(probe_ok, whole); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto url = loopback_->prepare(kPage);
    if (c.message.empty()) {
      EXPECT_TRUE(url) << url.error();
    } else {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error(), c.message);
      EXPECT_EQ(cached_type(), "<absent>") << "a failure caches nothing";
    }
    loopback_->inner()->cache.with([](MediaCache& cache) { cache.clear(); });
  }
  EXPECT_EQ(site_->count("/other.mp4"), 0U);
}

TEST_F(PrepareVideo, SizeAndContentTypeSources) {
  struct Case {
    const char* name;
    FakeReply probe;
    std::vector<std::pair<std::string, std::string>> download_headers;
    std::string media;
    std::string type;
  };
  const std::string one = "x";
  const Case cases[] = {
      {"size from Content-Length of a 200 probe",
       FakeReply{.status = 200, .reason = "OK", .headers = {{"Content-Type", "video/x-flv"}}, .body = video_},
       {},
       video_,
       "video/x-flv"},
      {"Content-Range of * falls back to Content-Length",
       FakeReply{
           .status = 206, .reason = "Partial Content", .headers = {{"Content-Range", "bytes 0-0/*"}}, .body = "x"},
       {{"Content-Type", "video/webm"}},
       one,
       "video/webm"},
      {"control bytes in the download's type fall back to the probe's",
       FakeReply{.status = 206,
                 .reason = "Partial Content",
                 .headers = {{"Content-Range", "bytes 0-0/1"}, {"Content-Type", "video/ogg"}},
                 .body = "x"},
       {{"Content-Type", "video/\x01mp4"}},
       one,
       "video/ogg"},
      {"a non-ASCII probe type becomes video/mp4",
       FakeReply{.status = 206,
                 .reason = "Partial Content",
                 .headers = {{"Content-Range", "bytes 0-0/1"}, {"Content-Type", "vid\xC3\xA9o/mp4"}},
                 .body = "x"},
       {},
       one,
       "video/mp4"},
      {"an empty type on the download is kept",
       FakeReply{
           .status = 206, .reason = "Partial Content", .headers = {{"Content-Range", "bytes 0-0/1"}}, .body = "x"},
       {{"Content-Type", ""}},
       one,
       ""},
      {"the largest accepted size",
       FakeReply{.status = 206,
                 .reason = "Partial Content",
                 .headers = {{"Content-Range", "bytes 0-0/33554432"}},
                 .body = "x"},
       {},
       std::string(MAX_MEDIA_BYTES, 'v'),
       "video/mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReply download{.status = 200, .reason = "OK", .headers = c.download_headers, .body = c.media};
    // The first media request is the probe (with a one-byte video both ask
    // for the same range).
    auto calls = std::make_shared<int>(0);
    site_->set_handler(kMediaPath, [probe = c.probe, download, calls](const FakeRequest&) {
      return (*calls)++ == 0 ? probe : download;
    });
    const auto url = loopback_->prepare(kPage);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(cached_type(), c.type);
    size_t cached_size = 0;
    loopback_->inner()->cache.with([&](MediaCache& cache) {
      cached_size = cache.get(kId)->bytes->size();
      cache.clear();
    });
    EXPECT_EQ(cached_size, c.media.size());
  }
}

TEST_F(PrepareVideo, TransportFailuresAndUntrustedCertificates) {
  auto settings = site_settings();
  settings.api_origin = "https://api.video.test:1";
  settings.resolve.push_back("api.video.test:1:127.0.0.1");
  set_video_site_for_testing(settings);
  auto closed = BilibiliLoopback::start();
  ASSERT_TRUE(closed);
  auto url = closed->prepare(kPage);
  ASSERT_FALSE(url);
  EXPECT_TRUE(url.error().message.starts_with("failed to resolve Bilibili CID: ")) << url.error();
  closed->shutdown();

  // A certificate the client was not told to trust.
  ivra::testing::TempDir other;
  settings = site_settings();
  settings.ca_file = stand_ins::make_site_certificate(other.path(), {"api.video.test"}).cert_file.string();
  set_video_site_for_testing(settings);
  auto untrusting = BilibiliLoopback::start();
  ASSERT_TRUE(untrusting);
  url = untrusting->prepare(kPage);
  ASSERT_FALSE(url);
  EXPECT_TRUE(url.error().message.starts_with("failed to resolve Bilibili CID: ")) << url.error();
  untrusting->shutdown();
  EXPECT_EQ(site_->count("/x/"), 0U);

  // A media host that is not listening.
  play_url_is("https://upos-1.vidcdn.test:1/v.mp4");
  url = loopback_->prepare(kPage);
  ASSERT_FALSE(url);
  EXPECT_TRUE(url.error().message.starts_with("failed to probe Bilibili video: ")) << url.error();
}

TEST_F(PrepareVideo, MediaHostIsCheckedInLowerCaseAndFetchedAsChecked) {
  play_url_is(fmt::format("HTTPS://VIDCDN.TEST:{}/upgcxcode/{}.mp4", site_->port(), kId));
  const auto url = loopback_->prepare(kPage);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(site_->count(kMediaPath), 2U);
}

TEST_F(PrepareVideo, ConcurrentCallsShareOneDownloadAndFailuresAreNotRemembered) {
  // Hold the page list long enough for the second call to arrive meanwhile.
  std::atomic<bool> failing{true};
  site_->set_handler("/x/player/pagelist", [&](const FakeRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    if (failing) return json(R"({"code":-352})");
    return json(R"({"code":0,"data":[{"cid":7}]})");
  });
  auto both = [&] {
    auto first = std::async(std::launch::async, [&] { return loopback_->prepare(kPage); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto second = std::async(std::launch::async, [&] { return loopback_->prepare(kPage); });
    return std::pair{first.get(), second.get()};
  };
  ::testing::internal::CaptureStdout();
  auto [a, b] = both();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(a.error(), "Bilibili pagelist returned code -352");
  EXPECT_EQ(b.error(), a.error());
  EXPECT_EQ(out, fmt::format("[bilibili-loopback] {}: resolving and prewarming\n", kId));
  EXPECT_EQ(site_->count("/x/player/pagelist"), 1U);
  EXPECT_TRUE(loopback_->inner()->inflight.empty());

  failing = false;
  auto [c, d] = both();
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, *c);
  EXPECT_EQ(site_->count("/x/player/pagelist"), 2U) << "the failure was not remembered";
  EXPECT_EQ(site_->count("/x/player/playurl"), 1U);
  EXPECT_EQ(site_->count(kMediaPath), 2U) << "one probe and one download";
  EXPECT_TRUE(loopback_->inner()->inflight.empty());
}

TEST_F(PrepareVideo, ThroughTheCommandTable) {
  app::CommandServices services;
  services.loopback = std::make_shared<BilibiliLoopback>(*loopback_);
  std::thread::id answered_on;
  auto call = [&](const Json& args) {
    std::promise<Result<OrderedJson>> answer;
    auto future = answer.get_future();
    const bool taken = app::dispatch_command("prepare_bilibili_video", app::CommandArgs{args}, services,
                                             [&](Result<OrderedJson> result) {
                                               answered_on = std::this_thread::get_id();
                                               answer.set_value(std::move(result));
                                             });
    EXPECT_TRUE(taken);
    return future.get();
  };
  const auto url = call(Json{{"videoUrl", kPage}});
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, OrderedJson(loopback_->media_url(kId)));
  EXPECT_NE(answered_on, std::this_thread::get_id()) << "the command runs off the calling thread";

  const auto missing = call(Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `videoUrl` for command `prepare_bilibili_video`: command prepare_bilibili_video missing "
            "required key videoUrl");
  const auto invalid = call(Json{{"videoUrl", "https://www.video.test/"}});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "invalid Bilibili video URL");
}

TEST_F(PrepareVideo, ThroughTheDeveloperTool) {
  const VideoSite s = site_settings();
  const Json site = {{"apiOrigin", s.api_origin},
                     {"siteOrigin", s.site_origin},
                     {"cdnDomain", s.cdn_domain},
                     {"caFile", s.ca_file},
                     {"resolve", s.resolve}};
  const auto run = platform::process_runner().run(platform::ProcessSpec{
      .argv = {IVRA_BINARY_DIR "/src/app/ivra-cmd", "prepare_bilibili_video", to_compact(Json{{"videoUrl", kPage}})},
      .stdin_data = std::nullopt,
      .timeout = std::chrono::seconds(60),
      .extra_env = {{"IVRA_CMD_VIDEO_SITE", to_compact(site)}}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  const std::string last_line = run->out.substr(run->out.rfind('\n', run->out.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(
      last_line, std::regex("\"http://127\\.0\\.0\\.1:[0-9]+/media/BV1xx411c7mD\\?token=[0-9a-f]{64}\"\n")))
      << run->out;
  EXPECT_EQ(site_->count(kMediaPath), 2U);
}

}  // namespace
}  // namespace ivra::bilibili_loopback

#include "desktop/package_download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

namespace ivra::desktop {
namespace {

using ivra::testing::LocalServer;
using ivra::testing::send_all;
using namespace std::chrono_literals;

std::string sha256_of(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// A body of n bytes that is not all one value.
std::string package_bytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return out;
}

// The downloads folder of a test: files are created exclusively, digests
// recorded by path.
class Downloads {
 public:
  Downloads() {
    std::filesystem::create_directories(dir());
    files_.create = [this](std::string_view name) -> Result<DownloadFiles::File> {
      for (int n = 0;; ++n) {
        const auto path = dir() / (n == 0 ? std::string(name) : fmt::format("{}_{}", n, name));
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return DownloadFiles::File{UniqueFd(fd), path.string()};
        if (errno != EEXIST) return fail("cannot create");
      }
    };
    files_.reopen = [](std::string_view path) -> Result<DownloadFiles::File> {
      const int fd = ::open(std::string(path).c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return fail("cannot open");
      return DownloadFiles::File{UniqueFd(fd), std::string(path)};
    };
    files_.hashed = [this](const std::string& path, int, const std::string& sha) { hashed_[path] = sha; };
  }
  std::filesystem::path dir() const { return temp_.path() / "downloads"; }
  const DownloadFiles& files() const { return files_; }
  const std::map<std::string, std::string>& hashed() const { return hashed_; }
  size_t file_count() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir())) ++n;
    return n;
  }

 private:
  ivra::testing::TempDir temp_;
  DownloadFiles files_;
  std::map<std::string, std::string> hashed_;
};

class PackageDownload : public ::testing::Test {
 protected:
  PackageDownloadRequest request(std::string_view path) const {
    PackageDownloadRequest r;
    r.url = server_.url(path);
    r.origin = server_.origin();
    r.token = "t0ken";
    r.file_name = "pack.zip";
    r.max_bytes = 1 << 20;
    r.response_timeout = 5s;
    r.stall_limit = 5s;
    return r;
  }
  Result<PackageDownloadOutcome> run(const PackageDownloadRequest& r) {
    return download_package(r, downloads_.files(), cancelled_, [this](const std::string&, uint64_t bytes, std::optional<uint64_t>) {
      last_progress_ = bytes;
    });
  }

  LocalServer server_;
  Downloads downloads_;
  std::atomic<bool> cancelled_ = false;
  uint64_t last_progress_ = 0;
  std::atomic<bool> cancel_seen_ = false;
};

// Writes a chunked answer with the given head lines that never ends while
// the client reads.
LocalServer::Reply endless(std::string head_extra) {
  return {.write = [head_extra](int client, const std::string&) {
    if (!send_all(client, "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n" + head_extra + "\r\n")) {
      return;
    }
    const std::string block(64 * 1024, 'x');
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", block.size(), block);
    while (send_all(client, chunk)) {
    }
  }};
}

TEST_F(PackageDownload, WritesTheBodyIntoItsOwnFileAndHashesItOnTheWay) {
  const std::string body = package_bytes(300000);
  server_.set("/pkg", {.body = body});
  const auto outcome = run(request("/pkg"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->stop, DownloadStop::Completed);
  EXPECT_EQ(outcome->status, 200);
  EXPECT_EQ(outcome->content_length, std::to_string(body.size()));
  EXPECT_EQ(files::read_file(outcome->path).value(), body);
  EXPECT_EQ(outcome->received, body.size());
  EXPECT_EQ(outcome->file_size, body.size());
  EXPECT_EQ(outcome->sha256, sha256_of(body));
  EXPECT_EQ(downloads_.hashed().at(outcome->path), sha256_of(body));
  EXPECT_EQ(last_progress_, body.size());
  const auto head = server_.requests().back();
  EXPECT_NE(head.find("Authorization: Bearer t0ken\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Range:"), std::string::npos) << head;
}

TEST_F(PackageDownload, TwoDownloadsOfOneNameNeverShareAFile) {
  const std::string first = package_bytes(200000), second = std::string(150000, 'b');
  server_.set("/one", {.body = first});
  server_.set("/two", {.body = second});
  std::optional<Result<PackageDownloadOutcome>> a, b;
  std::thread one([&] { a = run(request("/one")); });
  std::thread two([&] { b = run(request("/two")); });
  one.join();
  two.join();
  ASSERT_TRUE(a->has_value() && b->has_value());
  EXPECT_NE((*a)->path, (*b)->path);
  EXPECT_EQ(files::read_file((*a)->path).value(), first);
  EXPECT_EQ(files::read_file((*b)->path).value(), second);
  EXPECT_EQ((*a)->sha256, sha256_of(first));
  EXPECT_EQ((*b)->sha256, sha256_of(second));
}

TEST_F(PackageDownload, ABodyNeverGrowsPastItsBound) {
  struct Case {
    std::string name;
    LocalServer::Reply reply;
    DownloadStop stop;
  };
  const Case cases[] = {
      // Without a Content-Length the largest package is the bound.
      {"endless without a length", endless(""), DownloadStop::TooLarge},
      // A length that the body then outgrows (chunked framing ignores it).
      {"endless past its length", endless("Content-Length: 1000\r\n"), DownloadStop::LongerThanAnnounced},
  };
  for (const Case& c : cases) {
    server_.set("/endless", c.reply);
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = run(request("/endless"));
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->stop, c.stop) << c.name << ": " << stop_name(outcome->stop);
    EXPECT_TRUE(outcome->path.empty()) << c.name;
    EXPECT_EQ(downloads_.file_count(), 0u) << c.name << ": the partial file is removed";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
  }
}

TEST_F(PackageDownload, AFileAnnouncedAboveTheCeilingIsRefusedBeforeAByteIsWritten) {
  const auto partial = downloads_.dir() / "pack.zip";
  struct Case {
    std::string name;
    LocalServer::Reply reply;
    uint64_t resume_offset;
  };
  const Case cases[] = {
      {"a length above the ceiling", endless("Content-Length: 20000000000\r\n"), 0},
      {"one byte above the ceiling", {.body = package_bytes((1 << 20) + 1)}, 0},
      // The partial file and the rest together are the file.
      {"a rest that makes the file too large",
       {.head_extra = "Content-Range: bytes 1000-1049576/1049577\r\n", .body = package_bytes(1048577), .status = 206},
       1000},
      // The rest alone fits under the ceiling; the partial file and the rest do not.
      {"a rest under the ceiling on top of the partial file",
       {.head_extra = "Content-Range: bytes 1000-1049075/1049076\r\n", .body = package_bytes(1048076), .status = 206},
       1000},
  };
  for (const Case& c : cases) {
    server_.set("/big", c.reply);
    auto r = request("/big");
    r.ask_above_bytes = 100;  // refused even where the user would be asked
    if (c.resume_offset > 0) {
      ivra::testing::write_text(partial, std::string(c.resume_offset, 'p'));
      r.resume_path = partial.string();
      r.resume_offset = c.resume_offset;
    }
    const auto outcome = run(r);
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->stop, DownloadStop::TooLarge) << c.name << ": " << stop_name(outcome->stop);
    EXPECT_EQ(outcome->received, 0u) << c.name;
    EXPECT_TRUE(outcome->path.empty()) << c.name;
    EXPECT_EQ(downloads_.file_count(), 0u) << c.name;
  }
  server_.set("/big", {.body = package_bytes(1 << 20)});
  EXPECT_EQ(run(request("/big")).value().stop, DownloadStop::Completed) << "exactly the ceiling is allowed";
}

TEST_F(PackageDownload, AResumeThatCannotContinueStartsOverInTheSameFile) {
  const std::string body = package_bytes(10000);
  const auto partial = downloads_.dir() / "pack.zip";
  // Answers 416 to any range (nothing lies past the offset), the whole file
  // otherwise.
  server_.set("/pkg", {.write = [body](int client, const std::string& head) {
    if (head.find("Range: bytes=") != std::string::npos) {
      send_all(client, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10000\r\nContent-Length: 0\r\n"
                       "Connection: close\r\n\r\n");
      return;
    }
    send_all(client, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", body.size(), body));
  }});
  struct Case {
    std::string name;
    std::string on_disk;
    uint64_t offset;
    size_t requests;
  };
  const Case cases[] = {
      {"a record at a finished file's end", body, body.size(), 2},
      {"a record past the file's end", body.substr(0, 3000), 5000, 1},
      {"a record at the file's start", body.substr(0, 3000), 0, 1},
  };
  for (const Case& c : cases) {
    ivra::testing::write_text(partial, c.on_disk);
    const size_t asked_before = server_.requests().size();
    auto r = request("/pkg");
    r.resume_path = partial.string();
    r.resume_offset = c.offset;
    const auto outcome = run(r);
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->stop, DownloadStop::Completed) << c.name << ": " << stop_name(outcome->stop);
    EXPECT_EQ(outcome->status, 200) << c.name;
    EXPECT_EQ(outcome->offset, 0u) << c.name;
    EXPECT_EQ(outcome->path, partial.string()) << c.name;
    EXPECT_EQ(files::read_file(partial).value(), body) << c.name;
    EXPECT_EQ(outcome->sha256, sha256_of(body)) << c.name;
    EXPECT_EQ(server_.requests().size() - asked_before, c.requests) << c.name;
    EXPECT_EQ(downloads_.file_count(), 1u) << c.name << ": no second file";
  }
}

// The digest is taken beside the transfer, a block at a time as the file
// grows. A file that cannot be read back leaves the download without a
// digest (it is then taken from the file when it is asked for), never with a
// wrong one.
TEST_F(PackageDownload, ALargeBodyIsHashedFromItsFileAsItGrows) {
  const std::string body = package_bytes((5u << 20) + 7);
  server_.set("/pkg", {.body = body});
  auto r = request("/pkg");
  r.max_bytes = 16 << 20;
  struct Case {
    const char* name;
    int access;
    std::string digest;
  };
  for (const Case& c : {Case{"readable", O_RDWR, sha256_of(body)}, Case{"write-only", O_WRONLY, ""}}) {
    DownloadFiles files = downloads_.files();
    const auto dir = downloads_.dir();
    files.create = [&](std::string_view name) -> Result<DownloadFiles::File> {
      const auto path = dir / fmt::format("{}-{}", c.name, name);
      const int fd = ::open(path.c_str(), c.access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) return fail("cannot create");
      return DownloadFiles::File{UniqueFd(fd), path.string()};
    };
    const auto outcome = download_package(r, files, cancelled_, [](const std::string&, uint64_t, std::optional<uint64_t>) {});
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->stop, DownloadStop::Completed) << c.name;
    EXPECT_EQ(files::read_file(outcome->path).value(), body) << c.name;
    EXPECT_EQ(outcome->sha256, c.digest) << c.name;
  }
}

TEST_F(PackageDownload, TheStallClockStartsWithTheHeaders) {
  const std::string body = package_bytes(5000);
  // The headers come later than the stall limit (within the time-out). The
  // body follows once the transfer has looked at its stall clock after the
  // headers: a clock that ran from the request declares the stall right
  // there, one that runs from the headers does not.
  std::mutex mutex;
  std::condition_variable looked;
  bool looked_after_headers = false;
  set_download_clock_observer([&] {
    std::lock_guard lock(mutex);
    looked_after_headers = true;
    looked.notify_all();
  });
  server_.set("/late", {.write = [&, body](int client, const std::string&) {
    std::this_thread::sleep_for(2500ms);
    send_all(client, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", body.size()));
    {
      std::unique_lock lock(mutex);
      looked.wait_for(lock, 30s, [&] { return looked_after_headers || server_.stopping(); });
    }
    send_all(client, body);
  }});
  auto r = request("/late");
  r.stall_limit = 2s;
  const auto outcome = run(r);
  set_download_clock_observer({});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(looked_after_headers);
  EXPECT_EQ(outcome->stop, DownloadStop::Completed) << stop_name(outcome->stop);
  EXPECT_EQ(files::read_file(outcome->path).value(), body);
}

// The page names its own ceiling for what it downloads (a language file is
// small); it may lower the shell's, never raise it.
TEST(DownloadRequest, ThePageMayOnlyLowerTheShellsCeiling) {
  constexpr uint64_t kShell = 1000;
  const std::string origin = "http://127.0.0.1:18723";
  const struct {
    Json max_bytes;
    uint64_t expected;
  } cases[] = {
      {nullptr, kShell},
      {0, kShell},
      {kShell / 2, kShell / 2},
      {kShell * 2, kShell},
  };
  for (const auto& c : cases) {
    Json args = {{"url", origin + "/api/v1/packages/p/download"}};
    if (!c.max_bytes.is_null()) args["maxBytes"] = c.max_bytes;
    const auto request = download_request_of(args, kShell, origin);
    ASSERT_TRUE(request.has_value()) << args.dump() << ": " << request.error();
    EXPECT_EQ(request->max_bytes, c.expected) << args.dump();
  }
  EXPECT_FALSE(download_request_of({{"url", "https://elsewhere.example/p"}}, kShell, origin).has_value());
}

TEST_F(PackageDownload, AnAnswerAboveTheQuestionSizeWritesNothing) {
  server_.set("/big", {.body = package_bytes(5000)});
  auto r = request("/big");
  r.ask_above_bytes = 4999;
  const auto outcome = run(r);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->stop, DownloadStop::NeedsApproval);
  EXPECT_EQ(outcome->announced_total, 5000u);
  EXPECT_EQ(downloads_.file_count(), 0u);
  r.ask_above_bytes = 5000;
  EXPECT_EQ(run(r).value().stop, DownloadStop::Completed) << "exactly the question size is not asked about";
}

TEST_F(PackageDownload, ResumesWithARangeOrStartsOverOnAWholeAnswer) {
  const std::string body = package_bytes(10000);
  const auto partial = downloads_.dir() / "pack.zip";
  struct Case {
    std::string name;
    LocalServer::Reply reply;
    uint64_t offset;
  };
  const Case cases[] = {
      {"206 appends",
       {.head_extra = "Content-Range: bytes 4000-9999/10000\r\n", .body = body.substr(4000), .status = 206},
       4000},
      {"200 starts over", {.body = body}, 0},
  };
  for (const Case& c : cases) {
    ivra::testing::write_text(partial, body.substr(0, 4000) + "stale bytes past the record");
    server_.set("/pkg", c.reply);
    auto r = request("/pkg");
    r.resume_path = partial.string();
    r.resume_offset = 4000;
    const auto outcome = run(r);
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->stop, DownloadStop::Completed) << c.name;
    EXPECT_EQ(outcome->path, partial.string()) << c.name;
    EXPECT_EQ(outcome->offset, c.offset) << c.name;
    EXPECT_EQ(files::read_file(partial).value(), body) << c.name;
    EXPECT_EQ(outcome->sha256, sha256_of(body)) << c.name << ": the digest covers the whole file";
    EXPECT_NE(server_.requests().back().find("Range: bytes=4000-\r\n"), std::string::npos) << c.name;
  }
}

TEST_F(PackageDownload, OnlyTheConfiguredServiceIsAsked) {
  LocalServer elsewhere;
  elsewhere.set("/pkg", {.body = "elsewhere"});
  server_.set("/pkg", {.body = "ours"});
  server_.set("/moved", {.head_extra = "Location: /pkg\r\n", .status = 302});
  server_.set("/away", {.head_extra = "Location: " + elsewhere.url("/pkg") + "\r\n", .status = 302});

  const auto moved = run(request("/moved"));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(files::read_file(moved->path).value(), "ours") << "a redirect on the service is followed";

  const auto away = run(request("/away"));
  ASSERT_TRUE(away.has_value()) << away.error();
  EXPECT_EQ(away->stop, DownloadStop::Redirected);
  EXPECT_TRUE(elsewhere.requests().empty()) << "the other address is never asked";

  const std::string refused[] = {elsewhere.url("/pkg"), "http://user:pw@" + server_.origin().substr(7) + "/pkg",
                                 "file:///etc/passwd", "not an address"};
  for (const std::string& url : refused) {
    auto r = request("/pkg");
    r.url = url;
    EXPECT_FALSE(run(r).has_value()) << url;
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(PackageDownload, AnErrorAnswerKeepsItsBodyAndWritesNoFile) {
  server_.set("/pkg", {.body = R"({"error":{"code":"ACCOUNT_DISABLED"}})", .status = 403});
  const auto outcome = run(request("/pkg"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->stop, DownloadStop::ErrorStatus);
  EXPECT_EQ(outcome->status, 403);
  EXPECT_EQ(outcome->error_body, R"({"error":{"code":"ACCOUNT_DISABLED"}})");
  EXPECT_EQ(downloads_.file_count(), 0u);
}

TEST_F(PackageDownload, StallsAndCancelsKeepThePartialFile) {
  const auto half_then_wait = [this](int client, const std::string&) {
    send_all(client, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(400, 'p'));
    while (!server_.stopping() && !cancel_seen_) std::this_thread::sleep_for(10ms);
  };
  server_.set("/pkg", {.write = half_then_wait});
  auto r = request("/pkg");
  r.stall_limit = 300ms;
  const auto stalled = run(r);
  ASSERT_TRUE(stalled.has_value()) << stalled.error();
  EXPECT_EQ(stalled->stop, DownloadStop::Stalled);
  EXPECT_EQ(stalled->kind, ErrorKind::Stalled);
  EXPECT_EQ(stalled->file_size, 400u);
  EXPECT_EQ(files::read_file(stalled->path).value(), std::string(400, 'p'));

  std::thread cancel([this] {
    std::this_thread::sleep_for(200ms);
    cancelled_ = true;
  });
  const auto cancelled = run(request("/pkg"));
  cancel.join();
  cancel_seen_ = true;
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  EXPECT_EQ(cancelled->stop, DownloadStop::Cancelled);
  EXPECT_EQ(cancelled->kind, ErrorKind::Cancelled);
  EXPECT_EQ(cancelled->file_size, 400u);
}

TEST_F(PackageDownload, NoAnswerInTimeIsAFailure) {
  server_.set("/slow", {.write = [](int, const std::string&) { std::this_thread::sleep_for(800ms); }});
  auto r = request("/slow");
  r.response_timeout = 200ms;
  const auto outcome = run(r);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Request timed out after 200 ms");
  EXPECT_EQ(outcome.error().kind, ErrorKind::Network);
}

}  // namespace
}  // namespace ivra::desktop

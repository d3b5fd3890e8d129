// The loopback server under many connections at once: a bounded number held,
// a head deadline counted from the accept, and the rest waiting their turn.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "bilibili_loopback/loopback.h"
#include "bilibili_loopback/server.h"
#include "loopback_test_support.h"

namespace ivra::bilibili_loopback {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kId = "BV1xx411c7mD";

class ConnectionFlood : public ::testing::Test {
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
  std::string request_line() const {
    return fmt::format("GET /media/{}?token={} HTTP/1.1\r\n", kId, loopback_->token());
  }

  std::optional<BilibiliLoopback> loopback_;
};

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

bool wait_readable(int fd, milliseconds wait) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

TEST_F(ConnectionFlood, HeadDrippedSlowerThanTheDeadlineIsDroppedAtThreeSeconds) {
  put_video(*loopback_, kId, "abc");
  UniqueFd client = connect_to(port());
  ASSERT_TRUE(client);
  const auto began = Clock::now();
  send_all(client.get(), request_line() + "X-Drip: ");
  // One byte every 400 ms would finish no head before the deadline, but each
  // byte arrives well within any per-read time-out.
  bool answered = false;
  while (!answered && Clock::now() - began < std::chrono::seconds(8)) {
    answered = wait_readable(client.get(), milliseconds(400));
    if (!answered) send_all(client.get(), "x");
  }
  const auto waited = Clock::now() - began;
  ASSERT_TRUE(answered) << "the dripped head was never dropped";
  EXPECT_EQ(status_line(read_to_end(client.get())), "HTTP/1.1 400 Bad Request");
  EXPECT_GE(waited, milliseconds(2900));
  EXPECT_LT(waited, milliseconds(4500));
}

TEST_F(ConnectionFlood, SlowDripClientsNeitherExhaustDescriptorsNorBlockARealRequest) {
  put_video(*loopback_, kId, "abc");
  constexpr size_t kDrippers = 100;
  static_assert(kDrippers > MAX_CONNECTIONS);
  const size_t before = open_descriptors();

  // Room for every client socket and the server's own connections up to the
  // limit, but not for one server connection per client.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit tight = old_limit;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free) + kDrippers + MAX_CONNECTIONS + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  std::vector<UniqueFd> drippers;
  for (size_t i = 0; i < kDrippers; ++i) {
    drippers.push_back(connect_to(port()));
    ASSERT_TRUE(drippers.back()) << "client " << i;
    send_all(drippers.back().get(), request_line() + "X-Drip: ");
  }
  std::atomic<bool> dripping{true};
  std::atomic<size_t> most_held{0};
  std::thread drip([&] {
    while (dripping.load()) {
      for (const UniqueFd& fd : drippers) static_cast<void>(::send(fd.get(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT));
      // Whatever is open beyond the test's own sockets is the server's.
      const size_t open = open_descriptors();
      const size_t ours = before + kDrippers + 2;  // the real request and the listing itself
      if (open > ours) most_held.store(std::max(most_held.load(), open - ours));
      std::this_thread::sleep_for(milliseconds(500));
    }
  });

  std::this_thread::sleep_for(milliseconds(500));
  const auto asked = Clock::now();
  const std::string reply = exchange(port(), request_line() + "\r\n");
  const auto waited = Clock::now() - asked;
  dripping.store(false);
  drip.join();
  drippers.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old_limit), 0);

  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_TRUE(reply.ends_with("\r\n\r\nabc"));
  // It waited behind the first drippers' deadline at most.
  EXPECT_LT(waited, std::chrono::seconds(6));
  EXPECT_LE(most_held.load(), MAX_CONNECTIONS + 1);
}

TEST_F(ConnectionFlood, WhenEveryConnectionIsStalledTheNextIsClosedAndLogged) {
  put_video(*loopback_, kId, patterned_bytes(32 * 1024 * 1024));
  // Readers that take nothing hold every connection in its body write.
  std::vector<UniqueFd> stalled;
  Clock::time_point last_connected;
  for (size_t i = 0; i < MAX_CONNECTIONS; ++i) {
    last_connected = Clock::now();
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 4096;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    send_all(fd.get(), request_line() + "\r\n");
    stalled.push_back(std::move(fd));
  }
  for (size_t i = 0; i < stalled.size(); ++i) ASSERT_TRUE(wait_readable(stalled[i].get(), milliseconds(3000))) << i;

  ::testing::internal::CaptureStderr();
  UniqueFd next = connect_to(port());
  ASSERT_TRUE(next);
  send_all(next.get(), request_line() + "\r\n");
  const auto asked = Clock::now();
  const std::string reply = read_to_end(next.get());
  const auto closed = Clock::now();
  stalled.clear();
  std::this_thread::sleep_for(milliseconds(200));
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(reply.empty()) << "closed without a reply, not " << status_line(reply);
  // The limit counts from the moment the last slot was taken.
  EXPECT_GE(closed - last_connected, FULL_STALL_LIMIT - milliseconds(100));
  EXPECT_LT(closed - asked, std::chrono::seconds(9)) << "closed before the stalled writes time out";
  EXPECT_NE(log.find("[bilibili-loopback] 64 connections open; closed a new connection\n"), std::string::npos) << log;
  // The stalled readers have gone; serving goes on.
  put_video(*loopback_, kId, "abc");
  EXPECT_EQ(status_line(exchange(port(), request_line() + "\r\n")), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace ivra::bilibili_loopback

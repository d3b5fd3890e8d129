#include "node/control_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "node/control_api_peer.h"
#include "platform/process_runner.h"

#include "node_fixture.h"
#include "support/fake_hotkey_platform.h"

namespace ivra::testing {
namespace {

namespace control_api = node::control_api;
using Events = std::vector<std::pair<std::string, std::string>>;
constexpr std::string_view kToken = "tok-0123456789abcdef";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Writes the token file as the server makes it: this user's, mode 0600.
void write_token(const std::filesystem::path& file, std::string_view text) {
  write_text(file, text);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The port of the listener the running test serves on.
std::atomic<std::uint16_t> api_port{0};

int connect_api() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(api_port.load());
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const timeval limit{.tv_sec = 15, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends the segments (a pause between them) and reads the reply to its end.
std::string exchange(const std::vector<std::string>& segments, bool close_sending = false) {
  const int fd = connect_api();
  if (fd < 0) return "connect failed";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (::send(fd, segments[i].data(), segments[i].size(), MSG_NOSIGNAL) < 0) break;
  }
  if (close_sending) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

Reply parse_reply(const std::string& raw) {
  Reply reply;
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.head = raw.substr(0, end);
  reply.body = raw.substr(end + 4);
  reply.status = std::atoi(raw.substr(9, 3).c_str());
  return reply;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class LocalApi : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    write_token(data_dir() / "api_token", kToken);
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_TRUE(run_command("sync_groups", Json{{"groups", Json::parse(R"([
      {"id":"e","hk":"A","enabled":true,"sel":{}},
      {"id":"n","hk":"Cmd+Shift+A","enabled":true,"sel":{"clip":[1,2]}},
      {"id":"b","hk":"B","enabled":false,"sel":{}},
      {"id":"p","hk":"A%2BB","enabled":false,"sel":{}}])")}}));
  }
  node::NodeToggle::Seams seams() override {
    return {.port = 0,
            .api_scripts = {
                .run_group = [this](const control_api::GroupFull& group, bool state) -> Result<std::string> {
                  runs_.push_back(group.id + (state ? "=on" : "=off"));
                  if (script_error_) return fail(*script_error_);
                  return script_output_;
                },
                .resolve_connected = [this] { return resolve_connected_; },
            }};
  }
  // Starts the node toggle's listener and sends its events to the fake shell.
  void serve() {
    ASSERT_TRUE(control_api::start_http_server(nt()));
    api_port = control_api::port(nt());
    nt().APP_HANDLE.set(&app_);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(api_port.load()); }

  FakeAppHandle app_;
  std::vector<std::string> runs_;
  std::optional<std::string> script_error_;
  std::string script_output_ = "2\n";
  bool resolve_connected_ = false;
};

TEST_F(LocalApi, RequestTable) {
  struct Case {
    std::vector<std::string> request;  // {T} is the token, {H} the listening address
    int status;
    std::string body;
    std::string hotkey = "";  // the hotkey the request dispatches, if any
    std::string log = "";     // a line the request logs under "sd_api"
  };
  const std::string unauthorized = R"({"error":"unauthorized"})";
  const std::string not_found = R"({"error":"not found"})";
  const std::string not_allowed = R"({"error":"method not allowed"})";
  const std::string forbidden = R"({"error":"forbidden"})";
  const std::string ok = R"({"ok":true})";
  const std::string denied = "unauthorized request (bad/missing token)";
  const std::vector<Case> cases = {
      // The helper's route.
      {{"GET / HTTP/1.1\r\n\r\n"}, 404, not_found},
      {{"GET / HTTP/1.1\r\nX-Note: hk=a\r\n\r\n"}, 200, ok},
      {{"GET /?hk=a HTTP/1.1\r\n\r\n"}, 200, ok, "A"},
      {{"DELETE /?hk=a HTTP/1.1\r\n\r\n"}, 200, ok, "A"},
      {{"GET /?HK=a HTTP/1.1\r\n\r\n"}, 404, not_found},
      {{"GET /?hk=a&m=1179648 HTTP/1.1\r\n\r\n"}, 200, ok, "Cmd+Shift+A"},
      {{"GET /?m=+1179648&hk=a HTTP/1.1\r\n\r\n"}, 200, ok, "Cmd+Shift+A"},
      {{"GET /?m=abc&hk=a HTTP/1.1\r\n\r\n"}, 200, ok, "A"},
      {{"GET /?m&hk=a HTTP/1.1\r\n\r\n"}, 200, ok},
      {{"GET /?hk=&hk=b HTTP/1.1\r\n\r\n"}, 200, ok, "B"},
      {{"GET /?hk=a%2Bb HTTP/1.1\r\n\r\n"}, 200, ok, "A%2BB"},
      {{"GET /?hk=zz HTTP/1.1\r\n\r\n"}, 200, ok},
      // Paths.
      {{"GET /api HTTP/1.1\r\n\r\n"}, 404, not_found},
      {{"GET /apix HTTP/1.1\r\n\r\n"}, 404, not_found},
      {{"GET ?x HTTP/1.1\r\n\r\n"}, 404, not_found},
      {{"GET /api/ HTTP/1.1\r\nAuthorization: Bearer {T}\r\n\r\n"}, 405, not_allowed},
      {{"GET /api/ HTTP/1.1\r\n\r\n"}, 401, unauthorized, "", denied},
      // The token check.
      {{"GET /api/ping HTTP/1.1\r\n\r\n"}, 401, unauthorized, "", denied},
      {{"GET /api/ping HTTP/1.1\r\nAuthorization: Bearer {T}\r\n\r\n"}, 200, ok},
      {{"GET /api/ping HTTP/1.1\r\nauthorization:   BEARER   {T}  \r\n\r\n"}, 200, ok},
      {{"GET /api/ping?token={T} HTTP/1.1\r\n\r\n"}, 200, ok},
      {{"GET /api/ping?token=&token={T} HTTP/1.1\r\n\r\n"}, 200, ok},
      {{"GET /api/ping?token={T} HTTP/1.1\r\nAuthorization: Bearer wrong-token-wrong-token\r\n\r\n"}, 401, unauthorized},
      {{"GET /api/ping HTTP/1.1\r\nAuthorization: Basic abc\r\nAuthorization: Bearer {T}\r\n\r\n"}, 200, ok},
      {{"GET /api/ping?token=tok-0123456789abcde HTTP/1.1\r\n\r\n"}, 401, unauthorized},
      {{"GET /api/ping?token=tok-0123456789abcdeff HTTP/1.1\r\n\r\n"}, 401, unauthorized},
      {{"GET /api/ping?token=tok-0123456789abcdeg HTTP/1.1\r\n\r\n"}, 401, unauthorized},
      {{"get /api/ping?token={T} http/1.1\r\n\r\n"}, 200, ok},
      // Routes and methods.
      {{"GET /api/token HTTP/1.1\r\n\r\n"}, 200, R"({"token":"tok-0123456789abcdef"})"},
      {{"POST /api/token HTTP/1.1\r\n\r\n"}, 405, not_allowed},
      {{"GET /api/toggle?group=e&token={T} HTTP/1.1\r\n\r\n"}, 405, not_allowed},
      {{"POST /api/toggle?group=e&token=bad-bad-bad-bad-bad HTTP/1.1\r\n\r\n"}, 401, unauthorized},
      {{"POST /api/toggle?token={T} HTTP/1.1\r\n\r\n"}, 400, R"({"error":"missing group"})"},
      {{"POST /api/toggle?token={T}&group= HTTP/1.1\r\n\r\n"}, 400, R"({"error":"missing group"})"},
      {{"POST /api/toggle?token={T}&group&group=e HTTP/1.1\r\n\r\n"}, 400, R"({"error":"missing group"})"},
      {{"POST /api/toggle HTTP/1.1\r\nAuthorization: Bearer {T}\r\n\r\n"}, 400, R"({"error":"missing group"})"},
      {{"POST /api/toggle?group=nope&token={T} HTTP/1.1\r\n\r\n"}, 404, R"({"error":"group not found"})"},
      // The whole head counts, however it arrives; bytes after it that came
      // with it count as the body.
      {{"GET /api/ping HTTP/1.1\r\n", "Authorization: Bearer {T}\r\n\r\n"}, 200, ok},
      {{"GET /api/ping HTTP/1.1\r\n", "Host: evil.example\r\n\r\n"}, 403, forbidden},
      {{"GET /api/ping?token={T} HTTP/1.1\r\nX-Pad: " + std::string(5000, 'x') + "\r\n\r\n"}, 200, ok},
      {{"GET /api/ping HTTP/1.1\r\nX-Pad: " + std::string(4100, 'x') + "\r\nAuthorization: Bearer {T}\r\n\r\n"},
       200, ok},
      {{"GET /?hk=a HTTP/1.1\n\nOrigin: in the body\n"}, 200, ok, "A"},
      // Requests from web pages.
      {{"GET /api/token HTTP/1.1\r\nHost: evil.example:18723\r\n\r\n"}, 403, forbidden},
      {{"GET /api/token HTTP/1.1\r\nHost: {H}\r\n\r\n"}, 200, R"({"token":"tok-0123456789abcdef"})"},
      {{"GET /api/ping?token={T} HTTP/1.1\r\nHost: LOCALHOST:" + std::to_string(api_port.load()) + "\r\n\r\n"}, 200, ok},
      {{"GET /api/ping?token={T} HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"}, 403, forbidden},
      {{"GET /?hk=a HTTP/1.1\r\nOrigin: https://example.com\r\n\r\n"}, 403, forbidden},
      {{"GET /?hk=a HTTP/1.1\r\nReferer: https://example.com/\r\n\r\n"}, 403, forbidden},
      {{"GET /?hk=a HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n\r\n"}, 403, forbidden},
      {{"GET /?hk=a HTTP/1.1\r\nSec-Fetch-Site: none\r\n\r\n"}, 200, ok, "A"},
      {{"GET /?hk=a HTTP/1.1\r\n\r\nOrigin: in the body\r\n"}, 200, ok, "A"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> segments;
    for (const auto& segment : c.request) segments.push_back(replace_all(replace_all(segment, "{T}", kToken), "{H}", host()));
    const std::size_t events_before = app_.events().size();
    const std::size_t denied_before = count_logged("sd_api", denied);
    const Reply reply = parse_reply(exchange(segments));
    const std::string label = c.request.front().substr(0, 90);
    EXPECT_EQ(reply.status, c.status) << label;
    EXPECT_EQ(reply.body, c.body) << label;
    EXPECT_NE(reply.head.find("\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(c.body.size()) +
                              "\r\nConnection: close"),
              std::string::npos)
        << label;
    const auto events = app_.events();
    const Events fired(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end());
    if (c.hotkey.empty()) {
      EXPECT_TRUE(fired.empty()) << label;
    } else {
      EXPECT_EQ(fired, (Events{{"global-hotkey", to_compact(Json(c.hotkey))}})) << label;
    }
    if (!c.log.empty()) {
      EXPECT_EQ(count_logged("sd_api", c.log), denied_before + 1) << label;
    }
  }
  EXPECT_TRUE(runs_.empty());
}

TEST_F(LocalApi, AConnectionThatSendsNothingGetsEmptyRequest) {
  const Reply reply = parse_reply(exchange({}, true));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"empty request"})");
}

TEST_F(LocalApi, AnIdleClientDoesNotBlockTheApi) {
  const int idle = connect_api();
  ASSERT_GE(idle, 0);
  const auto start = Clock::now();
  const Reply reply = parse_reply(exchange({"GET /api/ping?token=" + std::string(kToken) + " HTTP/1.1\r\n\r\n"}));
  EXPECT_EQ(reply.status, 200);
  // Far below the 3 seconds an idle client may keep its connection.
  EXPECT_LT(seconds_since(start), 1.0);
  ::close(idle);
}

TEST_F(LocalApi, ToggleRoute) {
  const auto toggle = [&](const std::string& group) {
    return parse_reply(exchange({"POST /api/toggle?group=" + group + "&token=" + std::string(kToken) + " HTTP/1.1\r\n\r\n"}));
  };
  // No nodes: no script, the count is 0 and the group still flips.
  Reply reply = toggle("e");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"enabled":false,"group":"e","ok":0})");
  EXPECT_FALSE(control_api::get_group(nt(), "e")->enabled);
  EXPECT_TRUE(runs_.empty());
  EXPECT_TRUE(logged("sd_api", "toggle group=e -> enabled=false ok=0"));

  reply = toggle("n");
  EXPECT_EQ(reply.body, R"({"enabled":false,"group":"n","ok":2})");
  EXPECT_EQ(runs_, std::vector<std::string>{"n=off"});
  script_output_ = "not a number";
  reply = toggle("n");
  EXPECT_EQ(reply.body, R"({"enabled":true,"group":"n","ok":0})");
  EXPECT_EQ((app_.events()), (Events{{"groups-changed", R"({"enabled":false,"id":"e"})"},
                                     {"groups-changed", R"({"enabled":false,"id":"n"})"},
                                     {"groups-changed", R"({"enabled":true,"id":"n"})"}}));

  // A failed run leaves the group as it was and says why.
  script_error_ = "Resolve not running";
  reply = toggle("n");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, R"({"error":"Resolve not running"})");
  EXPECT_TRUE(control_api::get_group(nt(), "n")->enabled);
  EXPECT_EQ(app_.events().size(), 3u);

  // The master switch off refuses before the group is looked at.
  nt().ENABLED.store(false);
  reply = toggle("nope");
  EXPECT_EQ(reply.status, 403);
  EXPECT_NE(reply.head.find("HTTP/1.1 403 Forbidden\r\n"), std::string::npos);
  EXPECT_EQ(reply.body, R"({"error":"master switch off"})");
  EXPECT_TRUE(logged("sd_api", "toggle rejected: master switch OFF"));
}

TEST_F(LocalApi, StateReply) {
  // A node toggle that has had no sync yet.
  start_process();
  ASSERT_NO_FATAL_FAILURE(serve());
  const std::string request = "GET /api/state HTTP/1.1\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n\r\n";
  EXPECT_EQ(parse_reply(exchange({request})).body, R"({"groups":[],"resolve_connected":false,"version":1})");
  ASSERT_TRUE(run_command("sync_groups", Json{{"groups", Json::parse(R"([{"id":"z","name":"Z","hk":"K","enabled":true,"sel":{"clip":[3,1]}}])")}}));
  resolve_connected_ = true;
  EXPECT_EQ(parse_reply(exchange({request})).body,
            R"({"groups":[{"batch":false,"enabled":true,"hk":"K","id":"z","name":"Z","sel":{"clip":[3,1]}}],"resolve_connected":true,"version":1})");
}

TEST_F(LocalApi, TokenFile) {
  const auto file = data_dir() / "api_token";
  const auto token_reply = [&] {
    return Json::parse(parse_reply(exchange({"GET /api/token HTTP/1.1\r\n\r\n"})).body).at("token").get<std::string>();
  };
  std::filesystem::remove(file);
  const std::string made = token_reply();
  EXPECT_EQ(made.size(), 43u);
  EXPECT_EQ(made.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_EQ(read_text(file), made);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(logged("sd_api", "token generated & persisted"));
  EXPECT_EQ(token_reply(), made);

  write_token(file, "");
  const std::string second = token_reply();
  EXPECT_NE(second, made);
  EXPECT_EQ(read_text(file), second);
  write_token(file, second.substr(0, 15));
  EXPECT_NE(token_reply(), second);
  write_token(file, "0123456789abcdef\n");
  EXPECT_EQ(token_reply(), "0123456789abcdef");
  // Unicode white space (no-break space, ideographic space) is trimmed too.
  write_token(file, "\xC2\xA0" "0123456789abcdef" "\xE3\x80\x80\n");
  EXPECT_EQ(token_reply(), "0123456789abcdef");
  const std::string ping = "GET /api/ping HTTP/1.1\r\nAuthorization:\xC2\xA0" "Bearer 0123456789abcdef\xC2\xA0\r\n\r\n";
  EXPECT_EQ(parse_reply(exchange({ping})).status, 200);
  // A hand-written token is escaped in the reply.
  write_token(file, "quote\"back\\slash-token");
  EXPECT_EQ(parse_reply(exchange({"GET /api/token HTTP/1.1\r\n\r\n"})).body, R"({"token":"quote\"back\\slash-token"})");
}

TEST_F(LocalApi, HelpersAndASecondStart) {
  EXPECT_EQ(control_api::build_legacy_mod_string(0), "");
  EXPECT_EQ(control_api::build_legacy_mod_string(0x100000 | 0x40000 | 0x80000 | 0x20000 | 0x10000), "Cmd+Ctrl+Opt+Shift");
  EXPECT_EQ(control_api::extract_query_param("/api/toggle?a=1&group=x=y&group=z"), "x=y");
  EXPECT_EQ(control_api::extract_query_param("/api/toggle?group"), std::nullopt);
  EXPECT_EQ(control_api::extract_query_param("/api/toggle"), std::nullopt);
  const auto bound = control_api::port(nt());
  EXPECT_TRUE(control_api::start_http_server(nt()));
  EXPECT_EQ(control_api::port(nt()), bound);
  EXPECT_EQ(count_logged("sd_api", "HTTP server bind attempt 1 failed: Address already in use (os error 98), retrying..."), 0u);
}

// A request head of exactly `size` bytes for GET /api/token, padded in its
// target, with `extra` as its last header line.
std::string token_request_of_size(std::size_t size, const std::string& extra) {
  const std::string prefix = "GET /api/token?pad=";
  const std::string suffix = " HTTP/1.1\r\n" + extra + "\r\n";
  return prefix + std::string(size - prefix.size() - suffix.size(), 'a') + suffix;
}

TEST_F(LocalApi, TheWholeHeadIsCheckedBeforeAnyRoute) {
  const std::string token_body = R"({"token":"tok-0123456789abcdef"})";
  const std::string forbidden = R"({"error":"forbidden"})";
  const std::string too_large = R"({"error":"request head too large"})";
  struct Variant {
    std::string header;  // the last line of the head
    int status;          // for heads within the limit
    std::string body;
  };
  const std::vector<Variant> variants = {
      {"", 200, token_body},
      {"Host: " + host() + "\r\n", 200, token_body},
      {"Host: evil.example:18723\r\n", 403, forbidden},
      {"Origin: http://evil.example:18723\r\n", 403, forbidden},
      {"Referer: http://evil.example:18723/\r\n", 403, forbidden},
      {"Sec-Fetch-Site: cross-site\r\n", 403, forbidden},
  };
  for (const std::size_t size : {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{16384}, std::size_t{16385}}) {
    for (const auto& variant : variants) {
      const std::string request = token_request_of_size(size, variant.header);
      ASSERT_EQ(request.size(), size);
      const Reply reply = parse_reply(exchange({request}));
      const std::string label = std::to_string(size) + " bytes, " + variant.header;
      if (size > control_api::MAX_REQUEST_HEAD_BYTES) {
        EXPECT_EQ(reply.status, 431) << label;
        EXPECT_NE(reply.head.find("HTTP/1.1 431 Request Header Fields Too Large\r\n"), std::string::npos) << label;
        EXPECT_EQ(reply.body, too_large) << label;
      } else {
        EXPECT_EQ(reply.status, variant.status) << label;
        EXPECT_EQ(reply.body, variant.body) << label;
      }
    }
  }
  // A head over the limit runs no route: the helper's hotkey is not dispatched.
  const std::string hotkey = "GET /?hk=a HTTP/1.1\r\nX-Pad: " + std::string(control_api::MAX_REQUEST_HEAD_BYTES, 'x') + "\r\n\r\n";
  EXPECT_EQ(parse_reply(exchange({hotkey})).status, 431);
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(LocalApi, EachHeadHasThreeSecondsFromAccept) {
  const auto start = Clock::now();
  // A silent client, and one that sends a byte every 400 ms and would never
  // run into a time limit per read.
  std::string silent_reply;
  std::thread silent([&] { silent_reply = exchange({}); });
  std::vector<std::string> trickle;
  for (const char c : std::string("GET /api/ping HTTP/1.1\r\n")) trickle.emplace_back(1, c);
  std::string trickle_reply;
  double trickle_seconds = 0;
  std::thread trickler([&] {
    const int fd = connect_api();
    for (const auto& byte : trickle) {
      if (::send(fd, byte.data(), 1, MSG_NOSIGNAL) < 0) break;
      pollfd answered{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&answered, 1, 400) > 0) break;
    }
    char buffer[1024];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) trickle_reply.append(buffer, static_cast<std::size_t>(n));
    trickle_seconds = seconds_since(start);
    ::close(fd);
  });
  // A head that its client ends by closing its sending side counts as whole.
  const Reply closed = parse_reply(exchange({"GET /api/ping?token=" + std::string(kToken) + " HTTP/1.1\r\n"}, true));
  EXPECT_EQ(closed.status, 200);
  EXPECT_LT(seconds_since(start), 1.0);
  silent.join();
  const double silent_seconds = seconds_since(start);
  trickler.join();
  EXPECT_EQ(parse_reply(silent_reply).body, R"({"error":"empty request"})");
  EXPECT_EQ(parse_reply(trickle_reply).status, 400);
  EXPECT_EQ(parse_reply(trickle_reply).body, R"({"error":"incomplete request"})");
  for (const double seconds : {silent_seconds, trickle_seconds}) {
    EXPECT_GT(seconds, 2.8);
    EXPECT_LT(seconds, 4.5);
  }
}

// Waits up to two seconds for the server to count this many open connections.
bool wait_for_open_connections(node::NodeToggle& nt, std::size_t count) {
  for (int i = 0; i < 200 && control_api::open_connections(nt) != count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return control_api::open_connections(nt) == count;
}

TEST_F(LocalApi, EndingTheNodeToggleAnswersOpenConnectionsThenClosesTheListener) {
  // The request's head arrives in two parts, the second while the node
  // toggle is being ended: it is still answered in full.
  const std::string ping = "GET /api/ping?token=" + std::string(kToken) + " HTTP/1.1\r\n";
  std::string reply;
  std::thread client([&] { reply = exchange({ping, "\r\n"}); });
  ASSERT_TRUE(wait_for_open_connections(nt(), 1));
  nt_.reset();
  client.join();
  const Reply answered = parse_reply(reply);
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, R"({"ok":true})");
  EXPECT_EQ(connect_api(), -1);
  start_process();
}

TEST_F(LocalApi, ThirtyOneSilentClientsLeaveRoomForAToggleAndTheThirtyThirdIsClosed) {
  ASSERT_TRUE(wait_for_open_connections(nt(), 0));
  std::vector<int> silent;
  for (std::size_t i = 0; i + 1 < control_api::kMaxConnections; ++i) {
    silent.push_back(connect_api());
    ASSERT_GE(silent.back(), 0);
  }
  ASSERT_TRUE(wait_for_open_connections(nt(), control_api::kMaxConnections - 1));
  const auto start = Clock::now();
  const Reply toggled =
      parse_reply(exchange({"POST /api/toggle?group=n&token=" + std::string(kToken) + " HTTP/1.1\r\n\r\n"}));
  EXPECT_EQ(toggled.status, 200);
  EXPECT_EQ(toggled.body, R"({"enabled":false,"group":"n","ok":2})");
  EXPECT_LT(seconds_since(start), 1.0);

  ASSERT_TRUE(wait_for_open_connections(nt(), control_api::kMaxConnections - 1));
  silent.push_back(connect_api());
  ASSERT_TRUE(wait_for_open_connections(nt(), control_api::kMaxConnections));
  const auto refused_at = Clock::now();
  const Reply refused = parse_reply(exchange({"GET /api/ping?token=" + std::string(kToken) + " HTTP/1.1\r\n\r\n"}));
  EXPECT_EQ(refused.status, 0);  // closed without a reply
  EXPECT_LT(seconds_since(refused_at), 1.0);
  EXPECT_TRUE(logged("sd_api", "connection closed: 32 connections already open"));

  for (const int fd : silent) ::close(fd);
  ASSERT_TRUE(wait_for_open_connections(nt(), 0));
  EXPECT_EQ(parse_reply(exchange({"GET /api/ping?token=" + std::string(kToken) + " HTTP/1.1\r\n\r\n"})).status, 200);
}

TEST_F(LocalApi, AClientThatResetsItsConnectionDoesNotEndTheProgram) {
  for (int i = 0; i < 20; ++i) {
    const int fd = connect_api();
    ASSERT_GE(fd, 0);
    const linger reset{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (i % 2 == 1) (void)::send(fd, "GET /api/ping", 13, MSG_NOSIGNAL);
    ::close(fd);
  }
  ASSERT_TRUE(wait_for_open_connections(nt(), 0));
  EXPECT_EQ(parse_reply(exchange({"GET /api/ping?token=" + std::string(kToken) + " HTTP/1.1\r\n\r\n"})).status, 200);
}

TEST_F(LocalApi, APeerOnADualStackSocketIsFoundAsThisUsers) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) GTEST_SKIP() << "no IPv6 sockets here: " << std::strerror(errno);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(api_port.load());
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &addr.sin6_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  const std::string request = "GET /api/ping?token=" + std::string(kToken) + " HTTP/1.1\r\n\r\n";
  ASSERT_GT(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), 0);
  std::string raw;
  char buffer[1024];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(parse_reply(raw).status, 200);
}

TEST(ControlApiPeer, FindsTheEntryOfBothEndsInASocketTable) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:4753 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1111 1 0 100 0 0 10 0\n"
      "   1: 0100007F:4753 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2222 1 0 20 4 30 10 -1\n"
      "   2: 0100007F:9C40 0100007F:4753 01 00000000:00000000 00:00000000 00000000  1000        0 3333 1 0 20 4 30 10 -1\n"
      "   3: 0100007F:9C41 0100007F:4753 06 00000000:00000000 03:00000F9E 00000000     0        0 0 3 0000000000000000\n";
  const auto peer = control_api::find_tcp_table_entry(table, "0100007F:9C40", "0100007F:4753");
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->uid, 1000u);
  EXPECT_EQ(peer->inode, 3333u);
  EXPECT_TRUE(control_api::find_tcp_table_entry(table, "0100007f:9c40", "0100007f:4753"));
  const auto closing = control_api::find_tcp_table_entry(table, "0100007F:9C41", "0100007F:4753");
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->inode, 0u);
  EXPECT_FALSE(control_api::find_tcp_table_entry(table, "0100007F:9C42", "0100007F:4753"));
  EXPECT_FALSE(control_api::find_tcp_table_entry(table, "0100007F:9C40", "0100007F:4754"));
  EXPECT_FALSE(control_api::find_tcp_table_entry("", "0100007F:9C40", "0100007F:4753"));
}

TEST_F(LocalApi, ConnectionsOfAnotherUserAreForbiddenOnEveryRoute) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  // bash's /dev/tcp makes the connection, as whichever user runs it.
  const auto send_as = [&](bool unprivileged, const std::string& request) {
    std::vector<std::string> argv = {"bash", "-c",
                                     "exec 3<>/dev/tcp/127.0.0.1/$1 && printf '%s' \"$2\" >&3 && cat <&3", "client",
                                     std::to_string(api_port.load()), request};
    if (unprivileged) {
      argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    const auto output = platform::system_process_runner().run(
        {.argv = argv, .timeout = std::chrono::milliseconds(10000)});
    return output ? parse_reply(output->out) : Reply{};
  };
  const std::string token = std::string(kToken);
  for (const std::string& request : std::vector<std::string>{
           "GET /api/token HTTP/1.1\r\n\r\n", "GET /api/ping?token=" + token + " HTTP/1.1\r\n\r\n",
        "GET /api/state HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n",
        "POST /api/toggle?group=e&token=" + token + " HTTP/1.1\r\n\r\n", "GET /?hk=a HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\n\r\n", "GET /nowhere HTTP/1.1\r\n\r\n"}) {
    const Reply reply = send_as(true, request);
    EXPECT_EQ(reply.status, 403) << request;
    EXPECT_EQ(reply.body, R"({"error":"forbidden"})") << request;
  }
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(control_api::get_group(nt(), "e")->enabled);
  // The same client as this user is served.
  EXPECT_EQ(send_as(false, "GET /api/token HTTP/1.1\r\n\r\n").body, R"({"token":"tok-0123456789abcdef"})");
}

TEST_F(LocalApi, AnotherUsersConnectionsNeverTakeTheSlots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  // Another user opens more connections than there are slots, sends nothing
  // and holds them.
  const std::string held = std::to_string(control_api::kMaxConnections + 8);
  const std::string command =
      "setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c "
      "'for i in $(seq 1 " + held + "); do exec {fd}<>/dev/tcp/127.0.0.1/" + std::to_string(api_port.load()) +
      " || exit 1; done; echo ready; sleep 4'";
  FILE* holder = ::popen(command.c_str(), "r");
  ASSERT_NE(holder, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
  ASSERT_STREQ(line, "ready\n");
  // This user is still served, at once.
  const auto start = Clock::now();
  const Reply reply = parse_reply(exchange({"GET /api/ping?token=" + std::string(kToken) + " HTTP/1.1\r\n\r\n"}));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_LT(seconds_since(start), 1.0);
  ::pclose(holder);
}

TEST_F(LocalApi, ATokenFileThatIsNotAPlainFileOfOursIsReplacedNotRead) {
  const auto file = data_dir() / "api_token";
  const auto token_reply = [&] {
    const Reply reply = parse_reply(exchange({"GET /api/token HTTP/1.1\r\n\r\n"}));
    return reply.status == 200 ? Json::parse(reply.body).at("token").get<std::string>() : std::string();
  };
  const auto elsewhere = home_.path() / "elsewhere";
  write_token(elsewhere, "text-of-another-file-0123456789");
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a link", [&] { std::filesystem::create_symlink(elsewhere, file); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a file others can read", [&] {
         write_text(file, std::string(kToken));
         std::filesystem::permissions(file, std::filesystem::perms(0644));
       }},
      {"another user's file", [&] {
         if (::geteuid() != 0) return;
         write_token(file, kToken);
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    c.plant();
    const auto start = Clock::now();
    const std::string token = token_reply();
    EXPECT_LT(seconds_since(start), 2.0) << c.name;
    EXPECT_EQ(token.size(), 43u) << c.name;
    const auto status = std::filesystem::symlink_status(file);
    EXPECT_EQ(status.type(), std::filesystem::file_type::regular) << c.name;
    EXPECT_EQ(status.permissions(), std::filesystem::perms(0600)) << c.name;
    EXPECT_EQ(read_text(file), token) << c.name;
    EXPECT_EQ(read_text(elsewhere), "text-of-another-file-0123456789") << c.name;
  }
  // Nothing but the token file is left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
    EXPECT_TRUE(entry.path().filename() == "api_token" || entry.path().filename() == "nodetoggle.log") << entry.path();
  }
}

TEST_F(LocalApi, ATokenFileThatCannotBeOpenedIsAnErrorNotANewToken) {
  const auto file = data_dir() / "api_token";
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // Out of descriptors, in a child so that this process keeps its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int lowest_free = ::dup(0);
    const rlimit limit{.rlim_cur = static_cast<rlim_t>(lowest_free), .rlim_max = static_cast<rlim_t>(lowest_free)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    const auto token = control_api::ensure_token(nt());
    ::_exit(!token && token.error() == "Too many open files (os error 24)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_text(file), kToken);
}

TEST_F(LocalApi, RequestsAtOnceAgreeOnOneNewToken) {
  const auto file = data_dir() / "api_token";
  std::filesystem::remove(file);
  std::vector<std::string> tokens(8);
  std::vector<std::thread> clients;
  for (auto& token : tokens) {
    clients.emplace_back([&token] { token = parse_reply(exchange({"GET /api/token HTTP/1.1\r\n\r\n"})).body; });
  }
  for (auto& client : clients) client.join();
  for (const auto& token : tokens) EXPECT_EQ(token, tokens.front());
  EXPECT_EQ(R"({"token":")" + read_text(file) + R"("})", tokens.front());
  EXPECT_EQ(count_logged("sd_api", "token generated & persisted"), 1u);
}

TEST(ControlApiRequest, HeadState) {
  using control_api::HeadState;
  const std::size_t limit = control_api::MAX_REQUEST_HEAD_BYTES;
  struct Case {
    std::string bytes;
    HeadState state;
  };
  const std::vector<Case> cases = {
      {"", HeadState::Incomplete},
      {"GET / HTTP/1.1\r\n", HeadState::Incomplete},
      {"GET / HTTP/1.1\r\n\r", HeadState::Incomplete},
      {"GET / HTTP/1.1\r\n\r\n", HeadState::Complete},
      {"GET / HTTP/1.1\n\n", HeadState::Complete},
      {"GET / HTTP/1.1\r\nA: b\r\r\n", HeadState::Incomplete},
      {"GET / HTTP/1.1\r\nA: b\r\n\r\nbody", HeadState::Complete},
      {"\r\n\r\n", HeadState::Complete},
      {std::string(limit - 1, 'a'), HeadState::Incomplete},
      {std::string(limit, 'a'), HeadState::TooLarge},
      {std::string(limit - 2, 'a') + "\n\n", HeadState::Complete},
      {std::string(limit - 1, 'a') + "\n\n", HeadState::TooLarge},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control_api::head_state(c.bytes), c.state) << c.bytes.substr(0, 40);
    // Judged in two steps as the bytes arrive, the answer is the same.
    for (std::size_t split = 0; split <= c.bytes.size(); split += std::max<std::size_t>(1, c.bytes.size() / 7)) {
      if (control_api::head_state(std::string_view(c.bytes).substr(0, split)) != HeadState::Incomplete) continue;
      EXPECT_EQ(control_api::head_state(c.bytes, split), c.state) << c.bytes.substr(0, 40) << " split at " << split;
    }
  }
}

}  // namespace
}  // namespace ivra::testing

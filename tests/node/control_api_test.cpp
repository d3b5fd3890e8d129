#include "node/control_api.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "node_fixture.h"
#include "support/fake_hotkey_platform.h"

namespace ivra::testing {
namespace {

namespace control_api = node::control_api;
using Events = std::vector<std::pair<std::string, std::string>>;
constexpr std::string_view kToken = "tok-0123456789abcdef";

int connect_api() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(control_api::port());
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
    write_text(data_dir() / "api_token", std::string(kToken));
    if (!control_api::is_serving()) {
      control_api::set_port_for_testing(0);
      ASSERT_TRUE(control_api::start_http_server());
    }
    node::global_hotkey::APP_HANDLE.set(&app_);
    control_api::set_script_seam_for_testing({
        .run_group = [this](const control_api::GroupFull& group, bool state) -> Result<std::string> {
          runs_.push_back(group.id + (state ? "=on" : "=off"));
          if (script_error_) return fail(*script_error_);
          return script_output_;
        },
        .resolve_connected = [this] { return resolve_connected_; },
    });
    ASSERT_TRUE(run_command("sync_groups", Json{{"groups", Json::parse(R"([
      {"id":"e","hk":"A","enabled":true,"sel":{}},
      {"id":"n","hk":"Cmd+Shift+A","enabled":true,"sel":{"clip":[1,2]}},
      {"id":"b","hk":"B","enabled":false,"sel":{}},
      {"id":"p","hk":"A%2BB","enabled":false,"sel":{}}])")}}));
  }
  void TearDown() override {
    control_api::set_script_seam_for_testing({});
    NodeTest::TearDown();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(control_api::port()); }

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
      // Split and oversized requests count only what the one read returned.
      {{"GET /api/ping HTTP/1.1\r\n", "Authorization: Bearer {T}\r\n\r\n"}, 401, unauthorized},
      {{"GET /api/ping?token={T} HTTP/1.1\r\nX-Pad: " + std::string(5000, 'x') + "\r\n\r\n"}, 200, ok},
      {{"GET /api/ping HTTP/1.1\r\nX-Pad: " + std::string(4100, 'x') + "\r\nAuthorization: Bearer {T}\r\n\r\n"},
       401, unauthorized},
      // Requests from web pages.
      {{"GET /api/token HTTP/1.1\r\nHost: evil.example:18723\r\n\r\n"}, 403, forbidden},
      {{"GET /api/token HTTP/1.1\r\nHost: {H}\r\n\r\n"}, 200, R"({"token":"tok-0123456789abcdef"})"},
      {{"GET /api/ping?token={T} HTTP/1.1\r\nHost: LOCALHOST:" + std::to_string(control_api::port()) + "\r\n\r\n"}, 200, ok},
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
  const Reply reply = parse_reply(exchange({"GET /api/ping?token=" + std::string(kToken) + " HTTP/1.1\r\n\r\n"}));
  EXPECT_EQ(reply.status, 200);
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
  EXPECT_FALSE(control_api::get_group("e")->enabled);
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
  EXPECT_TRUE(control_api::get_group("n")->enabled);
  EXPECT_EQ(app_.events().size(), 3u);

  // The master switch off refuses before the group is looked at.
  node::global_hotkey::ENABLED.store(false);
  reply = toggle("nope");
  EXPECT_EQ(reply.status, 403);
  EXPECT_NE(reply.head.find("HTTP/1.1 403 Forbidden\r\n"), std::string::npos);
  EXPECT_EQ(reply.body, R"({"error":"master switch off"})");
  EXPECT_TRUE(logged("sd_api", "toggle rejected: master switch OFF"));
}

TEST_F(LocalApi, StateReply) {
  node::global_hotkey::imp::reset_groups_for_testing();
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

  write_text(file, "");
  const std::string second = token_reply();
  EXPECT_NE(second, made);
  EXPECT_EQ(read_text(file), second);
  write_text(file, second.substr(0, 15));
  EXPECT_NE(token_reply(), second);
  write_text(file, "0123456789abcdef\n");
  EXPECT_EQ(token_reply(), "0123456789abcdef");
  // Unicode white space (no-break space, ideographic space) is trimmed too.
  write_text(file, "\xC2\xA0" "0123456789abcdef" "\xE3\x80\x80\n");
  EXPECT_EQ(token_reply(), "0123456789abcdef");
  const std::string ping = "GET /api/ping HTTP/1.1\r\nAuthorization:\xC2\xA0" "Bearer 0123456789abcdef\xC2\xA0\r\n\r\n";
  EXPECT_EQ(parse_reply(exchange({ping})).status, 200);
  // A hand-written token is escaped in the reply.
  write_text(file, "quote\"back\\slash-token");
  EXPECT_EQ(parse_reply(exchange({"GET /api/token HTTP/1.1\r\n\r\n"})).body, R"({"token":"quote\"back\\slash-token"})");
}

TEST_F(LocalApi, HelpersAndASecondStart) {
  EXPECT_EQ(control_api::build_legacy_mod_string(0), "");
  EXPECT_EQ(control_api::build_legacy_mod_string(0x100000 | 0x40000 | 0x80000 | 0x20000 | 0x10000), "Cmd+Ctrl+Opt+Shift");
  EXPECT_EQ(control_api::extract_query_param("/api/toggle?a=1&group=x=y&group=z"), "x=y");
  EXPECT_EQ(control_api::extract_query_param("/api/toggle?group"), std::nullopt);
  EXPECT_EQ(control_api::extract_query_param("/api/toggle"), std::nullopt);
  const auto bound = control_api::port();
  EXPECT_TRUE(control_api::start_http_server());
  EXPECT_EQ(control_api::port(), bound);
  EXPECT_EQ(count_logged("sd_api", "HTTP server bind attempt 1 failed: Address already in use (os error 98), retrying..."), 0u);
}

}  // namespace
}  // namespace ivra::testing

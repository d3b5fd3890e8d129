#include "desktop/bridge_protocol.h"

#include <gtest/gtest.h>

namespace ivra::desktop {
namespace {

const std::string kSecret(64, 'a');

std::string frame(const std::string& meta, const std::string& tail) {
  std::string out(4, '\0');
  const auto size = static_cast<uint32_t>(meta.size());
  out[0] = static_cast<char>(size >> 24);
  out[1] = static_cast<char>(size >> 16);
  out[2] = static_cast<char>(size >> 8);
  out[3] = static_cast<char>(size);
  return out + meta + tail;
}

TEST(RunSecret, IsLongRandomHex) {
  const std::string a = make_run_secret();
  const std::string b = make_run_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(secret_matches(a, a));
  EXPECT_FALSE(secret_matches(a, b));
  EXPECT_FALSE(secret_matches(a, a.substr(1)));
  EXPECT_FALSE(secret_matches("", "")) << "an empty secret protects nothing";
}

TEST(CallText, NeedsTheSecretAndAKnownKind) {
  auto call = parse_call_text(R"({"secret":")" + kSecret + R"(","kind":"invoke","name":"read_manifest","args":{"a":1}})",
                              kSecret);
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->kind, CallKind::Invoke);
  EXPECT_EQ(call->name, "read_manifest");
  EXPECT_EQ(call->args, Json({{"a", 1}}));

  auto facility = parse_call_text(R"({"secret":")" + kSecret + R"(","kind":"call","name":"window:show"})", kSecret);
  ASSERT_TRUE(facility.has_value());
  EXPECT_EQ(facility->kind, CallKind::Facility);
  EXPECT_TRUE(facility->args.is_object()) << "missing arguments are an empty object";

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"kind":"invoke","name":"x"})", "refused"},
      {R"({"secret":"nope","kind":"invoke","name":"x"})", "refused"},
      {R"({"secret":7,"kind":"invoke","name":"x"})", "refused"},
      {R"({"secret":")" + kSecret + R"(","kind":"other","name":"x"})", "unknown kind"},
      {R"({"secret":")" + kSecret + R"(","kind":"invoke"})", "no name"},
      {"[1,2]", "not an object"},
      {"{", "not valid JSON"},
  };
  for (const auto& [text, error] : refused) {
    auto result = parse_call_text(text, kSecret);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_NE(result.error().find(error), std::string::npos) << result.error();
  }
}

TEST(CallFrame, CarriesByteArgumentsBesideTheJson) {
  const std::string meta = R"({"secret":")" + kSecret +
                           R"(","kind":"invoke","name":"save_package_chunk","args":{"path":"/p"},"bytes":[["chunk",3],["more",2]]})";
  std::string bytes = "a\0b";
  bytes.resize(3);
  bytes[1] = '\0';
  auto call = parse_call_frame(frame(meta, bytes + "zz"), kSecret);
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->args, Json({{"path", "/p"}}));
  EXPECT_EQ(call->bytes.at("chunk"), bytes);
  EXPECT_EQ(call->bytes.at("more"), "zz");

  // Damaged frames fail, never read past the body.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"", "too short"},
      {std::string("\0\0\x10\0", 4) + "{}", "cut short"},
      {frame(meta, "ab"), "cut short"},
      {frame(meta, bytes + "zzz"), "left over"},
      {frame(R"({"secret":")" + kSecret + R"(","kind":"invoke","name":"x"})", ""), "lists no bytes"},
      {frame(R"({"secret":")" + kSecret + R"(","kind":"invoke","name":"x","bytes":[["k",-1]]})", ""), "wrongly"},
      {frame(R"({"secret":"bad","kind":"invoke","name":"x","bytes":[]})", ""), "refused"},
  };
  for (const auto& [body, error] : damaged) {
    auto result = parse_call_frame(body, kSecret);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find(error), std::string::npos) << result.error();
  }
}

TEST(CallFrame, AnswersAsOkValueOrError) {
  EXPECT_EQ(frame_answer(OrderedJson("macos")), R"({"ok":true,"value":"macos"})");
  EXPECT_EQ(frame_answer(Result<OrderedJson>(fail("Failed to x"))), R"({"ok":false,"error":"Failed to x"})");
}

TEST(Navigation, StaysOnOurOriginAndSendsLinksToTheBrowser) {
  const std::string player = "https://player.example";
  const std::vector<std::pair<std::string, NavigationVerdict>> cases = {
      {"ivra://localhost/", NavigationVerdict::Allow},
      {"ivra://localhost/index.html?window=article", NavigationVerdict::Allow},
      {"ivra://localhost", NavigationVerdict::Allow},
      {"ivra://localhost.evil/", NavigationVerdict::Refuse},
      {"ivra://other/", NavigationVerdict::Refuse},
      {"about:blank", NavigationVerdict::Allow},
      {"https://player.example/player.html?bvid=1", NavigationVerdict::Allow},
      {"https://player.example.evil/", NavigationVerdict::OpenInBrowser},
      {"https://example.com/", NavigationVerdict::OpenInBrowser},
      {"http://example.com/", NavigationVerdict::OpenInBrowser},
      {"mailto:support@example.com", NavigationVerdict::OpenInBrowser},
      {"file:///etc/passwd", NavigationVerdict::Refuse},
      {"javascript:alert(1)", NavigationVerdict::Refuse},
      {"data:text/html,hi", NavigationVerdict::Refuse},
  };
  for (const auto& [uri, verdict] : cases) EXPECT_EQ(navigation_verdict(uri, player), verdict) << uri;
  EXPECT_EQ(navigation_verdict("https://player.example/", ""), NavigationVerdict::OpenInBrowser);
}

TEST(Navigation, OnlyFramesShowThePlayerTheWindowsOwnPageStaysOurs) {
  const struct {
    std::string uri;
    bool main_frame;
    NavigationVerdict verdict;
  } cases[] = {
      {"ivra://localhost/index.html?window=plugin-detail", true, NavigationVerdict::Allow},
      {"about:blank", true, NavigationVerdict::Allow},
      // A catalogue link to the player must not take over the detail window.
      {"https://player.example/player.html?bvid=1", true, NavigationVerdict::OpenInBrowser},
      {"https://player.example/player.html?bvid=1", false, NavigationVerdict::Allow},
      {"http://example.com/", true, NavigationVerdict::OpenInBrowser},
      {"file:///etc/passwd", true, NavigationVerdict::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(response_verdict(c.uri, c.main_frame), c.verdict) << c.uri << " " << c.main_frame;
}

TEST(Scripts, EventsAndTheBridgeCarryTheirTextsSafely) {
  EXPECT_EQ(event_script("groups-changed", OrderedJson({{"id", "g\"1"}, {"enabled", true}})),
            R"(window.__IVRA_EVENT__&&window.__IVRA_EVENT__("groups-changed",{"id":"g\"1","enabled":true});)");
  // An event a page emitted names its window; one of the back-end names none.
  EXPECT_EQ(event_script("sync:x", OrderedJson(1), "ivra-popout-\"a"),
            R"(window.__IVRA_EVENT__&&window.__IVRA_EVENT__("sync:x",1,"ivra-popout-\"a");)");
  EXPECT_EQ(event_script("sync:x", OrderedJson(1), std::nullopt), event_script("sync:x", OrderedJson(1)));
  const std::string script = bridge_script(kSecret, "odd\"label", false);
  EXPECT_NE(script.find("const secret = \"" + kSecret + "\";"), std::string::npos);
  EXPECT_NE(script.find("const compositing = false;"), std::string::npos);
  EXPECT_NE(bridge_script(kSecret, "main", true).find("const compositing = true;"), std::string::npos);
  EXPECT_NE(script.find(R"(const label = "odd\"label";)"), std::string::npos);
  EXPECT_EQ(script.find("@SECRET@"), std::string::npos);
  EXPECT_EQ(script.find("@LABEL@"), std::string::npos);
}

}  // namespace
}  // namespace ivra::desktop

#include "desktop/bridge_protocol.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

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
    EXPECT_NE(result.error().message.find(error), std::string::npos) << result.error();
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
    EXPECT_NE(result.error().message.find(error), std::string::npos) << result.error();
  }
}

std::string meta_of(const std::string& name, const Json& args, const Json& bytes, const Json& texts,
                    const std::string& secret = kSecret) {
  Json meta = {{"secret", secret}, {"kind", "invoke"}, {"name", name}, {"args", args}, {"bytes", bytes}};
  if (!texts.is_null()) meta["texts"] = texts;
  return to_compact(meta);
}

TEST(CallFrame, CarriesTextsAsArgumentsWithoutEscapes) {
  // A manifest-sized text, and one made of everything JSON would escape.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = "\"\\\n\t/{}"[i % 7];
  const std::string odd = std::string("q\"b\\c/\x01\x1f\x7f\0 \n\r\t", 14) + "\u2028\u2029\xF0\x9F\x98\x80\xEF\xBF\xBF\xEF\xBB\xBF";
  const std::vector<std::pair<std::string, std::string>> texts = {{"big", big}, {"empty", ""}, {"odd", odd}};
  for (const auto& [key, text] : texts) {
    const std::string meta = meta_of("write_manifest", {{"expectedRevision", "r1"}}, Json::array(),
                                     Json::array({Json::array({key, text.size()})}));
    auto call = parse_call_frame(frame(meta, text), kSecret);
    ASSERT_TRUE(call.has_value()) << key << ": " << call.error();
    ASSERT_TRUE(call->args[key].is_string()) << key;
    EXPECT_EQ(call->args[key].get_ref<const std::string&>(), text) << key;
    EXPECT_EQ(call->args["expectedRevision"], "r1");
    EXPECT_TRUE(call->bytes.empty());
  }

  // The page fills the envelope's room up with spaces.
  const std::string padded = meta_of("write_manifest", Json::object(), Json::array(), Json::array({Json::array({"data", 2})}));
  auto spaced = parse_call_frame(frame(padded + std::string(40, ' '), "ab"), kSecret);
  ASSERT_TRUE(spaced.has_value()) << spaced.error();
  EXPECT_EQ(spaced->args["data"], "ab");

  // Bytes come first, then texts, each in its list's order.
  const std::string meta = meta_of("save_package_chunk", Json::object(), Json::array({Json::array({"chunk", 2})}),
                                   Json::array({Json::array({"a", 1}), Json::array({"b", 3})}));
  auto both = parse_call_frame(frame(meta, std::string("\xff\0", 2) + "1" + "two"), kSecret);
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->bytes.at("chunk"), std::string("\xff\0", 2));
  EXPECT_EQ(both->args, Json({{"a", "1"}, {"b", "two"}}));
}

TEST(CallFrame, RefusesTextsThatAreNotTextAndArgumentsNamedTwice) {
  const auto text_frame = [](const Json& args, const Json& bytes, const Json& texts, const std::string& tail,
                             const std::string& secret = kSecret) {
    return frame(meta_of("write_manifest", args, bytes, texts, secret), tail);
  };
  const auto one = [](const std::string& key, size_t size) { return Json::array({Json::array({key, size})}); };
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"a lone surrogate in its UTF-8 form", text_frame({}, Json::array(), one("data", 3), "\xED\xA0\x80"), "not valid UTF-8"},
      {"a cut character", text_frame({}, Json::array(), one("data", 2), "\xF0\x9F"), "not valid UTF-8"},
      {"a stray byte", text_frame({}, Json::array(), one("data", 2), "a\xff"), "not valid UTF-8"},
      {"a text also in the arguments", text_frame({{"data", "x"}}, Json::array(), one("data", 1), "y"), "data twice"},
      {"a text also a byte argument", text_frame({}, one("data", 1), one("data", 1), "xy"), "data twice"},
      {"a byte argument named twice", text_frame({}, Json::array({Json::array({"k", 1}), Json::array({"k", 1})}),
                                                 Json(), "ab"), "k twice"},
      {"a text named twice", text_frame({}, Json::array(), Json::array({Json::array({"k", 1}), Json::array({"k", 1})}),
                                        "ab"), "k twice"},
      {"a text longer than the body", text_frame({}, Json::array(), one("data", 5), "abcd"), "cut short"},
      {"a text length past any body", text_frame({}, Json::array(), one("data", uint64_t{1} << 63), "a"), "cut short"},
      {"bytes after the texts", text_frame({}, Json::array(), one("data", 1), "ab"), "left over"},
      {"a text length that is no number", text_frame({}, Json::array(), Json::array({Json::array({"data", "1"})}), "a"),
       "lists its texts wrongly"},
      {"texts that are no list", text_frame({}, Json::array(), Json::object(), ""), "lists no texts"},
      {"texts of a call whose arguments are a list", text_frame(Json::array(), Json::array(), one("data", 1), "a"),
       "not an object"},
      {"no secret", frame(R"({"kind":"invoke","name":"x","bytes":[],"texts":[["d",1]]})", "a"), "refused"},
      {"a wrong secret", text_frame({}, Json::array(), one("data", 1), "a", std::string(64, 'b')), "refused"},
      {"an envelope longer than the body", std::string("\xff\xff\xff\xff", 4) + "{}", "cut short"},
      {"an envelope that is not JSON", frame("{\"secret\":", ""), "not valid JSON"},
      {"a length field cut short", std::string("\0\0\0", 3), "too short"},
  };
  for (const auto& [what, body, error] : refused) {
    auto result = parse_call_frame(body, kSecret);
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_NE(result.error().message.find(error), std::string::npos) << what << ": " << result.error();
  }
}

// The texts the page's JSON.stringify writes for each kind of character,
// read by the shell as the characters themselves.
TEST(CallText, ReadsEveryEscapeThePageWrites) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("q\"b\\s/")", "q\"b\\s/"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000\u0001\u001f")", std::string("\0\x01\x1f", 3)},
      {"\"\x7f\u2028\u2029\"", "\x7f\u2028\u2029"},
      {"\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [json, text] : cases) {
    auto call = parse_call_text(R"({"secret":")" + kSecret + R"(","kind":"invoke","name":"x","args":{"data":)" + json + "}}",
                                kSecret);
    ASSERT_TRUE(call.has_value()) << json << ": " << call.error();
    EXPECT_EQ(call->args["data"].get_ref<const std::string&>(), text) << json;
  }
  // A lone surrogate has no UTF-8 form: such a call gets a clear error.
  for (const std::string lone : {R"("\ud800")", R"("a\udfffb")", R"("\ude00\ud83d")"}) {
    auto call = parse_call_text(R"({"secret":")" + kSecret + R"(","kind":"invoke","name":"x","args":{"data":)" + lone + "}}",
                                kSecret);
    ASSERT_FALSE(call.has_value()) << lone;
    EXPECT_NE(call.error().message.find("not valid JSON"), std::string::npos) << call.error();
  }
}

TEST(CallFrame, AnswersWithALetterThenTheValueTheTextOrTheError) {
  const std::string odd = std::string("q\"b\\c\x01\0\n", 8) + "\u2028\xF0\x9F\x98\x80";
  const std::vector<std::pair<Result<OrderedJson>, std::string>> cases = {
      {OrderedJson("macos"), "tmacos"},
      {OrderedJson(""), "t"},
      {OrderedJson(odd), "t" + odd},
      {OrderedJson(nullptr), "jnull"},
      {OrderedJson({{"b", 1}, {"a", OrderedJson::array({"x\"", true})}}), R"(j{"b":1,"a":["x\"",true]})"},
      // A text that is not UTF-8 goes as JSON, with replacement characters.
      {OrderedJson("a\xff"), "j\"a\xEF\xBF\xBD\""},
      {Result<OrderedJson>(fail("Failed to x")), R"(e{"kind":"internal","message":"Failed to x"})"},
      {Result<OrderedJson>(fail(ErrorKind::NoSpace, "Failed to \"x\"")),
       R"(e{"kind":"no-space","message":"Failed to \"x\""})"},
  };
  for (const auto& [answer, body] : cases) {
    const FramedAnswer framed = frame_answer(answer);
    EXPECT_EQ(framed.body, body);
    EXPECT_EQ(framed.mime_type, "text/plain; charset=utf-8");
  }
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

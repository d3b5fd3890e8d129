#include <gtest/gtest.h>

#include "base/json.h"

namespace ivra {
namespace {

TEST(Json, GenericObjectsComeOutSortedAndRecordsInTheirOrder) {
  Json generic;
  generic["zeta"] = 1;
  generic["alpha"] = 2;
  EXPECT_EQ(to_compact(generic), R"({"alpha":2,"zeta":1})");

  OrderedJson record;
  record["name"] = "a";
  record["path"] = "/a";
  record["is_dir"] = false;
  EXPECT_EQ(to_compact(record), R"({"name":"a","path":"/a","is_dir":false})");
}

TEST(Json, PrettyTextHasTwoSpacesAndNoFinalNewline) {
  OrderedJson record;
  record["a"] = 1;
  record["b"] = OrderedJson::array({1, 2});
  EXPECT_EQ(to_pretty(record), "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}");
}

TEST(Json, InvalidUtf8InStringsIsReplacedOnOutput) {
  Json value = std::string("a\xff" "b");
  EXPECT_EQ(to_compact(value), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Json, AppendedCompactTextFollowsWhatIsThere) {
  const OrderedJson value = {{"b", "q\"\\\n\x01\u2028"}, {"a", OrderedJson::array({1, nullptr})}, {"c", "a\xff"}};
  std::string out = "j";
  append_compact(out, value);
  EXPECT_EQ(out, "j" + to_compact(value));
  EXPECT_EQ(out, "j{\"b\":\"q\\\"\\\\\\n\\u0001\u2028\",\"a\":[1,null],\"c\":\"a\xEF\xBF\xBD\"}");
}

TEST(Json, ToOrderedKeepsSortedKeysAndTypes) {
  const Json value = Json::parse(R"({"b":[1,-2,3.5,"x",null,true],"a":{"d":1,"c":2}})");
  EXPECT_EQ(to_compact(to_ordered(value)), R"({"a":{"c":2,"d":1},"b":[1,-2,3.5,"x",null,true]})");
}

struct StrictCase {
  const char* name;
  std::string text;
  bool ok;
};

class StrictParse : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictParse, AcceptsExactlyOneWellFormedValue) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_json_strict(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(parse_ordered_json_strict(c.text).has_value(), c.ok) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictParse,
    ::testing::Values(StrictCase{"object", R"({"a":1})", true}, StrictCase{"surrounding_space", " \n[1] \t\n", true},
                      StrictCase{"scalar", "null", true}, StrictCase{"empty", "", false},
                      StrictCase{"bom", "\xEF\xBB\xBF{}", false}, StrictCase{"two_values", "{} {}", false},
                      StrictCase{"trailing_garbage", "[1]x", false},
                      StrictCase{"invalid_utf8_in_string", "\"\xC3\x28\"", false},
                      StrictCase{"overlong_in_string", "\"\xC0\xAF\"", false},
                      StrictCase{"truncated", R"({"a":)", false}, StrictCase{"valid_multibyte", "\"\xE4\xBD\xA0\"", true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ivra

#include "app/typescript_form.h"

#include <gtest/gtest.h>

#include "base/json_record.h"

namespace ivra::app {
namespace {

struct Inner {
  std::string label;
  std::vector<std::uint32_t> indices;
};
constexpr auto json_description(std::type_identity<Inner>) {
  return json_record("Inner", json_member("label", &Inner::label), json_member("indices", &Inner::indices));
}

struct Outer {
  std::string file_name;
  std::optional<Inner> inner;
  Json extra;
  bool done = false;
};
constexpr auto json_description(std::type_identity<Outer>) {
  return json_record("Outer", json_member("fileName", &Outer::file_name), json_member("inner", &Outer::inner),
                     json_member("extra", &Outer::extra), json_member("done", &Outer::done));
}

// A record written under the same name with other members.
namespace other {
struct Inner {
  std::string label;
};
constexpr auto json_description(std::type_identity<Inner>) {
  return json_record("Inner", json_member("label", &Inner::label));
}
}  // namespace other

template <typename T>
std::string answer_form() {
  TypeScriptDecls decls;
  return typescript_form<T>(decls, TypeScriptSide::answer);
}

TEST(TypeScriptForm, PlainTypes) {
  EXPECT_EQ(answer_form<void>(), "null");
  EXPECT_EQ(answer_form<std::string>(), "string");
  EXPECT_EQ(answer_form<bool>(), "boolean");
  EXPECT_EQ(answer_form<std::uint64_t>(), "number");
  EXPECT_EQ(answer_form<Json>(), "unknown");
  EXPECT_EQ(answer_form<std::optional<std::string>>(), "string | null");
  EXPECT_EQ(answer_form<std::vector<std::optional<bool>>>(), "(boolean | null)[]");
  EXPECT_EQ((answer_form<std::pair<bool, bool>>()), "[boolean, boolean]");
  EXPECT_EQ((answer_form<std::map<std::string, std::vector<std::pair<std::uint32_t, std::string>>>>()),
            "Record<string, [number, string][]>");
}

TEST(TypeScriptForm, ListsThePageSendsAreReadonly) {
  TypeScriptDecls decls;
  EXPECT_EQ(typescript_form<std::vector<std::string>>(decls, TypeScriptSide::argument), "readonly string[]");
  EXPECT_EQ(typescript_form<std::vector<std::vector<std::string>>>(decls, TypeScriptSide::argument),
            "readonly (readonly string[])[]");
}

TEST(TypeScriptForm, RecordsAreDeclaredOnceFromTheirDescription) {
  TypeScriptDecls decls;
  EXPECT_EQ(typescript_form<std::vector<Outer>>(decls, TypeScriptSide::answer), "Outer[]");
  EXPECT_EQ(typescript_form<Inner>(decls, TypeScriptSide::answer), "Inner");
  ASSERT_EQ(decls.declarations().size(), 2u);
  EXPECT_EQ(decls.declarations()[0].second,
            "export interface Outer {\n  fileName: string;\n  inner: Inner | null;\n  extra: unknown;\n  done: boolean;\n}\n");
  EXPECT_EQ(decls.declarations()[1].second, "export interface Inner {\n  label: string;\n  indices: number[];\n}\n");
  EXPECT_EQ(decls.conflict(), "");
}

TEST(TypeScriptForm, TwoDifferentRecordsUnderOneNameAreReported) {
  TypeScriptDecls decls;
  (void)typescript_form<Inner>(decls, TypeScriptSide::answer);
  (void)typescript_form<other::Inner>(decls, TypeScriptSide::answer);
  EXPECT_NE(decls.conflict().find("the record Inner is declared twice"), std::string::npos) << decls.conflict();
}

TEST(JsonRecord, WritesTheDescribedMembersInOrder) {
  OrderedJson out;
  write_json_record(out, Outer{.file_name = "a.zip", .inner = Inner{"x", {2, 1}}, .extra = Json{{"b", 1}, {"a", 2}}});
  EXPECT_EQ(to_compact(out), R"({"fileName":"a.zip","inner":{"label":"x","indices":[2,1]},"extra":{"a":2,"b":1},"done":false})");
  write_json_record(out, Outer{});
  EXPECT_EQ(to_compact(out), R"({"fileName":"","inner":null,"extra":null,"done":false})");
}

}  // namespace
}  // namespace ivra::app

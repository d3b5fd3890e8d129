#include "app/command_table.h"

#include "config/app_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace ivra::app {
namespace {

struct Answer {
  int calls = 0;
  Result<OrderedJson> value = fail("no answer");
};

// Dispatches and collects the answer; taken tells whether the table took the name.
Answer call(std::string_view name, const Json& json, bool* taken = nullptr,
            const std::map<std::string, std::string, std::less<>>* binary = nullptr) {
  CommandServices services;
  Answer answer;
  const bool took = dispatch_command(name, CommandArgs{json, binary}, services, [&](Result<OrderedJson> r) {
    ++answer.calls;
    answer.value = std::move(r);
  });
  if (taken) *taken = took;
  return answer;
}

TEST(CommandTable, InlineAnswers) {
  struct Case {
    std::string name;
    Json args;
    std::optional<std::string> value;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
#if defined(__APPLE__)
      {"get_platform", Json::object(), "macos", {}},
#else
      {"get_platform", Json::object(), "linux", {}},
#endif
      {"get_manager_version", Json::object(), "0.1.0", {}},
      {"choose_folder", Json::object(), {}, "Use frontend dialog plugin instead"},
      {"select_package_file", Json::object(), {}, "Use frontend dialog plugin instead"},
      {"start_file_drag", Json{{"paths", {"/a", "/b"}}}, {}, "file drag-out is only supported on Windows"},
      {"start_file_drag", Json::object(), {},
       "invalid args `paths` for command `start_file_drag`: command start_file_drag missing required key paths"},
  };
  for (const auto& c : cases) {
    bool taken = false;
    const auto answer = call(c.name, c.args, &taken);
    EXPECT_TRUE(taken) << c.name;
    EXPECT_EQ(answer.calls, 1) << c.name;
    if (c.value) {
      ASSERT_TRUE(answer.value.has_value()) << c.name << ": " << answer.value.error();
      EXPECT_EQ(*answer.value, OrderedJson(*c.value)) << c.name;
    } else {
      ASSERT_FALSE(answer.value.has_value()) << c.name;
      EXPECT_EQ(answer.value.error(), *c.error) << c.name;
    }
  }
}

TEST(CommandTable, NamesAreMatchedExactlyAndByLength) {
  for (const std::string name : {"Get_platform", "get_platform ", "get_platfor", "x", "", "get_manager_version_x"}) {
    bool taken = true;
    const auto answer = call(name, Json::object(), &taken);
    EXPECT_FALSE(taken) << name;
    EXPECT_EQ(answer.calls, 0) << name;
  }
  EXPECT_EQ(command_not_found_message("nope"), "Command nope not found");
}

TEST(CommandTable, EveryRowHasAUniqueNameWithinTheLengthRule) {
  std::set<std::string_view> names;
  for (const auto& r : command_table()) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_GE(r.name.size(), 11u) << r.name;
    EXPECT_LE(r.name.size(), 30u) << r.name;
  }
}

TEST(CommandTable, EveryCommandOfTheContentWindowsIsARow) {
  const auto rows = command_table();
  for (std::string_view name : config::content_window_commands()) {
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const CommandRow& r) { return r.name == name; })) << name;
  }
}

// A row made for the test, with every argument type of the table.
CommandRow sample_row(std::vector<std::string>* seen) {
  return row("sample_command", std::array<std::string_view, 4>{"name", "data", "list", "overwrite"},
             [seen](CommandServices&, std::string name, Bytes data, std::vector<std::string> list,
                    std::optional<bool> overwrite) -> Result<Json> {
               seen->push_back(name);
               return Json{{"name", name},
                           {"bytes", data.data.size()},
                           {"list", list.size()},
                           {"overwrite", overwrite.value_or(false)}};
             });
}

Result<OrderedJson> run_row(const CommandRow& r, const Json& json,
                            const std::map<std::string, std::string, std::less<>>* binary = nullptr) {
  CommandServices services;
  auto bound = r.bind(services, CommandArgs{json, binary});
  if (!bound) return fail(bound.error());
  return (*bound)();
}

TEST(CommandRow, DescribesItsArguments) {
  std::vector<std::string> seen;
  const auto r = sample_row(&seen);
  ASSERT_EQ(r.args.size(), 4u);
  EXPECT_EQ(r.args[0].key, "name");
  EXPECT_EQ(r.args[0].type, "text");
  EXPECT_EQ(r.args[1].type, "bytes");
  EXPECT_EQ(r.args[2].type, "list of text");
  EXPECT_EQ(r.args[3].type, "bool, optional");
}

TEST(CommandRow, ConvertsArgumentsInOrderAndStopsAtTheFirstFailure) {
  std::vector<std::string> seen;
  const auto r = sample_row(&seen);
  struct Case {
    Json args;
    std::string expected;  // the answer's compact JSON, or the error
  };
  const Json base = {{"name", "n"}, {"data", {1, 2, 255}}, {"list", {"a"}}};
  auto with = [&](const char* key, Json value) {
    Json j = base;
    j[key] = std::move(value);
    return j;
  };
  auto without = [&](const char* key) {
    Json j = base;
    j.erase(key);
    return j;
  };
  const std::vector<Case> cases = {
      {base, R"({"bytes":3,"list":1,"name":"n","overwrite":false})"},
      {with("overwrite", true), R"({"bytes":3,"list":1,"name":"n","overwrite":true})"},
      {with("overwrite", nullptr), R"({"bytes":3,"list":1,"name":"n","overwrite":false})"},
      {with("overwrite", "yes"),
       "invalid args `overwrite` for command `sample_command`: invalid type: string \"yes\", expected a boolean"},
      {without("name"),
       "invalid args `name` for command `sample_command`: command sample_command missing required key name"},
      {with("name", nullptr), "invalid args `name` for command `sample_command`: invalid type: null, expected a string"},
      {with("name", 5), "invalid args `name` for command `sample_command`: invalid type: integer `5`, expected a string"},
      {with("data", "AAEC"),
       "invalid args `data` for command `sample_command`: invalid type: string \"AAEC\", expected a sequence"},
      {with("data", {1, 256}),
       "invalid args `data` for command `sample_command`: invalid value: integer `256`, expected u8"},
      {with("data", {1, -1}),
       "invalid args `data` for command `sample_command`: invalid value: integer `-1`, expected u8"},
      {with("data", {1.5}),
       "invalid args `data` for command `sample_command`: invalid type: floating point `1.5`, expected u8"},
      {with("list", {"a", true}),
       "invalid args `list` for command `sample_command`: invalid type: boolean `true`, expected a string"},
      // Both name and data are wrong: only the first is reported.
      {Json{{"name", false}, {"data", "x"}, {"list", {}}},
       "invalid args `name` for command `sample_command`: invalid type: boolean `false`, expected a string"},
      {Json::array(), "invalid args `name` for command `sample_command`: command sample_command missing required key name"},
  };
  for (const auto& c : cases) {
    const auto answer = run_row(r, c.args);
    const std::string got = answer ? to_compact(*answer) : answer.error().message;
    EXPECT_EQ(got, c.expected) << c.args.dump();
  }
  // The serving function ran only for the three good calls.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(CommandRow, BytesMayArriveAsARawBody) {
  std::vector<std::string> seen;
  const auto r = sample_row(&seen);
  const std::map<std::string, std::string, std::less<>> binary = {{"data", std::string(1 << 20, '\0')}};
  const auto answer = run_row(r, Json{{"name", "n"}, {"list", Json::array()}}, &binary);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["bytes"], 1 << 20);
}

TEST(CommandRow, AsynchronousRowsAreMarkedAndRunWhereTheyAreCalled) {
  const auto r = row(
      "slow_command", std::array<std::string_view, 1>{"value"},
      [](CommandServices&, std::string value) -> Result<std::string> { return value + "!"; }, true);
  EXPECT_TRUE(r.asynchronous);
  CommandServices services;
  // Arguments are converted where the call arrives; the work may run elsewhere.
  auto bound = r.bind(services, CommandArgs{Json{{"value", "v"}}});
  ASSERT_TRUE(bound.has_value());
  std::optional<Result<OrderedJson>> answer;
  std::thread([&] { answer = (*bound)(); }).join();
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(**answer, "v!");
}

}  // namespace
}  // namespace ivra::app

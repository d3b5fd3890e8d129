#include "node/groups.h"

#include <gtest/gtest.h>

#include "node_fixture.h"
#include "support/fake_hotkey_platform.h"

namespace ivra::testing {
namespace {

using node::global_hotkey::sync_fingerprint;
namespace control_api = node::control_api;

class Groups : public NodeTest {
 protected:
  Result<OrderedJson> sync(const char* groups_json) {
    return run_command("sync_groups", Json{{"groups", Json::parse(groups_json)}});
  }
  std::vector<std::string> map_keys() {
    std::vector<std::string> keys;
    node::global_hotkey::with_hotkey_map([&](const std::map<std::string, std::string>* map) {
      if (map != nullptr) {
        for (const auto& [hk, id] : *map) keys.push_back(hk + "->" + id);
      }
    });
    return keys;
  }
};

TEST_F(Groups, DecoderMessages) {
  const std::string prefix = "invalid args `groups` for command `sync_groups`: ";
  struct Case {
    const char* groups;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {R"([])", ""},
      {R"([{"id":"a","hk":"K","enabled":true,"sel":{}}])", ""},
      {R"([{"id":"a","hk":"K","enabled":true,"sel":{},"batch":true,"collapsed":1}])", ""},
      {R"([["a","n","K",false,{"clip":[1]}]])", ""},
      {R"({})", "invalid type: map, expected a sequence"},
      {R"([5])", "invalid type: integer `5`, expected struct GroupState"},
      {R"([{}])", "missing field `id`"},
      {R"([{"id":"a","enabled":true,"sel":{}}])", "missing field `hk`"},
      {R"([{"id":"a","hk":"K","sel":{}}])", "missing field `enabled`"},
      {R"([{"id":"a","hk":"K","enabled":true}])", "missing field `sel`"},
      {R"([{"id":1,"hk":2,"enabled":true,"sel":{}}])", "invalid type: integer `2`, expected a string"},
      {R"([{"id":"a","hk":"K","enabled":"yes","sel":{}}])", "invalid type: string \"yes\", expected a boolean"},
      {R"([{"id":"a","hk":"K","enabled":true,"sel":[]}])", "invalid type: sequence, expected a map"},
      {R"([{"id":"a","hk":"K","enabled":true,"sel":{"clip":3}}])", "invalid type: integer `3`, expected a sequence"},
      {R"([{"id":"a","hk":"K","enabled":true,"sel":{"clip":[-1]}}])", "invalid value: integer `-1`, expected u32"},
      {R"([{"id":"a","hk":"K","enabled":true,"sel":{"clip":[1.5]}}])", "invalid type: floating point `1.5`, expected u32"},
      {R"([{"id":"a","hk":"K","enabled":true,"sel":{"clip":["3"]}}])", "invalid type: string \"3\", expected u32"},
      {R"([{"id":"a","hk":"K","enabled":true,"sel":{"clip":[4294967296]}}])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([[]])", "invalid length 0, expected struct GroupState with 5 elements"},
      {R"([["a"]])", "invalid length 2, expected struct GroupState with 5 elements"},
      {R"([["a","n"]])", "invalid length 2, expected struct GroupState with 5 elements"},
      {R"([["a","n","K"]])", "invalid length 3, expected struct GroupState with 5 elements"},
      {R"([["a","n","K",true]])", "invalid length 4, expected struct GroupState with 5 elements"},
      {R"([["a","n","K",true,{},0]])", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto result = sync(c.groups);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << c.groups << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.groups;
      EXPECT_EQ(result.error(), prefix + c.message) << c.groups;
    }
  }
  EXPECT_EQ(run_command("sync_groups", Json::object()).error(),
            "invalid args `groups` for command `sync_groups`: command sync_groups missing required key groups");
}

TEST_F(Groups, AFailedSyncChangesNothing) {
  ASSERT_TRUE(sync(R"([{"id":"a","hk":"K","enabled":true,"sel":{}}])"));
  ASSERT_FALSE(sync(R"([{"id":"b","hk":"J","enabled":true,"sel":{}}, {"id":"c"}])"));
  ASSERT_EQ(control_api::get_groups().size(), 1u);
  EXPECT_EQ(control_api::get_groups()[0].id, "a");
  EXPECT_EQ(map_keys(), std::vector<std::string>{"K->a"});
}

TEST_F(Groups, FingerprintSortsByIdThenHotkey) {
  EXPECT_EQ(sync_fingerprint({{"b", "Cmd+2"}, {"a", "Cmd+1"}}), "a=Cmd+1;b=Cmd+2;");
  EXPECT_EQ(sync_fingerprint({}), "");
  EXPECT_EQ(sync_fingerprint({{"a", "K"}, {"a", "J"}, {"ab", ""}, {"B", "x"}}), "B=x;a=J;a=K;ab=;");
  // Bytes compare unsigned: a non-ASCII id sorts after every ASCII one.
  EXPECT_EQ(sync_fingerprint({{"\xC3\xA9", "1"}, {"z", "2"}}), "z=2;\xC3\xA9=1;");
}

TEST_F(Groups, TheHotkeyMapIsRebuiltOnlyWhenIdsOrHotkeysChange) {
  ASSERT_TRUE(sync("[]"));
  EXPECT_EQ(count_logged("global_hotkey", "hotkey_map synced: 0 entries"), 1u);
  ASSERT_TRUE(sync("[]"));
  EXPECT_EQ(count_logged("global_hotkey", "hotkey_map synced: 0 entries"), 1u);

  ASSERT_TRUE(sync(R"([{"id":"a","hk":"Cmd+1","enabled":true,"sel":{}},{"id":"b","hk":"Cmd+2","enabled":true,"sel":{}}])"));
  EXPECT_EQ(count_logged("global_hotkey", "hotkey_map synced: 2 entries"), 1u);
  // Order, names, states and selections do not rebuild the map, but reach the table.
  ASSERT_TRUE(sync(R"([{"id":"b","hk":"Cmd+2","name":"B","enabled":false,"sel":{"clip":[2]}},{"id":"a","hk":"Cmd+1","enabled":true,"sel":{}}])"));
  EXPECT_EQ(count_logged("global_hotkey", "hotkey_map synced: 2 entries"), 1u);
  EXPECT_EQ(control_api::get_group("b")->name, "B");
  EXPECT_FALSE(control_api::get_group("b")->enabled);

  // Shared hotkeys keep one entry with the later id; the empty hotkey is a key.
  ASSERT_TRUE(sync(R"([{"id":"a","hk":"K","enabled":true,"sel":{}},{"id":"b","hk":"K","enabled":true,"sel":{}},{"id":"c","hk":"","enabled":true,"sel":{}}])"));
  EXPECT_TRUE(logged("global_hotkey", "hotkey_map synced: 2 entries"));
  EXPECT_EQ(map_keys(), (std::vector<std::string>{"->c", "K->b"}));

  // A repeated id: the table holds the later group, both pairs reach the map.
  ASSERT_TRUE(sync(R"([{"id":"a","hk":"J","name":"first","enabled":true,"sel":{}},{"id":"a","hk":"L","name":"second","enabled":true,"sel":{}}])"));
  EXPECT_EQ(map_keys(), (std::vector<std::string>{"J->a", "L->a"}));
  ASSERT_EQ(control_api::get_groups().size(), 1u);
  EXPECT_EQ(control_api::get_group("a")->name, "second");
}

TEST_F(Groups, TableReadsAndUpdates) {
  EXPECT_TRUE(control_api::get_groups().empty());
  EXPECT_FALSE(control_api::get_group("a"));
  ASSERT_TRUE(sync(R"([{"id":"b","hk":"","enabled":true,"sel":{}},{"id":"a","hk":"","enabled":true,"sel":{}},{"id":"B","hk":"","enabled":true,"sel":{}}])"));
  std::vector<std::string> ids;
  for (const auto& group : control_api::get_groups()) ids.push_back(group.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b"}));

  // Copies are deep.
  auto copy = control_api::get_group("a");
  copy->enabled = false;
  copy->sel["clip"].push_back(1);
  EXPECT_TRUE(control_api::get_group("a")->enabled);
  EXPECT_TRUE(control_api::get_group("a")->sel.empty());

  // No event before the handle is set.
  control_api::update_group_enabled("a", false);
  EXPECT_FALSE(control_api::get_group("a")->enabled);

  FakeAppHandle app;
  node::global_hotkey::APP_HANDLE.set(&app);
  control_api::update_group_enabled("a", true);
  control_api::update_group_enabled("zzz", false);
  EXPECT_TRUE(control_api::get_group("a")->enabled);
  EXPECT_FALSE(control_api::get_group("zzz"));
  EXPECT_EQ(app.events(), (std::vector<std::pair<std::string, std::string>>{
                              {"groups-changed", R"({"enabled":true,"id":"a"})"},
                              {"groups-changed", R"({"enabled":false,"id":"zzz"})"}}));
}

TEST_F(Groups, TogglesAndJsonForm) {
  control_api::GroupFull group{.id = "g", .name = "G", .hk = "K", .enabled = true, .sel = {{"clip", {3, 1, 3}}}};
  EXPECT_EQ(group.to_toggles(), (std::vector<std::vector<std::string>>{{"clip", "3"}, {"clip", "1"}, {"clip", "3"}}));
  group.sel = {{"clip", {}}, {"group_pre", {}}};
  EXPECT_TRUE(group.to_toggles().empty());
  group.sel = {{"weird", {7}}, {"clip", {2}}};
  EXPECT_EQ(group.to_toggles().size(), 2u);
  EXPECT_EQ(to_compact(control_api::to_json_value(group)),
            R"({"batch":false,"enabled":true,"hk":"K","id":"g","name":"G","sel":{"clip":[2],"weird":[7]}})");
}

}  // namespace
}  // namespace ivra::testing

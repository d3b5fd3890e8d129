#include "node/node_toggle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "node/fuscript.h"
#include "resolve_scene.h"

namespace ivra::node {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::nodes;
using testing::ResolveScene;

TEST(ToggleValidation, AcceptsLevelsAndUnsigned32BitIndices) {
  struct Case {
    std::vector<std::string> pair;
    std::string error;  // empty: valid
    Toggle toggle{};
  };
  const Case cases[] = {
      {{"clip", "3"}, "", {Level::Clip, 3}},
      {{"group_pre", "+3"}, "", {Level::GroupPre, 3}},
      {{"group_post", "007"}, "", {Level::GroupPost, 7}},
      {{"timeline", "4294967295", "ignored"}, "", {Level::Timeline, 4294967295u}},
      {{"clip"}, "Toggle must contain [level, index]"},
      {{}, "Toggle must contain [level, index]"},
      {{"Clip", "3"}, "Invalid node level: Clip"},
      {{"node", "x"}, "Invalid node level: node"},
      {{"clip", "x"}, "Node index must be a number, got: x"},
      {{"clip", " 1"}, "Node index must be a number, got:  1"},
      {{"clip", "1 "}, "Node index must be a number, got: 1 "},
      {{"clip", "-1"}, "Node index must be a number, got: -1"},
      {{"clip", "+"}, "Node index must be a number, got: +"},
      {{"clip", "++1"}, "Node index must be a number, got: ++1"},
      {{"clip", ""}, "Node index must be a number, got: "},
      {{"clip", "4294967296"}, "Node index must be a number, got: 4294967296"},
      {{"clip", "1.0"}, "Node index must be a number, got: 1.0"},
  };
  for (const auto& c : cases) {
    auto result = validate_toggle(c.pair);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.toggle);
    } else {
      ASSERT_FALSE(result) << c.error;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(NodeRecords, WriteTheirJsonShapes) {
  QueryNodesResult result;
  result.nodes["clip"] = {{1, "A"}, {2, "Node 02"}};
  EXPECT_EQ(to_compact(to_ordered(Json::parse(OrderedJson(result).dump()))),
            R"({"fuscript":true,"nodes":{"clip":[[1,"A"],[2,"Node 02"]]}})");
  EXPECT_EQ(OrderedJson(result).dump(), R"({"nodes":{"clip":[[1,"A"],[2,"Node 02"]]},"fuscript":true})");
  EXPECT_EQ(OrderedJson(ToggleResult{5}).dump(), R"({"ok":5})");
  EXPECT_EQ(OrderedJson(ConnectionStatus{"ok", true}).dump(), R"({"status":"ok","connected":true})");
}

using NodeCommands = ResolveScene;

Json scene_with_labels(const Json& clip_graph) {
  return {{"project",
           {{"timeline",
             {{"graph", nodes({"grade"})},
              {"current", {1, 1}},
              {"tracks", {{{{"graph", clip_graph}, {"group", "g"}}}}}}}}},
          {"groups", {{"g", {{"pre", nodes({"pre one", ""})}, {"post", Json::array()}}}}}};
}

TEST_F(NodeCommands, QueryListsTheNodesOfEachLevel) {
  write_scene(scene_with_labels(nodes({"", "Key"})));
  auto result = query_nodes(nt());
  ASSERT_TRUE(result) << result.error();
  using Entries = std::vector<std::pair<std::uint32_t, std::string>>;
  EXPECT_EQ(result->nodes.size(), 3u);
  EXPECT_EQ(result->nodes["timeline"], (Entries{{1, "grade"}}));
  EXPECT_EQ(result->nodes["clip"], (Entries{{1, "Node 01"}, {2, "Key"}}));
  EXPECT_EQ(result->nodes["group_pre"], (Entries{{1, "pre one"}, {2, "Node 02"}}));
  EXPECT_TRUE(result->fuscript);
  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "api_query | ");
  EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
              ElementsAre("api_query_level | level=group_pre count=2 names=[1:pre one, 2:Node 02]",
                          "api_query_level | level=clip count=2 names=[1:Node 01, 2:Key]",
                          "api_query_level | level=group_post count=0 (no data)",
                          "api_query_level | level=timeline count=1 names=[1:grade]"));
}

TEST_F(NodeCommands, QueryReturnsEveryLabelAsItStands) {
  const std::vector<std::string> labels = {
      "say \"hi\"", "back\\slash", "two\nlines", "cr\r", "tab\t", "bell\x01", "Copyright 2024", "__NORESOLVE__",
      "___NORESOLVE__x", "caf\xC3\xA9", "\\\"", "CCopyrightCopyright", std::string("nul\0x", 5), "del\x7F",
  };
  Json graph = Json::array();
  for (const auto& label : labels) graph.push_back({{"label", label}});
  write_scene(scene_with_labels(graph));
  auto result = query_nodes(nt());
  ASSERT_TRUE(result) << result.error();
  const auto& clip = result->nodes["clip"];
  ASSERT_EQ(clip.size(), labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(clip[i].first, i + 1);
    EXPECT_EQ(clip[i].second, labels[i]);
  }
}

TEST_F(NodeCommands, QueryWithoutProjectOrTimelineHasNoNodes) {
  for (const Json& scene : {Json::object(), Json{{"project", Json::object()}}}) {
    write_scene(scene);
    auto result = query_nodes(nt());
    ASSERT_TRUE(result) << result.error();
    EXPECT_THAT(result->nodes, IsEmpty());
  }
  const auto lines = log_lines();
  EXPECT_THAT(std::vector<std::string>(lines.end() - 5, lines.end()),
              ElementsAre("api_query_raw | raw_len=2 raw={}", "api_query_level | level=group_pre count=0 (no data)",
                          "api_query_level | level=clip count=0 (no data)",
                          "api_query_level | level=group_post count=0 (no data)",
                          "api_query_level | level=timeline count=0 (no data)"));
}

TEST_F(NodeCommands, QueryReadsOnlyUsableElements) {
  write_scene({{"output",
                R"({"clip":[[1,"A"],[2],"bare",[-3,"B"],[4,7],[5,"C",9],[1.5,"D"],[4294967297,"E"]],)"
                R"("timeline":[[], 3],"group_pre":{"x":1},"other":[[1,"Z"]]})"
                "\n"}});
  auto result = query_nodes(nt());
  ASSERT_TRUE(result) << result.error();
  using Entries = std::vector<std::pair<std::uint32_t, std::string>>;
  EXPECT_EQ(result->nodes.size(), 1u);
  EXPECT_EQ(result->nodes["clip"], (Entries{{1, "A"}, {0, "B"}, {4, ""}, {5, "C"}, {0, "D"}, {1, "E"}}));
  const auto lines = log_lines();
  EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
              ElementsAre("api_query_level | level=group_pre count=0 (no data)",
                          "api_query_level | level=clip count=6 names=[1:A, 0:B, 4:, 5:C, 0:D, 1:E]",
                          "api_query_level | level=group_post count=0 (no data)",
                          "api_query_level | level=timeline count=0 names=[]"));
}

TEST_F(NodeCommands, QueryOutputThatIsNotAnObjectOrNotJson) {
  write_scene({{"output", "[1,2]\n"}});
  auto result = query_nodes(nt());
  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(result->nodes, IsEmpty());
  EXPECT_EQ(log_lines().back(), "api_query_level | parsed JSON is not an object");

  for (const std::string output : {"{}\nsecond line\n", "", "{\"clip\":[[1,\"bad \\q\"]]}\n"}) {
    write_scene({{"output", output}});
    result = query_nodes(nt());
    ASSERT_FALSE(result) << output;
    EXPECT_THAT(result.error().message, ::testing::StartsWith("Failed to parse node data: "));
    EXPECT_THAT(log_lines(), ::testing::Contains(::testing::StartsWith("api_query_parse_err | parse_error=")));
  }
}

TEST_F(NodeCommands, QueryPreviewsStopBeforeASplitCharacter) {
  // 700 bytes with a three-byte character at offsets 599 to 601.
  std::string output = "[\"" + std::string(597, 'a') + "\xE2\x82\xAC" + std::string(96, 'b') + "\"]";
  ASSERT_EQ(output.size(), 700u);
  write_scene({{"output", output + "\n"}});
  ASSERT_TRUE(query_nodes(nt()));
  const auto lines = log_lines();
  const std::string raw_line = "api_query_raw | raw_len=700 raw=" + output.substr(0, 599);
  EXPECT_NE(std::find(lines.begin(), lines.end(), raw_line), lines.end());

  // The parse-error preview: 200 bytes, here cut before a two-byte character.
  output = std::string(199, 'x') + "\xC3\xA9";
  write_scene({{"output", output}});
  ASSERT_FALSE(query_nodes(nt()));
  EXPECT_THAT(log_lines().back(), ::testing::EndsWith(" raw=" + std::string(199, 'x')));
}

TEST_F(NodeCommands, QueryAndTogglesPassOnTheHostsErrors) {
  write_scene({{"resolve", false}});
  EXPECT_EQ(query_nodes(nt()).error(), "Resolve not running");
  EXPECT_EQ(toggle_nodes(nt(), {{"clip", "1"}}, true).error(), "Resolve not running");
  EXPECT_EQ(batch_toggle_nodes(nt(), {{"clip", "1"}}, true).error(), "Resolve not running");
  hide_host();
  forget_fuscript_search(nt());
  EXPECT_EQ(query_nodes(nt()).error(), "fuscript not found");
}

TEST_F(NodeCommands, TogglesSwitchNodesAndPersist) {
  write_scene(scene_with_labels(nodes({"a", "b", "c"})));
  auto result = toggle_nodes(nt(), {{"clip", "+3"}, {"group_pre", "002"}, {"timeline", "1", "extra"}}, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->ok, 3u);
  EXPECT_EQ(scene_calls(), Json({"SetNodeEnabled clip 1.1 3 false", "SetNodeEnabled group g pre 2 false",
                                 "SetNodeEnabled timeline 1 false"}));
  const Json scene = read_scene();
  EXPECT_EQ(scene["project"]["timeline"]["tracks"][0][0]["graph"][2]["enabled"], false);
  EXPECT_EQ(scene["project"]["timeline"]["tracks"][0][0]["graph"][0]["enabled"], true);
  EXPECT_EQ(log_lines().front(), "api_toggle | p=toggles=3 enabled=false");

  result = batch_toggle_nodes(nt(), {{"clip", "1"}}, false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->ok, 1u);
  EXPECT_THAT(log_lines(), ::testing::Contains("api_batch_toggle | p=toggles=1 enabled=false"));
}

TEST_F(NodeCommands, AnInvalidPairStopsTheCommandBeforeAnyScript) {
  write_scene(scene_with_labels(nodes({"a"})));
  auto result = toggle_nodes(nt(), {{"clip", "1"}, {"clip", "x"}, {"Clip", "1"}}, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Node index must be a number, got: x");
  EXPECT_EQ(scene_runs(), 0);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"api_toggle | p=toggles=3 enabled=true"});
}

TEST_F(NodeCommands, AnEmptyListStillRunsTheScript) {
  write_scene(scene_with_labels(nodes({"a"})));
  auto result = batch_toggle_nodes(nt(), {}, true);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->ok, 0u);
  EXPECT_EQ(scene_runs(), 1);
}

TEST_F(NodeCommands, TheCountIsReadLeniently) {
  struct Case {
    std::string output;
    std::uint32_t ok;
    std::string warning;  // the raw text in the warning; empty: none
  };
  const Case cases[] = {
      {" 5 \n", 5, ""},
      {"5 nodes\n", 0, "5 nodes"},
      {"", 0, "''"},
      {"+7\n", 7, ""},
  };
  for (const auto& c : cases) {
    write_scene({{"output", c.output}});
    auto result = toggle_nodes(nt(), {}, true);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->ok, c.ok) << c.output;
    const std::string last = log_lines().back();
    if (c.warning.empty()) {
      EXPECT_THAT(last, ::testing::StartsWith("fuscript_result | status=OK")) << c.output;
    } else if (c.warning == "''") {
      EXPECT_EQ(last, "api_toggle | parse_warning: raw=''");
    } else {
      EXPECT_EQ(last, "api_toggle | parse_warning: raw='" + c.warning + "'");
    }
  }
}

TEST_F(NodeCommands, ConnectionCheck) {
  write_scene(Json::object());
  EXPECT_EQ(check_resolve_connection(nt()), (ConnectionStatus{"ok", true}));
  EXPECT_EQ(log_lines().back(), "api_check | r=connected=true");

  write_scene({{"resolve", false}});
  EXPECT_EQ(check_resolve_connection(nt()), (ConnectionStatus{"disconnected", false}));
  EXPECT_EQ(log_lines().back(), "api_check | r=connected=false");

  // Without a host nothing runs.
  hide_host();
  forget_fuscript_search(nt());
  const std::size_t before = log_lines().size();
  EXPECT_EQ(check_resolve_connection(nt()), (ConnectionStatus{"disconnected", false}));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[before], "fuscript_search | " + fuscript_not_found_text());
  EXPECT_EQ(lines.back(), "api_check | r=connected=false");
}

}  // namespace
}  // namespace ivra::node

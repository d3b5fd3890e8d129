// The node commands as the front-end calls them: through the command table.

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "resolve_scene.h"

namespace ivra::node {
namespace {

using testing::nodes;
using testing::ResolveScene;

class NodeCommandRows : public ResolveScene {
 protected:
  // Dispatches one call and gives its answer as compact JSON, or the error.
  Result<std::string> call(std::string_view name, const Json& args = Json::object()) {
    app::CommandServices services;
    services.node_toggle = &nt();
    Result<std::string> answer = fail("no answer");
    const bool taken = app::dispatch_command(name, app::CommandArgs{args}, services, [&](Result<OrderedJson> r) {
      if (r) {
        answer = r->dump();
      } else {
        answer = fail(r.error());
      }
    });
    EXPECT_TRUE(taken) << name;
    return answer;
  }
};

TEST_F(NodeCommandRows, AnswerThroughTheTable) {
  write_scene({{"project",
                {{"timeline",
                  {{"graph", nodes({"tl"})}, {"current", {1, 1}}, {"tracks", {{{{"graph", nodes({"a", "b"})}}}}}}}}}});
  EXPECT_EQ(call("query_nodes").value(), R"({"nodes":{"clip":[[1,"a"],[2,"b"]],"timeline":[[1,"tl"]]},"fuscript":true})");
  EXPECT_EQ(call("toggle_nodes", {{"toggles", Json::parse(R"([["clip","2"],["timeline","1"]])")}, {"enabled", false}}).value(),
            R"({"ok":2})");
  EXPECT_EQ(call("batch_toggle_nodes", {{"toggles", Json::parse(R"([["clip","1"]])")}, {"enabled", true}}).value(), R"({"ok":1})");
  EXPECT_EQ(call("check_resolve_connection").value(), R"({"status":"ok","connected":true})");
  EXPECT_EQ(call("refresh_resolve_dctl_lists").value(), "true");
  EXPECT_EQ(call("toggle_nodes", {{"toggles", Json::parse(R"([["clip"]])")}, {"enabled", true}}).error(),
            "Toggle must contain [level, index]");
}

TEST_F(NodeCommandRows, RejectToggleArgumentsOfTheWrongShape) {
  struct Case {
    Json toggles;
    std::string cause;
  };
  const Case cases[] = {
      {Json::parse(R"([["clip",1]])"), "invalid type: integer `1`, expected a string"},
      {Json::parse(R"(["clip"])"), "invalid type: string \"clip\", expected a sequence"},
      {Json::parse(R"([{"clip":"1"}])"), "invalid type: map, expected a sequence"},
      {Json("clip"), "invalid type: string \"clip\", expected a sequence"},
      {Json(nullptr), "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("toggle_nodes", {{"toggles", c.toggles}, {"enabled", true}}).error(),
              "invalid args `toggles` for command `toggle_nodes`: " + c.cause);
  }
  EXPECT_EQ(call("batch_toggle_nodes", {{"toggles", Json::array()}}).error(),
            "invalid args `enabled` for command `batch_toggle_nodes`: command batch_toggle_nodes missing required "
            "key enabled");
  EXPECT_EQ(scene_runs(), 0);
}

TEST_F(NodeCommandRows, DisconnectedResolve) {
  write_scene({{"resolve", false}});
  EXPECT_EQ(call("query_nodes").error(), "Resolve not running");
  EXPECT_EQ(call("check_resolve_connection").value(), R"({"status":"disconnected","connected":false})");
  EXPECT_EQ(call("refresh_resolve_dctl_lists").value(), "false");
}

}  // namespace
}  // namespace ivra::node

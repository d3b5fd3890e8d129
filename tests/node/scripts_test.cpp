#include "node/scripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "node/fuscript.h"
#include "resolve_scene.h"

namespace ivra::node {
namespace {

using testing::nodes;
using testing::ResolveScene;

const std::string kOpening =
    "local pm=resolve:GetProjectManager() if pm==nil then print(\"0\") return end\n"
    "local proj=pm:GetCurrentProject() if proj==nil then print(\"0\") return end\n"
    "local tl=proj:GetCurrentTimeline() if tl==nil then print(\"0\") return end\n";
const std::string kCurrentClipSetup = kOpening +
                                      "local item=tl:GetCurrentVideoItem()\n"
                                      "local grp=item~=nil and item:GetColorGroup() or nil\n"
                                      "local ok=0\n";
const std::string kAllClipsSetup = kOpening +
                                   "local all_items={}\n"
                                   "local tc=tl:GetTrackCount(\"video\")\n"
                                   "for t=1,tc do\n"
                                   "local items=tl:GetItemListInTrack(\"video\",t)\n"
                                   "if items then for _,vitem in ipairs(items) do table.insert(all_items,vitem) end end\n"
                                   "end\n"
                                   "local ok=0\n";

// Checks the text as Lua 5.1 source with the stand-alone compiler.
void expect_valid_lua(const std::string& script, const std::filesystem::path& dir) {
  const auto file = dir / "check.lua";
  ivra::testing::write_text(file, std::string(kScriptPrefix) + script);
  const std::string command = "luac5.1 -p -- '" + file.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << script;
}

TEST(ToggleScripts, CurrentClipScriptIsExactlyTheTemplate) {
  const Toggle toggles[] = {{Level::Clip, 3}, {Level::Timeline, 1}};
  EXPECT_EQ(build_batch_lua(toggles, true),
            kCurrentClipSetup +
                "pcall(function() if item~=nil then local g=item:GetNodeGraph() if g~=nil and "
                "g:SetNodeEnabled(3,true) then ok=ok+1 end end end)\n"
                "pcall(function() local g=tl:GetNodeGraph() if g~=nil and g:SetNodeEnabled(1,true) then ok=ok+1 "
                "end end)\n"
                "print(ok)");
  const Toggle groups[] = {{Level::GroupPre, 2}, {Level::GroupPost, 4294967295u}};
  EXPECT_EQ(build_batch_lua(groups, false),
            kCurrentClipSetup +
                "pcall(function() if grp~=nil then local g=grp:GetPreClipNodeGraph() if g~=nil and "
                "g:SetNodeEnabled(2,false) then ok=ok+1 end end end)\n"
                "pcall(function() if grp~=nil then local g=grp:GetPostClipNodeGraph() if g~=nil and "
                "g:SetNodeEnabled(4294967295,false) then ok=ok+1 end end end)\n"
                "print(ok)");
  EXPECT_EQ(build_batch_lua({}, true), kCurrentClipSetup + "\nprint(ok)");
}

TEST(ToggleScripts, AllClipsScriptIsExactlyTheTemplate) {
  const Toggle toggles[] = {{Level::Timeline, 1}, {Level::Clip, 2}, {Level::GroupPre, 3}, {Level::GroupPost, 4}};
  EXPECT_EQ(build_batch_global_lua(toggles, false),
            kAllClipsSetup +
                "pcall(function() local g=tl:GetNodeGraph() if g~=nil and g:SetNodeEnabled(1,false) then ok=ok+1 "
                "end end)\n"
                "pcall(function() for _,vitem in ipairs(all_items) do local g=vitem:GetNodeGraph() if g~=nil and "
                "g:SetNodeEnabled(2,false) then ok=ok+1 end end end)\n"
                "pcall(function() for _,vitem in ipairs(all_items) do local grp=vitem:GetColorGroup() if grp~=nil "
                "then local g=grp:GetPreClipNodeGraph() if g~=nil and g:SetNodeEnabled(3,false) then ok=ok+1 end "
                "end end end)\n"
                "pcall(function() for _,vitem in ipairs(all_items) do local grp=vitem:GetColorGroup() if grp~=nil "
                "then local g=grp:GetPostClipNodeGraph() if g~=nil and g:SetNodeEnabled(4,false) then ok=ok+1 end "
                "end end end)\n"
                "print(ok)");
  EXPECT_EQ(build_batch_global_lua({}, true), kAllClipsSetup + "\nprint(ok)");
}

TEST(ToggleScripts, RefreshScriptIsExactlyTheTemplate) {
  EXPECT_EQ(kRefreshScript,
            "\n"
            "local pm=resolve:GetProjectManager()\n"
            "if pm==nil then print(\"__NOREFRESH__\") return end\n"
            "local proj=pm:GetCurrentProject()\n"
            "if proj==nil then print(\"__NOREFRESH__\") return end\n"
            "local ok=proj:RefreshLUTList()\n"
            "print(ok and \"__REFRESH_OK__\" or \"__REFRESH_FAIL__\")\n");
  EXPECT_EQ(kRefreshScript.size(), 258u);
}

TEST(ToggleScripts, EveryScriptIsValidLua) {
  ivra::testing::TempDir dir;
  std::vector<Toggle> all;
  for (const Level level : kLevels) all.push_back({level, 7});
  for (const bool state : {true, false}) {
    expect_valid_lua(build_batch_lua(all, state), dir.path());
    expect_valid_lua(build_batch_global_lua(all, state), dir.path());
  }
  expect_valid_lua(build_batch_lua({}, true), dir.path());
  expect_valid_lua(build_batch_global_lua({}, true), dir.path());
  expect_valid_lua(std::string(kRefreshScript), dir.path());
  expect_valid_lua(std::string(kNodeQueryScript), dir.path());
}

using ScriptRuns = ResolveScene;

// Two video tracks of three clips; clips 1.1, 1.2 and 2.3 share the colour
// group "look"; the playhead is on clip 1.2.
Json two_tracks() {
  Json track1 = Json::array();
  Json track2 = Json::array();
  for (int i = 0; i < 3; ++i) {
    track1.push_back({{"graph", nodes({"a", "b"})}});
    track2.push_back({{"graph", nodes({"c"})}});
  }
  track1[0]["group"] = "look";
  track1[1]["group"] = "look";
  track2[2]["group"] = "look";
  return {{"project",
           {{"timeline", {{"graph", nodes({"t"})}, {"current", {1, 2}}, {"tracks", {track1, track2}}}}}},
          {"groups", {{"look", {{"pre", nodes({"p1", "p2"})}, {"post", nodes({"q"})}}}}}};
}

TEST_F(ScriptRuns, AllClipsScriptCountsEveryClip) {
  write_scene(two_tracks());
  const Toggle clip[] = {{Level::Clip, 1}};
  auto out = call_fuscript(nt(), build_batch_global_lua(clip, false));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "6");
  // A shared colour group is set once per clip and counted each time; a node
  // past the end of a graph is not counted.
  const Toggle group[] = {{Level::GroupPre, 2}, {Level::Clip, 2}, {Level::Timeline, 1}};
  out = call_fuscript(nt(), build_batch_global_lua(group, false));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "7");  // 3 group + 3 clips with a node 2 + 1 timeline
  const Json scene = read_scene();
  EXPECT_EQ(scene["project"]["timeline"]["tracks"][1][0]["graph"][0]["enabled"], false);
  EXPECT_EQ(scene["groups"]["look"]["pre"][1]["enabled"], false);
  EXPECT_EQ(scene["groups"]["look"]["pre"][0]["enabled"], true);
}

TEST_F(ScriptRuns, CurrentClipScriptActsOnTheClipUnderThePlayhead) {
  write_scene(two_tracks());
  const Toggle toggles[] = {{Level::Clip, 2}, {Level::GroupPost, 1}, {Level::Timeline, 1}, {Level::Clip, 9}};
  auto out = call_fuscript(nt(), build_batch_lua(toggles, false));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "3");
  EXPECT_EQ(scene_calls(), Json({"SetNodeEnabled clip 1.2 2 false", "SetNodeEnabled group look post 1 false",
                                 "SetNodeEnabled timeline 1 false", "SetNodeEnabled clip 1.2 9 false"}));
}

TEST_F(ScriptRuns, MissingPartsOfTheSceneChangeNothing) {
  const Toggle toggles[] = {{Level::Clip, 1}, {Level::GroupPre, 1}, {Level::Timeline, 1}};
  // No project, then no timeline: "0".
  for (const Json& scene : {Json::object(), Json{{"project", Json::object()}}, Json{{"no_project_manager", true}}}) {
    write_scene(scene);
    EXPECT_EQ(call_fuscript(nt(), build_batch_lua(toggles, true)).value(), "0");
    EXPECT_EQ(call_fuscript(nt(), build_batch_global_lua(toggles, true)).value(), "0");
  }
  // No clip under the playhead: only the timeline's node.
  Json scene = two_tracks();
  scene["project"]["timeline"].erase("current");
  write_scene(scene);
  EXPECT_EQ(call_fuscript(nt(), build_batch_lua(toggles, true)).value(), "1");
}

TEST_F(ScriptRuns, AnErrorInOneToggleLeavesTheOthersRunning) {
  Json scene = two_tracks();
  scene["error_in"] = "GetPreClipNodeGraph";
  write_scene(scene);
  const Toggle toggles[] = {{Level::GroupPre, 1}, {Level::Clip, 1}};
  EXPECT_EQ(call_fuscript(nt(), build_batch_lua(toggles, true)).value(), "1");
  EXPECT_EQ(call_fuscript(nt(), build_batch_global_lua(toggles, true)).value(), "6");
}

TEST_F(ScriptRuns, RefreshReportsWhatResolveAnswered) {
  write_scene({{"project", Json::object()}});
  EXPECT_TRUE(refresh_resolve_dctl_lists(nt()));
  EXPECT_EQ(log_lines().back(), "dctl_refresh | ok=true out=__REFRESH_OK__");
  EXPECT_EQ(scene_calls(), Json({"RefreshLUTList"}));

  write_scene({{"project", {{"refresh_lut", false}}}});
  EXPECT_FALSE(refresh_resolve_dctl_lists(nt()));
  EXPECT_EQ(log_lines().back(), "dctl_refresh | ok=false out=__REFRESH_FAIL__");

  write_scene(Json::object());
  EXPECT_FALSE(refresh_resolve_dctl_lists(nt()));
  EXPECT_EQ(log_lines().back(), "dctl_refresh | ok=false out=__NOREFRESH__");

  write_scene({{"resolve", false}});
  EXPECT_FALSE(refresh_resolve_dctl_lists(nt()));
  EXPECT_EQ(log_lines().back(), "dctl_refresh | skip: Resolve not running");
}

TEST_F(ScriptRuns, RefreshLogsAtMost120Characters) {
  std::string long_output = "__REFRESH_OK__";
  for (int i = 0; i < 200; ++i) long_output += "\xC3\xA9";
  write_scene({{"output", long_output}});
  EXPECT_TRUE(refresh_resolve_dctl_lists(nt()));
  std::string preview = "__REFRESH_OK__";
  for (int i = 0; i < 106; ++i) preview += "\xC3\xA9";
  EXPECT_EQ(log_lines().back(), "dctl_refresh | ok=true out=" + preview);
}

TEST_F(ScriptRuns, RefreshWithoutAHostIsSkipped) {
  hide_host();
  EXPECT_FALSE(refresh_resolve_dctl_lists(nt()));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"fuscript_search | " + fuscript_not_found_text(),
                                                   "dctl_refresh | skip: fuscript not found"}));
}

}  // namespace
}  // namespace ivra::node

#include "node/scripts.h"

#include <fmt/format.h>

#include "node/fuscript.h"
#include "node/logger.h"
#include "node/script_text.h"

namespace ivra::node {

const std::string_view kRefreshScript = R"lua(
local pm=resolve:GetProjectManager()
if pm==nil then print("__NOREFRESH__") return end
local proj=pm:GetCurrentProject()
if proj==nil then print("__NOREFRESH__") return end
local ok=proj:RefreshLUTList()
print(ok and "__REFRESH_OK__" or "__REFRESH_FAIL__")
)lua";

const std::string_view kNodeQueryScript = R"lua(
local json={}
local function esc(s)
  s=s:gsub('[%c"\\]',function(c)
    if c=='"' then return '\\"' end
    if c=='\\' then return '\\\\' end
    if c=='\n' then return '\\n' end
    if c=='\r' then return '\\r' end
    if c=='\t' then return '\\t' end
    return string.format('\\u%04x',c:byte())
  end)
  s=s:gsub('Copyright','\\u0043opyright')
  s=s:gsub('__NORESOLVE__','\\u005f_NORESOLVE__')
  return s
end
local function add(k,g)
  if g==nil then return end
  local n=g:GetNumNodes()
  if n==nil or n==0 then return end
  local a={}
  for i=1,n do
    local l=g:GetNodeLabel(i)
    if l==nil or l=="" then l=string.format("Node %02d",i) end
    l=esc(l)
    table.insert(a,string.format('[%d,"%s"]',i,l))
  end
  table.insert(json,string.format('"%s":[%s]',k,table.concat(a,",")))
end
local pm=resolve:GetProjectManager()
if pm==nil then print("{}") return end
local p=pm:GetCurrentProject()
if p==nil then print("{}") return end
local tl=p:GetCurrentTimeline()
if tl==nil then print("{}") return end
pcall(function() add("timeline",tl:GetNodeGraph()) end)
local it=tl:GetCurrentVideoItem()
if it~=nil then
  pcall(function() add("clip",it:GetNodeGraph()) end)
  pcall(function()
    local grp=it:GetColorGroup()
    if grp~=nil then
      pcall(function() add("group_pre",grp:GetPreClipNodeGraph()) end)
      pcall(function() add("group_post",grp:GetPostClipNodeGraph()) end)
    end
  end)
end
print("{"..table.concat(json,",").."}")
)lua";

namespace {

constexpr std::string_view kOpening =
    "local pm=resolve:GetProjectManager() if pm==nil then print(\"0\") return end\n"
    "local proj=pm:GetCurrentProject() if proj==nil then print(\"0\") return end\n"
    "local tl=proj:GetCurrentTimeline() if tl==nil then print(\"0\") return end\n";

constexpr std::string_view kCurrentClipSetup =
    "local item=tl:GetCurrentVideoItem()\n"
    "local grp=item~=nil and item:GetColorGroup() or nil\n"
    "local ok=0\n";

constexpr std::string_view kAllClipsSetup =
    "local all_items={}\n"
    "local tc=tl:GetTrackCount(\"video\")\n"
    "for t=1,tc do\n"
    "local items=tl:GetItemListInTrack(\"video\",t)\n"
    "if items then for _,vitem in ipairs(items) do table.insert(all_items,vitem) end end\n"
    "end\n"
    "local ok=0\n";

// A toggle line is the head of its level, the switching call and the tail;
// only the level chooses the line, and only the parsed index, in plain
// decimal, is written into it.
struct LineShape {
  std::string_view head;
  std::string_view tail;
};

constexpr LineShape kTimelineLine{"pcall(function() local g=tl:GetNodeGraph() if g~=nil and ", " end)"};

// Indexed by level, in the order of kLevels: group_pre, clip, group_post, timeline.
constexpr LineShape kCurrentClipLines[] = {
    {"pcall(function() if grp~=nil then local g=grp:GetPreClipNodeGraph() if g~=nil and ", " end end)"},
    {"pcall(function() if item~=nil then local g=item:GetNodeGraph() if g~=nil and ", " end end)"},
    {"pcall(function() if grp~=nil then local g=grp:GetPostClipNodeGraph() if g~=nil and ", " end end)"},
    kTimelineLine,
};

constexpr LineShape kAllClipsLines[] = {
    {"pcall(function() for _,vitem in ipairs(all_items) do local grp=vitem:GetColorGroup() if grp~=nil then "
     "local g=grp:GetPreClipNodeGraph() if g~=nil and ",
     " end end end)"},
    {"pcall(function() for _,vitem in ipairs(all_items) do local g=vitem:GetNodeGraph() if g~=nil and ", " end end)"},
    {"pcall(function() for _,vitem in ipairs(all_items) do local grp=vitem:GetColorGroup() if grp~=nil then "
     "local g=grp:GetPostClipNodeGraph() if g~=nil and ",
     " end end end)"},
    kTimelineLine,
};

std::string build(std::string_view setup, const LineShape (&lines)[4], std::span<const Toggle> toggles,
                  bool enabled) {
  const std::string_view state = enabled ? "true" : "false";
  std::string script(kOpening);
  script += setup;
  for (std::size_t i = 0; i < toggles.size(); ++i) {
    if (i > 0) script += '\n';
    const LineShape& shape = lines[static_cast<std::size_t>(toggles[i].level)];
    script += fmt::format("{}g:SetNodeEnabled({},{}) then ok=ok+1 end{}", shape.head, toggles[i].index, state,
                          shape.tail);
  }
  script += "\nprint(ok)";
  return script;
}

}  // namespace

std::string build_batch_lua(std::span<const Toggle> toggles, bool enabled) {
  return build(kCurrentClipSetup, kCurrentClipLines, toggles, enabled);
}

std::string build_batch_global_lua(std::span<const Toggle> toggles, bool enabled) {
  return build(kAllClipsSetup, kAllClipsLines, toggles, enabled);
}
bool refresh_resolve_dctl_lists(NodeToggle& nt) {
  auto out = call_fuscript(nt, kRefreshScript);
  if (!out) {
    logger::log(nt, "dctl_refresh", "skip: " + out.error().message);
    return false;
  }
  const bool ok = out->find("__REFRESH_OK__") != std::string::npos;
  logger::log(nt, "dctl_refresh", fmt::format("ok={} out={}", ok, utf8_prefix_chars(*out, 120)));
  return ok;
}

}  // namespace ivra::node

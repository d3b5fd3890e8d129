#include "node/groups.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "node/global_hotkey.h"
#include "node/logger.h"

namespace ivra::node {
namespace {

std::mutex g_group_mutex;
std::optional<std::map<std::string, control_api::GroupFull>> g_group_state;  // GROUP_STATE

std::mutex g_hotkey_mutex;
std::optional<std::map<std::string, std::string>> g_hotkey_map;  // HOTKEY_MAP

std::mutex g_fingerprint_mutex;
std::optional<std::string> g_last_fingerprint;  // LAST_FINGERPRINT

}  // namespace

Result<void> sync_groups(std::vector<GroupState> groups) {
  std::vector<control_api::GroupFull> full;
  full.reserve(groups.size());
  for (auto& group : groups) {
    full.push_back({.id = std::move(group.id),
                    .name = std::move(group.name),
                    .hk = std::move(group.hk),
                    .batch = false,
                    .enabled = group.enabled,
                    .sel = std::move(group.sel)});
  }
  return control_api::sync_groups_full(std::move(full));
}

namespace control_api {

std::vector<std::vector<std::string>> GroupFull::to_toggles() const {
  std::vector<std::vector<std::string>> pairs;
  for (const auto& [level, indices] : sel) {
    for (const std::uint32_t index : indices) pairs.push_back({level, std::to_string(index)});
  }
  return pairs;
}

Json to_json_value(const GroupFull& group) {
  Json sel = Json::object();
  for (const auto& [level, indices] : group.sel) sel[level] = indices;
  return Json{{"batch", group.batch}, {"enabled", group.enabled}, {"hk", group.hk},
              {"id", group.id},       {"name", group.name},       {"sel", std::move(sel)}};
}

Result<void> sync_groups_full(std::vector<GroupFull> groups) {
  std::vector<global_hotkey::IdHotkeyPair> pairs;
  pairs.reserve(groups.size());
  for (const auto& group : groups) pairs.emplace_back(group.id, group.hk);
  global_hotkey::imp::sync_hotkey_map(std::move(pairs));

  std::map<std::string, GroupFull> table;
  for (auto& group : groups) {
    std::string id = group.id;
    table.insert_or_assign(std::move(id), std::move(group));
  }
  std::lock_guard lock(g_group_mutex);
  g_group_state = std::move(table);
  return {};
}

std::vector<GroupFull> get_groups() {
  std::lock_guard lock(g_group_mutex);
  std::vector<GroupFull> out;
  if (!g_group_state) return out;
  // std::map keeps its keys in bytewise order already.
  for (const auto& [id, group] : *g_group_state) out.push_back(group);
  return out;
}

std::optional<GroupFull> get_group(const std::string& id) {
  std::lock_guard lock(g_group_mutex);
  if (!g_group_state) return std::nullopt;
  const auto it = g_group_state->find(id);
  if (it == g_group_state->end()) return std::nullopt;
  return it->second;
}

void update_group_enabled(const std::string& id, bool enabled) {
  {
    std::lock_guard lock(g_group_mutex);
    if (g_group_state) {
      if (auto it = g_group_state->find(id); it != g_group_state->end()) it->second.enabled = enabled;
    }
  }
  OrderedJson payload = OrderedJson::object();
  payload["enabled"] = enabled;
  payload["id"] = id;
  global_hotkey::emit_event("groups-changed", payload);
}

}  // namespace control_api

namespace global_hotkey {

std::string sync_fingerprint(std::vector<IdHotkeyPair> pairs) {
  // std::string compares as unsigned bytes, a prefix first.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [id, hotkey] : pairs) {
    out += id;
    out += '=';
    out += hotkey;
    out += ';';
  }
  return out;
}

namespace imp {

void sync_hotkey_map(std::vector<IdHotkeyPair> pairs) {
  std::string fingerprint = sync_fingerprint(pairs);
  {
    std::lock_guard lock(g_fingerprint_mutex);
    if (g_last_fingerprint && *g_last_fingerprint == fingerprint) return;
  }
  std::map<std::string, std::string> map;
  for (auto& [id, hotkey] : pairs) map.insert_or_assign(std::move(hotkey), std::move(id));
  const std::size_t entries = map.size();
  {
    std::lock_guard lock(g_hotkey_mutex);
    g_hotkey_map = std::move(map);
  }
  {
    std::lock_guard lock(g_fingerprint_mutex);
    g_last_fingerprint = std::move(fingerprint);
  }
  logger::log("global_hotkey", fmt::format("hotkey_map synced: {} entries", entries));
}

void with_hotkey_map(const std::function<void(const std::map<std::string, std::string>*)>& body) {
  std::lock_guard lock(g_hotkey_mutex);
  body(g_hotkey_map ? &*g_hotkey_map : nullptr);
}

void reset_groups_for_testing() {
  { std::lock_guard lock(g_group_mutex); g_group_state.reset(); }
  { std::lock_guard lock(g_hotkey_mutex); g_hotkey_map.reset(); }
  { std::lock_guard lock(g_fingerprint_mutex); g_last_fingerprint.reset(); }
}

}  // namespace imp
}  // namespace global_hotkey
}  // namespace ivra::node

#include "node/groups.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "base/error.h"
#include "base/program_events.h"
#include "node/global_hotkey.h"
#include "node/logger.h"
#include "node/service.h"

namespace ivra::node {
namespace {

Result<std::string> group_text(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> group_bool(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<Selection> group_selection(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "a map"));
  Selection sel;
  for (const auto& [level, indices] : value.items()) {
    if (!indices.is_array()) return fail(invalid_type(indices, "a sequence"));
    auto& list = sel[level];
    for (const auto& index : indices) {
      if (index.is_number_unsigned()) {
        const auto n = index.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max()) return failf("invalid value: integer `{}`, expected u32", n);
        list.push_back(static_cast<std::uint32_t>(n));
      } else if (index.is_number_integer()) {
        return failf("invalid value: integer `{}`, expected u32", index.get<std::int64_t>());
      } else {
        return fail(invalid_type(index, "u32"));
      }
    }
  }
  return sel;
}

Result<GroupState> group_from_object(const Json& value) {
  std::optional<std::string> id, name, hk;
  std::optional<bool> enabled;
  std::optional<Selection> sel;
  // Members in byte order of their names, so the first bad one in that order
  // is reported.
  for (const auto& [key, member] : value.items()) {
    if (key == "id") id = TRY(group_text(member));
    else if (key == "name") name = TRY(group_text(member));
    else if (key == "hk") hk = TRY(group_text(member));
    else if (key == "enabled") enabled = TRY(group_bool(member));
    else if (key == "sel") sel = TRY(group_selection(member));
  }
  if (!id) return fail("missing field `id`");
  if (!hk) return fail("missing field `hk`");
  if (!enabled) return fail("missing field `enabled`");
  if (!sel) return fail("missing field `sel`");
  return GroupState{.id = std::move(*id), .name = name.value_or(""), .hk = std::move(*hk),
                    .enabled = *enabled, .sel = std::move(*sel)};
}

Result<GroupState> group_from_array(const Json& value) {
  constexpr std::string_view kExpected = "struct GroupState with 5 elements";
  const std::size_t n = value.size();
  GroupState group;
  if (n < 1) return failf("invalid length 0, expected {}", kExpected);
  group.id = TRY(group_text(value[0]));
  if (n >= 2) group.name = TRY(group_text(value[1]));
  // A missing name counts as empty; the first required position missing is
  // what the length reports.
  if (n < 3) return failf("invalid length 2, expected {}", kExpected);
  group.hk = TRY(group_text(value[2]));
  if (n < 4) return failf("invalid length 3, expected {}", kExpected);
  group.enabled = TRY(group_bool(value[3]));
  if (n < 5) return failf("invalid length 4, expected {}", kExpected);
  group.sel = TRY(group_selection(value[4]));
  if (n > 5) return failf("invalid length {}, expected fewer elements in array", n);
  return group;
}

}  // namespace

Result<std::vector<GroupState>> group_states_from_json(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<GroupState> groups;
  groups.reserve(value.size());
  for (const auto& element : value) {
    if (element.is_object()) {
      groups.push_back(TRY(group_from_object(element)));
    } else if (element.is_array()) {
      groups.push_back(TRY(group_from_array(element)));
    } else {
      return fail(invalid_type(element, "struct GroupState"));
    }
  }
  return groups;
}

Result<void> sync_groups(NodeToggle& nt, std::vector<GroupState> groups) {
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
  return control_api::sync_groups_full(nt, std::move(full));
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

Result<void> sync_groups_full(NodeToggle& nt, std::vector<GroupFull> groups) {
  std::vector<global_hotkey::IdHotkeyPair> pairs;
  pairs.reserve(groups.size());
  for (const auto& group : groups) pairs.emplace_back(group.id, group.hk);
  global_hotkey::sync_hotkey_map(nt, std::move(pairs));

  std::map<std::string, GroupFull> table;
  for (auto& group : groups) {
    std::string id = group.id;
    table.insert_or_assign(std::move(id), std::move(group));
  }
  std::lock_guard lock(nt.group_state_lock);
  nt.GROUP_STATE = std::move(table);
  return {};
}

std::vector<GroupFull> get_groups(NodeToggle& nt) {
  std::lock_guard lock(nt.group_state_lock);
  std::vector<GroupFull> out;
  if (!nt.GROUP_STATE) return out;
  // std::map keeps its keys in bytewise order already.
  for (const auto& [id, group] : *nt.GROUP_STATE) out.push_back(group);
  return out;
}

std::optional<GroupFull> get_group(NodeToggle& nt, const std::string& id) {
  std::lock_guard lock(nt.group_state_lock);
  if (!nt.GROUP_STATE) return std::nullopt;
  const auto it = nt.GROUP_STATE->find(id);
  if (it == nt.GROUP_STATE->end()) return std::nullopt;
  return it->second;
}

void update_group_enabled(NodeToggle& nt, const std::string& id, bool enabled) {
  {
    std::lock_guard lock(nt.group_state_lock);
    if (nt.GROUP_STATE) {
      if (auto it = nt.GROUP_STATE->find(id); it != nt.GROUP_STATE->end()) it->second.enabled = enabled;
    }
  }
  OrderedJson payload;
  write_json_record(payload, program_events::GroupChanged{enabled, id});
  global_hotkey::emit_event(nt, program_events::kGroupsChanged, payload);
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

void sync_hotkey_map(NodeToggle& nt, std::vector<IdHotkeyPair> pairs) {
  std::string fingerprint = sync_fingerprint(pairs);
  {
    std::lock_guard lock(nt.fingerprint_lock);
    if (nt.LAST_FINGERPRINT && *nt.LAST_FINGERPRINT == fingerprint) return;
  }
  std::map<std::string, std::string> map;
  for (auto& [id, hotkey] : pairs) map.insert_or_assign(std::move(hotkey), std::move(id));
  const std::size_t entries = map.size();
  {
    std::lock_guard lock(nt.hotkey_map_lock);
    nt.HOTKEY_MAP = std::move(map);
  }
  {
    std::lock_guard lock(nt.fingerprint_lock);
    nt.LAST_FINGERPRINT = std::move(fingerprint);
  }
  logger::log(nt, "global_hotkey", fmt::format("hotkey_map synced: {} entries", entries));
}

void with_hotkey_map(NodeToggle& nt, const std::function<void(const std::map<std::string, std::string>*)>& body) {
  std::lock_guard lock(nt.hotkey_map_lock);
  body(nt.HOTKEY_MAP ? &*nt.HOTKEY_MAP : nullptr);
}

}  // namespace global_hotkey
}  // namespace ivra::node

#pragma once
// The node groups the front-end sends, in the two forms the back-end keeps:
// the group table (group id to GroupFull) that the local control API reads and
// changes, and the hotkey map (hotkey string to group id) that the key monitor
// and the helper's route consult.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"
#include "base/result.h"

namespace ivra::node {

class NodeToggle;

// Level name to node indices, in the order sent (repeats kept).
using Selection = std::unordered_map<std::string, std::vector<std::uint32_t>>;

// One group as the front-end sends it.
struct GroupState {
  std::string id;
  std::string name;
  std::string hk;
  bool enabled = false;
  Selection sel;
};

constexpr auto json_description(std::type_identity<GroupState>) {
  return json_record("GroupState", json_member("id", &GroupState::id),
                     json_member("name", &GroupState::name),
                     json_member("hk", &GroupState::hk),
                     json_member("enabled", &GroupState::enabled),
                     json_member("sel", &GroupState::sel));
}
// The groups of a sync, each in either form the front-end sends: an object
// with the member names above (others ignored, `name` optional), or an array
// of exactly the five fields in declaration order.
Result<std::vector<GroupState>> group_states_from_json(const Json& value);

// Makes one GroupFull from each group, in list order, and replaces the table.
Result<void> sync_groups(NodeToggle& nt, std::vector<GroupState> groups);

namespace control_api {

struct GroupFull {
  std::string id;
  std::string name;
  std::string hk;
  bool batch = false;
  bool enabled = false;
  Selection sel;

  // [level name, index in decimal] for every index of every level.
  std::vector<std::vector<std::string>> to_toggles() const;
};

// The generic JSON object of a group: members and levels in sorted order.
Json to_json_value(const GroupFull& group);

// Rebuilds the hotkey map when the id/hotkey pairs changed, then replaces the
// whole group table (a later group with the same id wins). Never fails.
Result<void> sync_groups_full(NodeToggle& nt, std::vector<GroupFull> groups);

// Copies of every group, sorted by id bytewise; empty before the first sync.
std::vector<GroupFull> get_groups(NodeToggle& nt);
// A copy of the group with exactly this id.
std::optional<GroupFull> get_group(NodeToggle& nt, const std::string& id);
// Sets the group's on/off state and tells the front-end with "groups-changed"
// (also when the id is not in the table).
void update_group_enabled(NodeToggle& nt, const std::string& id, bool enabled);

}  // namespace control_api

namespace global_hotkey {

using IdHotkeyPair = std::pair<std::string, std::string>;

// The pairs sorted by id, then hotkey, written as "id=hotkey;" each.
std::string sync_fingerprint(std::vector<IdHotkeyPair> pairs);

// Rebuilds the hotkey map unless the fingerprint of the pairs is unchanged.
void sync_hotkey_map(NodeToggle& nt, std::vector<IdHotkeyPair> pairs);

// Runs body with the hotkey map locked (nullptr before the first rebuild).
// The key monitor's lookup and typing guard run inside.
void with_hotkey_map(NodeToggle& nt, const std::function<void(const std::map<std::string, std::string>*)>& body);

}  // namespace global_hotkey
}  // namespace ivra::node

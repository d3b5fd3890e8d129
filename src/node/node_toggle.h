#pragma once
// Node levels, toggles and the node commands: query the nodes of the current
// clip, switch nodes on the current clip or on every clip, check the
// connection to Resolve.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"
#include "base/result.h"

namespace ivra::node {

// The four node graphs, in their fixed order.
enum class Level { GroupPre, Clip, GroupPost, Timeline };
inline constexpr Level kLevels[] = {Level::GroupPre, Level::Clip, Level::GroupPost, Level::Timeline};

// "group_pre", "clip", "group_post", "timeline".
std::string_view level_name(Level level);
// Exact, case-sensitive match of one of the four names.
std::optional<Level> parse_level(std::string_view name);

// One validated toggle: a level and a 1-based node index.
struct Toggle {
  Level level;
  std::uint32_t index;
  bool operator==(const Toggle&) const = default;
};

// Checks one toggle pair [level, index as decimal text, ...].
Result<Toggle> validate_toggle(const std::vector<std::string>& pair);

struct QueryNodesResult {
  // Level name to [index, label] entries; a level is present only with entries.
  std::map<std::string, std::vector<std::pair<std::uint32_t, std::string>>> nodes;
  bool fuscript = true;
};
constexpr auto json_description(std::type_identity<QueryNodesResult>) {
  return json_record("QueryNodesResult", json_member("nodes", &QueryNodesResult::nodes),
                     json_member("fuscript", &QueryNodesResult::fuscript));
}
void to_json(OrderedJson& out, const QueryNodesResult& result);

struct ToggleResult {
  std::uint32_t ok = 0;
};
constexpr auto json_description(std::type_identity<ToggleResult>) {
  return json_record("ToggleResult", json_member("ok", &ToggleResult::ok));
}
void to_json(OrderedJson& out, const ToggleResult& result);

struct ConnectionStatus {
  std::string status;  // "ok" or "disconnected"
  bool connected = false;
  bool operator==(const ConnectionStatus&) const = default;
};
constexpr auto json_description(std::type_identity<ConnectionStatus>) {
  return json_record("ConnectionStatus", json_member("status", &ConnectionStatus::status),
                     json_member("connected", &ConnectionStatus::connected));
}
void to_json(OrderedJson& out, const ConnectionStatus& status);

class NodeToggle;

Result<QueryNodesResult> query_nodes(NodeToggle& nt);
Result<ToggleResult> toggle_nodes(NodeToggle& nt, std::vector<std::vector<std::string>> toggles, bool enabled);
Result<ToggleResult> batch_toggle_nodes(NodeToggle& nt, std::vector<std::vector<std::string>> toggles, bool enabled);
ConnectionStatus check_resolve_connection(NodeToggle& nt);

}  // namespace ivra::node

#include "node/node_toggle.h"

#include <fmt/format.h>

#include "base/error.h"
#include "node/fuscript.h"
#include "node/logger.h"
#include "node/script_text.h"
#include "node/scripts.h"

namespace ivra::node {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::GroupPre: return "group_pre";
    case Level::Clip: return "clip";
    case Level::GroupPost: return "group_post";
    case Level::Timeline: return "timeline";
  }
  return "clip";
}

std::optional<Level> parse_level(std::string_view name) {
  for (const Level level : kLevels) {
    if (level_name(level) == name) return level;
  }
  return std::nullopt;
}

Result<Toggle> validate_toggle(const std::vector<std::string>& pair) {
  if (pair.size() < 2) return fail("Toggle must contain [level, index]");
  const auto level = parse_level(pair[0]);
  if (!level) return failf(ErrorKind::Invalid, "Invalid node level: {}", pair[0]);
  std::uint32_t index = 0;
  if (!parse_u32_decimal(pair[1], index)) return failf("Node index must be a number, got: {}", pair[1]);
  return Toggle{*level, index};
}

void to_json(OrderedJson& out, const QueryNodesResult& result) { write_json_record(out, result); }

void to_json(OrderedJson& out, const ToggleResult& result) { write_json_record(out, result); }

void to_json(OrderedJson& out, const ConnectionStatus& status) { write_json_record(out, status); }

namespace {

// One level's entries from its JSON array: elements that are arrays of at
// least two items; the index is a non-negative integer cut to 32 bits (else
// 0), the label a string (else empty).
std::vector<std::pair<std::uint32_t, std::string>> level_entries(const Json& list) {
  std::vector<std::pair<std::uint32_t, std::string>> entries;
  for (const auto& element : list) {
    if (!element.is_array() || element.size() < 2) continue;
    const Json& first = element[0];
    const std::uint32_t index =
        first.is_number_unsigned() ? static_cast<std::uint32_t>(first.get<std::uint64_t>() & 0xFFFFFFFFu) : 0;
    std::string label = element[1].is_string() ? element[1].get<std::string>() : std::string();
    entries.emplace_back(index, std::move(label));
  }
  return entries;
}

Result<ToggleResult> run_toggles(NodeToggle& nt, std::string_view tag, const std::vector<std::vector<std::string>>& pairs,
                                 bool enabled, std::string (*builder)(std::span<const Toggle>, bool)) {
  logger::log_api(nt, tag, fmt::format("toggles={} enabled={}", pairs.size(), enabled), "", "");
  std::vector<Toggle> toggles;
  toggles.reserve(pairs.size());
  for (const auto& pair : pairs) toggles.push_back(TRY(validate_toggle(pair)));
  const std::string out = TRY(call_fuscript(nt, builder(toggles, enabled)));
  std::uint32_t count = 0;
  if (!parse_u32_decimal(trim_unicode(out), count)) {
    logger::log(nt, tag, fmt::format("parse_warning: raw='{}'", out));
    return ToggleResult{0};
  }
  return ToggleResult{count};
}

}  // namespace

Result<QueryNodesResult> query_nodes(NodeToggle& nt) {
  logger::log_api(nt, "api_query", "", "", "");
  const std::string out = TRY(call_fuscript(nt, kNodeQueryScript));
  logger::log(nt, "api_query_raw", fmt::format("raw_len={} raw={}", out.size(), utf8_prefix_bytes(out, 600)));

  Json parsed;
  try {
    parsed = Json::parse(out);
  } catch (const Json::parse_error& error) {
    logger::log(nt, "api_query_parse_err", fmt::format("parse_error={} raw={}", error.what(), utf8_prefix_bytes(out, 200)));
    return failf("Failed to parse node data: {}", error.what());
  }

  QueryNodesResult result;
  if (!parsed.is_object()) {
    logger::log(nt, "api_query_level", "parsed JSON is not an object");
    return result;
  }
  for (const Level level : kLevels) {
    const std::string name(level_name(level));
    const auto member = parsed.find(name);
    if (member == parsed.end() || !member->is_array()) {
      logger::log(nt, "api_query_level", fmt::format("level={} count=0 (no data)", name));
      continue;
    }
    auto entries = level_entries(*member);
    std::string names;
    for (const auto& [index, label] : entries) {
      if (!names.empty()) names += ", ";
      names += fmt::format("{}:{}", index, label);
    }
    logger::log(nt, "api_query_level", fmt::format("level={} count={} names=[{}]", name, entries.size(), names));
    if (!entries.empty()) result.nodes[name] = std::move(entries);
  }
  return result;
}

Result<ToggleResult> toggle_nodes(NodeToggle& nt, std::vector<std::vector<std::string>> toggles, bool enabled) {
  return run_toggles(nt, "api_toggle", toggles, enabled, build_batch_lua);
}

Result<ToggleResult> batch_toggle_nodes(NodeToggle& nt, std::vector<std::vector<std::string>> toggles,
                                        bool enabled) {
  return run_toggles(nt, "api_batch_toggle", toggles, enabled, build_batch_global_lua);
}

ConnectionStatus check_resolve_connection(NodeToggle& nt) {
  bool connected = false;
  if (get_fuscript_path(nt) || find_fuscript(nt)) connected = call_fuscript(nt, "print(1)").has_value();
  logger::log_api(nt, "api_check", "", fmt::format("connected={}", connected), "");
  if (connected) return {"ok", true};
  return {"disconnected", false};
}

}  // namespace ivra::node

#pragma once
// Resolve's keyboard shortcuts, read from the user's keyboard preset at
// start-up, and the check whether a hotkey string is already taken.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"

namespace ivra::node {

class NodeToggle;

struct ConflictResult {
  std::string hotkey;
  bool conflict = false;
  std::vector<std::string> resolve_functions;
  bool is_windows = false;
};
constexpr auto json_description(std::type_identity<ConflictResult>) {
  return json_record("ConflictResult", json_member("hotkey", &ConflictResult::hotkey),
                     json_member("conflict", &ConflictResult::conflict),
                     json_member("resolve_functions", &ConflictResult::resolve_functions),
                     json_member("is_windows", &ConflictResult::is_windows));
}
void to_json(OrderedJson& out, const ConflictResult& result);

// The command check_conflict: looks the hotkey up and logs the answer.
ConflictResult check_conflict(NodeToggle& nt, const std::string& hotkey);

namespace hotkey {

// Reads "keyboard.preset.xml" and installs its shortcuts when it is usable;
// otherwise the built-in tables answer. Never fails.
void load_resolve_shortcuts(NodeToggle& nt);

// The function names bound to exactly this hotkey string.
std::vector<std::string> check_conflict(NodeToggle& nt, const std::string& hotkey);

// Decoding steps, exposed for tests.
std::string preset_path();
// Hotkey string to function names from a decoded preset blob.
std::map<std::string, std::vector<std::string>> parse_preset_blob(std::string_view blob);
// The blob between the PresetListBA tags, decoded; empty when unusable.
std::optional<std::string> decode_preset_text(std::string_view text);
std::string key_name_for_code(std::uint32_t code);
std::string hotkey_for_record(std::uint32_t flags, std::uint32_t code);

// One row of the built-in tables: a hotkey string and the function bound to it.
struct Shortcut {
  std::string_view hotkey;
  std::string_view function;
};

// This platform's side: where Resolve keeps the preset under the home folder,
// what each modifier bit of a binding record means (in hotkey-string order),
// and the built-in tables of Resolve's and the desktop's own shortcuts that
// answer when no preset was read.
std::string_view preset_path_in_home();
std::span<const std::pair<std::uint32_t, std::string_view>> preset_modifier_bits();
std::span<const Shortcut> resolve_shortcut_table();
std::span<const Shortcut> system_shortcut_table();
// The rows of the system table that still answer when Resolve's preset was
// read: the desktop's own shortcuts do not depend on Resolve's settings.
std::span<const Shortcut> system_rows_beside_preset();

}  // namespace hotkey
}  // namespace ivra::node

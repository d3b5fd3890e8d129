#include "node/hotkey.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <span>

#include "base/files.h"
#include "base/text.h"
#include "node/logger.h"
#include "node/service.h"
#include "platform/paths.h"

namespace ivra::node {

void to_json(OrderedJson& out, const ConflictResult& result) { write_json_record(out, result); }

namespace hotkey {
namespace {

constexpr std::string_view kOpenTag = "<PresetListBA>";
constexpr std::string_view kCloseTag = "</PresetListBA>";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Removes every Unicode white-space character from valid UTF-8 text.
std::string strip_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    if (!is_white_space(c)) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t word_at(std::string_view blob, std::size_t offset) {
  std::uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(blob[offset + static_cast<std::size_t>(k)]);
  return value;
}

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

struct ActionName {
  std::size_t offset;
  std::string text;
};

std::vector<ActionName> find_action_names(std::string_view blob) {
  std::vector<ActionName> names;
  const std::size_t n = blob.size();
  std::size_t i = 0;
  while (i + 1 < n) {
    if (printable(static_cast<unsigned char>(blob[i])) && blob[i + 1] == 0) {
      std::string run;
      std::size_t e = i;
      while (e + 1 < n && blob[e + 1] == 0 && printable(static_cast<unsigned char>(blob[e]))) {
        run += blob[e];
        e += 2;
      }
      if (run.size() >= 4) {
        const auto first = run.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
        names.push_back({i, first == std::string::npos ? run : run.substr(first)});
      }
      i = e;
    } else {
      ++i;
    }
  }
  return names;
}

// Resolve writes the keys outside the printable range with its toolkit's
// (Qt's) key codes; these are named as hotkey strings name the key.
struct ToolkitKey {
  std::uint32_t code;
  std::string_view name;
};
constexpr ToolkitKey kToolkitKeys[] = {
    {0x01000000, "Escape"},    {0x01000001, "Tab"},     {0x01000004, "Enter"},      {0x01000005, "Enter"},
    {0x01000012, "ArrowLeft"}, {0x01000013, "ArrowUp"}, {0x01000014, "ArrowRight"}, {0x01000015, "ArrowDown"},
    {0x01000030, "F1"},        {0x01000031, "F2"},      {0x01000032, "F3"},         {0x01000033, "F4"},
    {0x01000034, "F5"},        {0x01000035, "F6"},      {0x01000036, "F7"},         {0x01000037, "F8"},
    {0x01000038, "F9"},        {0x01000039, "F10"},     {0x0100003A, "F11"},        {0x0100003B, "F12"},
};

std::string_view toolkit_key_name(std::uint32_t code) {
  for (const auto& key : kToolkitKeys) {
    if (key.code == code) return key.name;
  }
  return {};
}

bool is_binding_key(std::uint32_t code) { return (code >= 0x20 && code <= 0x7F) || !toolkit_key_name(code).empty(); }

// Whether the preset's records can name this key of a hotkey string: the
// letters and digits, Space, and the keys of the toolkit table. Resolve's
// shortcuts on other keys are not found in the preset, so the built-in rows
// still answer for them.
bool preset_names_key(std::string_view key) {
  if (key.size() == 1 && ((key[0] >= '0' && key[0] <= '9') || (key[0] >= 'A' && key[0] <= 'Z'))) return true;
  if (key == "Space") return true;
  for (const auto& entry : kToolkitKeys) {
    if (entry.name == key) return true;
  }
  return false;
}

// The key part of a hotkey string: what follows the last modifier. A key
// named "+" has no modifier part of its own to split off.
std::string_view key_of(std::string_view hotkey) {
  const auto plus = hotkey.size() > 1 ? hotkey.rfind('+', hotkey.size() - 2) : std::string_view::npos;
  return plus == std::string_view::npos ? hotkey : hotkey.substr(plus + 1);
}

}  // namespace

std::string key_name_for_code(std::uint32_t code) {
  if ((code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5A)) return std::string(1, static_cast<char>(code));
  if (const auto name = toolkit_key_name(code); !name.empty()) return std::string(name);
  if (code >= 0x70 && code <= 0x7B) return fmt::format("F{}", code - 0x6F);
  switch (code) {
    case 0x08: return "Backspace";
    case 0x09: return "Tab";
    case 0x0D: return "Return";
    case 0x1B: return "Escape";
    case 0x20: return "Space";
    case 0x21: return "PageUp";
    case 0x22: return "PageDown";
    case 0x23: return "End";
    case 0x24: return "Home";
    case 0x25: return "Left";
    case 0x26: return "Up";
    case 0x27: return "Right";
    case 0x28: return "Down";
    case 0x2D: return "Insert";
    case 0x2E: return "Delete";
    default: return fmt::format("VK({:02x})", code);
  }
}

std::string hotkey_for_record(std::uint32_t flags, std::uint32_t code) {
  std::string out;
  for (const auto& [bit, name] : preset_modifier_bits()) {
    if (flags & bit) out += std::string(name) + "+";
  }
  return out + key_name_for_code(code);
}

std::map<std::string, std::vector<std::string>> parse_preset_blob(std::string_view blob) {
  const auto names = find_action_names(blob);
  std::map<std::string, std::vector<std::string>> map;
  std::size_t next_name = 0;  // names[next_name - 1] is the last name at or before o
  for (std::size_t o = 0; o + 12 <= blob.size();) {
    const std::uint32_t code = word_at(blob, o + 8);
    if (word_at(blob, o) == 1 && is_binding_key(code)) {
      while (next_name < names.size() && names[next_name].offset <= o) ++next_name;
      if (next_name > 0) map[hotkey_for_record(word_at(blob, o + 4), code)].push_back(names[next_name - 1].text);
      o += 12;
    } else {
      ++o;
    }
  }
  return map;
}

std::optional<std::string> decode_preset_text(std::string_view text) {
  const auto open = text.find(kOpenTag);
  const auto close = text.find(kCloseTag);
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + kOpenTag.size()) {
    return std::nullopt;
  }
  const std::string hex = strip_white_space(text.substr(open + kOpenTag.size(), close - open - kOpenTag.size()));
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string blob;
  blob.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    blob += static_cast<char>((high << 4) | low);
  }
  if (blob.size() < 16) return std::nullopt;
  return blob;
}

std::string preset_path() {
  // The home folder comes from the paths module (HOME, else the password
  // database), never from a shared folder such as /tmp.
  auto home = platform::paths::home_dir();
  return (home ? home->string() : std::string()) + "/" + std::string(preset_path_in_home());
}

void load_resolve_shortcuts(NodeToggle& nt) {
  const std::string path = preset_path();
  std::optional<std::string> blob;
  if (auto text = files::read_file(path); text && is_valid_utf8(*text)) blob = decode_preset_text(*text);
  if (!blob) {
    logger::log(nt, "hotkey", fmt::format("M8-C2: no keyboard.preset.xml at {} \u2014 falling back to static table", path));
    return;
  }
  auto map = parse_preset_blob(*blob);
  logger::log(nt, "hotkey", fmt::format("M8-C2: loaded {} dynamic shortcuts from {}", map.size(), path));
  std::lock_guard lock(nt.dynamic_shortcuts_lock);
  nt.DYNAMIC_SHORTCUTS = std::move(map);
}

std::vector<std::string> check_conflict(NodeToggle& nt, const std::string& hotkey) {
  const auto append_rows = [&](std::vector<std::string>& out, std::span<const Shortcut> table) {
    for (const auto& row : table) {
      if (row.hotkey == hotkey) out.emplace_back(row.function);
    }
  };
  {
    std::lock_guard lock(nt.dynamic_shortcuts_lock);
    if (nt.DYNAMIC_SHORTCUTS) {
      const auto it = nt.DYNAMIC_SHORTCUTS->find(hotkey);
      auto out = it == nt.DYNAMIC_SHORTCUTS->end() ? std::vector<std::string>{} : it->second;
      if (!preset_names_key(key_of(hotkey))) append_rows(out, resolve_shortcut_table());
      append_rows(out, system_rows_beside_preset());
      return out;
    }
  }
  std::vector<std::string> out;
  append_rows(out, resolve_shortcut_table());
  append_rows(out, system_shortcut_table());
  return out;
}

}  // namespace hotkey

ConflictResult check_conflict(NodeToggle& nt, const std::string& hotkey) {
  auto functions = hotkey::check_conflict(nt, hotkey);
  std::string listed = "[";
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (i > 0) listed += ", ";
    listed += '"';
    for (const char c : functions[i]) {
      if (c == '"' || c == '\\') listed += '\\';
      listed += c;
    }
    listed += '"';
  }
  listed += ']';
  ConflictResult result{.hotkey = hotkey, .conflict = !functions.empty(), .resolve_functions = std::move(functions)};
  logger::log(nt, "check_conflict", fmt::format("hotkey={} conflict={} functions={}", hotkey, result.conflict, listed));
  return result;
}

}  // namespace ivra::node

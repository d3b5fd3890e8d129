// Resolve's keyboard preset file: the hex blob between the PresetListBA tags
// and the action names and binding records found in it. The first byte picks
// whether the rest is the file's text, the decoded blob itself, or a blob that
// is first written out as a preset file and read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "node/hotkey.h"

namespace {

using namespace ivra::node::hotkey;

const std::set<std::string>& key_names() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    for (uint32_t code = 0x20; code <= 0x7F; ++code) out.insert(key_name_for_code(code));
    // The toolkit's codes of the keys outside the printable range (Escape,
    // Tab, Enter, the arrows, F1 to F12) that a record may bind.
    for (uint32_t code = 0x01000000; code <= 0x0100003F; ++code) {
      if (auto name = key_name_for_code(code); !name.starts_with("VK(")) out.insert(std::move(name));
    }
    return out;
  }();
  return names;
}

bool is_hotkey_string(std::string_view hotkey) {
  for (std::string_view modifier : {"Cmd+", "Ctrl+", "Opt+", "Shift+"}) {
    if (hotkey.starts_with(modifier)) hotkey.remove_prefix(modifier.size());
  }
  return key_names().contains(std::string(hotkey));
}

void check_blob(std::string_view blob) {
  const auto map = parse_preset_blob(blob);
  size_t records = 0;
  for (const auto& [hotkey, names] : map) {
    if (!is_hotkey_string(hotkey) || names.empty()) std::abort();
    records += names.size();
    for (const auto& name : names) {
      if (name.empty() || name.size() * 2 > blob.size()) std::abort();
      for (const char c : name) {
        if (c < 0x20 || c > 0x7E) std::abort();
      }
    }
  }
  // Records never overlap.
  if (records > blob.size() / 12) std::abort();
}

std::string hex_of(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    // Resolve wraps the blob; white space of any kind is dropped on reading.
    if (i % 37 == 36) out += (i & 1) != 0 ? "\n\t" : "\u3000";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      // The loader reads the file only when it is valid UTF-8.
      if (!ivra::is_valid_utf8(rest)) return 0;
      if (const auto blob = decode_preset_text(rest)) {
        if (blob->size() < 16) std::abort();
        check_blob(*blob);
      }
      break;
    }
    case 1: check_blob(rest); break;
    default: {
      const std::string text = "<Preset><PresetListBA>" + hex_of(rest) + "</PresetListBA></Preset>";
      const auto blob = decode_preset_text(text);
      if (rest.size() < 16 ? blob.has_value() : (!blob || *blob != rest)) std::abort();
      break;
    }
  }
  return 0;
}

#include "node/presets.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "node/logger.h"
#include "node/paths.h"

namespace fs = std::filesystem;

namespace ivra::node::presets {
namespace {

// A name is used as one file-name component, so it may hold no separator;
// a NUL would cut the path short where the system reads it. Every other
// name, the empty one and dots included, names a file inside the folder.
Result<void> check_name(const std::string& name) {
  if (name.find_first_of(std::string_view("/\0", 2)) == std::string::npos) return {};
  std::string shown;
  for (const char c : name) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return failf("Invalid preset name: {}", shown);
}

fs::path preset_path(const std::string& name) { return fs::path(presets_dir()) / (name + ".json"); }

// The crash-safe write's temporary sibling; it never ends in ".json", so a
// listing never shows it as a preset.
fs::path temp_path(const std::string& name) { return fs::path(presets_dir()) / ("." + name + ".json.tmp"); }

}  // namespace

std::string presets_dir() { return paths::app_support_dir() + "/presets"; }

Result<void> ensure_dir() {
  auto made = files::create_dir_all(presets_dir());
  if (!made) return failf("Failed to create presets dir: {}", made.error());
  return {};
}

Result<void> save_preset(NodeToggle& nt, const std::string& name, const std::string& data) {
  TRY(check_name(name));
  TRY(ensure_dir());
  auto written = files::write_file_durable(preset_path(name), data, temp_path(name));
  if (!written) return failf("Failed to write preset: {}", written.error());
  logger::log(nt, "presets_save", fmt::format("name={}", name));
  return {};
}

Result<std::string> load_preset(NodeToggle& nt, const std::string& name) {
  TRY(check_name(name));
  auto text = files::read_file(preset_path(name));
  if (!text) return failf("Failed to read preset '{}': {}", name, text.error());
  if (!is_valid_utf8(*text)) return failf("Failed to read preset '{}': stream did not contain valid UTF-8", name);
  logger::log(nt, "presets_load", fmt::format("name={} len={}", name, text->size()));
  return std::move(*text);
}

Result<std::vector<std::string>> list_presets(NodeToggle& nt) {
  TRY(ensure_dir());
  std::error_code error;
  fs::directory_iterator it(presets_dir(), error);
  if (error) return failf("Failed to read presets dir: {}", error_code_failure(error));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return failf("Failed to read entry: {}", error_code_failure(error));
    const std::string file = lossy_utf8(it->path().filename().native());
    if (file.size() >= 5 && file.ends_with(".json")) names.push_back(file.substr(0, file.size() - 5));
  }
  if (error) return failf("Failed to read entry: {}", error_code_failure(error));
  std::stable_sort(names.begin(), names.end());
  logger::log(nt, "presets_list", fmt::format("count={}", names.size()));
  return names;
}

Result<void> delete_preset(NodeToggle& nt, const std::string& name) {
  TRY(check_name(name));
  if (::unlink(preset_path(name).c_str()) != 0) {
    return failf("Failed to delete preset '{}': {}\n", name, last_os_error());
  }
  logger::log(nt, "presets_delete", fmt::format("name={}", name));
  return {};
}

Result<void> rename_preset(NodeToggle& nt, const std::string& old_name, const std::string& new_name) {
  TRY(check_name(old_name));
  TRY(check_name(new_name));
  TRY(ensure_dir());
  const fs::path from = preset_path(old_name);
  const fs::path to = preset_path(new_name);
  std::error_code error;
  if (fs::exists(to, error)) return failf("Preset '{}' already exists", new_name);
  fs::copy_file(from, to, fs::copy_options::none, error);
  if (error) return failf("Failed to rename preset: {}", error_code_failure(error));
  if (::unlink(from.c_str()) != 0) return failf("Failed to remove old preset: {}", last_os_error());
  logger::log(nt, "presets_rename", fmt::format("old={} new={}", old_name, new_name));
  return {};
}

}  // namespace ivra::node::presets

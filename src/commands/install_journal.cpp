#include "commands/install_journal.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "commands/data_dirs.h"
#include "commands/manifest.h"

namespace ivra::commands {
namespace {

// A plug-in id is outside text: the file is named by its digest, never by
// the id itself.
std::filesystem::path entry_path(std::string_view identifier, std::string_view plugin_id) {
  return install_journal_dir(identifier) / (manifest_revision(plugin_id) + ".json");
}

}  // namespace

std::filesystem::path install_journal_dir(std::string_view identifier) {
  return get_app_data_dir(identifier) / kInstallJournalFolderName;
}

Result<void> write_install_journal(std::string_view identifier, std::string_view plugin_id, std::string_view entry) {
  if (plugin_id.empty()) return fail("Install journal needs a plugin id");
  if (!is_valid_manifest_json(entry)) return fail("Invalid install journal entry: must be a JSON object");
  const auto dir = install_journal_dir(identifier);
  TRY_CTX(files::create_dir_all(dir), "Failed to create install journal folder: ");
  const auto path = entry_path(identifier, plugin_id);
  auto temp = path;
  temp += ".tmp";
  TRY_CTX(files::write_file_durable(path, entry, temp), "Failed to write install journal: ");
  return {};
}

Result<std::vector<std::string>> list_install_journals(std::string_view identifier) {
  const auto dir = install_journal_dir(identifier);
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return std::vector<std::string>{};
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code type_ec;
    if (entry.path().extension() == ".json" && entry.is_regular_file(type_ec) && !entry.is_symlink(type_ec)) {
      paths.push_back(entry.path());
    }
  }
  if (ec) return failf("Failed to read install journal: {}", error_code_text(ec));
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> entries;
  for (const auto& path : paths) {
    auto text = files::read_file(path);
    if (text && is_valid_manifest_json(*text)) entries.push_back(std::move(*text));
  }
  return entries;
}

bool claim_startup_recovery() {
  static std::atomic<bool> claimed{false};
  return !claimed.exchange(true);
}

Result<void> remove_install_journal(std::string_view identifier, std::string_view plugin_id) {
  const auto path = entry_path(identifier, plugin_id);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failf("Failed to remove install journal: {}", last_os_error());
  std::error_code ec;
  if (std::filesystem::is_directory(path.parent_path(), ec)) {
    TRY_CTX(files::flush_dir(path.parent_path()), "Failed to remove install journal: ");
  }
  return {};
}

}  // namespace ivra::commands

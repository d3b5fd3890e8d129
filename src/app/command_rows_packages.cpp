// The command table's rows for package operations: manifest, downloads,
// extraction, copies, marker files and backups.

#include <fmt/format.h>

#include "app/command_table.h"
#include "base/error.h"
#include "base/user_chosen_paths.h"
#include "commands/backups.h"
#include "commands/command_bounds.h"
#include "commands/data_dirs.h"
#include "commands/downloads.h"
#include "commands/extract.h"
#include "commands/install_journal.h"
#include "commands/install_leftovers.h"
#include "commands/install_roots.h"
#include "commands/manifest.h"
#include "commands/package_files.h"

namespace ivra::app {

// The marker record: an object whose eight text members are all required
// (others are ignored), or an array of the eight texts in order.
template <>
struct ArgType<commands::MarkerFileData> {
  static constexpr std::string_view name = "MarkerFileData";
  static Result<commands::MarkerFileData> from_json(const Json& value) {
    commands::MarkerFileData data;
    // The record's described members, which are all text.
    const auto members = std::apply(
        [&](const auto&... member) {
          return std::array<std::pair<std::string_view, std::string*>, sizeof...(member)>{
              {{member.key, &(data.*member.pointer)}...}};
        },
        description_of<commands::MarkerFileData>().members);
    if (value.is_array()) {
      if (value.size() != members.size()) {
        return failf("invalid length {}, expected struct MarkerFileData with 8 elements", value.size());
      }
      for (size_t i = 0; i < members.size(); ++i) *members[i].second = TRY(ArgType<std::string>::from_json(value[i]));
      return data;
    }
    if (!value.is_object()) return fail(invalid_type(value, "struct MarkerFileData"));
    for (const auto& [key, target] : members) {
      const auto it = value.find(key);
      if (it == value.end()) return failf("missing field `{}`", key);
      *target = TRY(ArgType<std::string>::from_json(*it));
    }
    return data;
  }
};

std::vector<CommandRow> package_command_rows() {
  using Text = std::string;
  using Texts = std::vector<std::string>;
  std::vector<CommandRow> rows;
  rows.push_back(row("read_manifest", [](CommandServices& s) { return commands::read_manifest(s.identifier); }));
  rows.push_back(row("write_manifest", std::array<std::string_view, 2>{"data", "expectedRevision"},
                     [](CommandServices& s, Text data, std::optional<Text> expected_revision) {
                       return commands::write_manifest(s.identifier, data, expected_revision);
                     }));
  rows.push_back(row("manifest_exists", [](CommandServices& s) -> Result<bool> {
    return commands::manifest_exists(s.identifier);
  }));
  rows.push_back(row("get_manifest_path", [](CommandServices& s) -> Result<std::string> {
    return commands::get_manifest_path(s.identifier);
  }));
  rows.push_back(row("open_manifest_folder", [](CommandServices& s) { return commands::open_manifest_folder(s.identifier); }));
  rows.push_back(row("save_package_download", std::array<std::string_view, 2>{"data", "fileName"},
                     [](CommandServices& s, Bytes data, Text file_name) {
                       return commands::save_package_download(s.identifier, data.data, file_name);
                     }));
  rows.push_back(row("save_package_chunk", std::array<std::string_view, 2>{"fileName", "data"},
                     [](CommandServices& s, Text file_name, Bytes data) {
                       return commands::save_package_chunk(s.identifier, file_name, data.data);
                     }));
  // Off the calling thread: replacing a large kept package frees it, which
  // can take most of a second.
  rows.push_back(row(
      "keep_package_download", std::array<std::string_view, 2>{"path", "fileName"},
      [](CommandServices& s, Text path, Text file_name) {
        return commands::keep_package_download(s.identifier, path, file_name);
      },
      /*asynchronous=*/true));
  rows.push_back(row("extract_package", std::array<std::string_view, 2>{"packagePath", "stagingRoot"},
                     [](CommandServices& s, Text package_path, std::optional<Text> staging_root) {
                       return commands::extract_package(s.identifier, package_path, staging_root);
                     }));
  rows.push_back(row("read_package_manifest", std::array<std::string_view, 1>{"tempDir"},
                     [](CommandServices&, Text temp_dir) { return commands::read_package_manifest(temp_dir); }));
  rows.push_back(row("cleanup_temp_package", std::array<std::string_view, 1>{"tempDir"},
                     [](CommandServices& s, Text temp_dir) {
                       return commands::cleanup_temp_package(s.identifier, temp_dir);
                     }));
  rows.push_back(row("copy_package_files",
                     std::array<std::string_view, 4>{"sourcePaths", "targetPaths", "overwrite", "roots"},
                     [](CommandServices& s, Texts sources, Texts targets, std::optional<bool> overwrite,
                        std::optional<Texts> roots) {
                       auto given = commands::roots_or_manifest(roots, s.identifier);
                       if (!given) return Result<commands::CopyPackageResult>(fail(std::move(given).error()));
                       // Only the program's packages and what the user dropped on
                       // this window are copied into Resolve's folders.
                       auto bounds = commands::command_bounds(s.identifier);
                       if (!bounds) return Result<commands::CopyPackageResult>(fail(std::move(bounds).error()));
                       if (auto checked = commands::check_copy_sources(sources, targets, *bounds); !checked) {
                         return Result<commands::CopyPackageResult>(fail(std::move(checked).error()));
                       }
                       const commands::CopyOptions options{.roots = std::move(*given),
                                                           .extraction_parents = {commands::get_temp_dir(s.identifier)}};
                       return commands::copy_package_files(sources, targets, overwrite.value_or(false), options);
                     }));
  rows.push_back(row("write_marker_file", std::array<std::string_view, 3>{"folder", "data", "roots"},
                     [](CommandServices& s, Text folder, commands::MarkerFileData data, std::optional<Texts> roots) {
                       auto given = commands::roots_or_manifest(roots, s.identifier);
                       if (!given) return Result<std::string>(fail(std::move(given).error()));
                       return commands::write_marker_file(folder, data, *given);
                     }));
  rows.push_back(row("create_backup", std::array<std::string_view, 2>{"sourcePath", "backupPath"},
                     [](CommandServices&, Text source, Text backup) { return commands::create_backup(source, backup); }));
  rows.push_back(row("restore_backup", std::array<std::string_view, 2>{"backupPath", "restorePath"},
                     [](CommandServices& s, Text backup, Text restore) {
                       return commands::restore_backup(s.identifier, backup, restore);
                     }));
  rows.push_back(row("remove_backup", std::array<std::string_view, 1>{"backupPath"},
                     [](CommandServices&, Text backup) { return commands::remove_backup(backup); }));
  rows.push_back(row("create_update_backup", std::array<std::string_view, 1>{"sourcePaths"},
                     [](CommandServices& s, Texts sources) { return commands::create_update_backup(s.identifier, sources); }));
  rows.push_back(row("restore_update_backup", std::array<std::string_view, 2>{"backupId", "newPaths"},
                     [](CommandServices& s, Text backup_id, Texts new_paths) {
                       return commands::restore_update_backup(s.identifier, backup_id, new_paths);
                     }));
  rows.push_back(row("remove_update_backup", std::array<std::string_view, 1>{"backupId"},
                     [](CommandServices& s, Text backup_id) { return commands::remove_update_backup(s.identifier, backup_id); }));
  rows.push_back(row("remove_install_leftovers", std::array<std::string_view, 2>{"roots", "folders"},
                     [](CommandServices& s, Texts roots, Texts folders) {
                       return commands::remove_install_leftovers(s.identifier, roots, folders);
                     }));
  rows.push_back(row("open_install_lease", std::array<std::string_view, 2>{"window", "pluginId"},
                     [](CommandServices&, Text window, Text plugin_id) -> Result<std::string> {
                       // The lease belongs to the window whose page asked, as
                       // the shell names it; the page's own word counts only
                       // where no window calls (the developer tool).
                       const std::string calling = user_paths::calling_window();
                       return commands::open_install_lease(calling.empty() ? std::string(window) : calling, plugin_id);
                     }));
  rows.push_back(row("write_install_journal", std::array<std::string_view, 3>{"pluginId", "entry", "lease"},
                     [](CommandServices& s, Text plugin_id, Text entry, Text lease) {
                       return commands::write_install_journal(s.identifier, plugin_id, entry, lease);
                     }));
  rows.push_back(row("list_install_journals", std::array<std::string_view, 1>{"lease"},
                     [](CommandServices& s, Text lease) { return commands::list_install_journals(s.identifier, lease); }));
  // The last step of an install, after the add-on shows as installed: its
  // folder flush does not hold the thread that delivers the commands.
  rows.push_back(row(
      "remove_install_journal", std::array<std::string_view, 2>{"pluginId", "lease"},
      [](CommandServices& s, Text plugin_id, Text lease) {
        return commands::remove_install_journal(s.identifier, plugin_id, lease);
      },
      /*asynchronous=*/true));
  rows.push_back(row("install_layout",
                     [](CommandServices&) -> Result<commands::InstallLayout> { return commands::install_layout(); }));
  return rows;
}

}  // namespace ivra::app

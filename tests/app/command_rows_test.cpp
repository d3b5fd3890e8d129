// Every command the front-end may call is in the table with its argument keys
// and types in order, and nothing else is.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/command_table.h"

namespace ivra::app {
namespace {

struct ExpectedArg {
  std::string_view key;
  std::string_view type;
};
struct ExpectedRow {
  std::string_view name;
  std::vector<ExpectedArg> args;
  bool asynchronous = false;
};

// The argument types by their names in the table.
constexpr std::string_view kText = "text";
constexpr std::string_view kBool = "bool";
constexpr std::string_view kTexts = "list of text";
constexpr std::string_view kBytes = "bytes";
constexpr std::string_view kOptionalBool = "bool, optional";
constexpr std::string_view kOptionalText = "text, optional";
constexpr std::string_view kOptionalTexts = "list of text, optional";
constexpr std::string_view kToggles = "list of toggles";
constexpr std::string_view kGroups = "list of groups";
constexpr std::string_view kMarker = "MarkerFileData";
constexpr std::string_view kToken = "AuthTokenPayload";

const std::vector<ExpectedRow>& expected_rows() {
  static const std::vector<ExpectedRow> rows = {
      {"read_manifest", {}},
      {"write_manifest", {{"data", kText}, {"expectedRevision", kOptionalText}}},
      {"manifest_exists", {}},
      {"get_manifest_path", {}},
      {"open_manifest_folder", {}},
      {"save_package_download", {{"data", kBytes}, {"fileName", kText}}},
      {"save_package_chunk", {{"fileName", kText}, {"data", kBytes}}},
      {"keep_package_download", {{"path", kText}, {"fileName", kText}}, true},
      {"extract_package", {{"packagePath", kText}, {"stagingRoot", kOptionalText}}},
      {"read_package_manifest", {{"tempDir", kText}}},
      {"cleanup_temp_package", {{"tempDir", kText}}},
      {"copy_package_files",
       {{"sourcePaths", kTexts}, {"targetPaths", kTexts}, {"overwrite", kOptionalBool}, {"roots", kOptionalTexts}}},
      {"write_marker_file", {{"folder", kText}, {"data", kMarker}, {"roots", kOptionalTexts}}},
      {"create_backup", {{"sourcePath", kText}, {"backupPath", kText}}},
      {"restore_backup", {{"backupPath", kText}, {"restorePath", kText}}},
      {"remove_backup", {{"backupPath", kText}}},
      {"create_update_backup", {{"sourcePaths", kTexts}}},
      {"restore_update_backup", {{"backupId", kText}, {"newPaths", kTexts}}},
      {"remove_update_backup", {{"backupId", kText}}},
      {"remove_install_leftovers", {{"roots", kTexts}, {"folders", kTexts}}},
      {"open_install_lease", {{"window", kText}, {"pluginId", kText}}},
      {"write_install_journal", {{"pluginId", kText}, {"entry", kText}, {"lease", kText}}},
      {"list_install_journals", {{"lease", kText}}},
      {"remove_install_journal", {{"pluginId", kText}, {"lease", kText}}, true},
      {"install_layout", {}},
      {"path_exists", {{"path", kText}}},
      {"existing_paths", {{"paths", kTexts}}},
      {"folder_exists", {{"path", kText}}},
      {"resolve_real_path", {{"path", kText}}},
      {"check_install_root", {{"path", kText}}},
      {"create_folder", {{"path", kText}, {"roots", kOptionalTexts}}},
      {"delete_file", {{"path", kText}}},
      {"rename_file", {{"source", kText}, {"dest", kText}}},
      {"read_directory", {{"path", kText}}},
      {"walk_install_roots",
       {{"roots", kTexts}, {"excluded", kTexts}, {"extensions", kTexts}, {"managedBase", kText}, {"since", kOptionalText}}},
      {"remove_dir_if_empty", {{"path", kText}}},
      {"remove_dir_recursive", {{"path", kText}, {"ivraManagedRoot", kText}}},
      {"write_report", {{"path", kText}, {"content", kText}}},
      {"test_write_permission", {{"path", kText}}},
      {"calculate_sha256", {{"path", kText}}},
      {"save_drag_preview", {{"dataUrl", kText}}},
      {"open_folder", {{"path", kText}}},
      {"reveal_files", {{"paths", kTexts}}},
      {"move_to_trash", {{"path", kText}}},
      {"resolve_roots", {}},
      {"managed_base_folder", {}},
      {"save_auth_token", {{"token", kToken}}},
      {"load_auth_token", {}},
      {"clear_auth_token", {}},
      {"query_nodes", {}},
      {"toggle_nodes", {{"toggles", kToggles}, {"enabled", kBool}}},
      {"batch_toggle_nodes", {{"toggles", kToggles}, {"enabled", kBool}}},
      {"sync_groups", {{"groups", kGroups}}},
      {"check_conflict", {{"hotkey", kText}}},
      {"check_resolve_connection", {}},
      {"refresh_resolve_dctl_lists", {}},
      {"save_preset", {{"name", kText}, {"data", kText}}},
      {"load_preset", {{"name", kText}}},
      {"list_presets", {}},
      {"delete_preset", {{"name", kText}}},
      {"rename_preset", {{"oldName", kText}, {"newName", kText}}},
      {"set_hotkey_enabled", {{"enabled", kBool}}},
      {"check_system_permissions", {}},
      {"open_accessibility_settings", {}},
      {"open_input_monitoring_settings", {}},
      {"prepare_bilibili_video", {{"videoUrl", kText}}, /*asynchronous=*/true},
      {"get_platform", {}},
      {"get_manager_version", {}},
      {"get_tray_shown", {}, /*asynchronous=*/true},
      {"get_hotkey_enabled", {}},
      {"choose_folder", {}},
      {"select_package_file", {}},
      {"start_file_drag", {{"paths", kTexts}}},
  };
  return rows;
}

TEST(CommandRows, EveryCommandIsThereWithItsKeysAndTypesInOrder) {
  std::map<std::string_view, const CommandRow*> table;
  for (const auto& r : command_table()) table.emplace(r.name, &r);
  EXPECT_EQ(expected_rows().size(), 73u);
  std::set<std::string_view> expected_names;
  for (const auto& want : expected_rows()) {
    expected_names.insert(want.name);
    const auto it = table.find(want.name);
    if (it == table.end()) {
      ADD_FAILURE() << "missing command " << want.name;
      continue;
    }
    const CommandRow& have = *it->second;
    EXPECT_EQ(have.asynchronous, want.asynchronous) << want.name;
    ASSERT_EQ(have.args.size(), want.args.size()) << want.name;
    for (size_t i = 0; i < want.args.size(); ++i) {
      EXPECT_EQ(have.args[i].key, want.args[i].key) << want.name << " argument " << i;
      EXPECT_EQ(have.args[i].type, want.args[i].type) << want.name << " argument " << i;
    }
  }
  for (const auto& [name, r] : table) EXPECT_TRUE(expected_names.contains(name)) << "command not in the list: " << name;
}

// A required argument that is missing is refused with the table's message
// before anything runs, whatever the command.
TEST(CommandRows, EveryRequiredKeyIsRequired) {
  for (const auto& want : expected_rows()) {
    if (want.args.empty() || want.args[0].type == kOptionalBool) continue;
    CommandServices services;
    std::optional<Result<OrderedJson>> answer;
    const Json none = Json::object();
    ASSERT_TRUE(dispatch_command(want.name, CommandArgs{none}, services,
                                 [&](Result<OrderedJson> r) { answer = std::move(r); }))
        << want.name;
    ASSERT_TRUE(answer.has_value()) << want.name;
    ASSERT_FALSE(answer->has_value()) << want.name;
    EXPECT_EQ(answer->error(), fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                           want.args[0].key, want.name, want.name, want.args[0].key));
  }
}

}  // namespace
}  // namespace ivra::app

#include "config/app_context.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ivra::config {
namespace {

// The directives of a policy text, by name.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> out;
  size_t at = 0;
  while (at < policy.size()) {
    size_t end = policy.find("; ", at);
    if (end == std::string::npos) end = policy.size();
    const std::string directive = policy.substr(at, end - at);
    std::vector<std::string> words;
    size_t word = 0;
    while (word < directive.size()) {
      size_t space = directive.find(' ', word);
      if (space == std::string::npos) space = directive.size();
      words.push_back(directive.substr(word, space - word));
      word = space + 1;
    }
    out[words.front()] = std::vector<std::string>(words.begin() + 1, words.end());
    at = end + 2;
  }
  return out;
}

TEST(ContentSecurityPolicy, AddsEveryScriptAssetAndThePagesOwnInlineScripts) {
  const std::string_view scripts[] = {"'sha256-A'", "'sha256-B'", "'sha256-C'", "'sha256-D'"};
  const std::string_view index_inline[] = {"'sha256-I1'", "'sha256-I2'"};
  const std::string_view other_inline[] = {"'sha256-O'"};
  const PageScriptHashes pages[] = {{"index.html", index_inline}, {"other.html", other_inline}};
  AssetTable table;
  table.script_hashes = scripts;
  table.page_hashes = pages;

  const auto index = directives(compose_content_security_policy(table, "index.html"));
  EXPECT_EQ(index.at("script-src"), (std::vector<std::string>{"'self'", "'sha256-A'", "'sha256-B'", "'sha256-C'",
                                                              "'sha256-D'", "'sha256-I1'", "'sha256-I2'"}));
  const auto other = directives(compose_content_security_policy(table, "other.html"));
  EXPECT_EQ(other.at("script-src").back(), "'sha256-O'");
  EXPECT_EQ(other.at("script-src").size(), 6u);
  // A page without inline scripts gets only the global hashes.
  EXPECT_EQ(directives(compose_content_security_policy(table, "none.html")).at("script-src").size(), 5u);

  // The other directives as configured.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"default-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "https:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"'self'", std::string(maker_service_origin())}},
      {"media-src", {"'self'", "http://127.0.0.1:*", "https:"}},
      {"frame-src", {std::string(video_player_origin())}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
  };
  for (const auto& [name, sources] : expected) EXPECT_EQ(index.at(name), sources) << name;
  EXPECT_EQ(index.size(), 10u);
}

TEST(ContentSecurityPolicy, TheEmbeddedPageCarriesTheHashOfEachScriptAsset) {
  const AssetTable& table = embedded_assets();
  const auto policy = directives(compose_content_security_policy(table, "index.html"));
  const auto& sources = policy.at("script-src");
  for (std::string_view hash : table.script_hashes) {
    EXPECT_NE(std::find(sources.begin(), sources.end(), std::string(hash)), sources.end()) << hash;
  }
}

TEST(BuildSettings, AreOriginsAndAnUpdateFeed) {
  // Test builds point the service at the local stand-in over plain HTTP.
  EXPECT_TRUE(maker_service_origin().starts_with("https://") || maker_service_origin().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(maker_service_origin().find('/', 8), std::string_view::npos) << "an origin has no path";
  EXPECT_TRUE(video_player_origin().starts_with("https://"));
  EXPECT_TRUE(update_endpoint().starts_with("https://"));
  EXPECT_TRUE(update_endpoint().ends_with("/latest.json"));
}

TEST(MainWindow, IsCreatedHiddenWithTheConfiguredLook) {
  const WindowConfig main = main_window_config();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "ivraworks");
  EXPECT_EQ(main.width, 1219);
  EXPECT_EQ(main.height, 950);
  EXPECT_EQ(main.min_width, 960);
  EXPECT_EQ(main.min_height, 950);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.transparent);
  EXPECT_TRUE(main.decorations);
}

TEST(Permissions, TheTableHoldsEveryGrantedOperationOnce) {
  const auto operations = granted_operations();
  const std::set<std::string_view> unique(operations.begin(), operations.end());
  EXPECT_EQ(unique.size(), operations.size()) << "no operation twice";
  EXPECT_EQ(operations.size() + 1, 133u) << "with the native file drag";
  EXPECT_FALSE(unique.contains(kStartDragOperation));
  // Counts by facility.
  std::map<std::string, int> by_facility;
  for (std::string_view op : operations) by_facility[std::string(op.substr(0, op.find(':')))]++;
  const std::map<std::string, int> expected = {
      {"app", 8},   {"dialog", 3},  {"download", 2}, {"event", 4},    {"fs", 14},      {"image", 5},   {"menu", 22},   {"path", 8},
      {"process", 2}, {"resources", 1}, {"shell", 1}, {"tray", 12}, {"updater", 4}, {"webview", 5}, {"window", 41},
  };
  EXPECT_EQ(by_facility, expected);
}

TEST(Permissions, LocalPagesOfTheFiveWindowsOnly) {
  struct Case {
    std::string_view label;
    bool local;
    std::string_view operation;
    bool granted;
  };
  const Case cases[] = {
      {"main", true, "window:show", true},
      {"main", true, kStartDragOperation, true},
      {"ivra-popout-article", true, "window:set-title", true},
      {"ivra-popout-article", true, "shell:open", true},
      {"ivra-popout-article", true, "event:emit", true},
      {"ivra-popout-article", true, kStartDragOperation, false},
      // The article and archive windows make no windows, download nothing,
      // save nothing; quitting, restarting and updating are the main window's.
      {"ivra-popout-article", true, "webview:create-webview-window", false},
      {"ivra-popout-archive", true, "webview:create-webview-window", false},
      {"ivra-popout-article", true, "download:package", false},
      {"ivra-popout-archive", true, "dialog:save", false},
      {"ivra-popout-article", true, "process:exit", false},
      {"ivra-popout-article", true, "process:restart", false},
      {"ivra-popout-article", true, "updater:check", false},
      {"ivra-popout-archive", true, "updater:download-and-install", false},
      {"ivra-popout-plugin-detail", true, "process:exit", false},
      {"ivra-popout-admin", true, "updater:download-and-install", false},
      {"ivra-popout-plugin-detail", true, "download:package", true},
      {"ivra-popout-plugin-detail", true, "webview:create-webview-window", true},
      {"ivra-popout-admin", true, "webview:create-webview-window", true},
      {"main", true, "process:exit", true},
      {"main", true, "updater:download-and-install", true},
      {"ivra-popout-admin", true, "dialog:save", true},
      {"ivra-popout-plugin-detail", true, kStartDragOperation, false},
      {"main", false, "window:show", false},
      {"main", false, "app:version", false},
      {"ivra-popout-other", true, "window:show", false},
      {"ivra-popout", true, "window:show", false},
      {"main", true, "window:no-such-thing", false},
      {"main", true, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(permission_granted(c.label, c.local, c.operation), c.granted)
        << c.label << " " << c.local << " " << c.operation;
  }
  for (std::string_view op : granted_operations()) EXPECT_TRUE(permission_granted("main", true, op)) << op;
  EXPECT_TRUE(may_act_on_other_windows("main"));
  EXPECT_TRUE(may_act_on_other_windows("ivra-popout-admin"));
  EXPECT_TRUE(may_act_on_other_windows("ivra-popout-plugin-detail"));
  EXPECT_FALSE(may_act_on_other_windows("ivra-popout-article"));
  EXPECT_FALSE(may_act_on_other_windows("ivra-popout-archive"));
  EXPECT_FALSE(may_act_on_other_windows("ivra-popout-other"));
  EXPECT_EQ(permission_refused_message("window:show", "x"), "window:show not allowed on window x");
}

TEST(Permissions, WindowsThatShowTheServicesContentReachOnlyTheReadOnlyCommandsTheyUse) {
  struct Case {
    std::string_view label;
    bool local;
    std::string_view command;
    bool permitted;
  };
  const Case cases[] = {
      // The article and archive windows: what their views call, nothing that writes.
      {"ivra-popout-article", true, "read_manifest", true},
      {"ivra-popout-article", true, "load_auth_token", true},
      {"ivra-popout-article", true, "prepare_bilibili_video", true},
      {"ivra-popout-archive", true, "manifest_exists", true},
      {"ivra-popout-archive", true, "resolve_roots", true},
      {"ivra-popout-article", true, "write_report", false},
      {"ivra-popout-article", true, "write_manifest", false},
      {"ivra-popout-article", true, "rename_file", false},
      {"ivra-popout-article", true, "save_auth_token", false},
      {"ivra-popout-article", true, "open_install_lease", false},
      {"ivra-popout-archive", true, "delete_file", false},
      {"ivra-popout-archive", true, "copy_package_files", false},
      {"ivra-popout-archive", true, "save_package_chunk", false},
      // The main window keeps every command.
      {"main", true, "write_report", true},
      {"main", true, "copy_package_files", true},
      {"main", true, "toggle_nodes", true},
      {"main", true, "open_install_lease", true},
      // The detail window: the install road and its maintenance, nothing of
      // the console, the node tab, the manager's drags or the settings.
      {"ivra-popout-plugin-detail", true, "save_package_chunk", true},
      {"ivra-popout-plugin-detail", true, "write_marker_file", true},
      {"ivra-popout-plugin-detail", true, "write_manifest", true},
      {"ivra-popout-plugin-detail", true, "extract_package", true},
      {"ivra-popout-plugin-detail", true, "create_update_backup", true},
      {"ivra-popout-plugin-detail", true, "move_to_trash", true},
      {"ivra-popout-plugin-detail", true, "save_auth_token", true},
      {"ivra-popout-plugin-detail", true, "write_report", false},
      {"ivra-popout-plugin-detail", true, "toggle_nodes", false},
      {"ivra-popout-plugin-detail", true, "set_hotkey_enabled", false},
      {"ivra-popout-plugin-detail", true, "save_preset", false},
      {"ivra-popout-plugin-detail", true, "start_file_drag", false},
      {"ivra-popout-plugin-detail", true, "save_drag_preview", false},
      {"ivra-popout-plugin-detail", true, "open_manifest_folder", false},
      {"ivra-popout-plugin-detail", true, "open_install_lease", true},
      {"ivra-popout-plugin-detail", true, "check_install_root", true},
      {"ivra-popout-plugin-detail", true, "remove_dir_recursive", false},
      // The console: its reports, the session, the manifest read.
      {"ivra-popout-admin", true, "write_report", true},
      {"ivra-popout-admin", true, "save_auth_token", true},
      {"ivra-popout-admin", true, "clear_auth_token", true},
      {"ivra-popout-admin", true, "read_manifest", true},
      {"ivra-popout-admin", true, "prepare_bilibili_video", true},
      {"ivra-popout-admin", true, "write_manifest", false},
      {"ivra-popout-admin", true, "copy_package_files", false},
      {"ivra-popout-admin", true, "delete_file", false},
      {"ivra-popout-admin", true, "toggle_nodes", false},
      // A remote page or a window of another name gets none.
      {"main", false, "read_manifest", false},
      {"ivra-popout-article", false, "read_manifest", false},
      {"ivra-popout-other", true, "read_manifest", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_permitted(c.label, c.local, c.command), c.permitted)
        << c.label << " " << c.local << " " << c.command;
  }
  EXPECT_EQ(command_refused_message("write_report", "ivra-popout-article"),
            "Command write_report is not allowed on window ivra-popout-article");
}

}  // namespace
}  // namespace ivra::config

#include "config/app_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "config/identity.h"
#include "config/maker_service.h"

#ifndef IVRA_VIDEO_PLAYER_ORIGIN
#define IVRA_VIDEO_PLAYER_ORIGIN "https://player.bilibili.com"
#endif
#ifndef IVRA_UPDATE_ENDPOINT
#define IVRA_UPDATE_ENDPOINT "https://updates.ivra.example/latest.json"
#endif
#ifndef IVRA_UPDATE_PUBKEY
#define IVRA_UPDATE_PUBKEY ""
#endif

namespace ivra::config {

WindowConfig main_window_config() {
  return WindowConfig{
      .label = "main",
      .url = "index.html",
      .title = std::string(kProductName),
      .width = 1219,
      .height = 950,
      .min_width = 960,
      .min_height = 950,
      .visible = false,
  };
}

std::string_view maker_service_origin() { return kMakerServiceOrigin; }
std::string_view video_player_origin() { return IVRA_VIDEO_PLAYER_ORIGIN; }
std::string_view update_endpoint() { return IVRA_UPDATE_ENDPOINT; }
std::string_view update_pubkey() { return IVRA_UPDATE_PUBKEY; }

std::span<const CspDirective> content_security_policy() {
  static const std::array<CspDirective, 10> policy{{
      {"default-src", "'self'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data: https:"},
      {"font-src", "'self' data:"},
      {"connect-src", fmt::format("'self' {}", maker_service_origin())},
      {"media-src", "'self' http://127.0.0.1:* https:"},
      {"frame-src", std::string(video_player_origin())},
      {"object-src", "'none'"},
      {"base-uri", "'none'"},
  }};
  return policy;
}

std::string compose_content_security_policy(const AssetTable& table, std::string_view page_key) {
  std::string out;
  for (const CspDirective& directive : content_security_policy()) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    out += ' ';
    out += directive.sources;
    if (directive.name != "script-src") continue;
    for (std::string_view hash : table.script_hashes) {
      out += ' ';
      out += hash;
    }
    for (const PageScriptHashes& page : table.page_hashes) {
      if (page.page_key != page_key) continue;
      for (std::string_view hash : page.hashes) {
        out += ' ';
        out += hash;
      }
    }
  }
  return out;
}

namespace {

// Every operation of the table but the native file drag, by facility.
constexpr std::array<std::string_view, 132> kOperations{
    // application info (8)
    "app:version", "app:name", "app:shell-version", "app:identifier", "app:bundle-type", "app:register-listener",
    "app:remove-listener", "app:supports-multiple-windows",
    // dialogs (3)
    "dialog:message", "dialog:open", "dialog:save",
    // package downloads (2)
    "download:package", "download:cancel",
    // events (4)
    "event:emit", "event:emit-to", "event:listen", "event:unlisten",
    // file system (14)
    "fs:exists", "fs:mkdir", "fs:read", "fs:read-dir", "fs:read-file", "fs:read-text-file", "fs:read-text-file-lines",
    "fs:read-text-file-lines-next", "fs:remove", "fs:rename", "fs:stat", "fs:write", "fs:scope-app", "fs:scope-app-recursive",
    // images (5)
    "image:new", "image:from-bytes", "image:from-path", "image:rgba", "image:size",
    // menus (22)
    "menu:append", "menu:create-default", "menu:get", "menu:insert", "menu:is-checked", "menu:is-enabled", "menu:items",
    "menu:new", "menu:popup", "menu:prepend", "menu:remove", "menu:remove-at", "menu:set-accelerator",
    "menu:set-as-app-menu", "menu:set-as-help-menu", "menu:set-as-window-menu", "menu:set-as-windows-menu",
    "menu:set-checked", "menu:set-enabled", "menu:set-icon", "menu:set-text", "menu:text",
    // paths (8)
    "path:basename", "path:dirname", "path:extname", "path:is-absolute", "path:join", "path:normalize", "path:resolve",
    "path:resolve-directory",
    // process (2)
    "process:exit", "process:restart",
    // resources (1)
    "resources:close",
    // shell (1)
    "shell:open",
    // menu-bar item (12)
    "tray:get-by-id", "tray:new", "tray:remove-by-id", "tray:set-icon", "tray:set-icon-as-template",
    "tray:set-icon-with-as-template", "tray:set-menu", "tray:set-show-menu-on-left-click", "tray:set-temp-dir-path",
    "tray:set-title", "tray:set-tooltip", "tray:set-visible",
    // self-updater (4)
    "updater:check", "updater:download", "updater:download-and-install", "updater:install",
    // web views (5)
    "webview:create-webview-window", "webview:get-all-webviews", "webview:internal-toggle-devtools",
    "webview:webview-position", "webview:webview-size",
    // windows (41)
    "window:activity-name", "window:available-monitors", "window:center", "window:close", "window:current-monitor",
    "window:cursor-position", "window:destroy", "window:get-all-windows", "window:hide", "window:inner-position",
    "window:inner-size", "window:internal-toggle-maximize", "window:is-always-on-top", "window:is-closable",
    "window:is-decorated", "window:is-enabled", "window:is-focused", "window:is-fullscreen", "window:is-maximizable",
    "window:is-maximized", "window:is-minimizable", "window:is-minimized", "window:is-resizable", "window:is-visible",
    "window:minimize", "window:monitor-from-point", "window:outer-position", "window:outer-size",
    "window:primary-monitor", "window:scale-factor", "window:scene-identifier", "window:set-effects", "window:set-focus",
    "window:set-position", "window:set-size", "window:set-title", "window:show", "window:start-dragging", "window:theme",
    "window:title", "window:toggle-maximize",
};

constexpr std::array<std::string_view, 5> kLabels{"main", "ivra-popout-admin", "ivra-popout-archive",
                                                  "ivra-popout-article", "ivra-popout-plugin-detail"};

constexpr std::array<std::string_view, 2> kContentWindowLabels{"ivra-popout-article", "ivra-popout-archive"};

bool is_content_window(std::string_view label) {
  return std::find(kContentWindowLabels.begin(), kContentWindowLabels.end(), label) != kContentWindowLabels.end();
}

template <size_t N>
bool holds(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What only the main window uses: quitting and restarting, and the update
// flow of its settings.
constexpr std::array<std::string_view, 6> kMainWindowOperations{
    "process:exit",     "process:restart",          "updater:check", "updater:download",
    "updater:download-and-install", "updater:install",
};

// What the article and archive windows never use.
constexpr std::array<std::string_view, 4> kRefusedToContentWindows{
    "webview:create-webview-window",
    "download:package",
    "download:cancel",
    "dialog:save",
};

// What the article and archive windows call: the session restore, the
// manifest load and its folder defaults, the platform name and the video
// loopback.
constexpr std::array<std::string_view, 9> kContentWindowCommands{
    "load_auth_token", "manifest_exists", "read_manifest",   "resolve_roots",
    "managed_base_folder", "get_platform", "get_manager_version", "prepare_bilibili_video",
    "check_install_root",
};

// The console: what the article windows call, the check of the manifest's
// roots, signing in and out, and the reports it saves where its save dialog
// points.
constexpr std::array<std::string_view, 14> kConsoleWindowCommands{
    "load_auth_token",     "manifest_exists",   "read_manifest",       "resolve_roots",
    "managed_base_folder", "get_platform",      "get_manager_version", "prepare_bilibili_video",
    "resolve_real_path",   "read_directory",    "save_auth_token",     "clear_auth_token",
    "write_report",        "check_install_root",
};

// The add-on detail window: the session, and the install road with its
// update, disable, enable and uninstall steps. Nothing of the node tab, the
// manager's drags, the settings or the console.
constexpr std::array<std::string_view, 43> kDetailWindowCommands{
    "load_auth_token",      "save_auth_token",       "clear_auth_token",      "get_platform",
    "get_manager_version",  "read_manifest",         "write_manifest",        "manifest_exists",
    "get_manifest_path",    "managed_base_folder",   "resolve_roots",         "install_layout",
    "save_package_download", "save_package_chunk",   "keep_package_download", "extract_package",
    "read_package_manifest", "cleanup_temp_package", "copy_package_files",    "write_marker_file",
    "create_update_backup", "restore_update_backup", "remove_update_backup",  "remove_install_leftovers",
    "write_install_journal", "list_install_journals", "remove_install_journal", "path_exists",
    "existing_paths",       "folder_exists",         "resolve_real_path",     "create_folder",
    "delete_file",          "rename_file",           "read_directory",        "walk_install_roots",
    "remove_dir_if_empty",  "test_write_permission", "calculate_sha256",      "move_to_trash",
    "refresh_resolve_dctl_lists", "check_install_root", "open_install_lease",
};

}  // namespace

std::span<const std::string_view> granted_operations() { return kOperations; }
std::span<const std::string_view> permitted_labels() { return kLabels; }

bool permission_granted(std::string_view label, bool page_is_local, std::string_view operation) {
  if (!page_is_local) return false;
  if (!holds(kLabels, label)) return false;
  if (operation == kStartDragOperation) return label == "main";
  if (!holds(kOperations, operation)) return false;
  if (holds(kMainWindowOperations, operation)) return label == "main";
  if (is_content_window(label) && holds(kRefusedToContentWindows, operation)) return false;
  return true;
}

bool may_act_on_other_windows(std::string_view label) { return holds(kLabels, label) && !is_content_window(label); }

std::string permission_refused_message(std::string_view operation, std::string_view label) {
  return fmt::format("{} not allowed on window {}", operation, label);
}

std::span<const std::string_view> content_window_labels() { return kContentWindowLabels; }
std::span<const std::string_view> content_window_commands() { return kContentWindowCommands; }
std::span<const std::string_view> detail_window_commands() { return kDetailWindowCommands; }
std::span<const std::string_view> console_window_commands() { return kConsoleWindowCommands; }

bool command_permitted(std::string_view label, bool page_is_local, std::string_view command) {
  if (!page_is_local) return false;
  if (label == "main") return true;
  if (label == "ivra-popout-plugin-detail") return holds(kDetailWindowCommands, command);
  if (label == "ivra-popout-admin") return holds(kConsoleWindowCommands, command);
  if (is_content_window(label)) return holds(kContentWindowCommands, command);
  return false;
}

std::string command_refused_message(std::string_view command, std::string_view label) {
  return fmt::format("Command {} is not allowed on window {}", command, label);
}

}  // namespace ivra::config

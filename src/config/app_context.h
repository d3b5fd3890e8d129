#pragma once
// The built-in configuration the shell builds the application from: the main
// window's settings, the build settings (service origins, update feed and its
// signing key), the content security policy and the permission table of the
// shell's own facilities. Compiled in; never read from a file.

#include <span>
#include <string>
#include <string_view>

#include "config/asset_table.h"

namespace ivra::config {

// How a window looks and starts. Popouts take the same look with their own
// label, page, title and sizes.
struct WindowConfig {
  std::string label;
  std::string url;  // page key plus query, for example "index.html?window=admin"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
  bool transparent = true;
  bool decorations = true;
  bool resizable = true;
  bool accepts_dropped_files = true;
};

// The look constants of every window.
inline constexpr double kCornerRadius = 30.0;
inline constexpr double kTrafficLightX = 24.0;
inline constexpr double kTrafficLightY = 34.0;
inline constexpr std::string_view kWindowEffects[] = {"hudWindow", "underWindowBackground", "sidebar"};

// The only window of the configuration: "main", created hidden.
WindowConfig main_window_config();

// Build settings (CMake cache variables with neutral defaults).
std::string_view maker_service_origin();  // the build setting IVRA_MAKER_SERVICE_ORIGIN
std::string_view video_player_origin();   // IVRA_VIDEO_PLAYER_ORIGIN
std::string_view update_endpoint();       // IVRA_UPDATE_ENDPOINT
std::string_view update_pubkey();         // IVRA_UPDATE_PUBKEY (empty: updates cannot be verified)

// The policy applied to every page, without the script hashes.
struct CspDirective {
  std::string_view name;
  std::string sources;
};
std::span<const CspDirective> content_security_policy();

// The policy for one HTML page: the configured policy with the hash of every
// script asset and of the page's own inline scripts added to script-src.
std::string compose_content_security_policy(const AssetTable& table, std::string_view page_key);

// The shell's own facilities each window may call. Operations are named
// "<facility>:<operation>" (for example "window:set-title").
inline constexpr std::string_view kStartDragOperation = "drag:start-drag";
std::span<const std::string_view> granted_operations();  // 132 operations of the table, the native drag aside
std::span<const std::string_view> permitted_labels();     // the five labels

// Whether the page of a window may call an operation. A remote page gets
// nothing. Each window gets what its views use: the native file drag, the
// process and the self-updater are for "main" only; the article and archive
// windows, which show the maker's service's content, may not make windows,
// download packages or ask for a save dialog.
bool permission_granted(std::string_view label, bool page_is_local, std::string_view operation);

// Whether the page of a window may act on a window other than its own (show,
// hide, close, focus it...). The article and archive windows may not.
bool may_act_on_other_windows(std::string_view label);

// The error text of a refused call.
std::string permission_refused_message(std::string_view operation, std::string_view label);

// The program's own commands each window may call: "main" every one; the
// add-on detail window those of the install road; the console what its views
// use (the session, the manifest read, its reports); the article and archive
// windows only the read-only commands their views use. A remote page may
// call none.
std::span<const std::string_view> content_window_labels();
std::span<const std::string_view> content_window_commands();
std::span<const std::string_view> detail_window_commands();
std::span<const std::string_view> console_window_commands();
bool command_permitted(std::string_view label, bool page_is_local, std::string_view command);

// The error text of a refused command.
std::string command_refused_message(std::string_view command, std::string_view label);

}  // namespace ivra::config

#pragma once
// Every fixed location the program uses comes from here, so that tests can
// point each root into a temporary folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace ivra::platform::paths {

// HOME when it is set and not empty, else the password database's entry for
// the current user. Never a guess such as "/tmp".
Result<std::filesystem::path> home_dir();

// The temporary folder as the system reports it (TMPDIR, else "/tmp").
std::filesystem::path temp_dir();

// The per-user folder for application data of an identity: on macOS
// ~/Library/Application Support/<identity>, on Linux the XDG data folder
// ($XDG_DATA_HOME, else ~/.local/share) joined with <identity>.
Result<std::filesystem::path> app_data_dir(std::string_view identity);

// The per-user folder for cached files of an identity: on macOS
// ~/Library/Caches/<identity>, on Linux the XDG cache folder
// ($XDG_CACHE_HOME when it is absolute, else ~/.cache) joined with <identity>.
Result<std::filesystem::path> app_cache_dir(std::string_view identity);

// Where the web view keeps its cache for an identity: on macOS the
// "webview-cache" folder in app_data_dir(identity), on Linux the
// "webview" folder in <identity> under the XDG cache folder ($XDG_CACHE_HOME,
// else ~/.cache).
Result<std::filesystem::path> web_view_cache_dir(std::string_view identity);

// The system roots: "/Library" and "/Applications".
std::filesystem::path system_library_dir();
std::filesystem::path system_applications_dir();

// Where DaVinci Resolve for Linux is installed ("/opt/resolve") and the
// machine-wide OFX folder of Linux ("/usr/OFX").
std::filesystem::path resolve_install_dir();
std::filesystem::path system_ofx_dir();

// Test seam: each root that is set replaces the system's answer.
struct Roots {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> temp;
  std::optional<std::filesystem::path> app_data_base;
  std::optional<std::filesystem::path> cache_base;
  std::optional<std::filesystem::path> library;
  std::optional<std::filesystem::path> applications;
  std::optional<std::filesystem::path> resolve_install;
  std::optional<std::filesystem::path> ofx;
};
void set_roots_for_testing(Roots roots);

// The platform's own base folder for per-user application data.
Result<std::filesystem::path> platform_data_base(const std::filesystem::path& home);
// The platform's own base folder for per-user cached files.
Result<std::filesystem::path> platform_cache_base(const std::filesystem::path& home);

}  // namespace ivra::platform::paths

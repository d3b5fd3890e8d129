#pragma once
// Safe extraction of a package (a zip archive, also named ".ivrapkg") into a
// fresh folder under the data folder's "temp" folder, under limits on entry
// count, sizes and compression ratio, and with every entry kept inside the
// folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ivra::commands {

struct ExtractLimits {
  uint64_t max_entries = 10000;
  uint64_t max_entry_size = 209715200;
  uint64_t max_ratio = 200;
  uint64_t max_total_size = 209715200;
};

// The largest download that can be a package extraction accepts: all its
// entries' bytes plus the archive's own headers and directory for the most
// entries allowed, with room for long names.
inline constexpr uint64_t kMaxPackageDownloadBytes = ExtractLimits{}.max_total_size + 16ull * 1024 * 1024;

// An extraction folder is named this prefix followed by decimal digits.
inline constexpr std::string_view kExtractionFolderPrefix = "extract_";

// Extracts into a new "extract_<ms>" folder inside temp_dir and returns it.
Result<std::filesystem::path> extract_package_into(const std::filesystem::path& package,
                                                   const std::filesystem::path& temp_dir,
                                                   const ExtractLimits& limits = {});

// Extracts the package open as package_fd (read through its own stream,
// from the start; the caller answers for what it holds) into a new
// "extract_<ms>" folder inside temp_dir. The fuzz target extracts archives
// from memory this way.
Result<std::filesystem::path> extract_open_package(int package_fd, const std::filesystem::path& temp_dir,
                                                   const ExtractLimits& limits = {});

// The commands.
// With a staging root (an install root), the package goes into the staging
// folder inside it, on the file system of its targets, when that folder can
// be made there; else into the data folder's "temp".
Result<std::string> extract_package(std::string_view identifier, std::string_view package_path,
                                    const std::optional<std::string>& staging_root = std::nullopt);
Result<std::string> read_package_manifest(std::string_view temp_dir);
// Removes an extraction folder; only folders inside the data folder's "temp"
// folder or extraction folders in a staging folder are accepted.
Result<void> cleanup_temp_package(std::string_view identifier, std::string_view temp_dir);

}  // namespace ivra::commands

#pragma once
// The entry names of a zip archive's central directory exactly as stored,
// and the checks a name must pass before its entry is written. The zip
// library hands names out as C strings with NUL bytes turned into blanks, so
// a name that hides a NUL can only be seen in the stored bytes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ivra::commands {

// The raw name bytes of every central-directory record, in order.
Result<std::vector<std::string>> read_central_directory_names(int fd);

// Refuses a name with a control character (in the name the reader gives or
// in its stored bytes, raw), a rooted name, or one with ".." anywhere.
Result<void> check_entry_name(std::string_view name, std::string_view raw);

// The name as a relative path, or nothing when the zip reader would refuse it:
// a NUL byte, a rooted name, or a ".." component.
std::optional<std::filesystem::path> enclosed_name(std::string_view name, std::string_view raw_name);

}  // namespace ivra::commands

#pragma once
// What a folder tree holds, to compare before and after: every entry below
// (and at) a path by its relative name, a file by its bytes, a link by
// "link:" and its text, a folder by "folder". Links are never followed.

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace ivra::testing {

using Snapshot = std::map<std::string, std::string>;

inline Snapshot snapshot(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  Snapshot out;
  const auto describe = [&](const fs::path& at, const std::string& relative) {
    const auto status = fs::symlink_status(at);
    if (fs::is_symlink(status)) out[relative] = "link:" + fs::read_symlink(at).string();
    else if (fs::is_directory(status)) out[relative] = "folder";
    else out[relative] = read_text(at);
  };
  if (!fs::exists(fs::symlink_status(path))) return out;
  describe(path, ".");
  if (!fs::is_directory(fs::symlink_status(path))) return out;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    describe(entry.path(), entry.path().lexically_relative(path).string());
  }
  return out;
}

}  // namespace ivra::testing

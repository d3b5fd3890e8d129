#pragma once
// A data folder of its own for each test: the platform's application-data
// and cache bases point into a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/manifest.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace ivra::testing {

inline constexpr const char* kIdentifier = "com.ivra.plugin-manager";

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::paths::set_roots_for_testing({.app_data_base = temp_.path() / "data", .cache_base = temp_.path() / "cache"});
  }
  void TearDown() override { platform::paths::set_roots_for_testing({}); }

  std::filesystem::path data_dir() const { return temp_.path() / "data" / kIdentifier / "IVRA Manager"; }
  // Where the "downloads" and "temp" folders are: the data folder on macOS,
  // the identifier's cache folder on Linux.
#ifdef __APPLE__
  std::filesystem::path package_dir() const { return data_dir(); }
#else
  std::filesystem::path package_dir() const { return temp_.path() / "cache" / kIdentifier; }
#endif
  const TempDir& temp() const { return temp_; }

 private:
  TempDir temp_;
};

// Writes a manifest whose install roots are the given folders (the first as
// the LUT root, the second as the PowerGrades root).
inline void write_manifest_with_roots(const std::vector<std::filesystem::path>& roots) {
  const auto path_of = [&](size_t i) { return i < roots.size() ? nlohmann::json(roots[i].string()) : nlohmann::json(nullptr); };
  const nlohmann::json manifest = {
      {"hostApps",
       {{"davinciResolve",
         {{"enabled", true},
          {"installRoots",
           {{"dctl", {{"path", path_of(0)}, {"status", "exists"}}},
            {"lut", {{"path", path_of(0)}, {"status", "exists"}}},
            {"powergrade", {{"path", path_of(1)}, {"status", "exists"}}},
            {"scripts", {{"path", nullptr}, {"status", "not_set"}}}}}}}}}};
  ASSERT_TRUE(commands::write_manifest(kIdentifier, manifest.dump()).has_value());
}

// The file's bytes, or nothing when there is no file.
inline std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return read_text(path);
}

}  // namespace ivra::testing

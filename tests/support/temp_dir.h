#pragma once
// A temporary folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <string_view>

namespace ivra::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A temporary folder on the memory file system of /dev/shm, which is another
// file system than the usual temporary folder's and one GIO keeps no Trash
// for; removed with everything in it afterwards. Its path is empty where
// /dev/shm cannot hold one, and tests then skip.
class MemoryFsDir {
 public:
  MemoryFsDir();
  ~MemoryFsDir();
  MemoryFsDir(const MemoryFsDir&) = delete;
  MemoryFsDir& operator=(const MemoryFsDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes a file, creating its parents; for building fixtures.
void write_text(const std::filesystem::path& path, std::string_view text);
std::string read_text(const std::filesystem::path& path);

}  // namespace ivra::testing

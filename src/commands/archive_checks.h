#pragma once
// The checks an archive must pass before a byte of it is written: its entry
// count, each entry's name, declared size and compression ratio, the running
// total of the declared sizes, and that every file's folder lies inside the
// extraction folder. Checking an archive also makes its folders, in archive
// order, and plans the files the inflate then writes.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/extract.h"

namespace ivra::commands {

// The path with every link resolved, as the containment test compares it.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Refuses an archive of more entries than the limit, or whose central
// directory holds another number of names than the reader counts.
Result<void> check_entry_count(zip_int64_t count, size_t name_count, const ExtractLimits& limits);

// The refusal of a package whose entries together bring more than the
// limit, whether their declared sizes say so or their data does.
std::string total_size_message(const ExtractLimits& limits);

// One target file and the entries that write it, in archive order: a later
// entry of the same name replaces the earlier file, so they run one after
// another in one worker.
struct FileJob {
  std::filesystem::path target;
  std::vector<zip_stat_t> entries;
  uint64_t bytes = 0;
};

// Checks every entry of archive in archive order (raw_names: the names as
// stored, one per entry) and makes the folders inside root, whose canonical
// path is root_canonical; answers the files to write. The entries' names
// point into archive, which must outlive what is answered.
Result<std::vector<FileJob>> plan_extraction(zip_t* archive, zip_int64_t count, const std::vector<std::string>& raw_names,
                                             const std::filesystem::path& root,
                                             const std::filesystem::path& root_canonical, const ExtractLimits& limits);

}  // namespace ivra::commands

#include "commands/archive_checks.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/files.h"
#include "commands/package_files.h"
#include "commands/zip_names.h"
#include "commands/zip_reader.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

class ArchivePlan {
 public:
  ArchivePlan(zip_t* archive, const std::vector<std::string>& raw_names, const fs::path& root,
              const fs::path& root_canonical, const ExtractLimits& limits)
      : archive_(archive), raw_names_(raw_names), root_(root), root_canonical_(root_canonical), limits_(limits) {}

  Result<std::vector<FileJob>> run(zip_int64_t count) {
    for (zip_int64_t i = 0; i < count; ++i) TRY(plan_entry(static_cast<zip_uint64_t>(i)));
    return std::move(jobs_);
  }

 private:
  Result<void> plan_entry(zip_uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) {
      return failf(ErrorKind::Invalid, "Failed to read zip entry: {}", zip_strerror(archive_));
    }
    // Opened once here so that an entry the reader cannot open (an unknown
    // method, encryption) fails before anything of it is written.
    if (!ZipFile(zip_fopen_index(archive_, index, open_flags(st)))) {
      return failf(ErrorKind::Invalid, "Failed to read zip entry: {}", zip_strerror(archive_));
    }

    const std::string name = st.name != nullptr ? st.name : "";
    const std::string_view raw = index < raw_names_.size() ? std::string_view(raw_names_[index]) : std::string_view();
    TRY(check_entry_name(name, raw));
    if (st.size > limits_.max_entry_size) {
      return failf(ErrorKind::TooLarge, "Zip entry too large: {} ({} bytes)", name, st.size);
    }
    if (st.comp_size != 0 && st.size / st.comp_size > limits_.max_ratio) {
      return failf(ErrorKind::Invalid, "Zip entry has suspicious compression ratio: {}", name);
    }
    declared_total_ += st.size;
    if (declared_total_ > limits_.max_total_size) return fail(ErrorKind::TooLarge, total_size_message(limits_));
    const auto relative = enclosed_name(name, raw);
    if (!relative) return failf(ErrorKind::Invalid, "Unsafe zip entry name: {}", name);

    const auto target = root_ / *relative;
    if (name.ends_with('/')) {
      // A file of an earlier entry is in the way, as it would be had it been
      // written already.
      if (file_on_the_way(*relative)) return failf("Failed to create dir: {}", os_error(EEXIST));
      TRY_CTX(files::create_dir_all(target), "Failed to create dir: ");
      return {};
    }
    if (relative->empty()) return failf(ErrorKind::Invalid, "Unsafe zip entry name: {}", name);
    if (file_on_the_way(relative->parent_path())) return failf("Failed to create parent dir: {}", os_error(EEXIST));
    const auto parent = target.parent_path();
    TRY_CTX(files::create_dir_all(parent), "Failed to create parent dir: ");
    const auto parent_canonical = TRY_CTX(canonical_path(parent), "Failed to canonicalize entry parent: ");
    if (!lies_inside(parent_canonical, root_canonical_)) {
      return failf(ErrorKind::Invalid, "Zip entry escapes extraction dir: {}", name);
    }
    // The status's name points into the first reader, which outlives the
    // workers.
    const auto [job, added] = job_of_target_.try_emplace(target.string(), jobs_.size());
    if (added) {
      jobs_.push_back(FileJob{.target = target});
      planned_files_.insert(*relative);
    }
    jobs_[job->second].entries.push_back(st);
    jobs_[job->second].bytes += st.size;
    return {};
  }

  // Whether folder or a folder above it is the file of an earlier entry.
  bool file_on_the_way(const fs::path& folder) const {
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
      if (planned_files_.contains(at)) return true;
    }
    return false;
  }

  zip_t* archive_;
  const std::vector<std::string>& raw_names_;
  const fs::path& root_;
  const fs::path& root_canonical_;
  const ExtractLimits& limits_;
  uint64_t declared_total_ = 0;
  std::vector<FileJob> jobs_;
  std::set<fs::path> planned_files_;
  std::unordered_map<std::string, size_t> job_of_target_;
};

}  // namespace

Result<fs::path> canonical_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(last_os_error());
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

Result<void> check_entry_count(zip_int64_t count, size_t name_count, const ExtractLimits& limits) {
  if (count < 0 || static_cast<uint64_t>(count) > limits.max_entries) {
    return failf(ErrorKind::TooLarge, "Package contains too many entries ({} > {})", count, limits.max_entries);
  }
  if (name_count != static_cast<size_t>(count)) {
    return fail(ErrorKind::Invalid, "Failed to read zip: the central directory does not match its entry count");
  }
  return {};
}

std::string total_size_message(const ExtractLimits& limits) {
  return fmt::format("Package uncompressed size exceeds {} bytes", limits.max_total_size);
}

Result<std::vector<FileJob>> plan_extraction(zip_t* archive, zip_int64_t count, const std::vector<std::string>& raw_names,
                                             const fs::path& root, const fs::path& root_canonical,
                                             const ExtractLimits& limits) {
  return ArchivePlan(archive, raw_names, root, root_canonical, limits).run(count);
}

}  // namespace ivra::commands

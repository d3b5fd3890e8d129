#include "commands/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/data_dirs.h"
#include "commands/download_digests.h"
#include "commands/fault_seam.h"
#include "commands/install_leftovers.h"
#include "commands/install_roots.h"
#include "commands/own_folder.h"
#include "commands/package_files.h"
#include "commands/root_folders.h"
#include "commands/zip_crc.h"
#include "commands/zip_names.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

constexpr zip_uint16_t kMethodDeflate = 8;
constexpr zip_uint16_t kMethodZstd = 93;

// Deflate and zstd entries are read as their raw compressed bytes, in large
// blocks, and decoded here: the zip reader's own decoder reads its input a
// few kilobytes at a time. Other methods go through the zip reader.
bool decoded_here(const zip_stat_t& st) { return st.comp_method == kMethodDeflate || st.comp_method == kMethodZstd; }
zip_flags_t open_flags(const zip_stat_t& st) { return decoded_here(st) ? ZIP_FL_COMPRESSED : 0; }

constexpr size_t kCopyBufferSize = 1 << 20;

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct ZstdCloser {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

bool has_metadata(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<fs::path> canonical_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(last_os_error());
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// The name as a relative path, or nothing when the zip reader would refuse it:
// a NUL byte, a rooted name, or a ".." component.
std::optional<fs::path> enclosed_name(std::string_view name, std::string_view raw_name) {
  if (raw_name.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos) return {};
  if (name.starts_with('/')) return {};
  fs::path out;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return {};
    if (part.empty() || part == "." || part == "/") continue;
    out /= part;
  }
  return out;
}

Result<UniqueFd> create_entry_file(const fs::path& target) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (bool retried = false;;) {
    const int fd = ::open(target.c_str(), kFlags, files::kFileMode);
    if (fd >= 0) return UniqueFd(fd);
    const int err = errno;
    if (err == EINTR) continue;
    // A later entry of the same name replaces the earlier file; the old entry
    // is unlinked, never opened, so a link could not be followed.
    struct stat st {};
    if (err == EEXIST && !retried && ::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        ::unlink(target.c_str()) == 0) {
      retried = true;
      continue;
    }
    return fail(os_error_text(err));
  }
}

// One target file and the entries that write it, in archive order: a later
// entry of the same name replaces the earlier file, so they run one after
// another in one worker.
struct FileJob {
  fs::path target;
  std::vector<zip_stat_t> entries;
  uint64_t bytes = 0;
};

// The first failure in archive order wins, whichever worker meets it.
class FirstFailure {
 public:
  void set(zip_uint64_t index, Failure message) {
    std::lock_guard lock(mutex_);
    if (!message_ || index < index_) {
      index_ = index;
      message_ = std::move(message);
    }
    stop_.store(true, std::memory_order_relaxed);
  }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  std::optional<Failure> take() {
    std::lock_guard lock(mutex_);
    return std::move(message_);
  }

 private:
  std::mutex mutex_;
  std::optional<Failure> message_;
  zip_uint64_t index_ = 0;
  std::atomic<bool> stop_{false};
};

// Starts writing the file out to its disk now, without waiting for it. The
// copy flushes every extracted file before it renames it into place; that
// flush then finds the file mostly written instead of writing all of it at
// that moment, one file after another.
void start_writeback(int fd) {
#if defined(__linux__)
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

class Extractor {
 public:
  Extractor(zip_t* archive, std::vector<std::string> raw_names, const fs::path& root, const fs::path& root_canonical,
            const ExtractLimits& limits)
      : archive_(archive),
        raw_names_(std::move(raw_names)),
        root_(root),
        root_canonical_(root_canonical),
        limits_(limits) {}

  // Checks every entry and makes the folders, in archive order, before any
  // file is written; then the files are inflated, by several workers when
  // there is enough to share, each with a zip reader of its own (one reader
  // must not be used by two threads).
  Result<void> run(zip_int64_t count, const std::function<Result<ZipArchive>()>& open_another) {
    for (zip_int64_t i = 0; i < count; ++i) TRY(plan_entry(static_cast<zip_uint64_t>(i)));
    std::sort(jobs_.begin(), jobs_.end(), [](const FileJob& a, const FileJob& b) { return a.bytes > b.bytes; });
    // Without a way to open another reader, one worker does it all.
    const size_t workers = open_another ? worker_count() : 1;
    if (workers <= 1) {
      work(archive_);
    } else {
      std::vector<ZipArchive> readers;
      for (size_t i = 0; i < workers; ++i) readers.push_back(TRY(open_another()));
      std::vector<std::thread> threads;
      for (auto& reader : readers) threads.emplace_back([this, archive = reader.get()] { work(archive); });
      for (auto& thread : threads) thread.join();
    }
    if (auto failure = failure_.take()) return fail(std::move(*failure));
    return {};
  }

 private:
  static constexpr uint64_t kBytesPerWorker = 8ull * 1024 * 1024;
  static constexpr size_t kMaxWorkers = 8;

  size_t worker_count() const {
    uint64_t bytes = 0;
    for (const auto& job : jobs_) bytes += job.bytes;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min<size_t>({kMaxWorkers, cores, jobs_.size(), static_cast<size_t>(bytes / kBytesPerWorker) + 1});
  }

  std::string total_message() const {
    return fmt::format("Package uncompressed size exceeds {} bytes", limits_.max_total_size);
  }

  Result<void> plan_entry(zip_uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) {
      return failf("Failed to read zip entry: {}", zip_strerror(archive_));
    }
    // Opened once here so that an entry the reader cannot open (an unknown
    // method, encryption) fails before anything of it is written.
    if (!ZipFile(zip_fopen_index(archive_, index, open_flags(st)))) {
      return failf("Failed to read zip entry: {}", zip_strerror(archive_));
    }

    const std::string name = st.name != nullptr ? st.name : "";
    const std::string_view raw = index < raw_names_.size() ? std::string_view(raw_names_[index]) : std::string_view();
    // A control character in a name would be written into folder names and
    // log lines as it is; the raw bytes count too, as the reader may show
    // them as other characters.
    const bool raw_control = std::any_of(raw.begin(), raw.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte != 0 && (byte < 0x20 || byte == 0x7F);
    });
    if (raw_control || has_control_characters(name)) {
      return failf("Unsafe zip entry name: {}", escape_controls(raw_control ? lossy_utf8(raw) : name));
    }
    if (name.starts_with('/') || name.starts_with('\\') || name.find("..") != std::string::npos) {
      return failf("Unsafe zip entry name: {}", name);
    }
    if (st.size > limits_.max_entry_size) return failf("Zip entry too large: {} ({} bytes)", name, st.size);
    if (st.comp_size != 0 && st.size / st.comp_size > limits_.max_ratio) {
      return failf("Zip entry has suspicious compression ratio: {}", name);
    }
    declared_total_ += st.size;
    if (declared_total_ > limits_.max_total_size) return fail(total_message());
    const auto relative = enclosed_name(name, raw);
    if (!relative) return failf("Unsafe zip entry name: {}", name);

    const auto target = root_ / *relative;
    if (name.ends_with('/')) {
      // A file of an earlier entry is in the way, as it would be had it been
      // written already.
      if (file_on_the_way(*relative)) return failf("Failed to create dir: {}", os_error_text(EEXIST));
      TRY_CTX(files::create_dir_all(target), "Failed to create dir: ");
      return {};
    }
    if (relative->empty()) return failf("Unsafe zip entry name: {}", name);
    if (file_on_the_way(relative->parent_path())) return failf("Failed to create parent dir: {}", os_error_text(EEXIST));
    const auto parent = target.parent_path();
    TRY_CTX(files::create_dir_all(parent), "Failed to create parent dir: ");
    const auto parent_canonical = TRY_CTX(canonical_path(parent), "Failed to canonicalize entry parent: ");
    if (!lies_inside(parent_canonical, root_canonical_)) return failf("Zip entry escapes extraction dir: {}", name);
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

  void work(zip_t* archive) {
    // No entry brings more than its limit, so a larger buffer would only be
    // cleared for nothing.
    std::vector<char> buffer(static_cast<size_t>(std::clamp<uint64_t>(limits_.max_entry_size, 64 * 1024, kCopyBufferSize)));
    for (;;) {
      const size_t next = next_job_.fetch_add(1);
      if (next >= jobs_.size() || failure_.stopped()) return;
      for (const auto& st : jobs_[next].entries) {
        if (failure_.stopped()) return;
        if (auto written = write_entry(archive, jobs_[next].target, st, buffer); !written) {
          // A worker that stopped because another failed has nothing to add.
          if (!failure_.stopped()) failure_.set(st.index, std::move(written).error());
          return;
        }
        fault_point("extract", written_.fetch_add(1) + 1);
      }
    }
  }

  Result<void> write_entry(zip_t* archive, const fs::path& target, const zip_stat_t& st, std::vector<char>& buffer) {
    ZipFile file(zip_fopen_index(archive, st.index, open_flags(st)));
    if (!file) return failf("Failed to read zip entry: {}", zip_strerror(archive));
    const std::string_view name = st.name != nullptr ? st.name : "";
    auto out = TRY_CTX(create_entry_file(target), "Failed to create file: ");
    switch (st.comp_method) {
      case kMethodZstd: TRY(copy_zstd(file.get(), out.get(), name, st, buffer)); break;
      case kMethodDeflate: TRY(copy_deflate(file.get(), out.get(), name, st, buffer)); break;
      default: TRY(copy_plain(file.get(), out.get(), name, st, buffer)); break;
    }
    start_writeback(out.get());
    return {};
  }

  // Counts bytes as they come out, so that an entry that produces more than
  // it declared, or a package that produces more than the cap, stops at once.
  Result<void> produced(std::string_view name, uint64_t& entry_bytes, uint64_t entry_limit, size_t n) {
    entry_bytes += n;
    const uint64_t total = actual_total_.fetch_add(n) + n;
    if (entry_bytes > entry_limit) return failf("Zip entry too large: {} ({} bytes)", name, entry_bytes);
    if (total > limits_.max_total_size) return fail(total_message());
    return {};
  }

  uint64_t entry_limit(const zip_stat_t& st) const { return std::min<uint64_t>(st.size, limits_.max_entry_size); }

  Result<void> copy_plain(zip_file_t* file, int out, std::string_view name, const zip_stat_t& st, std::vector<char>& buffer) {
    const uint64_t limit = entry_limit(st);
    uint64_t entry_bytes = 0;
    for (;;) {
      if (failure_.stopped()) return fail("another entry failed");
      const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
      if (n < 0) return failf("Failed to write file: {}", zip_file_strerror(file));
      if (n == 0) break;
      TRY(produced(name, entry_bytes, limit, static_cast<size_t>(n)));
      TRY_CTX(files::write_all(out, std::string_view(buffer.data(), static_cast<size_t>(n))), "Failed to write file: ");
    }
    if (entry_bytes != st.size) {
      return failf("Failed to write file: entry data ended after {} of {} bytes", entry_bytes, st.size);
    }
    return {};
  }

  // zstd entries: the raw compressed bytes go through the decoder here, with
  // the size and CRC-32 checks the zip reader does for its own methods.
  Result<void> copy_zstd(zip_file_t* file, int out, std::string_view name, const zip_stat_t& st, std::vector<char>& buffer) {
    const uint64_t limit = entry_limit(st);
    std::unique_ptr<ZSTD_DStream, ZstdCloser> stream(ZSTD_createDStream());
    if (!stream) return fail("Failed to write file: out of memory");
    std::vector<char> input(ZSTD_DStreamInSize());
    uint64_t entry_bytes = 0;
    uint32_t crc = 0;
    size_t last = 0;
    ZSTD_inBuffer in{input.data(), 0, 0};
    bool input_done = false;
    bool decoded_any = false;
    for (;;) {
      if (failure_.stopped()) return fail("another entry failed");
      if (in.pos == in.size && !input_done) {
        const zip_int64_t n = zip_fread(file, input.data(), input.size());
        if (n < 0) return failf("Failed to write file: {}", zip_file_strerror(file));
        input_done = n == 0;
        in = ZSTD_inBuffer{input.data(), static_cast<size_t>(n), 0};
        if (!input_done) continue;
      }
      // Once the input is used up, the decoder is drained of what it holds
      // until its last frame is complete.
      if (input_done && decoded_any && last == 0) break;
      ZSTD_outBuffer out_buffer{buffer.data(), buffer.size(), 0};
      last = ZSTD_decompressStream(stream.get(), &out_buffer, &in);
      decoded_any = true;
      if (ZSTD_isError(last)) return failf("Failed to write file: {}", ZSTD_getErrorName(last));
      if (out_buffer.pos == 0) {
        if (input_done) break;
        continue;
      }
      TRY(produced(name, entry_bytes, limit, out_buffer.pos));
      crc = zip_crc32(crc, buffer.data(), out_buffer.pos);
      TRY_CTX(files::write_all(out, std::string_view(buffer.data(), out_buffer.pos)), "Failed to write file: ");
    }
    if (last != 0) return fail("Failed to write file: truncated zstd data");
    if (entry_bytes != st.size) {
      return failf("Failed to write file: entry data ended after {} of {} bytes", entry_bytes, st.size);
    }
    if ((st.valid & ZIP_STAT_CRC) != 0 && crc != st.crc) return fail("Failed to write file: CRC error");
    return {};
  }

  // Deflate entries: the raw stream goes through zlib here, with the size and
  // CRC-32 checks the zip reader would make.
  Result<void> copy_deflate(zip_file_t* file, int out, std::string_view name, const zip_stat_t& st,
                            std::vector<char>& buffer) {
    const uint64_t limit = entry_limit(st);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("Failed to write file: out of memory");
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ended(&z, inflateEnd);
    std::vector<char> input(std::min(buffer.size(), static_cast<size_t>(std::max<uint64_t>(st.comp_size, 1))));
    uint64_t entry_bytes = 0;
    uint32_t crc = 0;
    bool input_done = false;
    for (int status = Z_OK; status != Z_STREAM_END;) {
      if (failure_.stopped()) return fail("another entry failed");
      if (z.avail_in == 0 && !input_done) {
        const zip_int64_t n = zip_fread(file, input.data(), input.size());
        if (n < 0) return failf("Failed to write file: {}", zip_file_strerror(file));
        input_done = n == 0;
        z.next_in = reinterpret_cast<Bytef*>(input.data());
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      status = inflate(&z, Z_NO_FLUSH);
      const size_t n = buffer.size() - z.avail_out;
      if (status == Z_BUF_ERROR && input_done && n == 0) return fail("Failed to write file: truncated deflate data");
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return failf("Failed to write file: {}", z.msg != nullptr ? z.msg : "invalid deflate data");
      }
      if (n == 0) continue;
      TRY(produced(name, entry_bytes, limit, n));
      crc = zip_crc32(crc, buffer.data(), n);
      TRY_CTX(files::write_all(out, std::string_view(buffer.data(), n)), "Failed to write file: ");
    }
    if (entry_bytes != st.size) {
      return failf("Failed to write file: entry data ended after {} of {} bytes", entry_bytes, st.size);
    }
    if ((st.valid & ZIP_STAT_CRC) != 0 && crc != st.crc) return fail("Failed to write file: CRC error");
    return {};
  }

  zip_t* archive_;
  std::vector<std::string> raw_names_;
  const fs::path& root_;
  const fs::path& root_canonical_;
  const ExtractLimits& limits_;
  uint64_t declared_total_ = 0;
  std::vector<FileJob> jobs_;
  std::set<fs::path> planned_files_;
  std::unordered_map<std::string, size_t> job_of_target_;
  std::atomic<size_t> next_job_{0};
  std::atomic<uint64_t> actual_total_{0};
  std::atomic<uint64_t> written_{0};
  FirstFailure failure_;
};

void remove_quietly(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A new folder of its own: a name taken already moves on to the next
// millisecond value, so two extractions never share a folder.
// The folder that holds it (the data folder's "temp" or a staging folder) is
// opened without following a link at it.
Result<fs::path> make_extraction_dir(const fs::path& temp_dir) {
  const auto parent = TRY(open_own_folder(temp_dir, true));
  for (auto ms = unix_millis();; ++ms) {
    const auto name = fmt::format("{}{}", kExtractionFolderPrefix, ms);
    if (::mkdirat(parent.get(), name.c_str(), files::kDirMode) == 0) return temp_dir / name;
    if (errno != EEXIST) return fail(last_os_error());
  }
}

// The zip reader gets its own stream over a duplicate of the package's
// descriptor, so that the descriptor stays ours either way.
Result<ZipArchive> open_archive(int fd) {
  const int copy = ::dup(fd);
  if (copy < 0) return failf("Failed to open package: {}", last_os_error());
  FILE* stream = ::fdopen(copy, "rb");
  if (stream == nullptr) {
    ::close(copy);
    return failf("Failed to open package: {}", last_os_error());
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  if (source == nullptr) {
    std::fclose(stream);
    auto message = failf("Failed to read zip: {}", zip_error_strerror(&error));
    zip_error_fini(&error);
    return message;
  }
  ZipArchive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    auto message = failf("Failed to read zip: {}", zip_error_strerror(&error));
    zip_error_fini(&error);
    return message;
  }
  zip_error_fini(&error);
  return archive;
}

}  // namespace

namespace {

// Extracts the open package into the new folder root; open_another, where
// given, opens further readers of the same file for the workers. Whatever
// ends the extraction early, its folder goes with it: a partly written
// package is of no use to anyone.
Result<fs::path> extract_into(int package_fd, const fs::path& root, const ExtractLimits& limits,
                              const std::function<Result<ZipArchive>()>& open_another) {
  auto extracted = [&]() -> Result<void> {
    const auto root_canonical = TRY_CTX(canonical_path(root), "Failed to canonicalize temp dir: ");
    auto raw_names = read_central_directory_names(package_fd);
    auto archive = TRY(open_archive(package_fd));
    if (!raw_names) return failf("Failed to read zip: {}", raw_names.error());

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || static_cast<uint64_t>(count) > limits.max_entries) {
      return failf("Package contains too many entries ({} > {})", count, limits.max_entries);
    }
    if (raw_names->size() != static_cast<size_t>(count)) {
      return fail("Failed to read zip: the central directory does not match its entry count");
    }
    Extractor extractor(archive.get(), std::move(*raw_names), root, root_canonical, limits);
    return extractor.run(count, open_another);
  }();
  if (!extracted) {
    remove_quietly(root);
    return fail(std::move(extracted).error());
  }
  return root;
}

}  // namespace

Result<fs::path> extract_package_into(const fs::path& package, const fs::path& temp_dir, const ExtractLimits& limits) {
  if (!has_metadata(package)) return fail("Package file does not exist");
  const auto root = TRY_CTX(make_extraction_dir(temp_dir), "Failed to create temp dir: ");
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const auto error = last_os_error();
    remove_quietly(root);
    return failf("Failed to open package: {}", error);
  }
  UniqueFd package_fd(fd);
  // What is extracted must be what was verified.
  if (auto unchanged = check_unchanged_since_hashed(package.string(), package_fd.get()); !unchanged) {
    remove_quietly(root);
    return fail(std::move(unchanged).error());
  }
  // The other workers read the same verified file through descriptors of
  // their own: a shared descriptor would share its read position.
  const auto open_another = [&]() -> Result<ZipArchive> {
    const int again = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (again < 0) return failf("Failed to open package: {}", last_os_error());
    UniqueFd again_fd(again);
    struct stat first {}, second {};
    if (::fstat(package_fd.get(), &first) != 0 || ::fstat(again_fd.get(), &second) != 0) {
      return failf("Failed to open package: {}", last_os_error());
    }
    if (first.st_dev != second.st_dev || first.st_ino != second.st_ino) {
      return fail("Failed to open package: the package file was replaced");
    }
    return open_archive(again_fd.get());
  };
  return extract_into(package_fd.get(), root, limits, open_another);
}

Result<fs::path> extract_open_package(int package_fd, const fs::path& temp_dir, const ExtractLimits& limits) {
  const auto root = TRY_CTX(make_extraction_dir(temp_dir), "Failed to create temp dir: ");
  return extract_into(package_fd, root, limits, {});
}

namespace {

// The staging folder inside an install root, made (below the root only)
// when it is not there; nothing when the root is missing or not writable.
std::optional<fs::path> staging_folder(const std::string& root) {
  if (root.empty()) return std::nullopt;
  const auto folder = fs::path(root) / kStagingFolderName;
  if (!open_install_folder(folder, std::vector<std::string>{root})) return std::nullopt;
  return folder;
}

}  // namespace

Result<std::string> extract_package(std::string_view identifier, std::string_view package_path,
                                    const std::optional<std::string>& staging_root) {
  if (staging_root) {
    // Only an install root of the manifest holds a staging folder: a page
    // cannot send an extraction into any other folder.
    const auto roots = TRY_CTX(manifest_install_roots(identifier), "Failed to create temp dir: ");
    if (!resolve_install_root(*staging_root, roots)) {
      return failf("Refusing to extract into {}: it is not an install folder", *staging_root);
    }
    if (const auto staging = staging_folder(*staging_root)) {
      auto extracted = extract_package_into(fs::path(package_path), *staging);
      if (extracted) return path_text(*extracted);
      (void)::rmdir(staging->c_str());
      // Only a folder that could not be made sends the package to the data
      // folder instead; a refused or broken package is refused either way.
      if (!extracted.error().message.starts_with("Failed to create temp dir: "))
        return fail(std::move(extracted).error());
    }
  }
  return path_text(TRY(extract_package_into(fs::path(package_path), get_temp_dir(identifier))));
}

Result<std::string> read_package_manifest(std::string_view temp_dir) {
  const auto path = fs::path(temp_dir) / "ivra-package.json";
  if (!has_metadata(path)) return fail("ivra-package.json not found in package");
  auto text = TRY_CTX(files::read_file(path), "Failed to read ivra-package.json: ");
  if (!is_valid_utf8(text)) return fail("Failed to read ivra-package.json: stream did not contain valid UTF-8");
  return text;
}

Result<void> cleanup_temp_package(std::string_view identifier, std::string_view temp_dir) {
  constexpr std::string_view kPrefix = "Failed to cleanup temp dir: ";
  fs::path target(temp_dir);
  if (!target.has_filename() && target.has_parent_path()) target = target.parent_path();  // a trailing "/"
  const auto leaf = target.filename().string();
  const auto refused = [&] { return failf("{}{} is not a folder inside the temporary folder", kPrefix, path_text(target)); };
  if (leaf.empty() || leaf == "." || leaf == "..") return refused();
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return failf("{}{}", kPrefix, last_os_error());
  }
  // Only the program's own extraction folders go: "extract_<digits>"
  // directly inside the data folder's "temp", or inside the staging folder
  // directly inside an install root. The folder itself may be a link, which
  // is removed and not followed.
  if (!is_extraction_folder_name(leaf)) return refused();
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return failf("{}{}", kPrefix, os_error_text(ENOTDIR));
  const auto parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const auto temp_path = get_temp_dir(identifier);
  const auto same_folder = [](const fs::path& a, const fs::path& b) {
    std::error_code error_a, error_b;
    const auto real_a = fs::weakly_canonical(a, error_a);
    const auto real_b = fs::weakly_canonical(b, error_b);
    return !error_a && !error_b && real_a == real_b;
  };
  if (same_folder(parent, temp_path)) {
    const auto temp = TRY_CTX(open_own_folder(temp_path, false), kPrefix);
    if (!temp) return {};
    TRY_CTX(remove_tree_at(temp.get(), leaf), kPrefix);
    return {};
  }
  if (parent.filename() != kStagingFolderName) return refused();
  const auto roots = TRY_CTX(manifest_install_roots(identifier), kPrefix);
  const auto root = resolve_install_root(parent.parent_path(), roots);
  if (!root) return refused();
  const int root_fd = ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) return failf("{}{}", kPrefix, last_os_error());
  const UniqueFd root_folder(root_fd);
  const std::string staging_name(kStagingFolderName);
  if (TRY_CTX(kind_at(root_folder.get(), staging_name), kPrefix) != EntryKind::Folder) {
    const auto refusal = fmt::format("{} is not a folder of this program (a link or another kind of file is there)",
                                     path_text(parent));
    std::fprintf(stderr, "[data-folder] Refused %s\n", escape_controls(refusal).c_str());
    return failf("{}{}", kPrefix, refusal);
  }
  const auto staging = TRY_CTX(open_folder_at(root_folder.get(), staging_name), kPrefix);
  if (!staging) return {};
  TRY_CTX(remove_tree_at(staging.get(), leaf), kPrefix);
  // The staging folder goes with its last extraction, so that nothing of
  // ours stays in Resolve's folders.
  (void)::unlinkat(root_folder.get(), staging_name.c_str(), AT_REMOVEDIR);
  return {};
}

}  // namespace ivra::commands

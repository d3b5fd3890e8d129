#include "commands/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/data_dirs.h"
#include "commands/download_digests.h"
#include "commands/zip_names.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

constexpr zip_uint16_t kMethodZstd = 93;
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

// Whole-component containment: "/a/b" lies inside "/a", "/ab" does not.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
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

// A refusal removes the whole extraction folder.
struct Refusal {
  std::string message;
};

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

class Extractor {
 public:
  Extractor(zip_t* archive, std::vector<std::string> raw_names, const fs::path& root, const fs::path& root_canonical,
            const ExtractLimits& limits)
      : archive_(archive),
        raw_names_(std::move(raw_names)),
        root_(root),
        root_canonical_(root_canonical),
        limits_(limits),
        // No entry brings more than its limit, so a larger buffer would
        // only be cleared for nothing.
        buffer_(static_cast<size_t>(std::clamp<uint64_t>(limits.max_entry_size, 64 * 1024, kCopyBufferSize))) {}

  // An error result is a failure that leaves the folder; refused_ is set when
  // the folder must go.
  Result<void> run(zip_int64_t count) {
    for (zip_int64_t i = 0; i < count; ++i) TRY(extract_entry(static_cast<zip_uint64_t>(i)));
    return {};
  }

  bool refused() const { return refused_; }

 private:
  Error refuse(std::string message) {
    refused_ = true;
    return fail(std::move(message));
  }

  Result<void> extract_entry(zip_uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) {
      return failf("Failed to read zip entry: {}", zip_strerror(archive_));
    }
    const bool zstd = st.comp_method == kMethodZstd;
    ZipFile file(zip_fopen_index(archive_, index, zstd ? ZIP_FL_COMPRESSED : 0));
    if (!file) return failf("Failed to read zip entry: {}", zip_strerror(archive_));

    const std::string name = st.name != nullptr ? st.name : "";
    if (name.starts_with('/') || name.starts_with('\\') || name.find("..") != std::string::npos) {
      return refuse(fmt::format("Unsafe zip entry name: {}", name));
    }
    if (st.size > limits_.max_entry_size) return refuse(fmt::format("Zip entry too large: {} ({} bytes)", name, st.size));
    if (st.comp_size != 0 && st.size / st.comp_size > limits_.max_ratio) {
      return refuse(fmt::format("Zip entry has suspicious compression ratio: {}", name));
    }
    declared_total_ += st.size;
    if (declared_total_ > limits_.max_total_size) return refuse(total_message());
    const std::string_view raw = index < raw_names_.size() ? std::string_view(raw_names_[index]) : std::string_view();
    const auto relative = enclosed_name(name, raw);
    if (!relative) return refuse(fmt::format("Unsafe zip entry name: {}", name));

    const auto target = root_ / *relative;
    if (name.ends_with('/')) {
      TRY_CTX(files::create_dir_all(target), "Failed to create dir: ");
      return {};
    }
    if (relative->empty()) return refuse(fmt::format("Unsafe zip entry name: {}", name));
    const auto parent = target.parent_path();
    TRY_CTX(files::create_dir_all(parent), "Failed to create parent dir: ");
    const auto parent_canonical = TRY_CTX(canonical_path(parent), "Failed to canonicalize entry parent: ");
    if (!lies_inside(parent_canonical, root_canonical_)) {
      return refuse(fmt::format("Zip entry escapes extraction dir: {}", name));
    }
    auto out = TRY_CTX(create_entry_file(target), "Failed to create file: ");
    return zstd ? copy_zstd(file.get(), out.get(), name, st) : copy_plain(file.get(), out.get(), name, st);
  }

  std::string total_message() const {
    return fmt::format("Package uncompressed size exceeds {} bytes", limits_.max_total_size);
  }

  // Counts bytes as they come out, so that an entry that produces more than
  // it declared, or a package that produces more than the cap, stops at once.
  Result<void> produced(std::string_view name, uint64_t& entry_bytes, size_t n) {
    entry_bytes += n;
    actual_total_ += n;
    if (entry_bytes > entry_limit_) return refuse(fmt::format("Zip entry too large: {} ({} bytes)", name, entry_bytes));
    if (actual_total_ > limits_.max_total_size) return refuse(total_message());
    return {};
  }

  void start_entry(const zip_stat_t& st) { entry_limit_ = std::min<uint64_t>(st.size, limits_.max_entry_size); }

  Result<void> copy_plain(zip_file_t* file, int out, std::string_view name, const zip_stat_t& st) {
    start_entry(st);
    uint64_t entry_bytes = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(file, buffer_.data(), buffer_.size());
      if (n < 0) return failf("Failed to write file: {}", zip_file_strerror(file));
      if (n == 0) break;
      TRY(produced(name, entry_bytes, static_cast<size_t>(n)));
      TRY_CTX(files::write_all(out, std::string_view(buffer_.data(), static_cast<size_t>(n))), "Failed to write file: ");
    }
    if (entry_bytes != st.size) {
      return failf("Failed to write file: entry data ended after {} of {} bytes", entry_bytes, st.size);
    }
    return {};
  }

  // zstd entries: the raw compressed bytes go through the decoder here, with
  // the size and CRC-32 checks the zip reader does for its own methods.
  Result<void> copy_zstd(zip_file_t* file, int out, std::string_view name, const zip_stat_t& st) {
    start_entry(st);
    std::unique_ptr<ZSTD_DStream, ZstdCloser> stream(ZSTD_createDStream());
    if (!stream) return fail("Failed to write file: out of memory");
    std::vector<char> input(ZSTD_DStreamInSize());
    uint64_t entry_bytes = 0;
    uLong crc = crc32(0, nullptr, 0);
    size_t last = 0;
    ZSTD_inBuffer in{input.data(), 0, 0};
    bool input_done = false;
    bool decoded_any = false;
    for (;;) {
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
      ZSTD_outBuffer out_buffer{buffer_.data(), buffer_.size(), 0};
      last = ZSTD_decompressStream(stream.get(), &out_buffer, &in);
      decoded_any = true;
      if (ZSTD_isError(last)) return failf("Failed to write file: {}", ZSTD_getErrorName(last));
      if (out_buffer.pos == 0) {
        if (input_done) break;
        continue;
      }
      TRY(produced(name, entry_bytes, out_buffer.pos));
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer_.data()), static_cast<uInt>(out_buffer.pos));
      TRY_CTX(files::write_all(out, std::string_view(buffer_.data(), out_buffer.pos)), "Failed to write file: ");
    }
    if (last != 0) return fail("Failed to write file: truncated zstd data");
    if (entry_bytes != st.size) {
      return failf("Failed to write file: entry data ended after {} of {} bytes", entry_bytes, st.size);
    }
    if ((st.valid & ZIP_STAT_CRC) != 0 && static_cast<uint32_t>(crc) != st.crc) return fail("Failed to write file: CRC error");
    return {};
  }

  zip_t* archive_;
  std::vector<std::string> raw_names_;
  const fs::path& root_;
  const fs::path& root_canonical_;
  const ExtractLimits& limits_;
  std::vector<char> buffer_;
  uint64_t declared_total_ = 0;
  uint64_t actual_total_ = 0;
  uint64_t entry_limit_ = 0;
  bool refused_ = false;
};

void remove_quietly(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A new folder of its own: a name taken already moves on to the next
// millisecond value, so two extractions never share a folder.
Result<fs::path> make_extraction_dir(const fs::path& temp_dir) {
  TRY(files::create_dir_all(temp_dir));
  for (auto ms = unix_millis();; ++ms) {
    auto dir = temp_dir / fmt::format("extract_{}", ms);
    if (::mkdir(dir.c_str(), files::kDirMode) == 0) return dir;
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
// Extracts the package open as package_fd into the new folder root.
Result<fs::path> extract_into(int package_fd, const fs::path& root, const ExtractLimits& limits);
}  // namespace

Result<fs::path> extract_package_into(const fs::path& package, const fs::path& temp_dir, const ExtractLimits& limits) {
  if (!has_metadata(package)) return fail("Package file does not exist");
  const auto root = TRY_CTX(make_extraction_dir(temp_dir), "Failed to create temp dir: ");

  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failf("Failed to open package: {}", last_os_error());
  UniqueFd package_fd(fd);
  // What is extracted must be what was verified.
  if (auto unchanged = check_unchanged_since_hashed(package.string(), package_fd.get()); !unchanged) {
    remove_quietly(root);
    return fail(std::move(unchanged).error());
  }
  return extract_into(package_fd.get(), root, limits);
}

Result<fs::path> extract_open_package(int package_fd, const fs::path& temp_dir, const ExtractLimits& limits) {
  const auto root = TRY_CTX(make_extraction_dir(temp_dir), "Failed to create temp dir: ");
  return extract_into(package_fd, root, limits);
}

namespace {

Result<fs::path> extract_into(int package_fd, const fs::path& root, const ExtractLimits& limits) {
  const auto root_canonical = TRY_CTX(canonical_path(root), "Failed to canonicalize temp dir: ");
  auto raw_names = read_central_directory_names(package_fd);
  auto archive = TRY(open_archive(package_fd));
  if (!raw_names) return failf("Failed to read zip: {}", raw_names.error());

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<uint64_t>(count) > limits.max_entries) {
    remove_quietly(root);
    return failf("Package contains too many entries ({} > {})", count, limits.max_entries);
  }
  if (raw_names->size() != static_cast<size_t>(count)) {
    return fail("Failed to read zip: the central directory does not match its entry count");
  }

  Extractor extractor(archive.get(), std::move(*raw_names), root, root_canonical, limits);
  auto done = extractor.run(count);
  if (!done) {
    if (extractor.refused()) remove_quietly(root);
    return fail(std::move(done).error());
  }
  return root;
}

}  // namespace

Result<std::string> extract_package(std::string_view identifier, std::string_view package_path) {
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
  const auto leaf = target.filename();
  if (leaf.empty() || leaf == "." || leaf == "..") {
    return failf("{}{} is not a folder inside the temporary folder", kPrefix, path_text(target));
  }
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return failf("{}{}", kPrefix, last_os_error());
  }
  // The folder's own parent, with links resolved, must lie inside the
  // application's temporary folder; the folder itself may be a link, which
  // is removed and not followed.
  const auto temp_canonical = TRY_CTX(canonical_path(get_temp_dir(identifier)), kPrefix);
  const auto parent_canonical = TRY_CTX(canonical_path(target.parent_path().empty() ? "." : target.parent_path()), kPrefix);
  if (!lies_inside(parent_canonical, temp_canonical)) {
    return failf("{}{} is not a folder inside the temporary folder", kPrefix, path_text(target));
  }
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return failf("{}{}", kPrefix, os_error_text(ENOTDIR));
  std::error_code error;
  fs::remove_all(target, error);
  if (error) return failf("{}{}", kPrefix, error_code_text(error));
  return {};
}

}  // namespace ivra::commands

#include "commands/zip_inflate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/unique_fd.h"
#include "commands/fault_seam.h"
#include "commands/zip_crc.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyBufferSize = 1 << 20;

struct ZstdCloser {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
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
    return fail(os_error(err));
  }
}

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

class Inflater {
 public:
  Inflater(zip_t* archive, std::vector<FileJob> jobs, const ExtractLimits& limits)
      : archive_(archive), jobs_(std::move(jobs)), limits_(limits) {}

  Result<void> run(const OpenAnotherReader& open_another) {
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
    if (!file) return failf(ErrorKind::Invalid, "Failed to read zip entry: {}", zip_strerror(archive));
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
    if (entry_bytes > entry_limit) {
      return failf(ErrorKind::TooLarge, "Zip entry too large: {} ({} bytes)", name, entry_bytes);
    }
    if (total > limits_.max_total_size) return fail(ErrorKind::TooLarge, total_size_message(limits_));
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
      return failf(ErrorKind::Invalid, "Failed to write file: entry data ended after {} of {} bytes", entry_bytes,
                   st.size);
    }
    return {};
  }

  // A decoded entry is whole when it is as long as declared and its CRC-32
  // is the one recorded.
  static Result<void> whole_entry(const zip_stat_t& st, uint64_t entry_bytes, uint32_t crc) {
    if (entry_bytes != st.size) {
      return failf(ErrorKind::Invalid, "Failed to write file: entry data ended after {} of {} bytes", entry_bytes,
                   st.size);
    }
    if ((st.valid & ZIP_STAT_CRC) != 0 && crc != st.crc) return fail(ErrorKind::Checksum, "Failed to write file: CRC error");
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
      if (ZSTD_isError(last)) return failf(ErrorKind::Invalid, "Failed to write file: {}", ZSTD_getErrorName(last));
      if (out_buffer.pos == 0) {
        if (input_done) break;
        continue;
      }
      TRY(produced(name, entry_bytes, limit, out_buffer.pos));
      crc = zip_crc32(crc, buffer.data(), out_buffer.pos);
      TRY_CTX(files::write_all(out, std::string_view(buffer.data(), out_buffer.pos)), "Failed to write file: ");
    }
    if (last != 0) return fail(ErrorKind::Invalid, "Failed to write file: truncated zstd data");
    return whole_entry(st, entry_bytes, crc);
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
      if (status == Z_BUF_ERROR && input_done && n == 0) {
        return fail(ErrorKind::Invalid, "Failed to write file: truncated deflate data");
      }
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return failf(ErrorKind::Invalid, "Failed to write file: {}", z.msg != nullptr ? z.msg : "invalid deflate data");
      }
      if (n == 0) continue;
      TRY(produced(name, entry_bytes, limit, n));
      crc = zip_crc32(crc, buffer.data(), n);
      TRY_CTX(files::write_all(out, std::string_view(buffer.data(), n)), "Failed to write file: ");
    }
    return whole_entry(st, entry_bytes, crc);
  }

  zip_t* archive_;
  std::vector<FileJob> jobs_;
  const ExtractLimits& limits_;
  std::atomic<size_t> next_job_{0};
  std::atomic<uint64_t> actual_total_{0};
  std::atomic<uint64_t> written_{0};
  FirstFailure failure_;
};

}  // namespace

Result<void> inflate_files(zip_t* archive, std::vector<FileJob> jobs, const ExtractLimits& limits,
                           const OpenAnotherReader& open_another) {
  return Inflater(archive, std::move(jobs), limits).run(open_another);
}

}  // namespace ivra::commands

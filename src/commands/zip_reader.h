#pragma once
// The zip reader's handles, and how an entry is opened: the archive's checks
// open each entry once before anything is written, and the inflate opens it
// again to write it, both the same way.

#include <zip.h>

#include <memory>

namespace ivra::commands {

inline constexpr zip_uint16_t kMethodDeflate = 8;
inline constexpr zip_uint16_t kMethodZstd = 93;

// Deflate and zstd entries are read as their raw compressed bytes, in large
// blocks, and decoded here: the zip reader's own decoder reads its input a
// few kilobytes at a time. Other methods go through the zip reader.
inline bool decoded_here(const zip_stat_t& st) {
  return st.comp_method == kMethodDeflate || st.comp_method == kMethodZstd;
}
inline zip_flags_t open_flags(const zip_stat_t& st) { return decoded_here(st) ? ZIP_FL_COMPRESSED : 0; }

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

}  // namespace ivra::commands

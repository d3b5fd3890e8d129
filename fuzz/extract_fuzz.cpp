// Package extraction on arbitrary archive bytes. Each input is held in memory
// as the package and extracted under small limits into a staging folder made
// once per run; then nothing may exist in that folder but the one extraction
// folder, nothing inside it may be a link or anything but a folder or a
// regular file, every limit must have held, and a refused archive leaves no
// folder behind.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "commands/extract.h"

namespace {

namespace fs = std::filesystem;
using ivra::commands::ExtractLimits;

constexpr ExtractLimits kLimits{.max_entries = 24, .max_entry_size = 64 * 1024, .max_ratio = 200,
                                .max_total_size = 128 * 1024};

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "extract_fuzz: %s\n", what.c_str());
  std::abort();
}

// The folder of this process, made with mkdtemp under TMPDIR and removed at
// exit.
const fs::path& work_root() {
  static const fs::path root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ivra-extract-fuzz.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) fault("cannot make a work folder");
    fs::path made(templ);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(work_root(), ignored);
    });
    return made;
  }();
  return root;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) out.push_back(entry.path().filename().string());
  return out;
}

struct Produced {
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::map<std::string, uint64_t> sizes;  // relative path of each file
};

void walk(const fs::path& root, const fs::path& dir, Produced& produced) {
  for (const auto& name : names_in(dir)) {
    const fs::path path = dir / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) fault("cannot look at " + path.string());
    if (S_ISDIR(st.st_mode)) {
      walk(root, path, produced);
    } else if (S_ISREG(st.st_mode)) {
      if (st.st_nlink != 1) fault("a file with other links: " + path.string());
      const auto size = static_cast<uint64_t>(st.st_size);
      if (size > kLimits.max_entry_size) fault("an entry above the size limit: " + path.string());
      ++produced.files;
      produced.bytes += size;
      produced.sizes[path.lexically_relative(root).string()] = size;
    } else {
      fault("something that is neither folder nor file: " + path.string());
    }
  }
}

// The entry name as the extraction folder's relative path: empty and "."
// components dropped.
std::string relative_name(std::string_view name) {
  fs::path out;
  for (const auto& part : fs::path(name)) {
    if (part.empty() || part == "." || part == "/") continue;
    out /= part;
  }
  return out.string();
}

struct Declared {
  bool folder = false;
  uint64_t size = 0;
  uint64_t comp_size = 0;
  std::string relative;
};

// The central directory as libzip reads it from the same bytes.
std::optional<std::vector<Declared>> declared_entries(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (archive == nullptr) {
    if (source != nullptr) zip_source_free(source);
    return std::nullopt;
  }
  std::vector<Declared> out;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || st.name == nullptr) continue;
    const std::string_view name(st.name);
    out.push_back({name.ends_with('/'), st.size, st.comp_size, relative_name(name)});
  }
  zip_discard(archive);
  return out;
}

// The package: a file in memory, written again for each input.
int package_fd() {
  static const int fd = [] {
    const int made = ::memfd_create("package.zip", MFD_CLOEXEC);
    if (made < 0) fault("cannot make the in-memory package");
    return made;
  }();
  return fd;
}

std::string package_bytes() {
  std::string out;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(package_fd(), buffer, sizeof buffer, at);
    if (n < 0) fault("cannot read the package back");
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path& root = work_root();
  const fs::path temp = root / "temp";
  static const bool staged = [&] {
    if (::mkdir(temp.c_str(), 0700) != 0) fault("cannot make the staging folder");
    return true;
  }();
  (void)staged;
  const int fd = package_fd();
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 || !ivra::files::write_all(fd, bytes) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    fault("cannot write the package");
  }

  const auto result = ivra::commands::extract_open_package(fd, temp, kLimits);

  // Nothing outside the extraction folder: the work folder holds the
  // staging folder only, and that at most the one extraction folder.
  if (names_in(root) != std::vector<std::string>{"temp"}) fault("something was written outside the staging folder");
  if (package_bytes() != bytes) fault("the package was changed");
  const auto extracted = names_in(temp);
  if (extracted.size() > 1) fault("more than one extraction folder");
  if (result && (extracted.size() != 1 || *result != temp / extracted.front())) {
    fault("the answer is not the extraction folder");
  }
  if (!result && result.error().message.empty()) fault("an error without a message");
  if (!result && !extracted.empty()) fault("a failed extraction left its folder: " + result.error().message);

  if (!extracted.empty()) {
    const fs::path folder = temp / extracted.front();
    Produced produced;
    walk(folder, folder, produced);
    if (produced.files > kLimits.max_entries) fault("more files than the entry limit");
    if (produced.bytes > kLimits.max_total_size) fault("more bytes than the total limit");

    if (result) {
      // Success: every entry passed the limits, and each file holds exactly
      // the declared size of the last entry of its name.
      const auto declared = declared_entries(bytes);
      if (!declared) fault("an archive libzip cannot open was extracted");
      if (declared->size() > kLimits.max_entries) fault("too many entries were extracted");
      uint64_t total = 0;
      std::map<std::string, uint64_t> expected;
      for (const auto& entry : *declared) {
        total += entry.size;
        if (entry.size > kLimits.max_entry_size || total > kLimits.max_total_size) fault("a size limit did not hold");
        if (entry.comp_size != 0 && entry.size / entry.comp_size > kLimits.max_ratio) fault("the ratio limit did not hold");
        if (!entry.folder) expected[entry.relative] = entry.size;
      }
      if (expected != produced.sizes) fault("the files extracted are not the archive's files");
    }
  }

  std::error_code error;
  for (const auto& name : extracted) fs::remove_all(temp / name, error);
  if (error) fault("cannot clear the staging folder");
  return 0;
}

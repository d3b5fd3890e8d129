#include "commands/zip_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/text.h"

namespace ivra::commands {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kDirectorySignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kMaxCommentSize = 0xFFFF;
// A central directory larger than this is not a package.
constexpr uint64_t kMaxDirectorySize = 256ull << 20;

uint64_t le(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

Result<std::string> read_at(int fd, uint64_t offset, uint64_t length) {
  std::string out(length, '\0');
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error());
    if (n == 0) return fail(ErrorKind::Invalid, "unexpected end of archive");
    done += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> read_central_directory_names(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  const auto file_size = static_cast<uint64_t>(st.st_size);
  if (file_size < kEndSize) return fail(ErrorKind::Invalid, "no end of central directory");
  const uint64_t tail_size = std::min<uint64_t>(file_size, kEndSize + kMaxCommentSize);
  const auto tail = TRY(read_at(fd, file_size - tail_size, tail_size));

  // The last end record whose comment reaches exactly to the end of the file.
  size_t end_at = std::string_view::npos;
  for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (le(tail, i, 4) == kEndSignature && i + kEndSize + le(tail, i + 20, 2) == tail.size()) {
      end_at = i;
      break;
    }
  }
  if (end_at == std::string_view::npos) return fail(ErrorKind::Invalid, "no end of central directory");

  uint64_t count = le(tail, end_at + 10, 2);
  uint64_t size = le(tail, end_at + 12, 4);
  uint64_t offset = le(tail, end_at + 16, 4);
  const uint64_t end_offset = file_size - tail_size + end_at;
  if ((count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) && end_offset >= 20) {
    const auto locator = TRY(read_at(fd, end_offset - 20, 20));
    if (le(locator, 0, 4) == kZip64LocatorSignature) {
      const auto record = TRY(read_at(fd, le(locator, 8, 8), 56));
      if (le(record, 0, 4) != kZip64EndSignature) return fail(ErrorKind::Invalid, "bad zip64 end of central directory");
      count = le(record, 32, 8);
      size = le(record, 40, 8);
      offset = le(record, 48, 8);
    }
  }
  if (size > kMaxDirectorySize || offset > file_size || size > file_size - offset) {
    return fail(ErrorKind::Invalid, "central directory out of range");
  }

  const auto directory = TRY(read_at(fd, offset, size));
  std::vector<std::string> names;
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > directory.size() || le(directory, at, 4) != kDirectorySignature) {
      return fail(ErrorKind::Invalid, "bad central directory record");
    }
    const size_t name_length = le(directory, at + 28, 2);
    const size_t extra_length = le(directory, at + 30, 2);
    const size_t comment_length = le(directory, at + 32, 2);
    if (at + 46 + name_length > directory.size()) return fail(ErrorKind::Invalid, "bad central directory record");
    names.push_back(directory.substr(at + 46, name_length));
    at += 46 + name_length + extra_length + comment_length;
  }
  return names;
}

Result<void> check_entry_name(std::string_view name, std::string_view raw) {
  // A control character in a name would be written into folder names and
  // log lines as it is; the raw bytes count too, as the reader may show
  // them as other characters.
  const bool raw_control = std::any_of(raw.begin(), raw.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte != 0 && (byte < 0x20 || byte == 0x7F);
  });
  if (raw_control || has_control_characters(name)) {
    return failf(ErrorKind::Invalid, "Unsafe zip entry name: {}",
                 escape_controls(raw_control ? lossy_utf8(raw) : std::string(name)));
  }
  if (name.starts_with('/') || name.starts_with('\\') || name.find("..") != std::string_view::npos) {
    return failf(ErrorKind::Invalid, "Unsafe zip entry name: {}", name);
  }
  return {};
}

std::optional<std::filesystem::path> enclosed_name(std::string_view name, std::string_view raw_name) {
  if (raw_name.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos) return {};
  if (name.starts_with('/')) return {};
  std::filesystem::path out;
  for (const auto& part : std::filesystem::path(name)) {
    if (part == "..") return {};
    if (part.empty() || part == "." || part == "/") continue;
    out /= part;
  }
  return out;
}

}  // namespace ivra::commands

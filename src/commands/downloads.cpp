#include "commands/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/data_dirs.h"

namespace ivra::commands {
namespace {

constexpr size_t kMaxNameBytes = 200;

bool keeps(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.' || c == '_';
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

Result<UniqueFd> open_download(const std::filesystem::path& path, int flags) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, files::kFileMode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return fail(last_os_error());
  }
}

}  // namespace

std::string sanitize_filename(std::string_view name) {
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (keeps(c)) {
      out.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else {
      out.push_back('_');
    }
  }
  if (out.empty()) out = "download.zip";
  if (out.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  if (!out.ends_with(".zip") && !out.ends_with(".ivrapkg")) out += ".zip";
  return out;
}

void to_json(OrderedJson& out, const DownloadChunkResult& result) { write_json_record(out, result); }

Result<DownloadChunkResult> save_package_chunk(std::string_view identifier, std::string_view file_name,
                                               std::string_view data) {
  const auto target = get_downloads_dir(identifier) / sanitize_filename(file_name);
  DownloadChunkResult result{.path = path_text(target)};
  if (data.empty()) {
    TRY_CTX(open_download(target, O_TRUNC), "Failed to reset download file: ");
    return result;
  }
  auto fd = TRY_CTX(open_download(target, O_APPEND), "Failed to open download file: ");
  TRY_CTX(files::write_all(fd.get(), data), "Failed to append chunk: ");
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0) result.size = static_cast<std::uint64_t>(st.st_size);
  return result;
}

Result<std::string> save_package_download(std::string_view identifier, std::string_view data,
                                          std::string_view file_name) {
  if (data.empty()) return fail("Download data is empty");
  const auto dir = get_downloads_dir(identifier);
  const auto safe = sanitize_filename(file_name);

  auto target = dir / safe;
  auto saved = files::write_file_exclusive(target, data);
  if (!saved && saved.error() == os_error_text(EEXIST)) {
    std::string_view stem = safe;
    while (stem.ends_with(".zip")) stem.remove_suffix(4);
    while (stem.ends_with(".ivrapkg")) stem.remove_suffix(8);
    // Each name is claimed exclusively; one taken in the meantime moves on to
    // the next millisecond value, so no save ever replaces a file.
    for (auto ms = unix_millis();; ++ms) {
      target = dir / fmt::format("{}_{}.zip", stem, ms);
      saved = files::write_file_exclusive(target, data);
      if (saved || saved.error() != os_error_text(EEXIST)) break;
    }
  }
  TRY_CTX(std::move(saved), "Failed to save download: ");
  return path_text(target);
}

}  // namespace ivra::commands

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
#include "commands/download_digests.h"
#include "commands/own_folder.h"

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

// The downloads folder, opened without following a link: a link planted
// there must not send a download's bytes into another folder.
Result<UniqueFd> open_downloads_folder(std::string_view identifier) {
  return open_own_folder(get_downloads_dir(identifier), true);
}

// Opens the file name inside the open downloads folder for writing. A link,
// FIFO or anything else that is not a regular file there is refused at once,
// so neither a write through a link nor a wait on a FIFO can happen (a FIFO
// without a reader answers ENXIO to a write-only open that does not block).
Result<UniqueFd> open_download_at(int dir, const std::string& name, int flags, int access = O_WRONLY) {
  for (;;) {
    const int fd = ::openat(dir, name.c_str(), flags | access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            files::kFileMode);
    if (fd >= 0) {
      UniqueFd file(fd);
      struct stat st {};
      if (::fstat(file.get(), &st) != 0) return fail(last_os_error());
      if (!S_ISREG(st.st_mode)) return failf("Not a download file: {}", name);
      return file;
    }
    if (errno == ELOOP || errno == ENXIO) return failf("Not a download file: {}", name);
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
  const auto name = sanitize_filename(file_name);
  const auto target = get_downloads_dir(identifier) / name;
  DownloadChunkResult result{.path = path_text(target)};
  const std::string_view context = data.empty() ? "Failed to reset download file: " : "Failed to open download file: ";
  auto dir = TRY_CTX(open_downloads_folder(identifier), context);
  if (data.empty()) {
    TRY_CTX(open_download_at(dir.get(), name, O_TRUNC), "Failed to reset download file: ");
    return result;
  }
  auto fd = TRY_CTX(open_download_at(dir.get(), name, O_APPEND), "Failed to open download file: ");
  TRY_CTX(files::write_all(fd.get(), data), "Failed to append chunk: ");
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0) result.size = static_cast<std::uint64_t>(st.st_size);
  return result;
}

Result<DownloadFile> create_download_file(std::string_view identifier, std::string_view file_name) {
  const auto dir = get_downloads_dir(identifier);
  const auto safe = sanitize_filename(file_name);
  auto folder = TRY(open_downloads_folder(identifier));
  const auto claim = [&folder](const std::filesystem::path& target) {
    // Readable too: the shell hashes the file from it while it is written.
    return open_download_at(folder.get(), target.filename().string(), O_EXCL, O_RDWR);
  };
  auto target = dir / safe;
  auto fd = claim(target);
  if (!fd && fd.error().kind == ErrorKind::Exists) {
    std::string_view stem = safe;
    while (stem.ends_with(".zip")) stem.remove_suffix(4);
    while (stem.ends_with(".ivrapkg")) stem.remove_suffix(8);
    // Each name is claimed exclusively; one taken in the meantime moves on to
    // the next millisecond value, so no download ever shares a file.
    for (auto ms = unix_millis();; ++ms) {
      target = dir / fmt::format("{}_{}.zip", stem, ms);
      fd = claim(target);
      if (fd || fd.error().kind != ErrorKind::Exists) break;
    }
  }
  if (!fd) return fail(std::move(fd).error());
  return DownloadFile{std::move(*fd), std::move(target)};
}

Result<DownloadFile> reopen_download_file(std::string_view identifier, std::string_view path) {
  const std::filesystem::path given(path);
  const auto dir = get_downloads_dir(identifier);
  if (given.parent_path() != dir || given.filename() != sanitize_filename(given.filename().string())) {
    return failf("Not a download of this program: {}", path);
  }
  auto folder = TRY(open_downloads_folder(identifier));
  int fd = -1;
  do {
    fd = ::openat(folder.get(), given.filename().c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error());
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return failf("Not a download file: {}", path);
  return DownloadFile{std::move(file), given};
}

Result<std::string> save_package_download(std::string_view identifier, std::string_view data,
                                          std::string_view file_name) {
  if (data.empty()) return fail("Download data is empty");
  auto file = TRY_CTX(create_download_file(identifier, file_name), "Failed to save download: ");
  auto written = files::write_all(file.fd.get(), data);
  if (written && ::close(file.fd.release()) != 0) written = fail(last_os_error());
  if (!written) {
    ::unlink(file.path.c_str());
    return failf("Failed to save download: {}", written.error());
  }
  return path_text(file.path);
}

Result<std::string> keep_package_download(std::string_view identifier, std::string_view path,
                                          std::string_view file_name) {
  const std::filesystem::path given(path);
  const auto dir = get_downloads_dir(identifier);
  const std::string from = given.filename().string();
  const std::string to(file_name);
  const auto refused = [&](const auto& why) { return failf("Failed to keep download {}: {}", path, why); };
  // Both names stay directly inside the downloads folder, and both are
  // package names.
  const auto plain_package_name = [](const std::string& name) {
    return !name.empty() && name.size() <= kMaxNameBytes + 64 && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name != "." && name != ".." &&
           (name.ends_with(".zip") || name.ends_with(".ivrapkg"));
  };
  if (given.parent_path() != dir || !plain_package_name(from)) return refused(Failure(ErrorKind::Refused, "not a download of this program"));
  if (!plain_package_name(to)) return refused(Failure(ErrorKind::Invalid, fmt::format("not a download file name: {}", to)));
  if (from == to) return path_text(given);
  const auto folder = TRY_CTX(open_downloads_folder(identifier), fmt::format("Failed to keep download {}: ", path));
  struct stat st {};
  if (::fstatat(folder.get(), from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return refused(last_os_error());
  if (!S_ISREG(st.st_mode)) return refused(Failure(ErrorKind::Refused, "not a regular file"));
  // The digest taken while downloading stays with the file under its new name.
  std::optional<std::string> digest;
  UniqueFd moved(::openat(folder.get(), from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (moved) digest = remembered_digest(std::string(path), moved.get());
  struct stat old {};
  if (::fstatat(folder.get(), to.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    // A folder of that name is not ours to remove; a link is removed itself.
    if (S_ISDIR(old.st_mode)) return refused(os_error(EISDIR));
    if (::unlinkat(folder.get(), to.c_str(), 0) != 0 && errno != ENOENT) return refused(last_os_error());
  } else if (errno != ENOENT) {
    return refused(last_os_error());
  }
  const auto kept = dir / to;
  forget_digest(path_text(kept));
  if (::renameat(folder.get(), from.c_str(), folder.get(), to.c_str()) != 0) return refused(last_os_error());
  forget_digest(std::string(path));
  if (digest) remember_digest(path_text(kept), moved.get(), std::move(*digest));
  return path_text(kept);
}

}  // namespace ivra::commands

#include "platform/home_trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace ivra::platform {
namespace {

namespace fs = std::filesystem;
using files::DurableStep;

constexpr int kMaxDepth = 64;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The hidden copy in the Trash folder: the prefix, 16 hexadecimal digits,
// "-" and the Trash name it is for.
constexpr std::string_view kCopyPrefix = ".ivra-trashing-";
constexpr size_t kCopyHexDigits = 16;

Result<UniqueFd> open_at(int dir, const std::string& name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return fail(last_os_error());
  }
}

// Copies the entry as it is, through folder handles: files with their bytes,
// mode and times, folders with everything in them, links as links; other
// kinds are refused. Every file and folder made is flushed.
Result<void> copy_entry(int from_dir, const fs::path& from, const std::string& name, int to_dir, const fs::path& to,
                        const std::string& to_name, int depth) {
  if (depth > kMaxDepth) return failf("{}: {}", path_text(from), os_error(ELOOP));
  struct stat st {};
  if (::fstatat(from_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failf("{}: {}", path_text(from), last_os_error());
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(from_dir, name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) {
      return failf("{}: {}", path_text(from),
                   length < 0 ? last_os_error() : Failure("the link changed while it was copied"));
    }
    target.resize(static_cast<size_t>(length));
    if (::symlinkat(target.c_str(), to_dir, to_name.c_str()) != 0) {
      return failf("{}: {}", path_text(to), last_os_error());
    }
    files::detail::record_durable_step(DurableStep::CreateTemp, to);
    return {};
  }
  if (S_ISREG(st.st_mode)) {
    const auto in = TRY_CTX(open_at(from_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK), path_text(from) + ": ");
    const auto out = TRY_CTX(open_at(to_dir, to_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600), path_text(to) + ": ");
    files::detail::record_durable_step(DurableStep::CreateTemp, to);
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return failf("{}: {}", path_text(from), last_os_error());
      }
      TRY_CTX(files::write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n))), path_text(to) + ": ");
      files::detail::record_durable_step(DurableStep::Write, to);
    }
    (void)::fchmod(out.get(), st.st_mode & 07777);
    (void)::futimens(out.get(), times);
    TRY_CTX(files::flush_fd(out.get()), path_text(to) + ": ");
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return failf("{}: not a file, folder or link", path_text(from));
  const auto in = TRY_CTX(open_at(from_dir, name, kFolderFlags), path_text(from) + ": ");
  if (::mkdirat(to_dir, to_name.c_str(), 0700) != 0) return failf("{}: {}", path_text(to), last_os_error());
  files::detail::record_durable_step(DurableStep::CreateTemp, to);
  const auto out = TRY_CTX(open_at(to_dir, to_name, kFolderFlags), path_text(to) + ": ");
  for (const auto& child : TRY_CTX(files::names_at(in.get()), path_text(from) + ": ")) {
    TRY(copy_entry(in.get(), from / child, child, out.get(), to / child, child, depth + 1));
  }
  (void)::fchmod(out.get(), st.st_mode & 07777);
  (void)::futimens(out.get(), times);
  TRY_CTX(files::flush_fd(out.get()), path_text(to) + ": ");
  return {};
}

// Removes the entry name of the open folder dir with everything in it; a
// link is removed itself and never followed, also one swapped in for a
// folder meanwhile. Each removal is told to the test recorder when
// `record` is set.
Result<void> remove_entry(int dir, const fs::path& path, const std::string& name, bool record, int depth) {
  if (depth > kMaxDepth) return fail(os_error(ELOOP));
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(last_os_error());
  }
  bool folder = false;
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(dir, name.c_str(), kFolderFlags);
    if (fd < 0 && errno != ENOTDIR && errno != ELOOP && errno != ENOENT) return fail(last_os_error());
    if (fd >= 0) {
      folder = true;
      const UniqueFd inner(fd);
      for (const auto& child : TRY(files::names_at(inner.get()))) TRY(remove_entry(inner.get(), path / child, child, record, depth + 1));
    }
  }
  if (::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) return fail(last_os_error());
  if (record) files::detail::record_durable_step(DurableStep::Remove, path);
  return {};
}

Result<void> make_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return failf("{}: {}", path_text(dir), os_error(ENOTDIR));
  }
  return failf("{}: {}", path_text(dir), last_os_error());
}

// A name in the Trash and its record's name ("<name>.trashinfo") must both
// fit the file system's limit on a name, and so must the hidden copy's name
// made of it.
constexpr size_t kMaxNameBytes = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr size_t kMaxTrashNameBytes = kMaxNameBytes - kCopyPrefix.size() - kCopyHexDigits - 1;
static_assert(kMaxTrashNameBytes + kInfoSuffix.size() <= kMaxNameBytes);
constexpr size_t kMaxExtensionBytes = 16;

// The name the entry gets in the Trash: its own, with ".N" for the N-th of
// that name, cut (on a character boundary, keeping a short extension) where
// it would be too long. The record keeps the whole original path.
std::string trashed_name(const std::string& name, int n) {
  const std::string number = n == 1 ? std::string() : fmt::format(".{}", n);
  const size_t room = kMaxTrashNameBytes - number.size();
  if (name.size() <= room) return name + number;
  const size_t dot = name.rfind('.');
  const std::string extension =
      dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes ? name.substr(dot) : std::string();
  size_t cut = room - extension.size();
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + extension + number;
}

std::string copy_name(const std::string& trashed) {
  unsigned char random[kCopyHexDigits / 2] = {};
  (void)::getentropy(random, sizeof random);
  std::string name(kCopyPrefix);
  for (unsigned char byte : random) name += fmt::format("{:02x}", byte);
  return name + "-" + trashed;
}

// The Trash name a hidden copy is for; empty when the name is no such copy.
std::string trashed_name_of_copy(std::string_view name) {
  if (!name.starts_with(kCopyPrefix)) return {};
  name.remove_prefix(kCopyPrefix.size());
  if (name.size() < kCopyHexDigits + 2 || name[kCopyHexDigits] != '-') return {};
  const auto digits = name.substr(0, kCopyHexDigits);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return {};
  }
  return std::string(name.substr(kCopyHexDigits + 1));
}

std::string local_deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

bool entry_there(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Claims the record's name and writes the record, flushed with its folder.
// EEXIST when the name is taken.
Result<void> write_record(int info_dir, const fs::path& info_path, const std::string& info_name,
                          const std::string& record) {
  auto out = open_at(info_dir, info_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!out) return fail(out.error());
  files::detail::record_durable_step(DurableStep::CreateTemp, info_path / info_name);
  auto written = files::write_all(out->get(), record);
  if (written) files::detail::record_durable_step(DurableStep::Write, info_path / info_name);
  if (written) written = files::flush_fd(out->get());
  if (written) written = files::flush_fd(info_dir);
  if (!written) {
    (void)::unlinkat(info_dir, info_name.c_str(), 0);
    return fail(written.error());
  }
  return {};
}

}  // namespace

std::string trash_info_path(const std::string& absolute_path) {
  std::string out;
  for (unsigned char c : absolute_path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<void> remove_home_trash_leftovers(const fs::path& trash_root) {
  const int root_fd = ::open(trash_root.c_str(), kFolderFlags);
  if (root_fd < 0) {
    if (errno == ENOENT) return {};
    return failf("{}: {}", path_text(trash_root), last_os_error());
  }
  const UniqueFd root(root_fd);
  auto files_dir = open_at(root.get(), "files", kFolderFlags);
  auto info_dir = open_at(root.get(), "info", kFolderFlags);
  bool removed = false;
  for (const auto& name : TRY_CTX(files::names_at(root.get()), path_text(trash_root) + ": ")) {
    const std::string trashed = trashed_name_of_copy(name);
    if (trashed.empty()) continue;
    // The record goes first: a record whose entry is gone is worse than a
    // hidden copy nobody lists.
    if (info_dir && !(files_dir && entry_there(files_dir->get(), trashed))) {
      const std::string info = trashed + std::string(kInfoSuffix);
      if (::unlinkat(info_dir->get(), info.c_str(), 0) != 0 && errno != ENOENT) {
        return failf("{}: {}", path_text(trash_root / "info" / info), last_os_error());
      }
      TRY(files::flush_fd(info_dir->get()));
    }
    TRY_CTX(remove_entry(root.get(), trash_root / name, name, false, 0), path_text(trash_root / name) + ": ");
    removed = true;
  }
  if (removed) TRY(files::flush_fd(root.get()));
  return {};
}

Result<void> move_into_home_trash(const std::string& path, const fs::path& trash_root) {
  std::error_code error;
  const fs::path original = fs::absolute(fs::path(path), error).lexically_normal();
  if (error) return failf("{}: {}", path, os_error(error.value()));
  const std::string name = original.filename().string();
  if (name.empty()) return failf("{}: not a file, folder or link", path);
  const fs::path original_folder = original.parent_path();
  const int from_fd = ::open(original_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (from_fd < 0) return failf("{}: {}", path, last_os_error());
  const UniqueFd from_dir(from_fd);
  struct stat st {};
  if (::fstatat(from_dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failf("{}: {}", path, last_os_error());
  }

  if (auto parent = files::create_dir_all(trash_root.parent_path()); !parent) {
    return failf("{}: {}", path_text(trash_root.parent_path()), parent.error());
  }
  TRY(make_private_dir(trash_root));
  TRY(make_private_dir(trash_root / "files"));
  TRY(make_private_dir(trash_root / "info"));
  const auto root = TRY_CTX(open_at(AT_FDCWD, trash_root.string(), kFolderFlags), path_text(trash_root) + ": ");
  const auto files_dir = TRY_CTX(open_at(root.get(), "files", kFolderFlags), path_text(trash_root / "files") + ": ");
  const auto info_dir = TRY_CTX(open_at(root.get(), "info", kFolderFlags), path_text(trash_root / "info") + ": ");
  // What an earlier trashing cut short left goes first.
  TRY(remove_home_trash_leftovers(trash_root));

  const std::string record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                         trash_info_path(original.string()), local_deletion_date());
  std::string copy;  // the hidden copy's name in the Trash folder, once made
  std::string trashed;
  const auto undo = [&] {
    if (!copy.empty()) (void)remove_entry(root.get(), trash_root / copy, copy, false, 0);
    if (!trashed.empty()) (void)::unlinkat(info_dir.get(), (trashed + std::string(kInfoSuffix)).c_str(), 0);
  };
  for (int n = 1;; ++n) {
    if (n > 1000) {
      undo();
      return failf("{}: no free name in the Trash", path_text(trash_root));
    }
    const std::string candidate = trashed_name(name, n);
    const std::string info = candidate + std::string(kInfoSuffix);
    if (entry_there(files_dir.get(), candidate) || entry_there(info_dir.get(), info)) continue;
    const std::string wanted = copy_name(candidate);
    if (copy.empty()) {
      if (auto copied = copy_entry(from_dir.get(), original, name, root.get(), trash_root / wanted, wanted, 0); !copied) {
        (void)remove_entry(root.get(), trash_root / wanted, wanted, false, 0);
        return failf("could not copy it into the Trash: {}", copied.error());
      }
      copy = wanted;
      TRY_CTX(files::flush_fd(root.get()), path_text(trash_root) + ": ");
    } else if (::renameat(root.get(), copy.c_str(), root.get(), wanted.c_str()) == 0) {
      copy = wanted;
    } else {
      const Failure cause = last_os_error();
      undo();
      return failf("{}: {}", path_text(trash_root), cause);
    }
    // The record claims the name: only an absent record of that name is
    // written, so an entry trashed meanwhile by another program keeps its.
    if (auto claimed = write_record(info_dir.get(), trash_root / "info", info, record); !claimed) {
      if (entry_there(info_dir.get(), info)) continue;
      undo();
      return failf("{}: {}", path_text(trash_root / "info" / info), claimed.error());
    }
    trashed = candidate;
    break;
  }
  // The copy takes its Trash name in one step. The claimed record reserves
  // that name; an entry left there without its record is never replaced.
  const bool taken = entry_there(files_dir.get(), trashed);
  if (taken || ::renameat(root.get(), copy.c_str(), files_dir.get(), trashed.c_str()) != 0) {
    const Failure cause = taken ? os_error(EEXIST) : last_os_error();
    undo();
    return failf("{}: {}", path_text(trash_root / "files" / trashed), cause);
  }
  copy.clear();
  files::detail::record_durable_step(DurableStep::Rename, trash_root / "files" / trashed);
  TRY_CTX(files::flush_fd(files_dir.get()), path_text(trash_root / "files") + ": ");
  (void)files::flush_fd(root.get());

  // Only now the original goes. A folder that cannot be removed whole keeps
  // its copy in the Trash, so nothing of it is lost.
  auto removed = remove_entry(from_dir.get(), original, name, true, 0);
  if (!removed && S_ISDIR(st.st_mode)) {
    return failf("a copy is in the Trash, but {} could not be removed: {}", path_text(original), removed.error());
  }
  if (!removed) {
    (void)remove_entry(files_dir.get(), trash_root / "files" / trashed, trashed, false, 0);
    (void)::unlinkat(info_dir.get(), (trashed + std::string(kInfoSuffix)).c_str(), 0);
    return failf("{} could not be removed: {}", path_text(original), removed.error());
  }
  TRY_CTX(files::flush_fd(from_dir.get()), path_text(original_folder) + ": ");
  return {};
}

}  // namespace ivra::platform

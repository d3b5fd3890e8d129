#include "commands/package_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/fault_seam.h"
#include "commands/install_roots.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

Result<UniqueFd> open_fd(const fs::path& path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return fail(last_os_error());
  }
}

Result<void> require_regular(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return fail(os_error(EISDIR));
  return fail("the source is not a regular file");
}

// Copies from the descriptors' positions to the end of in, or limit bytes.
Result<void> copy_bytes(int in, int out, uint64_t limit = UINT64_MAX) {
  for (;;) {
    if (limit == 0) return {};
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::min<uint64_t>(limit, 1 << 30), 0);
    if (n > 0) {
      limit -= static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return fail(last_os_error());
  }
  char buffer[1 << 16];
  for (;;) {
    if (limit == 0) return {};
    const ssize_t n = ::read(in, buffer, std::min<uint64_t>(limit, sizeof buffer));
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    limit -= static_cast<uint64_t>(n);
    TRY(files::write_all(out, std::string_view(buffer, static_cast<size_t>(n))));
  }
}

}  // namespace

std::string marker_text(const MarkerFileData& data) {
  OrderedJson out;
  write_json_record(out, data);
  return to_pretty(out);
}

void to_json(OrderedJson& out, const CopyPackageResult& result) { write_json_record(out, result); }

namespace {

// A link in the way is followed only when the system or this user made it
// (the system's own links, a Resolve folder the user moved elsewhere);
// anyone else's link could send an install's writes anywhere this user can
// write, so it is refused.
bool trusted_link_owner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

Failure link_refusal(const fs::path& path) {
  return Failure(ErrorKind::RefusedLink, fmt::format("refusing to follow the link at {}", path_text(path)));
}

}  // namespace

namespace {

// Follows the folders of rel down from the open folder current (whose path is
// walked), making each missing one when create is set; without create a
// missing one gives an empty descriptor. A link on the way is followed only
// with follow_links, and then only a trusted one.
Result<UniqueFd> walk_folders(UniqueFd current, fs::path walked, const fs::path& rel, bool create, bool follow_links) {
  for (const auto& part : rel) {
    if (part.empty() || part == "." || part == "/") continue;
    walked /= part;
    for (int attempt = 0;; ++attempt) {
      const int fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        current = UniqueFd(fd);
        break;
      }
      const int error = errno;
      if (error == EINTR) continue;
      if (error == ENOENT && create && attempt < 3) {
        if (::mkdirat(current.get(), part.c_str(), files::kDirMode) == 0) {
          // A new folder is on disk only once its entry in its parent is.
          TRY(files::flush_fd(current.get()));
        } else if (errno != EEXIST) {
          return fail(last_os_error());
        }
        continue;
      }
      if (error == ENOENT && !create) return UniqueFd();
      if (error != ELOOP && error != ENOTDIR) return fail(os_error(error));
      struct stat st {};
      if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
      if (!S_ISLNK(st.st_mode)) return fail(os_error(S_ISDIR(st.st_mode) ? error : EEXIST));
      if (!follow_links || !trusted_link_owner(st.st_uid)) return fail(link_refusal(walked));
      const int followed = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (followed < 0) return fail(last_os_error());
      current = UniqueFd(followed);
      break;
    }
  }
  return current;
}

Result<UniqueFd> walk_from_start(const fs::path& dir, bool create) {
  auto start = TRY(open_fd(dir.is_absolute() ? fs::path("/") : fs::path("."), O_RDONLY | O_DIRECTORY));
  return walk_folders(std::move(start), dir.is_absolute() ? fs::path("/") : fs::path(), dir.relative_path(), create,
                      /*follow_links=*/true);
}

// The path without "." components and a trailing separator.
fs::path clean_path(const fs::path& path) {
  auto out = path.lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

}  // namespace

bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

Result<UniqueFd> open_folder_creating(const fs::path& dir) { return walk_from_start(dir, true); }

Result<UniqueFd> open_folders_below(UniqueFd base, const fs::path& base_path, const fs::path& rel, bool create) {
  return walk_folders(std::move(base), base_path, rel, create, /*follow_links=*/false);
}

Result<UniqueFd> open_install_folder(const fs::path& dir, const std::optional<std::vector<std::string>>& roots,
                                     bool create) {
  if (!roots) return create ? open_folder_creating(dir) : walk_from_start(dir, false);
  for (const auto& part : dir) {
    if (part == "..") return failf(ErrorKind::NotARoot, "{} is not inside an install folder", path_text(dir));
  }
  const fs::path wanted = clean_path(dir);
  std::optional<fs::path> root;
  for (const auto& text : *roots) {
    if (text.empty()) continue;
    const fs::path candidate = clean_path(text);
    if (!lies_inside(wanted, candidate)) continue;
    if (!root || std::distance(candidate.begin(), candidate.end()) > std::distance(root->begin(), root->end())) {
      root = candidate;
    }
  }
  if (!root) return failf(ErrorKind::NotARoot, "{} is not inside an install folder", path_text(dir));
  // A root that was a disk of its own and is now a folder of the disk below
  // is not there: nothing is made in its place.
  TRY(require_root_mounted(*root));
  auto opened = walk_from_start(*root, false);
  if (opened && !*opened) {
    return failf(ErrorKind::RootUnavailable, "Install folder is not available: {}", path_text(*root));
  }
  if (!opened) {
    struct stat st {};
    if (::stat(root->c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      return failf(ErrorKind::RootUnavailable, "Install folder is not available: {}", path_text(*root));
    }
    return failf(ErrorKind::RootUnavailable, "Install folder is not available: {}: {}", path_text(*root),
                 opened.error());
  }
  // Below the root no link is followed, this user's own neither: whatever an
  // install writes there must be found again by the removals, which walk
  // the same way.
  return open_folders_below(std::move(*opened), *root, wanted.lexically_relative(*root), create);
}

namespace {

}  // namespace

// Opening a FIFO could block and opening a device could read from it, so the
// kind is known before the open.
Result<std::pair<UniqueFd, struct stat>> open_regular_file(const fs::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(last_os_error());
  TRY(require_regular(st.st_mode));
  auto in = TRY(open_fd(source, O_RDONLY | O_NONBLOCK));
  if (::fstat(in.get(), &st) != 0) return fail(last_os_error());
  TRY(require_regular(st.st_mode));
  return std::pair{std::move(in), st};
}

namespace {

// ".<name>.ivra-<16 hex digits>.tmp": a sibling of the file it replaces.
std::string temporary_name(std::string_view base) {
  unsigned char random[kLeftoverHexDigits / 2] = {};
  (void)::getentropy(random, sizeof random);
  std::string name = fmt::format("{}{}{}", kLeftoverStart, base, kLeftoverMark);
  for (unsigned char byte : random) name += fmt::format("{:02x}", byte);
  return name + std::string(kLeftoverEnd);
}

// Renames from over to (both names in open folders). Without replace an
// existing entry at to is kept: the file is linked there, which fails when
// the name is taken, and its first name removed; on a file system without
// links the name is tested just before the rename instead.
// A rename that failed leaves its errno in *failed_errno when one is given.
Result<bool> rename_into_place(int from_dir, const char* from, int to_dir, const char* to, bool replace,
                               int* failed_errno = nullptr) {
  const auto failed = [&] {
    if (failed_errno != nullptr) *failed_errno = errno;
    return fail(last_os_error());
  };
  if (replace) {
    if (::renameat(from_dir, from, to_dir, to) != 0) return failed();
    return true;
  }
  if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
    (void)::unlinkat(from_dir, from, 0);
    return true;
  }
  const int error = errno;
  if (error == EEXIST) return false;
  if (error != EPERM && error != EOPNOTSUPP && error != EMLINK && error != ENOSYS) return fail(os_error(error));
  struct stat st {};
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (::renameat(from_dir, from, to_dir, to) != 0) return failed();
  return true;
}

// Writes the bytes of in to a new temporary file in dir and flushes them.
Result<void> write_temporary(int dir, const std::string& temp, const fs::path& dir_path, int in, mode_t permissions,
                             uint64_t index) {
  const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(last_os_error());
  UniqueFd out(fd);
  files::detail::record_durable_step(files::DurableStep::CreateTemp, dir_path / temp);
  if (::fchmod(out.get(), permissions) != 0) return fail(last_os_error());
  if (index > 0 && fault_point_armed("copy-partial", index)) {
    struct stat st {};
    if (::fstat(in, &st) == 0) TRY(copy_bytes(in, out.get(), static_cast<uint64_t>(st.st_size) / 2));
    fault_point("copy-partial", index);
  }
  TRY(copy_bytes(in, out.get()));
  files::detail::record_durable_step(files::DurableStep::Write, dir_path / temp);
  TRY(files::flush_fd(out.get()));
  if (::close(out.release()) != 0) return fail(last_os_error());
  return {};
}

}  // namespace

bool is_replacing_write_leftover(std::string_view name) {
  if (!name.starts_with(kLeftoverStart) || !name.ends_with(kLeftoverEnd)) return false;
  name.remove_suffix(kLeftoverEnd.size());
  if (name.size() < kLeftoverMark.size() + kLeftoverHexDigits + 1) return false;
  const auto digits = name.substr(name.size() - kLeftoverHexDigits);
  const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  name.remove_suffix(kLeftoverHexDigits);
  return hex && name.ends_with(kLeftoverMark);
}

Result<bool> place_file(int dir, const fs::path& target, int in, const struct stat& st, bool replace,
                        const fs::path* move_from, uint64_t index) {
  const fs::path name = target.filename();
  const fs::path dir_path = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (name.empty() || name == "." || name == "..") return fail(os_error(EISDIR));
  struct stat existing {};
  if (::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(existing.st_mode)) return fail(link_refusal(target));
    if (!replace) return false;
    if (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) return fail("the source and the target are the same file");
    if (S_ISDIR(existing.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(existing.st_mode)) return fail("the target is not a regular file");
  } else if (errno != ENOENT) {
    return fail(last_os_error());
  }

  struct stat folder {};
  if (::fstat(dir, &folder) != 0) return fail(last_os_error());
  if (move_from != nullptr && folder.st_dev == st.st_dev) {
    // The extracted file becomes the target: its bytes are flushed where they
    // are, and one rename puts them in place.
    TRY(files::flush_fd(in));
    if (index > 0) fault_point("copy-partial", index);
    int rename_errno = 0;
    const auto moved = rename_into_place(AT_FDCWD, move_from->c_str(), dir, name.c_str(), replace, &rename_errno);
    // Another file system after all (a bind mount of the same disk): the bytes
    // are copied.
    if (moved || rename_errno != EXDEV) {
      const bool placed = TRY(moved);
      if (placed) files::detail::record_durable_step(files::DurableStep::Rename, target);
      TRY(files::flush_fd(dir));
      return placed;
    }
  }

  const std::string temp = temporary_name(name.string());
  const auto write_and_rename = [&]() -> Result<bool> {
    TRY(write_temporary(dir, temp, dir_path, in, st.st_mode & 07777, index));
    const bool placed = TRY(rename_into_place(dir, temp.c_str(), dir, name.c_str(), replace));
    if (!placed) return false;
    files::detail::record_durable_step(files::DurableStep::Rename, target);
    TRY(files::flush_fd(dir));
    return true;
  };
  auto placed = write_and_rename();
  if (!placed || !*placed) (void)::unlinkat(dir, temp.c_str(), 0);
  return placed;
}

Result<void> copy_regular_file(const fs::path& source, const fs::path& target) {
  auto [in, st] = TRY(open_regular_file(source));
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, st.st_mode & 07777);
  if (fd < 0) return fail(last_os_error());
  UniqueFd out(fd);
  struct stat target_st {};
  if (::fstat(out.get(), &target_st) != 0) return fail(last_os_error());
  if (target_st.st_dev == st.st_dev && target_st.st_ino == st.st_ino) return fail("the source and the target are the same file");
  if (!S_ISREG(target_st.st_mode)) return fail("the target is not a regular file");
  // The target is truncated only after it is known not to be the source.
  if (::ftruncate(out.get(), 0) != 0) return fail(last_os_error());
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail(last_os_error());
  TRY(copy_bytes(in.get(), out.get()));
  if (::close(out.release()) != 0) return fail(last_os_error());
  return {};
}

namespace {

// Whether the source lies in an extraction folder, whose files the copy may
// move instead of copying: "extract_<digits>" inside a staging folder or one
// of the given folders.
bool in_extraction_folder(const fs::path& source, const CopyOptions& options) {
  char* resolved = ::realpath(source.parent_path().empty() ? "." : source.parent_path().c_str(), nullptr);
  if (resolved == nullptr) return false;
  const fs::path parent(resolved);
  std::free(resolved);
  for (fs::path folder = parent; folder.has_relative_path(); folder = folder.parent_path()) {
    const std::string leaf = folder.filename().string();
    if (!leaf.starts_with("extract_") || leaf.size() == 8 ||
        !std::all_of(leaf.begin() + 8, leaf.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const fs::path above = folder.parent_path();
    if (above.filename() == kStagingFolderName) return true;
    for (const auto& allowed : options.extraction_parents) {
      char* canonical = ::realpath(allowed.c_str(), nullptr);
      if (canonical == nullptr) continue;
      const bool same = above == fs::path(canonical);
      std::free(canonical);
      if (same) return true;
    }
  }
  return false;
}

}  // namespace

Result<CopyPackageResult> copy_package_files(const std::vector<std::string>& source_paths,
                                             const std::vector<std::string>& target_paths, bool overwrite,
                                             const CopyOptions& options) {
  if (source_paths.size() != target_paths.size()) return fail("Source and target path counts must match");
  CopyPackageResult result;
  // A source moved to its target is read from there by a later pair.
  std::vector<std::pair<std::string, fs::path>> moved;
  for (size_t i = 0; i < source_paths.size(); ++i) {
    fs::path source(source_paths[i]);
    const fs::path target(target_paths[i]);
    const auto copy_failure = [&](const auto& cause) {
      return failf("Failed to copy {} -> {}: {}", source_paths[i], target_paths[i], cause);
    };
    const auto earlier = std::find_if(moved.begin(), moved.end(), [&](const auto& m) { return m.first == source_paths[i]; });
    const bool already_moved = earlier != moved.end();
    if (already_moved) source = earlier->second;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return failf(ErrorKind::NotFound, "Source file does not exist: {}", source_paths[i]);
    auto opened_source = open_regular_file(source);
    if (!opened_source) return copy_failure(opened_source.error());
    auto folder = open_install_folder(target.has_parent_path() ? target.parent_path() : fs::path("."), options.roots);
    if (!folder) return failf("Failed to create target dir: {}", folder.error());
    const bool movable = !already_moved && in_extraction_folder(source, options);
    auto placed = place_file(folder->get(), target, opened_source->first.get(), opened_source->second, overwrite,
                             movable ? &source : nullptr, i + 1);
    if (!placed) return copy_failure(placed.error());
    if (*placed) {
      ++result.copied;
      if (movable) {
        struct stat left {};
        if (::lstat(source.c_str(), &left) != 0) moved.emplace_back(source_paths[i], target);
      }
    } else {
      ++result.skipped;
    }
    fault_point("copy", i + 1);
  }
  return result;
}

Result<std::string> write_marker_file(const std::string& folder, const MarkerFileData& data,
                                      const std::optional<std::vector<std::string>>& roots) {
  const fs::path dir(folder);
  auto opened = open_install_folder(dir, roots);
  if (!opened) return failf("Failed to create folder: {}", opened.error());
  const int dir_fd = opened->get();
  const auto path = dir / "ivra-installation.json";
  const std::string text = marker_text(data);
  // Written beside the marker, flushed and renamed over it, so that the
  // marker is always whole and a link at its name is never written through.
  const std::string temp = temporary_name("ivra-installation.json");
  const auto write_temp = [&]() -> Result<void> {
    const int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, files::kFileMode);
    if (fd < 0) return fail(last_os_error());
    UniqueFd out(fd);
    files::detail::record_durable_step(files::DurableStep::CreateTemp, dir / temp);
    TRY(files::write_all(out.get(), text));
    files::detail::record_durable_step(files::DurableStep::Write, dir / temp);
    TRY(files::flush_fd(out.get()));
    if (::close(out.release()) != 0) return fail(last_os_error());
    struct stat st {};
    if (::fstatat(dir_fd, path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return fail(link_refusal(path));
    }
    if (::renameat(dir_fd, temp.c_str(), dir_fd, path.filename().c_str()) != 0) return fail(last_os_error());
    files::detail::record_durable_step(files::DurableStep::Rename, path);
    return files::flush_fd(dir_fd);
  };
  if (auto written = write_temp(); !written) {
    (void)::unlinkat(dir_fd, temp.c_str(), 0);
    return failf("Failed to write marker file: {}", written.error());
  }
  return path_text(path);
}

}  // namespace ivra::commands

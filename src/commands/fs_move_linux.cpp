#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/fault_seam.h"
#include "commands/fs_move.h"
#include "commands/own_folder.h"
#include "commands/package_files.h"

namespace ivra::commands {
namespace fs = std::filesystem;

namespace {

// A tree deeper than this is refused rather than walked; no add-on is.
constexpr int kMaxDepth = 64;

using files::DurableStep;

// The steps of one move: told to the test recorder, and each a kill point
// "move:<n>" of the crash tests.
class MoveSteps {
 public:
  void step(DurableStep kind, const fs::path& path) {
    files::detail::record_durable_step(kind, path);
    fault_point("move", ++count_);
  }

 private:
  uint64_t count_ = 0;
};

Result<UniqueFd> open_at(int dir, const std::string& name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return fail(last_os_error());
  }
}

std::string temporary_name(std::string_view final_name) {
  unsigned char random[kLeftoverHexDigits / 2] = {};
  (void)::getrandom(random, sizeof random, 0);
  std::string name = fmt::format("{}{}{}", kLeftoverStart, temporary_stem(final_name), kLeftoverMark);
  for (unsigned char byte : random) name += fmt::format("{:02x}", byte);
  return name + std::string(kLeftoverEnd);
}

Result<void> copy_bytes(int in, int out, const fs::path& out_path, MoveSteps& steps) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    TRY(files::write_all(out, std::string_view(buffer, static_cast<size_t>(got))));
    steps.step(DurableStep::Write, out_path);
  }
}

// Copies the entry `name` of the folder open at from_dir to the new entry
// to_name of the folder open at to_dir (whose path is to_path). A link is
// made again with the same text, a file and a folder are created new (never
// through something already there), and every file and folder made is
// flushed before this returns. `made` is set once the entry at to_dir
// exists, so that a failed copy takes away only what it made itself.
Result<void> copy_entry(int from_dir, const fs::path& from_path, const std::string& name, int to_dir,
                        const fs::path& to_path, const std::string& to_name, MoveSteps& steps, int depth,
                        bool* made = nullptr) {
  const auto mark_made = [made] {
    if (made) *made = true;
  };
  const fs::path from = from_path / name;
  const fs::path to = to_path / to_name;
  if (depth > kMaxDepth) return failf("{}: {}", path_text(from), os_error(ELOOP));
  struct stat st {};
  if (::fstatat(from_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
  const mode_t mode = st.st_mode & 07777;
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(from_dir, name.c_str(), target.data(), target.size());
    if (length < 0) return fail(last_os_error());
    if (static_cast<size_t>(length) >= target.size()) return fail("the link changed while it was copied");
    target.resize(static_cast<size_t>(length));
    if (::symlinkat(target.c_str(), to_dir, to_name.c_str()) != 0) return fail(last_os_error());
    mark_made();
    steps.step(DurableStep::CreateTemp, to);
    return {};
  }
  if (S_ISREG(st.st_mode)) {
    const auto in = TRY(open_at(from_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return fail(last_os_error());
    if (!S_ISREG(opened.st_mode)) return failf("{} is not a regular file", path_text(from));
    const auto out = TRY(open_at(to_dir, to_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    mark_made();
    steps.step(DurableStep::CreateTemp, to);
    TRY(copy_bytes(in.get(), out.get(), to, steps));
    if (::fchmod(out.get(), mode) != 0) return fail(last_os_error());
    const timespec times[2] = {opened.st_atim, opened.st_mtim};
    (void)::futimens(out.get(), times);
    return files::flush_fd(out.get());
  }
  if (!S_ISDIR(st.st_mode)) return failf("{} is not a file, folder or link", path_text(from));
  const auto in = TRY(open_at(from_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (::mkdirat(to_dir, to_name.c_str(), 0700) != 0) return fail(last_os_error());
  mark_made();
  steps.step(DurableStep::CreateTemp, to);
  const auto out = TRY(open_at(to_dir, to_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  for (const auto& child : TRY(files::names_at(in.get()))) {
    TRY(copy_entry(in.get(), from, child, out.get(), to, child, steps, depth + 1));
  }
  if (::fchmod(out.get(), mode) != 0) return fail(last_os_error());
  return files::flush_fd(out.get());
}

// Renames from to to inside the open folder dir, never over an entry that is
// there (EEXIST then).
Result<void> rename_no_replace(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(last_os_error());
  // A file system that cannot refuse by itself: the name is tested just
  // before the rename.
  struct stat st {};
  if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(os_error(EEXIST));
  if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) return fail(last_os_error());
  return {};
}

// Removes the entry name of the open folder dir with everything in it,
// through folder handles: a link is removed itself and never followed, and
// a folder swapped for a link meanwhile is removed as the link it now is.
Result<void> remove_entry(int dir, const fs::path& dir_path, const std::string& name, MoveSteps* steps, int depth) {
  const fs::path path = dir_path / name;
  if (depth > kMaxDepth) return failf("{}: {}", path_text(path), os_error(ELOOP));
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return failf("{}: {}", path_text(path), last_os_error());
  }
  bool folder = S_ISDIR(st.st_mode);
  if (folder) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOTDIR && errno != ELOOP && errno != ENOENT) {
      return failf("{}: {}", path_text(path), last_os_error());
    }
    folder = fd >= 0;
    if (folder) {
      const UniqueFd inner(fd);
      for (const auto& child : TRY_CTX(files::names_at(inner.get()), path_text(path) + ": ")) {
        TRY(remove_entry(inner.get(), path, child, steps, depth + 1));
      }
    }
  }
  if (::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
    return failf("{}: {}", path_text(path), last_os_error());
  }
  if (steps) steps->step(DurableStep::Remove, path);
  return {};
}

// Removes what an earlier, interrupted move to final_name left in dir.
// Whether anything was removed.
Result<bool> remove_move_temporaries(int dir, const fs::path& dir_path, const std::string& final_name) {
  bool removed = false;
  for (const auto& name : TRY(files::names_at(dir))) {
    if (!is_move_temporary_of(name, final_name)) continue;
    TRY_CTX(remove_tree_at(dir, name), path_text(dir_path / name) + ": ");
    removed = true;
  }
  return removed;
}

// What the entry is, links not followed; -1 when it is not there.
Result<mode_t> kind_of(int dir, const std::string& name) {
  if (dir < 0) return static_cast<mode_t>(-1);
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st.st_mode & S_IFMT;
  if (errno == ENOENT) return static_cast<mode_t>(-1);
  return fail(last_os_error());
}

Result<bool> same_bytes(int a, int b) {
  char left[1 << 16];
  char right[1 << 16];
  for (;;) {
    const ssize_t got = ::read(a, left, sizeof left);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    size_t have = 0;
    while (have < static_cast<size_t>(got)) {
      const ssize_t more = ::read(b, right + have, static_cast<size_t>(got) - have);
      if (more < 0 && errno == EINTR) continue;
      if (more < 0) return fail(last_os_error());
      if (more == 0) return false;
      have += static_cast<size_t>(more);
    }
    if (std::memcmp(left, right, have) != 0) return false;
    if (got == 0) {
      // Both must end here.
      char extra = 0;
      return ::read(b, &extra, 1) == 0;
    }
  }
}

// Whether everything of the entry part_name (in part_dir) is also in the
// entry whole_name (in whole_dir): the same kind, the same link text, the
// same bytes, and for a folder each of its entries so.
Result<bool> is_part_of(int part_dir, const std::string& part_name, int whole_dir, const std::string& whole_name,
                        int depth) {
  if (depth > kMaxDepth) return fail(os_error(ELOOP));
  struct stat part {};
  struct stat whole {};
  if (::fstatat(part_dir, part_name.c_str(), &part, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
  if (::fstatat(whole_dir, whole_name.c_str(), &whole, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail(last_os_error());
  }
  if ((part.st_mode & S_IFMT) != (whole.st_mode & S_IFMT)) return false;
  if (S_ISLNK(part.st_mode)) {
    char a[4096];
    char b[4096];
    const ssize_t la = ::readlinkat(part_dir, part_name.c_str(), a, sizeof a);
    const ssize_t lb = ::readlinkat(whole_dir, whole_name.c_str(), b, sizeof b);
    if (la < 0 || lb < 0) return fail(last_os_error());
    return la == lb && std::memcmp(a, b, static_cast<size_t>(la)) == 0;
  }
  if (S_ISREG(part.st_mode)) {
    if (part.st_size != whole.st_size) return false;
    const auto a = TRY(open_at(part_dir, part_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    const auto b = TRY(open_at(whole_dir, whole_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    return same_bytes(a.get(), b.get());
  }
  if (!S_ISDIR(part.st_mode)) return false;
  const auto a = TRY(open_at(part_dir, part_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  const auto b = TRY(open_at(whole_dir, whole_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  for (const auto& child : TRY(files::names_at(a.get()))) {
    if (!TRY(is_part_of(a.get(), child, b.get(), child, depth + 1))) return false;
  }
  return true;
}

// The folder of path opened without following a link at it; a folder that
// is not there gives an empty descriptor.
Result<UniqueFd> open_parent(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return UniqueFd(fd);
  if (errno == ENOENT) return UniqueFd();
  return failf("{}: {}", path_text(folder), last_os_error());
}

}  // namespace

Result<void> move_across_file_systems(int source_dir, const std::string& source_name, const fs::path& source_path,
                                      int dest_dir, const std::string& dest_name, const fs::path& dest_path) {
  const fs::path dest_folder = dest_path.parent_path();
  const fs::path source_folder = source_path.parent_path();
  struct stat there {};
  if (::fstatat(dest_dir, dest_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(there.st_mode)) return fail(ErrorKind::RefusedLink, "the destination is a link");
    // An earlier move of this entry that was cut short after its rename:
    // what is left of the source is a part of the destination, and taking
    // it away finishes that move.
    if (TRY(is_part_of(source_dir, source_name, dest_dir, dest_name, 0))) {
      if (auto removed = remove_entry(source_dir, source_folder, source_name, nullptr, 0); !removed) {
        return failf("the copy is in place but the source could not be removed: {}", removed.error());
      }
      return files::flush_fd(source_dir);
    }
    return fail(ErrorKind::Exists, "the destination already exists");
  }
  if (errno != ENOENT) return fail(last_os_error());
  // A copy cut short by an earlier run is never finished: it goes first.
  if (TRY(remove_move_temporaries(dest_dir, dest_folder, dest_name))) TRY(files::flush_fd(dest_dir));

  MoveSteps steps;
  const std::string temporary = temporary_name(dest_name);
  bool made = false;
  auto copied = copy_entry(source_dir, source_folder, source_name, dest_dir, dest_folder, temporary, steps, 0, &made);
  if (copied) copied = files::flush_fd(dest_dir);
  if (copied) {
    copied = rename_no_replace(dest_dir, temporary, dest_name);
    if (!copied && copied.error().kind == ErrorKind::Exists) {
      copied = fail(ErrorKind::Exists, "the destination already exists");
    }
  }
  if (!copied) {
    if (made) (void)remove_tree_at(dest_dir, temporary);
    return copied;
  }
  steps.step(DurableStep::Rename, dest_path);
  TRY(files::flush_fd(dest_dir));

  // The move is done; what follows only takes the source away.
  if (auto removed = remove_entry(source_dir, source_folder, source_name, &steps, 0); !removed) {
    return failf("the copy is in place but the source could not be removed: {}", removed.error());
  }
  (void)files::flush_fd(source_dir);
  return {};
}

Result<void> move_across_file_systems(const fs::path& source, int dest_dir, const fs::path& name, const fs::path& dest) {
  const fs::path source_folder = source.has_parent_path() ? source.parent_path() : fs::path(".");
  const auto from_dir = TRY(open_at(AT_FDCWD, source_folder.string(), O_RDONLY | O_DIRECTORY));
  return move_across_file_systems(from_dir.get(), source.filename().string(), source, dest_dir, name.string(), dest);
}

Result<InterruptedMove> finish_interrupted_move(int source_dir, const std::string& source_name,
                                                const fs::path& source_path, int dest_dir, const std::string& dest_name,
                                                const fs::path& dest_path) {
  const auto failed = [&](const auto& why) {
    return failf("Failed to finish the move of {} to {}: {}", path_text(source_path), path_text(dest_path), why);
  };
  if (dest_dir >= 0) {
    auto removed = remove_move_temporaries(dest_dir, dest_path.parent_path(), dest_name);
    if (!removed) return failed(removed.error());
    if (*removed) {
      if (auto flushed = files::flush_fd(dest_dir); !flushed) return failed(flushed.error());
    }
  }
  const auto dest_kind = kind_of(dest_dir, dest_name);
  if (!dest_kind) return failed(dest_kind.error());
  const auto source_kind = kind_of(source_dir, source_name);
  if (!source_kind) return failed(source_kind.error());
  const bool at_dest = *dest_kind != static_cast<mode_t>(-1);
  const bool at_source = *source_kind != static_cast<mode_t>(-1);
  if (!at_dest && !at_source) return failed("neither is there");
  if (!at_dest) return InterruptedMove::NotMoved;
  if (!at_source) return InterruptedMove::Moved;
  // Both are there: the source may only be what the removal left of it.
  const auto part = is_part_of(source_dir, source_name, dest_dir, dest_name, 0);
  if (!part) return failed(part.error());
  if (!*part) return failed("both are there and the source holds what the destination does not; nothing was removed");
  if (auto removed = remove_entry(source_dir, source_path.parent_path(), source_name, nullptr, 0); !removed) {
    return failed(removed.error());
  }
  if (auto flushed = files::flush_fd(source_dir); !flushed) return failed(flushed.error());
  return InterruptedMove::Moved;
}

Result<InterruptedMove> finish_interrupted_move(const fs::path& source, const fs::path& dest) {
  const auto failed = [&](const auto& why) {
    return failf("Failed to finish the move of {} to {}: {}", path_text(source), path_text(dest), why);
  };
  auto source_dir = open_parent(source);
  if (!source_dir) return failed(source_dir.error());
  auto dest_dir = open_parent(dest);
  if (!dest_dir) return failed(dest_dir.error());
  return finish_interrupted_move(source_dir->get(), source.filename().string(), source, dest_dir->get(),
                                 dest.filename().string(), dest);
}

}  // namespace ivra::commands

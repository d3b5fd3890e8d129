#include "commands/fs_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/backups.h"
#include "commands/data_dirs.h"
#include "commands/download_digests.h"
#include "commands/fs_move.h"
#include "commands/install_roots.h"
#include "commands/manifest.h"
#include "commands/own_folder.h"
#include "commands/package_files.h"
#include "commands/resolve_folders.h"

namespace ivra::commands {
namespace fs = std::filesystem;

void to_json(OrderedJson& out, const DirectoryEntry& entry) { write_json_record(out, entry); }

void to_json(OrderedJson& out, const WritePermissionResult& result) { write_json_record(out, result); }

namespace {

// Metadata with links followed; nullopt when it cannot be read.
std::optional<struct stat> stat_following(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool has_parent_component(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Whether inner begins with every component of outer.
bool starts_with_components(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last part of a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The absolute path with "." parts and a trailing separator dropped.
fs::path absolute_normal(const fs::path& path, std::error_code& ec) {
  fs::path out = fs::absolute(path, ec).lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

// The path with every link in its folders resolved; the last part itself is
// kept as it is, so a link there stays the link.
std::optional<fs::path> canonical_parent_form(const fs::path& path) {
  std::error_code ec;
  const fs::path normal = absolute_normal(path, ec);
  if (ec) return std::nullopt;
  if (normal == normal.root_path()) return normal;
  const fs::path parent = fs::weakly_canonical(normal.parent_path(), ec);
  if (ec) return std::nullopt;
  return parent / normal.filename();
}

// The path with every link resolved, also a link at its end that points to
// nothing yet (which writing through it would create).
std::optional<fs::path> canonical_form(const fs::path& path) {
  std::error_code ec;
  fs::path current = absolute_normal(path, ec);
  if (ec) return std::nullopt;
  constexpr int kMaxLinks = 40;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    const fs::path resolved = fs::weakly_canonical(current, ec);
    if (ec) return std::nullopt;
    struct stat st {};
    if (::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return resolved;
    const fs::path target = fs::read_symlink(resolved, ec);
    if (ec) return std::nullopt;
    current = (target.is_absolute() ? target : resolved.parent_path() / target).lexically_normal();
  }
  return std::nullopt;
}

// The names in a folder, "." and ".." left out. The prefixes go before the
// system's text when the folder cannot be opened or an entry cannot be read.
Result<std::vector<std::string>> entry_names(const std::string& path, std::string_view open_error,
                                             std::string_view entry_error) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return fail(in_context(open_error, last_os_error()));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(dir.get());
    if (found == nullptr) {
      if (errno != 0) return fail(in_context(entry_error, last_os_error()));
      return names;
    }
    const std::string_view name = found->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// An entry of a folder inside a scope, with that folder held open; the
// folder is empty when one on the way is missing.
struct HeldEntry {
  UniqueFd dir;
  std::string name;
};

std::optional<fs::path> written_base(const std::string& text) {
  if (text.empty() || !fs::path(text).is_absolute()) return std::nullopt;
  std::error_code ec;
  return absolute_normal(text, ec);
}

// Opens the folder that holds path, walking down from the handle of the
// deepest root or own folder of the scope that holds it; no link below that
// folder is followed. The path is taken as written when it lies inside one
// as written, else with the links of its folders resolved (a root reached
// through a link). With make_parents the missing folders below the root are
// made.
Result<HeldEntry> hold_in_scope(const std::string& path, const PathScope& scope, bool make_parents) {
  const fs::path resolved = TRY(resolve_inside_scope(path, scope));
  std::error_code ec;
  const fs::path given = absolute_normal(path, ec);
  struct Base {
    fs::path path;
    bool root = false;
  };
  std::optional<Base> best;
  const auto pick = [&](const fs::path& target, auto&& base_of) {
    const auto consider = [&](const std::string& text, bool root) {
      const auto base = base_of(text);
      if (!base || *base == base->root_path() || target == *base || !lies_inside(target, *base)) return;
      if (!best || std::distance(base->begin(), base->end()) > std::distance(best->path.begin(), best->path.end())) {
        best = Base{*base, root};
      }
    };
    for (const auto& root : scope.roots) consider(root, true);
    for (const auto& own : scope.own_folders) consider(own, false);
  };
  fs::path wanted = given;
  if (!ec && !has_parent_component(path)) pick(given, written_base);
  if (!best) {
    wanted = resolved;
    pick(resolved, files::resolved_path);
  }
  if (!best) return failf(ErrorKind::NotARoot, "{} is not inside an install folder", path);
  const fs::path folder = wanted.parent_path();
  HeldEntry held{UniqueFd(), wanted.filename().string()};
  if (best->root) {
    held.dir = TRY(open_install_folder(folder, std::vector<std::string>{path_text(best->path)}, make_parents));
  } else if (auto base = TRY(open_own_folder(best->path, make_parents))) {
    held.dir = TRY(open_folders_below(std::move(base), best->path, folder.lexically_relative(best->path), make_parents));
  }
  return held;
}

// The manifest store's own files, which only the store itself writes.
bool is_manifest_store_entry(const HeldEntry& held, const PathScope& scope) {
  if (scope.manifest.empty() || !held.dir) return false;
  const fs::path manifest(scope.manifest);
  if (!held.name.starts_with(manifest.filename().string())) return false;
  struct stat folder {};
  struct stat store {};
  return ::fstat(held.dir.get(), &folder) == 0 && ::stat(manifest.parent_path().c_str(), &store) == 0 &&
         folder.st_dev == store.st_dev && folder.st_ino == store.st_ino;
}

}  // namespace

bool path_exists(const std::string& path) { return stat_following(path).has_value(); }

std::vector<std::string> existing_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> found;
  for (const auto& path : paths)
    if (path_exists(path)) found.push_back(path);
  return found;
}

bool folder_exists(const std::string& path) {
  const auto st = stat_following(path);
  return st && S_ISDIR(st->st_mode);
}

Result<void> create_folder(const std::string& path, const std::optional<std::vector<std::string>>& roots) {
  TRY_CTX(open_install_folder(path, roots), "Failed to create folder: ");
  return {};
}

Result<PathScope> command_path_scope(std::string_view identifier) {
  PathScope scope;
  scope.roots = TRY(manifest_install_roots(identifier));
  scope.own_folders = {path_text(get_app_data_dir(identifier)), path_text(get_downloads_dir(identifier)),
                       path_text(get_temp_dir(identifier)), path_text(managed_base_folder(identifier))};
  scope.manifest = path_text(manifest_path(identifier));
  return scope;
}

Result<fs::path> resolve_inside_scope(const std::string& path, const PathScope& scope) {
  auto inside = resolve_inside_install_root(path, scope.roots);
  if (inside) return inside;
  if (auto own = resolve_inside_install_root(path, scope.own_folders)) return own;
  return inside;
}

Result<void> delete_file(const std::string& path, const PathScope& scope) {
  const auto st = stat_following(path);
  if (!st) return {};
  if (!S_ISREG(st->st_mode)) return failf("Path is not a file: {}", path);
  auto held = hold_in_scope(path, scope, false);
  if (!held) return failf("Failed to delete file {}: {}", path, held.error());
  if (is_manifest_store_entry(*held, scope)) {
    return failf("Failed to delete file {}: the program's manifest store is not removed this way", path);
  }
  if (!held->dir) return {};
  const auto kind = kind_at(held->dir.get(), held->name);
  if (!kind) return failf("Failed to delete file {}: {}", path, kind.error());
  if (*kind == EntryKind::Missing) return {};
  if (*kind == EntryKind::Folder) return failf("Path is not a file: {}", path);
  // unlinkat removes a link itself, never what it points to.
  if (::unlinkat(held->dir.get(), held->name.c_str(), 0) != 0) {
    if (errno == ENOENT) return {};
    return failf("Failed to delete file {}: {}", path, last_os_error());
  }
  // An undone install or an update's dropped file must stay gone after a
  // power cut, or the next start finds files that no record names.
  if (auto flushed = files::flush_fd(held->dir.get()); !flushed) {
    return failf("Failed to delete file {}: {}", path, flushed.error());
  }
  return {};
}

Result<void> rename_file(const std::string& source, const std::string& dest, const PathScope& scope) {
  if (!path_exists(source)) return failf(ErrorKind::NotFound, "Source path does not exist: {}", source);
  const auto refused = [&](const auto& why) { return failf("Failed to rename/move {} -> {}: {}", source, dest, why); };
  const auto from = resolve_inside_scope(source, scope);
  if (!from) return refused(from.error());
  const auto to = resolve_inside_scope(dest, scope);
  if (!to) return refused(to.error());
  auto held_source = hold_in_scope(source, scope, false);
  if (!held_source) return refused(held_source.error());
  if (!held_source->dir) return failf(ErrorKind::NotFound, "Source path does not exist: {}", source);
  // The folders on the way to the destination are walked as the copies walk
  // theirs: no link there is ever followed, and inside an install root only
  // the folders below the root are made.
  auto held_dest = hold_in_scope(dest, scope, true);
  if (!held_dest) return failf("Failed to create destination parent directory: {}", held_dest.error());
  if (is_manifest_store_entry(*held_source, scope) || is_manifest_store_entry(*held_dest, scope)) {
    return refused("the program's manifest store is not moved this way");
  }
  const int from_dir = held_source->dir.get();
  const int to_dir = held_dest->dir.get();
  const char* from_name = held_source->name.c_str();
  const char* to_name = held_dest->name.c_str();
  // A download verified under its running name keeps its digest under the
  // name it moves to.
  UniqueFd moved;
  std::optional<std::string> digest;
  if (const int fd = ::openat(from_dir, from_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
    moved = UniqueFd(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) digest = remembered_digest(source, fd);
  }
  if (::renameat(from_dir, from_name, to_dir, to_name) != 0) {
    if (errno == ENOENT && kind_at(from_dir, held_source->name).value_or(EntryKind::Missing) == EntryKind::Missing) {
      return failf(ErrorKind::NotFound, "Source path does not exist: {}", source);
    }
    if (errno != EXDEV) return refused(last_os_error());
    if (auto across = move_across_file_systems(*from, to_dir, to_name, *to); !across) {
      return refused(across.error());
    }
    // A copy is a new file: what was remembered of the old one is not its.
    if (digest) forget_digest(source);
    return {};
  }
  if (digest) {
    forget_digest(source);
    remember_digest(dest, moved.get(), std::move(*digest));
  }
  return {};
}

Result<std::vector<DirectoryEntry>> read_directory(const std::string& path) {
  if (!folder_exists(path)) return failf(ErrorKind::NotFound, "Not a directory: {}", path);
  const auto names = TRY(entry_names(path, "Failed to read directory: ", "Failed to read entry: "));
  std::vector<DirectoryEntry> entries;
  for (const auto& name : names) {
    const fs::path full = fs::path(path) / name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return failf("Failed to read metadata: {}", last_os_error());
    struct stat again {};
    const bool is_symlink = ::lstat(full.c_str(), &again) == 0 && S_ISLNK(again.st_mode);
    entries.push_back({.name = lossy_utf8(name),
                       .path = path_text(full),
                       .is_dir = S_ISDIR(st.st_mode),
                       .is_symlink = is_symlink,
                       .size = static_cast<std::uint64_t>(st.st_size)});
  }
  // Folders first, then by name byte for byte.
  std::stable_sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return entries;
}

Result<bool> remove_dir_if_empty(const std::string& path, const PathScope& scope) {
  const auto st = stat_following(path);
  if (!st) return false;
  if (!S_ISDIR(st->st_mode)) return failf("Path is not a directory: {}", path);
  auto held = hold_in_scope(path, scope, false);
  if (!held) return failf("Failed to remove empty dir: {}", held.error());
  if (!held->dir) return false;
  auto folder = open_folder_at(held->dir.get(), held->name);
  if (!folder) return failf("Failed to read dir: {}", folder.error());
  if (!*folder) return false;
  // Any entry at all, hidden ones too, keeps the folder.
  if (!TRY_CTX(names_at(folder->get()), "Failed to read dir: ").empty()) return false;
  if (::unlinkat(held->dir.get(), held->name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT) return false;
    return failf("Failed to remove empty dir: {}", last_os_error());
  }
  // The folder is gone for good only once the folder that held it is flushed.
  TRY_CTX(files::flush_dir(fs::path(path).parent_path()), "Failed to remove empty dir: ");
  return true;
}

Result<void> remove_dir_recursive(const std::string& path, const std::string& ivra_managed_root,
                                  const std::vector<std::string>& roots) {
  // Both sides are compared with the links in their folders resolved, so a
  // link inside the root cannot lead the removal outside it.
  const auto target = canonical_parent_form(path);
  const auto root = canonical_form(ivra_managed_root);
  if (has_parent_component(path) || !target || !root || !starts_with_components(*target, *root)) {
    return failf(ErrorKind::NotARoot, "Refusing to delete: {} is not inside IVRA-managed root {}", path,
                 ivra_managed_root);
  }
  if (*target == *root) return fail(ErrorKind::Refused, "Refusing to delete IVRA-managed root");
  // Whatever root the page names, only what lies inside an install root of
  // the manifest is ever removed.
  if (!resolve_inside_install_root(path, roots)) {
    return failf(ErrorKind::NotARoot, "Refusing to delete: {} is not inside IVRA-managed root {}", path,
                 ivra_managed_root);
  }
  if (!path_exists(path)) return {};
  auto held = hold_in_scope(path, PathScope{.roots = roots, .own_folders = {}}, false);
  if (!held) return failf("Failed to remove dir: {}", held.error());
  if (!held->dir) return {};
  // The tree is removed through the handles of its folders; a link is
  // removed itself and never descended through.
  if (auto removed = remove_tree_at(held->dir.get(), held->name); !removed) {
    return failf("Failed to remove dir: {}", removed.error());
  }
  return {};
}

Result<void> write_report(const std::string& path, std::string_view content) {
  const auto refuse = [] { return fail(ErrorKind::Refused, "Refusing to write report outside user home directory"); };
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0' || !fs::path(path).is_absolute() || has_parent_component(path)) {
    return refuse();
  }
  // The report goes where the path really leads, links resolved, and only if
  // that is inside the real home folder.
  const auto target = canonical_form(path);
  const auto home_folder = canonical_form(home);
  if (!target || !home_folder || !starts_with_components(*target, *home_folder)) return refuse();
  int fd = -1;
  do {
    fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, files::kFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failf("Failed to write report: {}", last_os_error());
  UniqueFd file(fd);
  TRY_CTX(files::write_all(file.get(), content), "Failed to write report: ");
  if (::close(file.release()) != 0) return failf("Failed to write report: {}", last_os_error());
  return {};
}

WritePermissionResult test_write_permission(const std::string& path) {
  const auto st = stat_following(path);
  if (!st) return {"missing", "Folder does not exist"};
  if (!S_ISDIR(st->st_mode)) return {"missing", "Path is not a directory"};
  const fs::path probe = fs::path(path) / kWriteTestFileName;
  // The probe is created exclusively and never through a link. A probe left
  // behind earlier (or a link of that name) is removed first; unlink removes a
  // link itself.
  struct stat existing {};
  if (::lstat(probe.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) ::unlink(probe.c_str());
  auto written = files::write_file_exclusive(probe, "test");
  if (!written) return {"no_write_permission", "Cannot write to folder: " + written.error().message};
  ::unlink(probe.c_str());
  return {"writable", "Folder is writable"};
}

Result<std::string> calculate_sha256(const std::string& path) {
  int fd = -1;
  // Opened without waiting, so that a FIFO or a device there is refused at
  // once instead of holding the program.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failf("Failed to open file: {}", last_os_error());
  UniqueFd file(fd);
  if (struct stat st {}; ::fstat(file.get(), &st) != 0) {
    return failf("Failed to open file: {}", last_os_error());
  } else if (S_ISDIR(st.st_mode)) {
    return failf("Failed to read file: {}", os_error(EISDIR));
  } else if (!S_ISREG(st.st_mode)) {
    return failf("Failed to open file: {} is not a regular file", path);
  }
  if (const int flags = ::fcntl(file.get(), F_GETFL); flags >= 0) (void)::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  // A download hashed while it was written, and unchanged since, is not read
  // again.
  if (auto known = remembered_digest(path, file.get())) return std::move(*known);
  struct stat before {};
  const bool stamped = ::fstat(file.get(), &before) == 0;
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("Failed to start SHA-256 digest");
  // Each block is copied out of the page cache and then read by the digest:
  // a block that stays in the core's own cache is read back from there, where
  // a larger one would be fetched from memory a second time. The file itself
  // is never held in memory.
  constexpr size_t kBlockSize = 128 << 10;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.get(), kBlockSize);
    if (n == 0) break;
    if (n < 0) return failf("Failed to read file: {}", last_os_error());
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n)) != 1) return fail("Failed to update SHA-256 digest");
  }
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return fail("Failed to finish SHA-256 digest");
  }
  auto hex = to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  struct stat after {};
  if (stamped && ::fstat(file.get(), &after) == 0 && after.st_size == before.st_size &&
      after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec) {
    remember_digest(path, file.get(), hex);
  }
  return hex;
}

Result<std::string> decode_base64_strict(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  const size_t n = text.size();
  size_t padding = 0;
  if (n >= 1 && text[n - 1] == '=') padding = 1;
  if (padding == 1 && n >= 2 && text[n - 2] == '=') padding = 2;
  for (size_t i = 0; i + padding < n; ++i) {
    if (value(text[i]) >= 0) continue;
    if (text[i] == '=') return failf("invalid padding at offset {}", i);
    return failf("invalid symbol {} at offset {}", static_cast<unsigned>(static_cast<unsigned char>(text[i])), i);
  }
  if (n % 4 != 0) return failf("invalid length {}: padded Base64 comes in groups of four symbols", n);

  std::string out;
  out.reserve(n / 4 * 3);
  for (size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    const int a = value(text[i]);
    const int b = value(text[i + 1]);
    const int c = last && padding == 2 ? 0 : value(text[i + 2]);
    const int d = last && padding >= 1 ? 0 : value(text[i + 3]);
    // The symbol before the padding must not carry bits that fall off.
    if (last && padding == 2 && (b & 0x0f) != 0) return failf("invalid last symbol {} at offset {}", text[i + 1], i + 1);
    if (last && padding == 1 && (c & 0x03) != 0) return failf("invalid last symbol {} at offset {}", text[i + 2], i + 2);
    const unsigned bits = (static_cast<unsigned>(a) << 18) | (static_cast<unsigned>(b) << 12) |
                          (static_cast<unsigned>(c) << 6) | static_cast<unsigned>(d);
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (!(last && padding == 2)) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (!(last && padding >= 1)) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

Result<std::string> save_drag_preview(std::string_view identifier, std::string_view data_url) {
  const size_t comma = data_url.find(',');
  if (comma == std::string_view::npos) return fail("Invalid data URL");
  std::string_view encoded = data_url.substr(comma + 1);
  encoded = encoded.substr(0, encoded.find(','));
  const std::string picture = TRY_CTX(decode_base64_strict(encoded), "Failed to decode base64: ");
  const fs::path target = get_temp_dir(identifier) / "drag-preview.png";
  TRY_CTX(files::write_file(target, picture), "Failed to write preview: ");
  return path_text(target);
}

}  // namespace ivra::commands

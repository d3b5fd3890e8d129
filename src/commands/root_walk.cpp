#include "commands/root_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/error.h"
#include "base/text.h"

namespace ivra::commands {

void to_json(OrderedJson& out, const WalkedFile& file) { write_json_record(out, file); }
void to_json(OrderedJson& out, const UnreadFolder& folder) { write_json_record(out, folder); }
void to_json(OrderedJson& out, const RootWalk& walk) { write_json_record(out, walk); }
void to_json(OrderedJson& out, const ManagedFile& file) { write_json_record(out, file); }
void to_json(OrderedJson& out, const InstallRootsWalk& walk) { write_json_record(out, walk); }

namespace {

constexpr std::string_view kManagerFolderPrefix = "ivraworks_";

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string trim_trailing_separators(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  return std::string(path);
}

// Whether `path` equals `folder` or lies below it, with either separator.
bool is_at_or_inside(std::string_view path, std::string_view folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  return path.size() == folder.size() || is_separator(path[folder.size()]);
}

// A path with a component that begins "ivraworks_" is one of the manager's own
// folders; both separators split, as the page splits paths.
bool has_manager_component(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (path.substr(start, end - start).starts_with(kManagerFolderPrefix)) return true;
    start = end + 1;
  }
  return false;
}

// The lower-case text after the last dot of the name's last component.
std::string extension_of(std::string_view name) {
  const size_t sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Listed {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  // A regular file: a FIFO, socket or device is never one of Resolve's files.
  bool is_file = false;
  std::uint64_t size = 0;
};

// Opens a folder: the root as given (a link to a folder is followed, as
// read_directory follows one), anything below it never through a link.
DirHandle open_folder(int parent_fd, const std::string& name_or_path) {
  int fd = -1;
  do {
    fd = parent_fd < 0 ? ::open(name_or_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : ::openat(parent_fd, name_or_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return DirHandle(dir);
}

void log_left_out(const std::string& path) {
  std::fprintf(stderr, "[scanInstallRoots] Left out %s: its name is not valid UTF-8\n", lossy_utf8(path).c_str());
}

class Walker {
 public:
  Walker(const RootWalkRequest& request, const FolderListedHook& hook) : request_(request), hook_(hook) {}

  bool wanted(std::string_view name) const {
    const std::string ext = extension_of(name);
    return std::find(request_.extensions.begin(), request_.extensions.end(), ext) != request_.extensions.end();
  }

  // Lists a folder, sorted as read_directory sorts (folders first, then by
  // name byte for byte), with the sizes of the files `wanted` asks for. Any
  // entry that cannot be read fails the whole folder, as it fails a listing.
  Result<std::vector<Listed>> list(DIR* dir, const std::string& path) {
    std::vector<Listed> entries;
    const int fd = ::dirfd(dir);
    for (;;) {
      errno = 0;
      const dirent* found = ::readdir(dir);
      if (found == nullptr) {
        if (errno != 0) return fail("Failed to read entry: " + last_os_error());
        break;
      }
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      Listed entry{.name = std::string(name)};
      unsigned char type = found->d_type;
      if (!is_valid_utf8(name)) {
        log_left_out(path + "/" + entry.name);
        continue;
      }
      const bool needs_size = type == DT_REG && wanted(name);
      if (type == DT_UNKNOWN || needs_size) {
        struct stat st {};
        if (::fstatat(fd, found->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return fail("Failed to read metadata: " + last_os_error());
        }
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISLNK(st.st_mode) ? DT_LNK
               : S_ISREG(st.st_mode) ? DT_REG
                                     : DT_UNKNOWN;
        entry.size = static_cast<std::uint64_t>(st.st_size);
      }
      entry.is_dir = type == DT_DIR;
      entry.is_symlink = type == DT_LNK;
      entry.is_file = type == DT_REG;
      entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
      if (a.is_dir != b.is_dir) return a.is_dir;
      return a.name < b.name;
    });
    if (hook_) hook_(path);
    return entries;
  }

  RootWalk walk_root(const std::string& given) {
    RootWalk out;
    out.root = given;
    const std::string root = trim_trailing_separators(given);
    excluded_.clear();
    for (const auto& other : request_.excluded) {
      std::string trimmed = trim_trailing_separators(other);
      if (!trimmed.empty() && trimmed != root) excluded_.push_back(std::move(trimmed));
    }
    // The root's own components decide once whether it is a manager folder.
    walk(out, -1, root, root, 0);
    return out;
  }

  std::vector<ManagedFile> walk_managed(std::vector<UnreadFolder>& unreadable) {
    std::vector<ManagedFile> out;
    const std::string base = trim_trailing_separators(request_.managed_base);
    if (base.empty()) return out;
    DirHandle dir = open_folder(-1, base);
    if (!dir) {
      // No manager folder yet is no failure.
      if (errno != ENOENT && errno != ENOTDIR) unreadable.push_back({base, "Failed to read directory: " + last_os_error()});
      return out;
    }
    auto listing = list(dir.get(), base);
    if (!listing) {
      unreadable.push_back({base, listing.error()});
      return out;
    }
    for (const auto& sub : *listing) {
      if (!sub.is_dir || sub.is_symlink || sub.name.starts_with('.')) continue;
      const std::string sub_path = base + "/" + sub.name;
      DirHandle sub_dir = open_folder(::dirfd(dir.get()), sub.name);
      auto files = sub_dir ? list(sub_dir.get(), sub_path) : Result<std::vector<Listed>>(fail("Failed to read directory: " + last_os_error()));
      if (!files) {
        unreadable.push_back({sub_path, files.error()});
        continue;
      }
      for (const auto& file : *files) {
        if (!file.is_file || !wanted(file.name)) continue;
        out.push_back({sub.name, {file.name, sub_path + "/" + file.name, file.size}});
      }
    }
    return out;
  }

 private:
  bool enters(const std::string& folder) const {
    if (has_manager_component(folder)) return false;
    return std::none_of(excluded_.begin(), excluded_.end(), [&](const std::string& ex) { return is_at_or_inside(folder, ex); });
  }

  void walk(RootWalk& out, int parent_fd, const std::string& open_name, const std::string& path, int depth) {
    if (depth > kRootWalkMaxDepth) {
      out.tooDeep.push_back(path);
      return;
    }
    if (!enters(path)) return;
    DirHandle dir = open_folder(parent_fd, open_name.empty() ? std::string("/") : open_name);
    if (!dir) {
      out.unreadable.push_back({path.empty() ? std::string("/") : path, "Failed to read directory: " + last_os_error()});
      return;
    }
    auto listing = list(dir.get(), path);
    if (!listing) {
      out.unreadable.push_back({path, listing.error()});
      return;
    }
    for (const auto& entry : *listing) {
      if (entry.is_symlink) continue;
      const std::string child = path + "/" + entry.name;
      if (entry.is_dir) {
        // Hidden folders (a staging folder, a version-control folder) are
        // never Resolve's; they are not entered.
        if (!entry.name.starts_with('.')) walk(out, ::dirfd(dir.get()), entry.name, child, depth + 1);
        continue;
      }
      if (!entry.is_file) continue;
      ++out.filesScanned;
      if (wanted(entry.name)) out.files.push_back({entry.name, child, entry.size});
    }
  }

  const RootWalkRequest& request_;
  const FolderListedHook& hook_;
  std::vector<std::string> excluded_;
};

const std::string& path_of(const WalkedFile& file) { return file.path; }
const std::string& path_of(const ManagedFile& file) { return file.file.path; }
std::uint64_t size_of(const WalkedFile& file) { return file.size; }
std::uint64_t size_of(const ManagedFile& file) { return file.file.size; }

// How the list `now` differs from `before`, both in walk order and keyed by
// path: the entries of `now` that are new or changed, each with its place in
// `now`, and the paths of the entries of `before` that are gone or changed.
// A path's record depends only on the path and the size, so an entry with
// both unchanged needs nothing told.
template <typename Entry>
void tell_changes(const std::vector<Entry>& before, const std::vector<Entry>& now, std::vector<Entry>& told,
                  std::vector<std::uint64_t>& at, std::vector<std::string>& removed) {
  // The earlier entry of each path, or null once the same entry was seen again.
  std::unordered_map<std::string_view, const Entry*> earlier;
  earlier.reserve(before.size());
  for (const auto& entry : before) earlier.emplace(path_of(entry), &entry);
  for (size_t i = 0; i < now.size(); ++i) {
    const auto seen = earlier.find(path_of(now[i]));
    if (seen != earlier.end() && seen->second != nullptr && size_of(*seen->second) == size_of(now[i])) {
      seen->second = nullptr;
      continue;
    }
    told.push_back(now[i]);
    at.push_back(i);
  }
  for (const auto& entry : before) {
    if (earlier.at(path_of(entry)) != nullptr) removed.push_back(path_of(entry));
  }
}

// `now` told against `before`, which answered the same request.
InstallRootsWalk changes_between(const InstallRootsWalk& before, const InstallRootsWalk& now) {
  InstallRootsWalk out;
  for (size_t i = 0; i < now.roots.size(); ++i) {
    const RootWalk& walked = now.roots[i];
    RootWalk told{.root = walked.root,
                  .filesScanned = walked.filesScanned,
                  .tooDeep = walked.tooDeep,
                  .unreadable = walked.unreadable};
    tell_changes(before.roots[i].files, walked.files, told.files, told.at, told.removed);
    out.roots.push_back(std::move(told));
  }
  tell_changes(before.managed, now.managed, out.managed, out.managedAt, out.managedRemoved);
  out.managedUnreadable = now.managedUnreadable;
  return out;
}

bool tells_no_change(const InstallRootsWalk& told) {
  return told.managed.empty() && told.managedRemoved.empty() &&
         std::all_of(told.roots.begin(), told.roots.end(),
                     [](const RootWalk& root) { return root.files.empty() && root.removed.empty(); });
}

bool same_request(const RootWalkRequest& a, const RootWalkRequest& b) {
  return a.roots == b.roots && a.excluded == b.excluded && a.extensions == b.extensions && a.managed_base == b.managed_base;
}

}  // namespace

InstallRootsWalk walk_install_roots(const RootWalkRequest& request, const FolderListedHook& after_listing) {
  InstallRootsWalk out;
  Walker walker(request, after_listing);
  std::map<std::string, size_t> walked;
  for (const auto& root : request.roots) {
    if (const auto seen = walked.find(root); seen != walked.end()) {
      out.roots.push_back(out.roots[seen->second]);
      continue;
    }
    walked.emplace(root, out.roots.size());
    out.roots.push_back(walker.walk_root(root));
  }
  out.managed = walker.walk_managed(out.managedUnreadable);
  return out;
}

RootWalkMemory::RootWalkMemory() {
  // Tokens of one process never name another's answers.
  std::random_device random;
  prefix_ = fmt::format("{:08x}{:08x}-", random(), random());
}

InstallRootsWalk RootWalkMemory::answer(const RootWalkRequest& request, const FolderListedHook& after_listing) {
  InstallRootsWalk whole = walk_install_roots(request, after_listing);
  RootWalkRequest asked = request;
  asked.since.clear();
  std::lock_guard lock(mutex_);
  const auto earlier = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) {
    return !request.since.empty() && kept.token == request.since && same_request(kept.request, asked);
  });
  const auto keep = [&](InstallRootsWalk walk) {
    const std::string token = prefix_ + std::to_string(++next_);
    kept_.push_back({token, std::move(asked), std::move(walk)});
    while (kept_.size() > kKept) kept_.pop_front();
    return token;
  };
  if (earlier == kept_.end()) {
    whole.token = keep(whole);
    return whole;
  }
  InstallRootsWalk told = changes_between(earlier->walk, whole);
  told.since = request.since;
  if (tells_no_change(told)) {
    // The earlier answer stands; it becomes the most recent one kept.
    Kept same = std::move(*earlier);
    kept_.erase(earlier);
    told.token = same.token;
    kept_.push_back(std::move(same));
    return told;
  }
  told.token = keep(std::move(whole));
  return told;
}

RootWalkMemory& root_walk_memory() {
  static RootWalkMemory memory;
  return memory;
}

}  // namespace ivra::commands

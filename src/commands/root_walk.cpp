#include "commands/root_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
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

// The answer as JSON, the same members in the same order as the described
// records give, built with its texts moved rather than copied: an answer can
// hold tens of thousands of files.
class MovedJson {
 public:
  explicit MovedJson(size_t members) : value_(OrderedJson::object()) { object().reserve(members); }

  MovedJson& add(const char* key, OrderedJson value) {
    // The keys are this file's own and distinct: no search for an equal one.
    object().emplace_back(key, std::move(value));
    return *this;
  }

  OrderedJson take() { return std::move(value_); }

 private:
  OrderedJson::object_t& object() { return value_.get_ref<OrderedJson::object_t&>(); }
  OrderedJson value_;
};

template <typename T, typename Make>
OrderedJson moved_array(std::vector<T>& items, Make make) {
  OrderedJson out = OrderedJson::array();
  auto& array = out.get_ref<OrderedJson::array_t&>();
  array.reserve(items.size());
  for (auto& item : items) array.push_back(make(item));
  return out;
}

OrderedJson moved_texts(std::vector<std::string>& texts) {
  return moved_array(texts, [](std::string& text) { return OrderedJson(std::move(text)); });
}

OrderedJson moved_file(WalkedFile& file) {
  return MovedJson(3).add("name", std::move(file.name)).add("path", std::move(file.path)).add("size", file.size).take();
}

OrderedJson moved_unread(UnreadFolder& folder) {
  return MovedJson(3)
      .add("path", std::move(folder.path))
      .add("error", std::move(folder.error))
      .add("kind", folder.kind)
      .take();
}

OrderedJson moved_root(RootWalk& walk) {
  return MovedJson(7)
      .add("root", std::move(walk.root))
      .add("filesScanned", walk.filesScanned)
      .add("files", moved_array(walk.files, moved_file))
      .add("at", OrderedJson(walk.at))
      .add("removed", moved_texts(walk.removed))
      .add("tooDeep", moved_texts(walk.tooDeep))
      .add("unreadable", moved_array(walk.unreadable, moved_unread))
      .take();
}

OrderedJson moved_managed(ManagedFile& file) {
  return MovedJson(2).add("folder", std::move(file.folder)).add("file", moved_file(file.file)).take();
}

}  // namespace

void to_json(OrderedJson& out, InstallRootsWalk&& walk) {
  out = MovedJson(7)
            .add("token", std::move(walk.token))
            .add("since", std::move(walk.since))
            .add("roots", moved_array(walk.roots, moved_root))
            .add("managed", moved_array(walk.managed, moved_managed))
            .add("managedAt", OrderedJson(walk.managedAt))
            .add("managedRemoved", moved_texts(walk.managedRemoved))
            .add("managedUnreadable", moved_array(walk.managedUnreadable, moved_unread))
            .take();
}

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

// Whether the name's last extension, lower-cased, is one of `extensions`
// (lower-case, without the dot). Extensions are short; a longer one is never
// asked for, so nothing is allocated per name.
bool has_extension(std::string_view name, const std::vector<std::string>& extensions) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  char lower[16];
  if (ext.size() > sizeof lower) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    const char c = ext[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view folded(lower, ext.size());
  return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& e) { return e == folded; });
}

// The type and size of an entry of the folder `fd`, never through a link.
bool type_and_size(int fd, const char* name, unsigned char& type, std::uint64_t& size) {
#ifdef STATX_TYPE
  // Only these two are asked for.
  struct statx st {};
  if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE, &st) != 0) return false;
  const auto mode = st.stx_mode;
  size = st.stx_size;
#else
  struct stat st {};
  if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const auto mode = st.st_mode;
  size = static_cast<std::uint64_t>(st.st_size);
#endif
  type = S_ISDIR(mode) ? DT_DIR : S_ISREG(mode) ? DT_REG : DT_UNKNOWN;
  return true;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Listed {
  std::string name;
  std::uint64_t size = 0;
};

// A folder's entries as the walk needs them: the folders it may enter (no
// link, no hidden folder) and the matching regular files, each sorted by
// name byte for byte, and how many regular files it holds. A FIFO, socket or
// device is never one of Resolve's files.
struct Listing {
  std::vector<Listed> folders;
  std::vector<Listed> files;
  std::uint64_t regular = 0;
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
  std::fprintf(stderr, "[scanInstallRoots] Left out %s: its name is not valid UTF-8\n", escape_controls(lossy_utf8(path)).c_str());
}

// At most this many threads walk one root's folders; the root's sub-folders
// are shared out among them and their answers put together in walk order.
constexpr unsigned kMostWalkThreads = 4;

unsigned walk_threads(size_t folders) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<size_t>({folders, cores, kMostWalkThreads}));
}

void append(RootWalk& into, RootWalk&& part) {
  into.filesScanned += part.filesScanned;
  const auto move_all = [](auto& to, auto& from) {
    if (to.empty()) {
      to = std::move(from);
      return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  move_all(into.files, part.files);
  move_all(into.tooDeep, part.tooDeep);
  move_all(into.unreadable, part.unreadable);
}

class Walker {
 public:
  Walker(const RootWalkRequest& request, const FolderListedHook& hook) : request_(request), hook_(hook) {}

  bool wanted(std::string_view name) const { return has_extension(name, request_.extensions); }

  // Lists a folder, with the sizes of the files `wanted` asks for. Any entry
  // that cannot be read fails the whole folder, as it fails a listing.
  Result<Listing> list(DIR* dir, const std::string& path) {
    Listing out;
    const int fd = ::dirfd(dir);
    for (;;) {
      errno = 0;
      const dirent* found = ::readdir(dir);
      if (found == nullptr) {
        if (errno != 0) return fail(in_context("Failed to read entry: ", last_os_error()));
        break;
      }
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      if (!is_valid_utf8(name)) {
        log_left_out(path + "/" + std::string(name));
        continue;
      }
      unsigned char type = found->d_type;
      if (type == DT_LNK) continue;
      const bool match = (type == DT_REG || type == DT_UNKNOWN) && wanted(name);
      std::uint64_t size = 0;
      if (type == DT_UNKNOWN || match) {
        if (!type_and_size(fd, found->d_name, type, size)) {
          return fail(in_context("Failed to read metadata: ", last_os_error()));
        }
      }
      if (type == DT_DIR) {
        // Hidden folders (a staging folder, a version-control folder) are
        // never Resolve's; they are not entered.
        if (!name.starts_with('.')) out.folders.push_back({std::string(name)});
      } else if (type == DT_REG) {
        ++out.regular;
        if (match) out.files.push_back({std::string(name), size});
      }
    }
    const auto by_name = [](const Listed& a, const Listed& b) { return a.name < b.name; };
    std::sort(out.folders.begin(), out.folders.end(), by_name);
    std::sort(out.files.begin(), out.files.end(), by_name);
    if (hook_) {
      std::lock_guard lock(hook_mutex_);
      hook_(path);
    }
    return out;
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
    if (!enters(root)) return out;
    DirHandle dir = open_folder(-1, root.empty() ? std::string("/") : root);
    if (!dir) {
      out.unreadable.push_back(
          {root.empty() ? std::string("/") : root, in_context("Failed to read directory: ", last_os_error())});
      return out;
    }
    auto listing = list(dir.get(), root);
    if (!listing) {
      out.unreadable.push_back({root, listing.error()});
      return out;
    }
    const int fd = ::dirfd(dir.get());
    std::vector<RootWalk> parts(listing->folders.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
      for (size_t i = next++; i < parts.size(); i = next++) {
        const std::string& name = listing->folders[i].name;
        walk(parts[i], fd, name, root + "/" + name, 1);
      }
    };
    std::vector<std::thread> helpers;
    const unsigned threads = walk_threads(parts.size());
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        // Fewer threads walk the same folders.
        break;
      }
    }
    work();
    for (auto& helper : helpers) helper.join();
    for (auto& part : parts) append(out, std::move(part));
    take_files(out, *listing, root);
    return out;
  }

  std::vector<ManagedFile> walk_managed(std::vector<UnreadFolder>& unreadable) {
    std::vector<ManagedFile> out;
    const std::string base = trim_trailing_separators(request_.managed_base);
    if (base.empty()) return out;
    DirHandle dir = open_folder(-1, base);
    if (!dir) {
      // No manager folder yet is no failure.
      if (errno != ENOENT && errno != ENOTDIR) {
        unreadable.push_back({base, in_context("Failed to read directory: ", last_os_error())});
      }
      return out;
    }
    auto listing = list(dir.get(), base);
    if (!listing) {
      unreadable.push_back({base, listing.error()});
      return out;
    }
    for (const auto& sub : listing->folders) {
      const std::string sub_path = base + "/" + sub.name;
      DirHandle sub_dir = open_folder(::dirfd(dir.get()), sub.name);
      auto files = sub_dir ? list(sub_dir.get(), sub_path)
                           : Result<Listing>(fail(in_context("Failed to read directory: ", last_os_error())));
      if (!files) {
        unreadable.push_back({sub_path, files.error()});
        continue;
      }
      for (auto& file : files->files) {
        std::string path = sub_path + "/" + file.name;
        out.push_back({sub.name, {std::move(file.name), std::move(path), file.size}});
      }
    }
    return out;
  }

 private:
  bool enters(const std::string& folder) const {
    if (has_manager_component(folder)) return false;
    return std::none_of(excluded_.begin(), excluded_.end(), [&](const std::string& ex) { return is_at_or_inside(folder, ex); });
  }

  static void take_files(RootWalk& out, Listing& listing, const std::string& path) {
    out.filesScanned += listing.regular;
    out.files.reserve(out.files.size() + listing.files.size());
    for (auto& file : listing.files) {
      std::string child = path + "/" + file.name;
      out.files.push_back({std::move(file.name), std::move(child), file.size});
    }
  }

  void walk(RootWalk& out, int parent_fd, const std::string& open_name, const std::string& path, int depth) {
    if (depth > kRootWalkMaxDepth) {
      out.tooDeep.push_back(path);
      return;
    }
    if (!enters(path)) return;
    DirHandle dir = open_folder(parent_fd, open_name);
    if (!dir) {
      out.unreadable.push_back({path, in_context("Failed to read directory: ", last_os_error())});
      return;
    }
    auto listing = list(dir.get(), path);
    if (!listing) {
      out.unreadable.push_back({path, listing.error()});
      return;
    }
    for (const auto& folder : listing->folders) walk(out, ::dirfd(dir.get()), folder.name, path + "/" + folder.name, depth + 1);
    take_files(out, *listing, path);
  }

  const RootWalkRequest& request_;
  const FolderListedHook& hook_;
  std::mutex hook_mutex_;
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

// How many files an answer names: the whole lists, or what is told and removed.
size_t told_entries(const InstallRootsWalk& walk) {
  size_t n = walk.managed.size() + walk.managedRemoved.size();
  for (const auto& root : walk.roots) n += root.files.size() + root.removed.size();
  return n;
}

size_t whole_entries(const InstallRootsWalk& walk) {
  size_t n = walk.managed.size();
  for (const auto& root : walk.roots) n += root.files.size();
  return n;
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
  if (told_entries(told) >= whole_entries(whole) && told_entries(told) > 0) {
    // Telling what changed would take more than the whole answer.
    whole.token = keep(whole);
    return whole;
  }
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

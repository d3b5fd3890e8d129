#pragma once
// The root scan's walk through the install roots and the manager's base
// folder, done in one command so the page gets the whole answer at once
// instead of listing folder after folder.
//
// A root is walked depth-first in the order read_directory lists (folders
// first, then by name byte for byte), never past a link, never into a hidden
// folder or a manager folder (a component beginning "ivraworks_"), never into
// another install root, and no deeper than kRootWalkMaxDepth below the root.
// A file whose last extension, lower-cased, is one of the asked extensions is
// a match. Folders that cannot be listed are reported, never silently
// skipped, so the caller can keep what it knew of them. Names that are not
// valid UTF-8 cannot be carried as text paths; such entries are left out and
// each is logged.
//
// A repeat scan usually finds what the one before found. The command keeps
// its last few answers and, given the token of one of them, answers only how
// the new walk differs from it, so that an unchanged tree costs the page
// nothing beyond the walk itself.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_record.h"
#include "base/result.h"

namespace ivra::commands {

inline constexpr int kRootWalkMaxDepth = 15;

struct WalkedFile {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
};
constexpr auto json_description(std::type_identity<WalkedFile>) {
  return json_record("WalkedFile", json_member("name", &WalkedFile::name), json_member("path", &WalkedFile::path),
                     json_member("size", &WalkedFile::size));
}
void to_json(OrderedJson& out, const WalkedFile& file);

struct UnreadFolder {
  std::string path;
  std::string error;
  ErrorKind kind = ErrorKind::Internal;

  UnreadFolder() = default;
  UnreadFolder(std::string where, Failure why)
      : path(std::move(where)), error(std::move(why.message)), kind(why.kind) {}
};
constexpr auto json_description(std::type_identity<UnreadFolder>) {
  return json_record("UnreadFolder", json_member("path", &UnreadFolder::path),
                     json_member("error", &UnreadFolder::error), json_member("kind", &UnreadFolder::kind));
}
void to_json(OrderedJson& out, const UnreadFolder& folder);

// One root's walk: every file counted, the matches in walk order, the folders
// below the depth limit (not listed) and those that could not be listed.
//
// In an answer told against an earlier one, `files` holds only the matches
// that are new or whose size changed, `at` gives each one's place in the
// whole list of matches, and `removed` names the earlier matches that are
// gone or changed; the other matches are the earlier ones, in their order.
// In a whole answer `at` and `removed` are empty.
struct RootWalk {
  std::string root;
  std::uint64_t filesScanned = 0;
  std::vector<WalkedFile> files;
  std::vector<std::uint64_t> at;
  std::vector<std::string> removed;
  std::vector<std::string> tooDeep;
  std::vector<UnreadFolder> unreadable;
};
constexpr auto json_description(std::type_identity<RootWalk>) {
  return json_record("RootWalk", json_member("root", &RootWalk::root),
                     json_member("filesScanned", &RootWalk::filesScanned), json_member("files", &RootWalk::files),
                     json_member("at", &RootWalk::at), json_member("removed", &RootWalk::removed),
                     json_member("tooDeep", &RootWalk::tooDeep), json_member("unreadable", &RootWalk::unreadable));
}
void to_json(OrderedJson& out, const RootWalk& walk);

// A matching plain file in a sub-folder of the manager's base folder.
struct ManagedFile {
  std::string folder;
  WalkedFile file;
};
constexpr auto json_description(std::type_identity<ManagedFile>) {
  return json_record("ManagedFile", json_member("folder", &ManagedFile::folder), json_member("file", &ManagedFile::file));
}
void to_json(OrderedJson& out, const ManagedFile& file);

struct InstallRootsWalk {
  // Names this answer; given back as `since`, the next answer tells only
  // what differs from this one.
  std::string token;
  // The token of the earlier answer this one is told against; empty for a
  // whole answer.
  std::string since;
  std::vector<RootWalk> roots;
  // Like a root's files: whole, or told against the earlier answer with
  // `managedAt` and `managedRemoved` (paths of the files).
  std::vector<ManagedFile> managed;
  std::vector<std::uint64_t> managedAt;
  std::vector<std::string> managedRemoved;
  // The base folder or its sub-folders that exist but could not be listed.
  std::vector<UnreadFolder> managedUnreadable;
};
constexpr auto json_description(std::type_identity<InstallRootsWalk>) {
  return json_record("InstallRootsWalk", json_member("token", &InstallRootsWalk::token),
                     json_member("since", &InstallRootsWalk::since), json_member("roots", &InstallRootsWalk::roots),
                     json_member("managed", &InstallRootsWalk::managed),
                     json_member("managedAt", &InstallRootsWalk::managedAt),
                     json_member("managedRemoved", &InstallRootsWalk::managedRemoved),
                     json_member("managedUnreadable", &InstallRootsWalk::managedUnreadable));
}
void to_json(OrderedJson& out, const InstallRootsWalk& walk);
// The same JSON, its texts moved out of `walk`.
void to_json(OrderedJson& out, InstallRootsWalk&& walk);

struct RootWalkRequest {
  // The roots to walk, in order; a root given twice is walked once and
  // answered twice.
  std::vector<std::string> roots;
  // Every install root's path: a walk never enters another one of them.
  std::vector<std::string> excluded;
  // Lower-case extensions without the dot.
  std::vector<std::string> extensions;
  // The manager's base folder; empty leaves it out.
  std::string managed_base;
  // The token of an earlier answer the caller holds; empty asks for a whole
  // answer.
  std::string since;
};

// Called after each folder has been listed, with its path; a seam for tests
// that change the tree while it is walked.
using FolderListedHook = std::function<void(const std::string&)>;

// The whole walk, without a token.
InstallRootsWalk walk_install_roots(const RootWalkRequest& request, const FolderListedHook& after_listing = {});

// The last few whole walks answered, each under its token. An answer is told
// against an earlier one only when the caller names it by its token and asks
// for the same roots, exclusions, extensions and base folder; anything else
// gets a whole answer. An answer with nothing changed keeps the earlier
// token.
class RootWalkMemory {
 public:
  static constexpr size_t kKept = 4;

  RootWalkMemory();
  InstallRootsWalk answer(const RootWalkRequest& request, const FolderListedHook& after_listing = {});

 private:
  struct Kept {
    std::string token;
    RootWalkRequest request;
    InstallRootsWalk walk;
  };

  std::mutex mutex_;
  std::deque<Kept> kept_;
  std::string prefix_;
  std::uint64_t next_ = 0;
};

// The memory the command answers from, one per process.
RootWalkMemory& root_walk_memory();

}  // namespace ivra::commands

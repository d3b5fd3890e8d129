#include "base/user_chosen_paths.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace ivra::user_paths {
namespace {

namespace fs = std::filesystem;

struct Handed {
  std::set<fs::path> saved;
  std::set<fs::path> dropped;
};

std::mutex& table_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, Handed, std::less<>>& table() {
  static std::map<std::string, Handed, std::less<>> handed_paths;
  return handed_paths;
}

thread_local std::string current_window;

// The absolute path with "." parts and a trailing separator taken out; empty
// when it is relative or climbs with "..".
fs::path comparable(const fs::path& path) {
  if (!path.is_absolute()) return {};
  for (const auto& part : path) {
    if (part == "..") return {};
  }
  fs::path out = path.lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

void remember(std::string_view window, Way way, const fs::path& path) {
  const fs::path kept = comparable(path);
  if (kept.empty() || kept == kept.root_path()) return;
  std::lock_guard lock(table_mutex());
  auto found = table().find(window);
  if (found == table().end()) found = table().emplace(std::string(window), Handed{}).first;
  (way == Way::SaveDialog ? found->second.saved : found->second.dropped).insert(kept);
}

void forget_window(std::string_view window) {
  std::lock_guard lock(table_mutex());
  if (const auto found = table().find(window); found != table().end()) table().erase(found);
}

bool handed(std::string_view window, Way way, const fs::path& path) {
  const fs::path asked = comparable(path);
  if (asked.empty() || window.empty()) return false;
  std::lock_guard lock(table_mutex());
  const auto found = table().find(window);
  if (found == table().end()) return false;
  if (way == Way::SaveDialog) return found->second.saved.contains(asked);
  const auto& dropped = found->second.dropped;
  return std::any_of(dropped.begin(), dropped.end(), [&](const fs::path& given) { return lies_inside(asked, given); });
}

std::string calling_window() { return current_window; }

CallingWindow::CallingWindow(std::string window) : previous_(std::exchange(current_window, std::move(window))) {}

CallingWindow::~CallingWindow() { current_window = std::move(previous_); }

void forget_all_for_testing() {
  std::lock_guard lock(table_mutex());
  table().clear();
}

}  // namespace ivra::user_paths

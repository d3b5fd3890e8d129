#include "node/migrate.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "node/paths.h"

namespace fs = std::filesystem;

namespace ivra::node::migrate {
namespace {

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Removes the legacy folder only when nothing is left in it, so that entries
// that could not be moved are kept.
void remove_if_empty(const fs::path& dir) { ::rmdir(dir.c_str()); }

// Moves each entry of a folder into another whose name is free there: by
// rename, else (a file) by copy and delete. Returns how many moved.
std::size_t move_entries(const fs::path& from, const fs::path& data) {
  std::size_t count = 0;
  std::error_code error;
  fs::directory_iterator it(from, error);
  if (error) return 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path entry = it->path();
    const fs::path target = data / entry.filename();
    if (path_exists(target)) continue;
    if (::rename(entry.c_str(), target.c_str()) == 0) {
      ++count;
      continue;
    }
    std::error_code copy_error;
    if (!fs::is_regular_file(entry, copy_error)) continue;
    fs::copy_file(entry, target, fs::copy_options::none, copy_error);
    if (copy_error) continue;
    ::unlink(entry.c_str());
    ++count;
  }
  return count;
}

}  // namespace

std::optional<std::string> run() {
  const auto legacy_text = paths::legacy_support_dir();
  if (!legacy_text) return std::nullopt;
  const fs::path legacy(*legacy_text);
  if (!path_exists(legacy)) return std::nullopt;
  const fs::path data(paths::app_support_dir());
  const fs::path marker = data / ".p5_migrated";
  if (path_exists(marker)) {
    remove_if_empty(legacy);
    return std::nullopt;
  }
  if (auto made = files::create_dir_all(data); !made) {
    return fmt::format("migrate: create new dir failed: {}", made.error());
  }

  const std::size_t count = move_entries(legacy, data);
  (void)files::write_file(marker, "p5\n");
  remove_if_empty(legacy);
  return fmt::format("migrate: moved {} items \u2192 {}", count, path_text(data));
}

std::optional<std::string> run_earlier_build_move() {
  const auto earlier_text = paths::earlier_build_dir();
  if (!earlier_text) return std::nullopt;
  const fs::path earlier(*earlier_text);
  if (!path_exists(earlier)) return std::nullopt;
  const fs::path data(paths::app_support_dir());
  if (auto made = files::create_dir_all(data); !made) {
    return fmt::format("migrate: create new dir failed: {}", made.error());
  }
  const std::size_t count = move_entries(earlier, data);
  // The folders that build made around it go too, each only when empty, up
  // to the "Library" folder of the home.
  const fs::path library = fs::path(paths::home_text()) / "Library";
  for (fs::path dir = earlier; !dir.empty() && dir != library.parent_path(); dir = dir.parent_path()) {
    if (::rmdir(dir.c_str()) != 0) break;
    if (dir == library) break;
  }
  return fmt::format("migrate: moved {} items from {} \u2192 {}", count, path_text(earlier), path_text(data));
}

}  // namespace ivra::node::migrate

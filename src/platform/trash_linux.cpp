// The freedesktop Trash through GIO: the entry is moved into the Trash of its
// volume with a record of where it came from, so the file manager can put it
// back. Where GIO refuses, or could not record the entry, the home Trash
// takes it.

#include <gio/gio.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>


#include "base/error.h"
#include "platform/gobject_ptr.h"
#include "platform/home_trash.h"
#include "platform/paths.h"
#include "platform/trash.h"

namespace ivra::platform {
namespace {

// GIO writes an entry's record through a temporary sibling,
// "<Trash name>.trashinfo.XXXXXX", which must fit the limit of 255 bytes on
// a name: a Trash name of more than 238 bytes gets an empty record (for 239
// to 245 bytes, measured with GIO 2.74, the entry is moved anyway and nothing
// can put it back) or none. GIO's Trash name is the entry's name, or the name
// followed by ".N" when the Trash holds one of that name already; room for
// ".99999" is kept.
constexpr size_t kLongestNameGioRecords = 238 - 6;

Result<std::filesystem::path> home_trash_root() {
  auto home = paths::home_dir();
  if (!home) return fail(home.error());
  auto data = paths::platform_data_base(*home);
  if (!data) return fail(data.error());
  return *data / "Trash";
}

class FreedesktopTrash final : public Trash {
 public:
  Result<void> remove_interrupted_leftovers() override {
    const auto home_trash = home_trash_root();
    if (!home_trash) return fail(home_trash.error());
    return remove_home_trash_leftovers(*home_trash);
  }

  Result<void> move_to_trash(const std::string& path) override {
    const auto home_trash = home_trash_root();
    // What an earlier trashing into the home Trash left when it was cut short.
    if (home_trash) (void)remove_home_trash_leftovers(*home_trash);
    if (std::filesystem::path(path).filename().string().size() > kLongestNameGioRecords) {
      if (!home_trash) return failf("Failed to move to trash: the home Trash cannot be found: {}", home_trash.error());
      if (auto moved = move_into_home_trash(path, *home_trash); !moved) {
        return failf("Failed to move to trash: {}", moved.error());
      }
      return {};
    }
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) return {};
    const std::string refusal = take_error_message(error);
    // GIO refuses an entry on another file system than the home folder when
    // that file system has no Trash of its own (a separate /home, a second
    // disk, a tmpfs); the home Trash takes it then, by copy and removal.
    if (!home_trash) {
      return failf("Failed to move to trash: {}; the home Trash cannot be found: {}", refusal, home_trash.error());
    }
    if (auto moved = move_into_home_trash(path, *home_trash); !moved) {
      return failf("Failed to move to trash: {}; moving it into the home Trash failed too: {}", refusal, moved.error());
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Trash> make_platform_trash() { return std::make_unique<FreedesktopTrash>(); }

}  // namespace ivra::platform

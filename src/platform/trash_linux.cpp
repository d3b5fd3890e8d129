// The freedesktop Trash through GIO: the entry is moved into the Trash of its
// volume with a record of where it came from, so the file manager can put it
// back. Where GIO refuses, the home Trash takes the entry.

#include <gio/gio.h>

#include <fmt/format.h>

#include <string>

#include "platform/gobject_ptr.h"
#include "platform/home_trash.h"
#include "platform/paths.h"
#include "platform/trash.h"

namespace ivra::platform {
namespace {

class FreedesktopTrash final : public Trash {
 public:
  Result<void> move_to_trash(const std::string& path) override {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) return {};
    const std::string refusal = take_error_message(error);
    // GIO refuses an entry on another file system than the home folder when
    // that file system has no Trash of its own (a separate /home, a second
    // disk, a tmpfs); the home Trash takes it then, by copy and removal.
    auto home = paths::home_dir();
    auto data = home ? paths::platform_data_base(*home) : Result<std::filesystem::path>(fail(home.error()));
    if (!data) return fail(fmt::format("Failed to move to trash: {}; the home Trash cannot be found: {}", refusal, data.error()));
    if (auto moved = move_into_home_trash(path, *data / "Trash"); !moved) {
      return fail(fmt::format("Failed to move to trash: {}; moving it into the home Trash failed too: {}", refusal,
                              moved.error()));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Trash> make_platform_trash() { return std::make_unique<FreedesktopTrash>(); }

}  // namespace ivra::platform

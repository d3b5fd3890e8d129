#include "platform/trash.h"

#include <fmt/format.h>

#include "base/error.h"
#include "base/text.h"
#include "platform/process_runner.h"
#include "platform/quoting.h"
#include "platform/replaceable.h"

namespace ivra::platform {
namespace {

class FinderTrash final : public Trash {
 public:
  Result<void> move_to_trash(const std::string& path) override {
    const std::string script =
        fmt::format("tell application \"Finder\" to move (POSIX file {}) to trash", backslash_quoted(path));
    auto output = process_runner().run({.argv = {"/usr/bin/osascript", "-e", script}});
    if (!output) return failf("Failed to run osascript: {}", output.error());
    if (!output->succeeded()) return fail("Failed to move to trash: " + std::string(trim(lossy_utf8(output->err))));
    return {};
  }
};

Replaceable<Trash, make_platform_trash> g_trash;

}  // namespace

std::unique_ptr<Trash> make_finder_trash() { return std::make_unique<FinderTrash>(); }

Trash& trash() { return g_trash.get(); }
void set_trash_for_testing(Trash* replacement) { g_trash.replace(replacement); }

}  // namespace ivra::platform

#include "platform/file_reveal.h"


#include "base/error.h"
#include "base/text.h"
#include "platform/process_runner.h"
#include "platform/quoting.h"
#include "platform/replaceable.h"

namespace ivra::platform {
namespace {

class FinderRevealer final : public FileRevealer {
 public:
  Result<void> reveal_file(const std::string& path) override {
    // Finder shows the file whatever the opener's exit status says.
    TRY(process_runner().run({.argv = {"open", "-R", path}}));
    return {};
  }

  Result<void> select_files(const std::vector<std::string>& paths) override {
    auto output = process_runner().run({.argv = {"osascript", "-e", finder_select_script(paths)}});
    if (!output) return failf("Failed to run osascript: {}", output.error());
    if (!output->succeeded()) return fail("osascript failed: " + lossy_utf8(output->err));
    return {};
  }
};

Replaceable<FileRevealer, make_platform_revealer> g_revealer;

}  // namespace

std::string finder_select_script(const std::vector<std::string>& paths) {
  std::string script = "tell application \"Finder\"\n  activate\n  set theSel to {}\n";
  for (const auto& path : paths) {
    script += "  set end of theSel to POSIX file " + backslash_quoted(path) + "\n";
  }
  script += "  select theSel\nend tell";
  return script;
}

std::unique_ptr<FileRevealer> make_finder_revealer() { return std::make_unique<FinderRevealer>(); }

FileRevealer& file_revealer() { return g_revealer.get(); }
void set_file_revealer_for_testing(FileRevealer* replacement) { g_revealer.replace(replacement); }

}  // namespace ivra::platform

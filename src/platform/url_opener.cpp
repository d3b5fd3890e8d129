#include "platform/url_opener.h"

#include <fmt/format.h>

#include "platform/process_runner.h"
#include "platform/replaceable.h"

namespace ivra::platform {
namespace {

// Runs `wait_program target` and waits; starts `detach_program target` without waiting.
class ProgramUrlOpener final : public UrlOpener {
 public:
  ProgramUrlOpener(std::string wait_program, std::string detach_program)
      : wait_program_(std::move(wait_program)), detach_program_(std::move(detach_program)) {}

  Result<void> open_and_wait(const std::string& target) override {
    const auto output = TRY(process_runner().run({.argv = {wait_program_, target}}));
    if (!output.succeeded()) {
      std::string text = process_end_text(output);
      if (const auto detail = std::string(trim_view(output.err)); !detail.empty()) text += ": " + detail;
      return fail(std::move(text));
    }
    return {};
  }

  Result<void> open_detached(const std::string& target) override {
    TRY(process_runner().spawn_detached({.argv = {detach_program_, target}}));
    return {};
  }

 private:
  static std::string_view trim_view(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    return text;
  }

  std::string wait_program_;
  std::string detach_program_;
};

}  // namespace

std::string process_end_text(const ProcessOutput& output) {
  switch (output.end) {
    case ProcessOutput::End::Exited: return fmt::format("exited with status {}", output.exit_code);
    case ProcessOutput::End::Signalled: return fmt::format("was killed by signal {}", output.signal);
    case ProcessOutput::End::TimedOut: return "timed out";
  }
  return "ended";
}

std::unique_ptr<UrlOpener> make_macos_url_opener() { return std::make_unique<ProgramUrlOpener>("/usr/bin/open", "open"); }
std::unique_ptr<UrlOpener> make_linux_url_opener() { return std::make_unique<ProgramUrlOpener>("xdg-open", "xdg-open"); }

namespace {
#ifdef __APPLE__
Replaceable<UrlOpener, make_macos_url_opener> g_opener;
#else
Replaceable<UrlOpener, make_linux_url_opener> g_opener;
#endif
}  // namespace

UrlOpener& url_opener() { return g_opener.get(); }
void set_url_opener_for_testing(UrlOpener* opener) { g_opener.replace(opener); }

}  // namespace ivra::platform

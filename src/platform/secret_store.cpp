#include "platform/secret_store.h"

#include <fmt/format.h>

#include "base/error.h"
#include "base/text.h"
#include "platform/process_runner.h"
#include "platform/quoting.h"
#include "platform/replaceable.h"

namespace ivra::platform {
namespace {

constexpr const char* kSecurityTool = "/usr/bin/security";

Result<ProcessOutput> run_security_command(std::vector<std::string> args, std::optional<std::string> input = {}) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(kSecurityTool);
  for (auto& arg : args) argv.push_back(std::move(arg));
  auto output = process_runner().run({.argv = std::move(argv), .stdin_data = std::move(input)});
  if (!output) return failf("Failed to access macOS Keychain: {}", output.error());
  return output;
}

// How the tool ended, as the system describes an exit status.
std::string exit_status_text(const ProcessOutput& output) {
  switch (output.end) {
    case ProcessOutput::End::Exited: return fmt::format("exit status: {}", output.exit_code);
    case ProcessOutput::End::Signalled: return fmt::format("signal: {}", output.signal);
    case ProcessOutput::End::TimedOut: break;
  }
  return "timed out";
}

std::string security_error(const ProcessOutput& output, std::string_view context) {
  const std::string err(trim(lossy_utf8(output.err)));
  if (!err.empty()) return fmt::format("{} failed: {}", context, err);
  return fmt::format("{} failed with status {}", context, exit_status_text(output));
}

bool security_item_not_found(std::string_view err) {
  return ascii_lowered(lossy_utf8(err)).find("could not be found") != std::string::npos;
}

class SecurityToolSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> load(const SecretItem& item, std::string_view context) override {
    const auto output =
        TRY(run_security_command({"find-generic-password", "-a", item.account, "-s", item.service, "-w"}));
    if (!output.succeeded()) {
      if (security_item_not_found(output.err)) return std::optional<std::string>();
      return fail(security_error(output, context));
    }
    return std::optional<std::string>(output.out);
  }

  Result<void> save(const SecretItem& item, std::string_view secret, std::string_view context) override {
    // The tool's interactive mode reads the command from standard input, so
    // the secret stays off every argument list; "-U" replaces an existing item.
    const std::string command =
        fmt::format("add-generic-password -a {} -s {} -U -w {}\n", backslash_quoted(item.account),
                    backslash_quoted(item.service), backslash_quoted(secret));
    const auto output = TRY(run_security_command({"-i"}, command));
    // In interactive mode a refused command is reported on standard error
    // while the tool itself may still end with status 0.
    if (!output.succeeded() || !trim(output.err).empty()) return fail(security_error(output, context));
    return {};
  }

  std::string_view name() const override { return "Keychain"; }

  Result<void> remove(const SecretItem& item, std::string_view context) override {
    const auto output = TRY(run_security_command({"delete-generic-password", "-a", item.account, "-s", item.service}));
    if (!output.succeeded() && !security_item_not_found(output.err)) return fail(security_error(output, context));
    return {};
  }
};

Replaceable<SecretStore, make_platform_secret_store> g_store;

}  // namespace

std::unique_ptr<SecretStore> make_security_tool_secret_store() { return std::make_unique<SecurityToolSecretStore>(); }

SecretStore& secret_store() { return g_store.get(); }
void set_secret_store_for_testing(SecretStore* replacement) { g_store.replace(replacement); }

}  // namespace ivra::platform

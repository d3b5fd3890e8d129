#include "node/fuscript.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "node/logger.h"
#include "node/script_text.h"
#include "node/service.h"
#include "platform/paths.h"

namespace ivra::node {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetryPause = 150ms;
// How many names are tried when earlier ones are taken by other files.
constexpr int kNameAttempts = 64;

std::optional<std::string> search_path_with_which(NodeToggle& nt) {
  auto output = nt.runner().run({.argv = {"which", "fuscript"}});
  if (!output || !output->succeeded()) return std::nullopt;
  const std::string text = lossy_utf8(output->out);
  const std::string_view found = trim_unicode(text);
  if (found.empty()) return std::nullopt;
  return std::string(found);
}

std::string signal_name(int number) {
#if defined(__GLIBC__)
  if (const char* abbrev = ::sigabbrev_np(number)) return std::string("SIG") + abbrev;
#elif defined(__APPLE__)
  if (number > 0 && number < NSIG) {
    std::string name = sys_signame[number];
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "SIG" + name;
  }
#endif
  return {};
}

struct TempScript {
  std::string path;
  int fd = -1;
  int error = 0;
};

// Creates the next free "ivra_nt_{pid}_{n}.lua" in the temporary folder:
// exclusively, without following links, readable by this user only.
TempScript create_temp_script(NodeToggle& nt) {
  const std::string dir = platform::paths::temp_dir().string();
  TempScript script;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::uint32_t n = nt.TEMP_LUA_COUNTER.fetch_add(1);
    script.path = fmt::format("{}/ivra_nt_{}_{}.lua", dir, ::getpid(), n);
    script.fd = ::open(script.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (script.fd >= 0) return script;
    script.error = errno;
    if (script.error != EEXIST) break;
  }
  return script;
}

Result<std::string> run_locked(NodeToggle& nt, std::string_view script) {
  const std::string full = std::string(kScriptPrefix) + std::string(script);
  for (int attempt = 1;; ++attempt) {
    std::optional<std::string> host = get_fuscript_path(nt);
    if (!host) host = find_fuscript(nt);
    if (!host) return fail(ErrorKind::NotFound, "fuscript not found");

    TempScript temp = create_temp_script(nt);
    logger::log(nt, "fuscript_call", fmt::format("attempt={} tmp={}", attempt, temp.path));
    if (temp.fd < 0) return failf("Failed to create temp lua file: {}", os_error(temp.error));
    auto written = files::write_all(temp.fd, full);
    ::close(temp.fd);
    if (!written) {
      ::unlink(temp.path.c_str());
      return failf("Failed to write temp lua file: {}", written.error());
    }

    // The runner ends the host together with its process group when the
    // limit passes, and reaps it, before the file goes away.
    auto run = nt.runner().run({.argv = {*host, temp.path}, .timeout = nt.fuscript_time_limit});
    ::unlink(temp.path.c_str());
    if (!run) return failf("fuscript execution failed: {}", run.error());
    if (run->end == platform::ProcessOutput::End::TimedOut) return fail("fuscript execution timed out (>15s)");

    const std::string out = filter_host_output(run->out);
    if (out.find("__NORESOLVE__") != std::string::npos) {
      logger::log(nt, "fuscript_result", "status=RESOLVE_NOT_RUNNING");
      return fail("Resolve not running");
    }
    if (run->succeeded() || !out.empty()) {
      logger::log(nt, "fuscript_result",
                  fmt::format("status=OK len={} out_preview={}", out.size(), utf8_prefix_bytes(out, 300)));
      return out;
    }
    const std::string err_text = lossy_utf8(run->err);
    std::string err(trim_unicode(err_text));
    if (err.empty()) err = "exit code " + exit_status_description(*run);
    if (attempt == 1 && err.find("SIGSEGV") != std::string::npos) {
      logger::log(nt, "fuscript_retry", fmt::format("SIGSEGV attempt={}, retrying...", attempt));
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    logger::log(nt, "fuscript_result", "status=ERROR err=" + err);
    return fail(std::move(err));
  }
}

}  // namespace

std::optional<std::string> find_fuscript(NodeToggle& nt) {
  {
    std::lock_guard lock(nt.fuscript_path_lock);
    if (nt.fuscript_searched) return nt.FUSCRIPT_PATH;
  }
  std::optional<std::string> found = find_installed_fuscript();
  if (!found) found = search_path_with_which(nt);
  logger::log(nt, "fuscript_search", found ? "found Resolve's script host at " + *found : fuscript_not_found_text());
  std::lock_guard lock(nt.fuscript_path_lock);
  nt.fuscript_searched = true;
  nt.FUSCRIPT_PATH = found;
  return found;
}

void forget_fuscript_search(NodeToggle& nt) {
  std::lock_guard lock(nt.fuscript_path_lock);
  nt.fuscript_searched = false;
  nt.FUSCRIPT_PATH.reset();
}

std::optional<std::string> get_fuscript_path(NodeToggle& nt) {
  std::lock_guard lock(nt.fuscript_path_lock);
  return nt.FUSCRIPT_PATH;
}

Result<std::string> call_fuscript(NodeToggle& nt, std::string_view script) {
  std::lock_guard lock(nt.FUSCRIPT_LOCK);
  if (nt.fuscript_lock_poisoned) return fail("fuscript lock poisoned: poisoned lock: another task failed inside");
  try {
    return run_locked(nt, script);
  } catch (...) {
    nt.fuscript_lock_poisoned = true;
    throw;
  }
}

std::string filter_host_output(std::string_view raw) {
  const std::string text = lossy_utf8(raw);
  std::string out;
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line;
    if (end == std::string::npos) {
      line = std::string_view(text).substr(pos);
      pos = text.size();
    } else {
      line = std::string_view(text).substr(pos, end - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      pos = end + 1;
    }
    const std::string_view trimmed = trim_unicode(line);
    if (trimmed.empty() || trimmed == "DaVinci Resolve Script Interpreter" ||
        trimmed.find("Copyright") != std::string_view::npos) {
      continue;
    }
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

std::string exit_status_description(const platform::ProcessOutput& output) {
  if (output.end != platform::ProcessOutput::End::Signalled) return fmt::format("exit status: {}", output.exit_code);
  std::string text = fmt::format("signal: {}", output.signal);
  const std::string name = signal_name(output.signal);
  if (!name.empty()) text += " (" + name + ")";
  if (output.core_dumped) text += " (core dumped)";
  return text;
}

}  // namespace ivra::node

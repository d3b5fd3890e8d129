#include "node/logger.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/files.h"
#include "base/text.h"
#include "node/paths.h"
#include "node/service.h"

namespace ivra::node::logger {
namespace {

// Appends the text to the file, creating it with mode 0666 (under the umask).
void append(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, files::kFileMode);
  if (fd < 0) return;
  (void)files::write_all(fd, text);
  ::close(fd);
}

}  // namespace

std::string time_stamp(std::chrono::system_clock::time_point reading) {
  using namespace std::chrono;
  const auto since_epoch = reading.time_since_epoch();
  std::time_t seconds = 0;
  long long millis = 0;
  if (since_epoch.count() > 0) {
    seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(since_epoch).count());
    millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
  }
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

void init(NodeToggle& nt) {
  const std::string path = paths::app_support_dir() + "/nodetoggle.log";
  (void)files::create_dir_all(paths::app_support_dir());
  {
    std::lock_guard lock(nt.LOGGER);
    append(path, fmt::format("[{}] === IVRA Node Toggle ({}) v0.1.0 ===\n", time_stamp(nt.now()), kShellName));
    nt.log_path = path;
  }
  log(nt, "init", "Logger initialised");
}

void log(NodeToggle& nt, std::string_view tag, std::string_view message) {
  // A name in the message (a group, a preset, a path) never starts a line of
  // its own.
  const std::string line =
      fmt::format("[{}] {} | {}", time_stamp(nt.now()), escape_controls(tag), escape_controls(message));
  std::fputs(("[node-toggle] " + line + "\n").c_str(), stderr);
  std::lock_guard lock(nt.LOGGER);
  if (nt.log_path) append(*nt.log_path, line + "\n");
}

std::string api_message(std::string_view p, std::string_view r, std::string_view e) {
  std::string message;
  for (const auto& [name, part] : {std::pair{"p=", p}, std::pair{"r=", r}, std::pair{"e=", e}}) {
    if (part.empty()) continue;
    if (!message.empty()) message += " | ";
    message += name;
    message += part;
  }
  return message;
}

void log_api(NodeToggle& nt, std::string_view tag, std::string_view p, std::string_view r, std::string_view e) {
  log(nt, tag, api_message(p, r, e));
}

}  // namespace ivra::node::logger

#include "desktop/single_instance.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "desktop/private_folder.h"
#include "platform/paths.h"

namespace ivra::desktop {
namespace {

constexpr size_t kMaxMessage = 256 * 1024;

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return failf("socket path too long: {}", text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// XDG_RUNTIME_DIR counts only as an absolute folder of this user closed to
// everyone else, as the base-directory rules promise it.
bool runtime_dir_is_private(const std::filesystem::path& dir) {
  if (!dir.is_absolute()) return false;
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

Result<void> check_peer(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return fail(in_context("could not identify the other instance: ", last_os_error()));
  }
  if (peer.uid != ::getuid()) return failf("the other instance runs as user {}", peer.uid);
  return {};
}

void set_timeout(int fd, int seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Reads up to a newline.
Result<std::string> read_line(int fd) {
  std::string text;
  char buffer[4096];
  while (text.find('\n') == std::string::npos) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (got == 0) return fail("the connection ended early");
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxMessage) return fail("the message is too long");
  }
  return text.substr(0, text.find('\n'));
}

// Hands the launch to the running instance. Fails with "absent" when none
// is listening.
Result<bool> hand_over(const sockaddr_un& address, const LaunchRequest& launch) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(in_context("could not make a socket: ", last_os_error()));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return false;
    return fail(in_context("could not reach the running instance: ", last_os_error()));
  }
  TRY(check_peer(fd.get()));
  set_timeout(fd.get(), 5);
  Json message = {{"args", launch.args}, {"cwd", launch.cwd}};
  TRY_CTX(files::send_all(fd.get(), to_compact(message) + "\n"), "could not hand over to the running instance: ");
  const std::string answer = TRY_CTX(read_line(fd.get()), "the running instance did not answer: ");
  if (answer != "ok") return fail("the running instance refused the launch");
  return true;
}

}  // namespace

SocketRoots SocketRoots::of_system() {
  SocketRoots roots{.temp_dir = platform::paths::temp_dir()};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] != '\0') {
    roots.runtime_dir = std::filesystem::path(runtime);
  }
  return roots;
}

Result<std::filesystem::path> SingleInstance::socket_path_for(std::string_view identifier, const SocketRoots& roots) {
  const auto fits = [](const std::filesystem::path& path) { return path.native().size() < sizeof(sockaddr_un::sun_path); };
  if (roots.runtime_dir && runtime_dir_is_private(*roots.runtime_dir)) {
    const auto path = *roots.runtime_dir / identifier / "instance.sock";
    if (fits(path)) return path;
  }
  const std::string per_user = fmt::format("{}-{}", identifier, ::getuid());
  const auto in_temp = roots.temp_dir / per_user / "instance.sock";
  if (fits(in_temp)) return in_temp;
  // A long temporary folder: a short folder named by the long path's hash,
  // so that launches under different temporary folders still stay apart.
  const auto in_short = roots.short_dir / fmt::format("{}-{:016x}", per_user, fnv1a(in_temp.native())) / "instance.sock";
  if (fits(in_short)) return in_short;
  return failf("no socket path fits in {} bytes: {} is too long, and so is {}", sizeof(sockaddr_un::sun_path) - 1,
               path_text(in_temp), path_text(in_short));
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& socket_path,
                                                                const LaunchRequest& launch) {
  TRY(prepare_private_folder(socket_path.parent_path()));
  const sockaddr_un address = TRY(address_of(socket_path));
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  // Two launches at once: the one that loses the bind hands over.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (TRY(hand_over(address, launch))) return instance;
    ::unlink(socket_path.c_str());  // left by an instance that is gone
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(in_context("could not make a socket: ", last_os_error()));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (errno == EADDRINUSE) continue;
      return failf("could not listen on {}: {}", path_text(socket_path), last_os_error());
    }
    if (::listen(fd.get(), 8) != 0) return fail(in_context("could not listen: ", last_os_error()));
    instance->listener_ = std::move(fd);
    instance->socket_path_ = socket_path;
    return instance;
  }
  return fail("could not settle which instance runs");
}

Result<void> SingleInstance::serve_one(const std::function<void(LaunchRequest)>& on_launch) {
  UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd) return fail(in_context("could not accept a launch: ", last_os_error()));
  TRY(check_peer(fd.get()));
  set_timeout(fd.get(), 2);
  const std::string line = TRY(read_line(fd.get()));
  auto message = parse_json_strict(line);
  if (!message || !message->is_object()) return fail("a launch sent an unreadable message");
  LaunchRequest launch;
  if (const auto args = message->find("args"); args != message->end() && args->is_array()) {
    for (const Json& arg : *args) {
      if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
    }
  }
  if (const auto cwd = message->find("cwd"); cwd != message->end() && cwd->is_string()) launch.cwd = *cwd;
  (void)files::send_all(fd.get(), "ok\n");
  on_launch(std::move(launch));
  return {};
}

void SingleInstance::attach_to_main_loop(std::function<void(LaunchRequest)> on_launch) {
  on_launch_ = std::move(on_launch);
  source_ = g_unix_fd_add(
      listener_.get(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<SingleInstance*>(data);
        if (auto served = self->serve_one(self->on_launch_); !served) {
          std::fprintf(stderr, "[single-instance] %s\n", escape_controls(served.error().message).c_str());
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

SingleInstance::~SingleInstance() {
  if (source_ != 0) g_source_remove(source_);
  if (listener_) ::unlink(socket_path_.c_str());
}

}  // namespace ivra::desktop

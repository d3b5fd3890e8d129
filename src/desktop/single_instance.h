#pragma once
// One instance per user: the first launch listens on a Unix socket in a
// folder only its user can enter (see prepare_private_folder); a later launch connects, checks that the
// listener runs as the same user, hands over its arguments and working
// folder, and exits.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace ivra::desktop {

struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
};

// Where the socket of an identity may go.
struct SocketRoots {
  std::optional<std::filesystem::path> runtime_dir;  // XDG_RUNTIME_DIR
  std::filesystem::path temp_dir;                    // the temporary folder
  std::filesystem::path short_dir = "/tmp";          // when temp_dir is too long
  // XDG_RUNTIME_DIR when it is set, and the system's temporary folder.
  static SocketRoots of_system();
};

class SingleInstance {
 public:
  // The socket of an identity, as short as a socket address needs:
  // <runtime>/<identifier>/instance.sock when the runtime folder is an
  // absolute folder of this user closed to others; else
  // <temp>/<identifier>-<uid>/instance.sock; and when that is too long,
  // <short>/<identifier>-<uid>-<hash of that path>/instance.sock. Fails,
  // saying so, when no path fits.
  static Result<std::filesystem::path> socket_path_for(std::string_view identifier,
                                                       const SocketRoots& roots = SocketRoots::of_system());

  // Becomes the running instance (listening) or hands the launch over to the
  // one already running, which has then been told; handed_over() says which.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& socket_path,
                                                         const LaunchRequest& launch);

  bool handed_over() const { return !listener_; }

  // The running instance: serves one waiting connection, calling back with
  // the new launch's request. Refuses peers of another user.
  Result<void> serve_one(const std::function<void(LaunchRequest)>& on_launch);

  // Serves connections from the GLib main loop for as long as this lives.
  void attach_to_main_loop(std::function<void(LaunchRequest)> on_launch);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  UniqueFd listener_;
  std::filesystem::path socket_path_;
  unsigned source_ = 0;
  std::function<void(LaunchRequest)> on_launch_;
};

}  // namespace ivra::desktop

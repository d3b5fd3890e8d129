// The script-host bridge's own cost per call: call_fuscript against a host
// that exits at once (true, found through PATH under the host's name),
// compared with a bare spawn of true through the program's own process runner
// in the same run. The bridge adds the host lookup, the temporary script file,
// the output filter and two log lines. Goal: the bridge's median at most 1.2
// times the bare spawn's median plus 2 ms. Any failed run ends the benchmark
// with an error instead of figures.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "node/fuscript.h"
#include "node/service.h"
#include "platform/paths.h"
#include "platform/process_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  std::string pattern = (std::filesystem::temp_directory_path() / "ivra-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir(pattern);
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "tmp");
  std::filesystem::create_directories(dir / "Applications");
  std::filesystem::create_symlink("/bin/true", dir / "bin" / "fuscript");
  const char* path = std::getenv("PATH");
  ::setenv("PATH", ((dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  ivra::platform::paths::set_roots_for_testing(
      {.home = dir / "home", .temp = dir / "tmp", .applications = dir / "Applications"});
  ivra::node::NodeToggle node_toggle;
  if (!ivra::node::find_fuscript(node_toggle)) {
    std::fprintf(stderr, "no host found\n");
    return 1;
  }

  // The bridge mirrors its log lines on standard error; keep them out of the report.
  const int saved_stderr = ::dup(2);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 2);

  std::vector<double> bare, bridge;
  std::string failure;
  const ivra::platform::ProcessSpec spec{.argv = {"/bin/true"}};
  for (int i = 0; i < rounds && failure.empty(); ++i) {
    auto start = Clock::now();
    const auto spawned = ivra::platform::process_runner().run(spec);
    bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!spawned) {
      failure = "bare spawn: " + spawned.error().message;
    } else if (!spawned->succeeded()) {
      failure = "bare spawn: true did not exit with 0";
    }
    start = Clock::now();
    const auto called = ivra::node::call_fuscript(node_toggle, "print(1)");
    bridge.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!called && failure.empty()) failure = "call_fuscript: " + called.error().message;
  }

  ::dup2(saved_stderr, 2);
  ::close(null_fd);
  ::close(saved_stderr);
  std::filesystem::remove_all(dir);
  if (!failure.empty()) {
    std::fprintf(stderr, "benchmark failed, no figures: %s\n", failure.c_str());
    return 1;
  }

  const double bare_ms = median_ms(bare);
  const double bridge_ms = median_ms(bridge);
  const double goal_ms = 1.2 * bare_ms + 2.0;
  std::printf("rounds: %d\n", rounds);
  std::printf("bare spawn of true (process runner): %.3f ms (median)\n", bare_ms);
  std::printf("call_fuscript:                       %.3f ms (median)\n", bridge_ms);
  std::printf("ratio call_fuscript / bare spawn:    %.2fx\n", bridge_ms / bare_ms);
  std::printf("goal: call_fuscript median <= 1.2 x bare spawn median + 2 ms = %.3f ms: %s\n", goal_ms,
              bridge_ms <= goal_ms ? "met" : "NOT met");
  return 0;
}

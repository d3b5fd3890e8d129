#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ivra::platform {
namespace {

using namespace std::chrono_literals;

ProcessOutput run_ok(ProcessSpec spec) {
  auto result = system_process_runner().run(spec);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return result.value_or(ProcessOutput{});
}

TEST(ProcessRunner, CapturesOutputErrorAndStatus) {
  const auto out = run_ok({.argv = {"sh", "-c", "printf out; printf err >&2; exit 3"}});
  EXPECT_EQ(out.end, ProcessOutput::End::Exited);
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_EQ(out.out, "out");
  EXPECT_EQ(out.err, "err");
  EXPECT_FALSE(out.succeeded());
}

TEST(ProcessRunner, FeedsStandardInputAndReadsLargeOutput) {
  std::string input(3 << 20, 'x');
  input += "end";
  const auto out = run_ok({.argv = {"cat"}, .stdin_data = input});
  EXPECT_TRUE(out.succeeded());
  EXPECT_EQ(out.out, input);
}

TEST(ProcessRunner, WithoutInputTheChildReadsEndOfFile) {
  const auto out = run_ok({.argv = {"sh", "-c", "cat; echo done"}});
  EXPECT_EQ(out.out, "done\n");
}

TEST(ProcessRunner, AChildThatStopsReadingDoesNotHurtUs) {
  const auto out = run_ok({.argv = {"true"}, .stdin_data = std::string(8 << 20, 'y')});
  EXPECT_TRUE(out.succeeded());
}

TEST(ProcessRunner, AProgramThatCannotStartIsAnErrorNotAStatus) {
  const auto missing = system_process_runner().run({.argv = {"/nonexistent/ivra-no-such-program"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  const auto not_in_path = system_process_runner().run({.argv = {"ivra-no-such-program-in-path"}});
  EXPECT_FALSE(not_in_path.has_value());
  EXPECT_FALSE(system_process_runner().run({.argv = {}}).has_value());
}

TEST(ProcessRunner, ReportsASignal) {
  const auto out = run_ok({.argv = {"sh", "-c", "kill -SEGV $$"}});
  EXPECT_EQ(out.end, ProcessOutput::End::Signalled);
  EXPECT_EQ(out.signal, SIGSEGV);
}

TEST(ProcessRunner, DeadlineEndsTheWholeProcessGroup) {
  const auto start = std::chrono::steady_clock::now();
  // The background sleep keeps the pipes open; it must be ended too.
  const auto out = run_ok({.argv = {"sh", "-c", "sleep 30 & sleep 30"}, .timeout = 200ms});
  EXPECT_EQ(out.end, ProcessOutput::End::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessRunner, ExtraEnvironmentReachesTheChild) {
  const auto out = run_ok({.argv = {"sh", "-c", "printf %s \"$IVRA_TEST_VAR\""}, .extra_env = {{"IVRA_TEST_VAR", "v1"}}});
  EXPECT_EQ(out.out, "v1");
}

TEST(ProcessRunner, AChildThatLeavesAHelperHoldingThePipesStillCompletes) {
  const auto start = std::chrono::steady_clock::now();
  const auto out = run_ok({.argv = {"sh", "-c", "sleep 2 & echo started"}});
  EXPECT_TRUE(out.succeeded());
  EXPECT_EQ(out.out, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(ProcessRunner, DetachedSpawnReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  const auto pid = system_process_runner().spawn_detached({.argv = {"sleep", "1"}});
  ASSERT_TRUE(pid.has_value());
  EXPECT_GT(*pid, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_FALSE(system_process_runner().spawn_detached({.argv = {"/nonexistent/x"}}).has_value());
}

}  // namespace
}  // namespace ivra::platform
